// A spoken reply through the player this machine installs (aplay), into
// ALSA's null device behind a file tap: the other walks stand players in on
// PATH to read what was played; this one shows the real one plays the reply
// and leaves nothing of it behind.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { execFileSync } from 'node:child_process';
import { existsSync, readdirSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  Driver, startDisplay, freshHome, sleep, text, click, type, element, invokeIn,
  createAccountThroughWizard, windowShot, signInAs,
} from './harness.mjs';

const USER = 'playback_user';
const PASSWORD = 'playback pass 31';
const PINATA_JWT = 'eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.' + 'e30'.padEnd(40, 'x');
const MODEL = 'llama3.2';
const REPLY = ['Good evening.', 'This reply is spoken aloud.', 'That is all.'];

const tab = (label) => `//nav[@aria-label="Tabs"]//button[normalize-space()=${text(label)}]`;
const rosterCard = (name) => `//aside[@aria-label="Zorvs"]//div[@data-zorv-id][.//div[normalize-space()=${text(name)}]]`;
const zorvMessages = `[...document.querySelectorAll('[data-testid=chat-message][data-sender=zorv]')].map((m) => m.innerText)`;
const INPUT = `//input[@placeholder="Message Lark..."]`;

function startModelServer() {
  const server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (d) => (body += d));
    req.on('end', async () => {
      const json = (() => { try { return JSON.parse(body || '{}'); } catch { return {}; } })();
      if (req.method === 'GET' && req.url === '/') {
        res.writeHead(200, { 'Content-Type': 'text/plain; charset=utf-8' }).end('Ollama is running');
      } else if (req.method === 'GET' && req.url === '/api/tags') {
        res.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify({ models: [{ name: `${MODEL}:latest`, model: `${MODEL}:latest`, size: 1 }] }));
      } else if (req.method === 'POST' && req.url === '/api/chat') {
        const line = (content, done = false) => JSON.stringify({ model: json.model, message: { role: 'assistant', content }, done }) + '\n';
        res.writeHead(200, { 'Content-Type': 'application/x-ndjson' });
        for (const token of REPLY.join(' ').split(/(?=\s)/)) {
          res.write(line(token));
          await sleep(10);
        }
        res.end(line('', true));
      } else {
        res.writeHead(404).end('404 page not found');
      }
    });
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({ server, url: `http://127.0.0.1:${server.address().port}` })));
}

const wavsUnder = (dir) => {
  const found = [];
  const walk = (d) => {
    for (const entry of readdirSync(d, { withFileTypes: true })) {
      const path = join(d, entry.name);
      if (entry.isDirectory()) walk(path);
      else if (entry.name.endsWith('.wav')) found.push(path);
    }
  };
  walk(dir);
  return found;
};

test('a spoken reply plays through aplay into the null device and its audio is gone after', async (t) => {
  try { execFileSync('aplay', ['--version']); } catch { t.skip('aplay is not installed'); return; }
  const fake = await startModelServer();
  const x = await startDisplay({ monitors: [[1400, 1000]] });
  const home = freshHome({ ZORVS_BACKEND_MODEL_SERVER: fake.url });
  // ALSA's default device for this user only: a sink that takes every frame,
  // through a tap that keeps what the player last sent.
  const tap = join(home.root, 'played.raw');
  writeFileSync(join(home.root, '.asoundrc'),
    `pcm.!default { type file slave.pcm "null" file "${tap}" format "raw" }\nctl.!default { type hw card 0 }\n`);
  let driver;
  try {
    driver = await Driver.start({ display: x.display, env: home.env, logName: 'playback' });
    try {
      await driver.newSession();
      await createAccountThroughWizard(driver, { user: USER, password: PASSWORD, pinata: PINATA_JWT });
      const lark = await invokeIn(driver, 'create_zorv', {
        userId: USER, name: 'Lark', genesisPrompt: 'Speaks briefly.', aiProvider: 'ollama', aiModel: MODEL,
        voiceModel: 'kokoro:af_heart', ownerPubkey: '', password: PASSWORD, encryptGenesis: false, favoriteColor: '#33aa77',
        avatarFile: null, generateAvatar: false, avatarStyle: null,
      });
      assert.ok(lark.zorv_id, JSON.stringify(lark));
      await driver.request('POST', driver.s('/refresh'), {});
      await signInAs(driver, USER, PASSWORD);
      await click(driver, tab('Chat'));
      await click(driver, rosterCard('Lark'));
      await driver.waitFor(`!document.querySelector('input[placeholder="Message Lark..."]').disabled`, { what: 'input enabled' });
      await type(driver, INPUT, 'Say something.');
      await driver.request('POST', driver.s(`/element/${await element(driver, INPUT)}/value`), { text: '\uE007' });

      await driver.waitFor(`${zorvMessages}[0]?.includes(${text(REPLY[2])})`, { timeout: 60000, what: 'the reply in the transcript' });
      // Once heard, nothing of the reply's audio stays in the data home.
      for (const deadline = Date.now() + 30000; Date.now() < deadline && wavsUnder(home.env.XDG_DATA_HOME).length > 0;) await sleep(100);
      assert.deepEqual(wavsUnder(home.env.XDG_DATA_HOME), []);
      // The player sent sound to the device: the tap holds the last sentence's frames.
      assert.ok(existsSync(tap) && statSync(tap).size > 1000, 'aplay played into the null device');
      await windowShot(driver, x.display, 'playback-1-spoken');
      // Played through to the end: no banner about the player.
      const alerts = await driver.execute(`return [...document.querySelectorAll('[role=alert]')].map((a) => a.innerText)`);
      assert.ok(!alerts.some((a) => /could not be played|No audio player/.test(a)), alerts.join('\n'));
      assert.equal(await driver.execute(`return document.body.innerText.includes('could not be played')`), false);
      assert.ok(await driver.execute(`return document.body.innerText.includes(${text('That is all.')})`));
    } finally {
      await driver.close();
    }
  } finally {
    x.stop();
    fake.server.close();
  }
});
