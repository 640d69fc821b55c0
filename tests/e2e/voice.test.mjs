import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  Driver, startDisplay, freshHome, listWindows, sleep, text, pageHas, click, createAccountThroughWizard,
  screenshotDisplay, stubAudioPlayers, windowShot, startChatModelServer,
} from './harness.mjs';
import { echoWithVisualizer } from './support/listener.mjs';

const USER = 'voice_user';
const PASSWORD = 'voice pass 31';
const PINATA_JWT = 'eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.' + 'e30'.padEnd(40, 'x');
const MODEL = 'llama3.2';
const REPLY = ['Hello to you as well.', 'I can hear you clearly.'];
// Long enough per sentence to see the visualizer window while a reply plays.
const PLAY_SECONDS = 3;
const MONITORS = [[1280, 800], [1024, 768]];

const tab = (label) => `//nav[@aria-label="Tabs"]//button[normalize-space()=${text(label)}]`;
const rosterCard = (name) => `//aside[@aria-label="Zorvs"]//div[@data-zorv-id][.//div[normalize-space()=${text(name)}]]`;
const userMessages = `[...document.querySelectorAll('[data-testid=chat-message][data-sender=user]')].map((m) => m.innerText)`;
const zorvMessages = `[...document.querySelectorAll('[data-testid=chat-message][data-sender=zorv]')].map((m) => m.innerText)`;
const inSingleChat = (xpath) => `//div[@data-testid="chat-local"]/div[@data-visible="true"]${xpath}`;

/** Spoken words as a 16 kHz mono WAV, as a microphone would hand them over.
 * The recogniser mishears some voices and paces; this voice it hears word for word. */
function spokenWav(words) {
  const dir = mkdtempSync(join(tmpdir(), 'zorvs-speech-'));
  const raw = join(dir, 'raw.wav');
  const wav = join(dir, 'said.wav');
  execFileSync('espeak-ng', ['-v', 'en-us+m1', '-s', '120', '-w', raw, words]);
  // No dither: its noise differs each run, and so would what is heard.
  execFileSync('sox', ['-D', raw, '-r', '16000', '-c', '1', '-b', '16', wav]);
  return [...readFileSync(wav)];
}

test('dictation through the recogniser layer, and the visualizer window on the second monitor while a reply plays', async () => {
  const fake = await startChatModelServer({ reply: () => REPLY.join(' ') });
  const players = stubAudioPlayers(PLAY_SECONDS);
  const x = await startDisplay({ monitors: MONITORS });
  const home = freshHome({ ZORVS_BACKEND_MODEL_SERVER: fake.url, PATH: `${players.dir}:${process.env.PATH}` });
  const driver = await Driver.start({ display: x.display, env: home.env, logName: 'voice' });
  try {
    await driver.newSession();
    await createAccountThroughWizard(driver, { user: USER, password: PASSWORD, pinata: PINATA_JWT });
    // The layer needs the native commands it speaks through.
    const probe = await driver.run(`try { await window.__ZORVS_IPC__.invoke('close_visualizer_window', {}); return 'ok'; } catch (e) { return String(e); }`);
    assert.equal(probe, 'ok', `the visualizer window commands answer: ${probe}`);
    await echoWithVisualizer(driver, { user: USER, password: PASSWORD, model: MODEL, monitor: 2 });

    await click(driver, tab('Chat'));
    await click(driver, rosterCard('Echo'));
    await driver.waitFor(pageHas('Start a conversation with Echo'), { what: 'empty chat' });

    // Dictation: the WAV stands in for the microphone and goes through save_recorded_audio and transcribe_audio.
    await click(driver, inSingleChat('//button[@title="Start voice input"]'), { timeout: 20000 });
    await driver.waitFor(`!!document.querySelector('button[title="Stop recording"]')`, { what: 'dictating' });
    const heardBy = await driver.execute('return window.__zorvsFeedSpeech(arguments[0])', [spokenWav('hello world')]);
    assert.equal(heardBy, 1, 'one recogniser listens while dictating');
    await driver.waitFor(`/hello\\s+world/i.test(document.querySelector('input[placeholder="Message Echo..."]').value)`, { timeout: 60000, what: 'dictated words in the input' });
    await click(driver, inSingleChat('//button[normalize-space()="Send"]'));
    await driver.waitFor(`${userMessages}.some((m) => /hello\\s+world/i.test(m))`, { what: 'dictated message sent' });
    await windowShot(driver, x.display, 'voice-1-dictated-and-sent');

    // The reply plays: the visualizer window opens on the second monitor, covering it.
    let shown = null;
    for (const deadline = Date.now() + 60000; Date.now() < deadline && !shown;) {
      shown = listWindows(x.display).find((w) => w.name === 'Zorvs Visualizer' && w.width > 100);
      if (!shown) await sleep(100);
    }
    assert.ok(shown, `the visualizer window opened: ${JSON.stringify(listWindows(x.display))}`);
    // By the second sentence the window has been brought up to date however slowly its page loaded.
    for (const deadline = Date.now() + 20000; Date.now() < deadline && players.played().length < 2;) await sleep(100);
    await sleep(500);
    shown = listWindows(x.display).find((w) => w.name === 'Zorvs Visualizer' && w.width > 100);
    screenshotDisplay(x.display, 'voice-2-visualizer-on-monitor-2');
    assert.equal(shown.x, MONITORS[0][0], `placed on the second monitor: ${JSON.stringify(shown)}`);
    assert.deepEqual([shown.width, shown.height], MONITORS[1], JSON.stringify(shown));

    // When speech ends the window closes.
    await driver.waitFor(`${zorvMessages}.some((m) => m.includes(${text(REPLY[1])}))`, { timeout: 60000, what: 'the reply in the transcript' });
    let gone = false;
    for (let i = 0; i < 300 && !gone; i++) {
      gone = !listWindows(x.display).some((w) => w.name === 'Zorvs Visualizer' && w.width > 100);
      if (!gone) await sleep(100);
    }
    screenshotDisplay(x.display, 'voice-3-closed');
    assert.ok(gone, 'the visualizer window closed when speech ended');
  } catch (error) {
    try { console.log(await driver.execute('return document.body.innerText')); } catch {}
    console.log(players.played().join('\n'));
    throw error;
  } finally {
    await driver.close();
    x.stop();
    fake.server.close();
  }
});
