// What must keep working whatever tab is in front: the automatic IPFS backup
// after each anchoring (the roster reloads after one, and the Dashboard is
// never opened again), and Stream Mode started with Ctrl+M on another tab,
// hearing a sentence with a pause in it through the page's own recogniser.
// The page's microphone is a stand-in: one audio graph whose "mouth" every
// opened stream hears, so speech plays on one timeline across the
// recogniser's sessions, as a room would.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  Driver, startDisplay, freshHome, sleep, until, text, pageHas, click, invokeIn, signInAs, windowShot, startChatModelServer, sayInChat,
} from './harness.mjs';
import { startFakePinata } from './support/fake_pinata.mjs';
import { accountWithAutoBackups, unfoldUntil } from './support/block_browser.mjs';

const USER = 'behind_user';
const PASSWORD = 'behind tabs pass 23';
const NAME = 'Mnemo';
const PINATA_JWT = 'eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.' + 'e30'.padEnd(40, 'q');
const tab = (label) => `//nav[@aria-label="Tabs"]//button[normalize-space()=${text(label)}]`;
const rosterCard = (name) => `//aside[@aria-label="Zorvs"]//div[@data-zorv-id][.//div[normalize-space()=${text(name)}]]`;
const rows = (kind) => `document.querySelectorAll('[data-testid=${kind}-row]').length`;
const userMessages = `[...document.querySelectorAll('[data-testid=chat-message][data-sender=user]')].map((m) => m.innerText)`;
const micSign = `!!document.querySelector('[role=status][aria-label="Microphone on"]')`;

/** Spoken words as 16 kHz mono samples (-1..1), in the voice and pace the recogniser hears word for word. */
function spokenSamples(words) {
  const dir = mkdtempSync(join(tmpdir(), 'zorvs-speech-'));
  const raw = join(dir, 'raw.wav');
  const wav = join(dir, 'said.wav');
  execFileSync('espeak-ng', ['-v', 'en-us+m1', '-s', '140', '-w', raw, words]);
  execFileSync('sox', ['-D', raw, '-r', '16000', '-c', '1', '-b', '16', wav]);
  const bytes = readFileSync(wav);
  let at = 12;
  while (at + 8 <= bytes.length) {
    const id = bytes.toString('ascii', at, at + 4);
    const size = bytes.readUInt32LE(at + 4);
    if (id === 'data') {
      const data = bytes.subarray(at + 8, Math.min(bytes.length, at + 8 + size));
      return Array.from({ length: Math.floor(data.length / 2) }, (_, i) => data.readInt16LE(2 * i) / 32768);
    }
    at += 8 + size + (size & 1);
  }
  throw new Error('no data chunk');
}

// window.__say(parts, gapSeconds): the parts one after another, `gapSeconds`
// of quiet between them, into every stream the page has open.
const STAND_IN_MICROPHONE = `
  const context = new AudioContext({ sampleRate: 16000 });
  const mouth = context.createGain();
  window.__microphoneStreams = 0;
  window.__zorvsMicrophone = true;
  MediaDevices.prototype.getUserMedia = async (constraints) => {
    if (!constraints || !constraints.audio || constraints.video) throw new DOMException('audio only', 'NotFoundError');
    const sink = context.createMediaStreamDestination();
    mouth.connect(sink);
    if (context.state !== 'running') await context.resume();
    window.__microphoneStreams += 1;
    return sink.stream;
  };
  window.__say = (parts, gap) => {
    let at = context.currentTime + 0.3;
    for (const samples of parts) {
      const buffer = context.createBuffer(1, samples.length, 16000);
      buffer.getChannelData(0).set(Float32Array.from(samples));
      const source = context.createBufferSource();
      source.buffer = buffer;
      source.connect(mouth);
      source.start(at);
      at += buffer.duration + gap;
    }
  };`;

