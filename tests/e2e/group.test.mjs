import { test } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import {
  Driver, startDisplay, freshHome, sleep, text, pageHas, button, click, element, type, invokeIn, signInAs, windowShot,
  stubAudioPlayers, ctrlClick,
} from './harness.mjs';

const USER = 'group_user';
const PASSWORD = 'group pass 23';
const NAMES = ['Castor', 'Pollux'];
const tab = (label) => `//nav[@aria-label="Tabs"]//button[normalize-space()=${text(label)}]`;
const rosterCard = (name) => `//aside[@aria-label="Zorvs"]//div[@data-zorv-id][.//div[normalize-space()=${text(name)}]]`;
const INPUT = `//textarea[@placeholder="Message ${NAMES.join(' & ')}..."] | //input[@placeholder="Message ${NAMES.join(' & ')}..."]`;
// Who spoke each turn, in order (the user's own messages left out).
const speakers = `[...document.querySelectorAll('[data-testid=group-message]')].filter((m) => m.classList.contains('justify-start'))
  .map((m) => m.querySelector('span.text-sm.font-medium')?.textContent)`;

// The local model server's chat protocol: each turn two short sentences, so
// that every turn is spoken in two chunks.
function startModelServer() {
  let turn = 0;
  let starAnswered = false;
  const server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (d) => (body += d));
    req.on('end', async () => {
      const json = (() => { try { return JSON.parse(body || '{}'); } catch { return {}; } })();
      if (req.url === '/api/tags') return res.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify({ models: [{ name: 'llama3.2:latest' }] }));
      if (req.url === '/api/embed') {
        const inputs = Array.isArray(json.input) ? json.input : [json.input ?? ''];
        return res.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify({ embeddings: inputs.map(() => [1, 0, 0, 0]) }));
      }
      if (req.url === '/api/chat') {
        turn += 1;
        const line = (content, done) => JSON.stringify({ model: json.model, message: { role: 'assistant', content }, done, ...(done ? { done_reason: 'stop', prompt_eval_count: 30, eval_count: 9 } : {}) }) + '\n';
        res.writeHead(200, { 'Content-Type': 'application/x-ndjson' });
        // The first turn that sees the user's question about the star answers it.
        const asked = !starAnswered && JSON.stringify(json.messages ?? []).includes('favourite star');
        starAnswered ||= asked;
        for (const token of asked ? ['My favourite star is Vega.', ' It is bright.'] : [`This is turn ${turn}.`, ' I agree with the others.']) {
          res.write(line(token, false));
          await sleep(20);
        }
        return res.end(line('', true));
      }
      res.writeHead(404).end();
    });
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({ server, url: `http://127.0.0.1:${server.address().port}` })));
}