test('backups after each anchoring from the Blocks tab, and Stream Mode from another tab sending a paused sentence whole', async () => {
  const fake = await startChatModelServer();
  const pinata = await startFakePinata(PINATA_JWT);
  const x = await startDisplay({ monitors: [[1400, 1000]] });
  const home = freshHome({ ZORVS_BACKEND_MODEL_SERVER: fake.url, ZORVS_BACKEND_PINATA_API: pinata.url, ZORVS_BACKEND_IPFS_GATEWAY: pinata.url });
  const driver = await Driver.start({ display: x.display, env: home.env, logName: 'background' });
  const accountBackups = () => pinata.pins.filter((pin) => pin.keyvalues?.zorvs_backup === 'account').length;
  try {
    await driver.newSession();
    const zorv = await accountWithAutoBackups(driver, { user: USER, password: PASSWORD, name: NAME, pinataJwt: PINATA_JWT });
    await signInAs(driver, USER, PASSWORD);

    // Twice: talk on the Chat tab, anchor on the Blocks tab. Each anchoring
    // reloads the roster; the Dashboard is not opened in between.
    await click(driver, tab('Chat'));
    await click(driver, rosterCard(NAME));
    // The native side admits one anchoring per 2 s; a quick round is paced by that window, not refused.
    const ANCHOR_WINDOW_MS = 2000;
    let anchoredAt = 0;
    for (const round of [1, 2]) {
      await click(driver, tab('Chat'));
      await sayInChat(driver, NAME, `round ${round} of remembering`);
      await click(driver, tab('Blocks'));
      if (round === 1) await click(driver, rosterCard(NAME));
      await unfoldUntil(driver, `${rows('session')} > 0`, { what: `session blocks, round ${round}` });
      await click(driver, `//button[normalize-space()="⚓ Anchor Session"]`);
      await sleep(Math.max(0, anchoredAt + ANCHOR_WINDOW_MS + 250 - Date.now()));
      await click(driver, `//button[normalize-space()="⚓ Anchor to Chain"]`);
      // The window runs from when the page's call arrived, at the latest now.
      anchoredAt = Date.now();
      await driver.waitFor(`${rows('session')} === 0 && !${pageHas('Anchoring Blocks...')}`, { timeout: 60000, what: `anchored, round ${round}` });
      await until(() => accountBackups() >= round, `the backup after anchoring, round ${round}`);
      await windowShot(driver, x.display, `background-${round}-anchored`);
    }
    assert.equal(accountBackups(), 2, 'one backup per anchoring');

    // Stream Mode from the Blocks tab: the microphone opens, and a sentence
    // with a one-second pause in it is sent as one message.
    await driver.execute(STAND_IN_MICROPHONE);
    assert.equal(await driver.execute(`return ${micSign}`), false, 'nothing listens yet');
    await driver.request('POST', driver.s('/actions'), {
      actions: [{ type: 'key', id: 'keys', actions: [
        { type: 'keyDown', value: '\uE009' }, { type: 'keyDown', value: 'm' }, { type: 'keyUp', value: 'm' }, { type: 'keyUp', value: '\uE009' },
      ] }],
    });
    await driver.request('DELETE', driver.s('/actions'));
    await driver.waitFor(micSign, { timeout: 20000, what: 'the microphone open for Stream Mode' });
    const before = await driver.execute(`return ${userMessages}.length`);
    const said = spokenSamples('hello world');
    await driver.execute('window.__say(arguments[0], 1.0)', [[said, said]]);
    await driver.waitFor(`${userMessages}.length > ${before}`, { timeout: 60000, what: 'the spoken message sent' });
    // Both halves in one message: the first half alone would be the fault.
    const sent = (await driver.execute(`return ${userMessages}`)).slice(before);
    assert.equal(sent.length, 1, JSON.stringify(sent));
    // Both halves' words: on a loaded machine the stand-in microphone's audio
    // may glitch and a half be misheard, but one half alone is two words.
    const words = sent[0].split('\n').find((line) => /hello|world/i.test(line)) ?? '';
    assert.ok(words.trim().split(/\s+/).length >= 4 && /hello world/i.test(words), JSON.stringify(sent));
    await click(driver, tab('Chat'));
    await driver.waitFor(pageHas(`Stream Mode`), { what: 'the Stream Mode pill on the Chat tab' });
    await windowShot(driver, x.display, 'background-3-stream-mode');
  } finally {
    await driver.close();
    x.stop();
    pinata.close();
    fake.server.close();
  }
});