test('a group chat of two Zorvs: turns alternate with their speech in order; pause, resume and stop', async () => {
  const fake = await startModelServer();
  const players = stubAudioPlayers(1);
  const x = await startDisplay({ monitors: [[1400, 1000]] });
  const home = freshHome({ ZORVS_BACKEND_MODEL_SERVER: fake.url, PATH: `${players.dir}:${process.env.PATH}` });
  const driver = await Driver.start({ display: x.display, env: home.env, logName: 'group' });
  try {
    await driver.newSession();
    await driver.waitFor(pageHas('Sign in to your account'), { timeout: 60000, what: 'login screen' });
    assert.equal((await invokeIn(driver, 'create_user_account', { userId: USER, password: PASSWORD })).success, true);
    for (const [index, name] of NAMES.entries()) {
      if (index > 0) await sleep(5200);  // creation is rate limited
      await invokeIn(driver, 'create_zorv', {
        userId: USER, name, genesisPrompt: `${name}, one of two brothers.`, aiProvider: 'ollama', aiModel: 'llama3.2',
        voiceModel: index === 0 ? 'kokoro:am_adam' : 'kokoro:am_michael', ownerPubkey: '', password: PASSWORD,
        encryptGenesis: false, favoriteColor: index === 0 ? '#33aaff' : '#ff8833', generateAvatar: true,
      });
    }
    await signInAs(driver, USER, PASSWORD);

    await click(driver, tab('Chat'));
    await click(driver, rosterCard(NAMES[0]));
    await ctrlClick(driver, rosterCard(NAMES[1]));
    await driver.waitFor(`!!document.evaluate(${text(INPUT)}, document, null, 9, null).singleNodeValue`, { what: 'the group chat for both' });
    await windowShot(driver, x.display, 'group-1-empty');

    await type(driver, INPUT, 'Brothers, what do you think of the sea?');
    await driver.request('POST', driver.s(`/element/${await element(driver, INPUT)}/value`), { text: '\uE007' });
    await driver.waitFor(`${speakers}.length >= 3`, { timeout: 90000, what: 'three turns' });
    const spoken = await driver.execute(`return ${speakers}`);
    for (let i = 1; i < spoken.length; i++) assert.notEqual(spoken[i], spoken[i - 1], `turns alternate: ${spoken.join(', ')}`);
    assert.deepEqual([...new Set(spoken)].sort(), [...NAMES].sort());
    await windowShot(driver, x.display, 'group-2-turns');

    // Each turn is spoken in its speaker's own voice files, in turn order: the
    // Zorv whose folder a played file is in alternates like the speakers.
    const plays = players.played().map((line) => /zorvs\/([0-9a-f]+)\/speech\/([^ ]+)_chunk_(\d+)\.wav/.exec(line)).filter(Boolean);
    assert.ok(plays.length >= 2, players.played().join('\n'));
    const turnsPlayed = plays.filter((p) => p[3] === '1');
    for (let i = 1; i < turnsPlayed.length; i++) assert.notEqual(turnsPlayed[i][1], turnsPlayed[i - 1][1], players.played().join('\n'));
    for (let i = 1; i < plays.length; i++) {
      if (plays[i][2] === plays[i - 1][2]) assert.equal(Number(plays[i][3]), Number(plays[i - 1][3]) + 1, players.played().join('\n'));
    }

    // Pause: the turn under way ends, then nothing more until Resume.
    await click(driver, button('Pause'));
    await driver.waitFor(`!!document.evaluate(${text(button('Resume'))}, document, null, 9, null).singleNodeValue`, { what: 'paused' });
    await sleep(4000);
    const paused = (await driver.execute(`return ${speakers}`)).length;
    await sleep(3000);
    assert.equal((await driver.execute(`return ${speakers}`)).length, paused, 'no turn while paused');
    await windowShot(driver, x.display, 'group-3-paused');
    await click(driver, button('Resume'));
    await driver.waitFor(`${speakers}.length > ${paused}`, { timeout: 60000, what: 'a turn after resuming' });

    // A message naming one brother: that brother's answer to it is the next turn on screen.
    const before = (await driver.execute(`return ${speakers}`)).length;
    await type(driver, INPUT, `${NAMES[1]}, what is your favourite star?`);
    await driver.request('POST', driver.s(`/element/${await element(driver, INPUT)}/value`), { text: '\uE007' });
    const messages = `[...document.querySelectorAll('[data-testid=group-message]')].map((m) => ({
      zorv: m.classList.contains('justify-start'), who: m.querySelector('span.text-sm.font-medium')?.textContent, text: m.innerText }))`;
    await driver.waitFor(`${messages}.some((m) => m.zorv && m.text.includes('Vega'))`, { timeout: 60000, what: 'the answer about the star' });
    const shown = await driver.execute(`return ${messages}`);
    const asked = shown.findIndex((m) => !m.zorv && m.text.includes('favourite star'));
    const answer = shown.findIndex((m) => m.zorv && m.text.includes('Vega'));
    assert.ok(asked >= 0 && answer > asked, JSON.stringify(shown));
    assert.equal(shown[answer].who, NAMES[1], 'the brother named answers');
    assert.ok(shown.slice(asked + 1, answer).every((m) => !m.zorv), `no other turn before the answer: ${JSON.stringify(shown)}`);
    assert.ok((await driver.execute(`return ${speakers}`)).length > before);
    await windowShot(driver, x.display, 'group-3b-answered');

    await click(driver, button('Stop'));
    await driver.waitFor(`!document.evaluate(${text(button('Pause'))}, document, null, 9, null).singleNodeValue && !document.evaluate(${text(button('Resume'))}, document, null, 9, null).singleNodeValue`, { what: 'stopped' });
    await sleep(3000);
    const stopped = (await driver.execute(`return ${speakers}`)).length;
    await sleep(2000);
    assert.ok((await driver.execute(`return ${speakers}`)).length <= stopped + 1, 'no conversation after stop');
    await windowShot(driver, x.display, 'group-4-stopped');
  } catch (error) {
    await windowShot(driver, x.display, 'group-failure').catch(() => {});
    throw error;
  } finally {
    await driver.close();
    x.stop();
    fake.server.close();
  }
});
