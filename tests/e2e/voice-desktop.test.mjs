// Voice as a desktop user meets it: the 10 s voice sample recorded from a
// microphone, designed voices that speak replies in their own pitch, the
// visualizer's analyser fed while a reply plays, and the sign that shows
// whenever the microphone is open. The page's microphone is a stand-in that
// plays a spoken WAV (there is no sound card here); everything after
// getUserMedia is the app's own capture path.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdtempSync, readFileSync, readdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  Driver, startDisplay, freshHome, text, pageHas, click, type, invokeIn, createAccountThroughWizard,
  stubAudioPlayers, windowShot, startChatModelServer, element, sleep,
} from './harness.mjs';
import { echoWithVisualizer } from './support/listener.mjs';

const USER = 'desk_voice_user';
const PASSWORD = 'desk voice pass 35';
const PINATA_JWT = 'eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.' + 'e30'.padEnd(40, 'x');
const REPLY = 'Hello to you as well, I can hear you clearly.';
const PLAY_SECONDS = 5;

const tab = (label) => `//nav[@aria-label="Tabs"]//button[normalize-space()=${text(label)}]`;
const rosterCard = (name) => `//aside[@aria-label="Zorvs"]//div[@data-zorv-id][.//div[normalize-space()=${text(name)}]]`;
const inSingleChat = (xpath) => `//div[@data-testid="chat-local"]/div[@data-visible="true"]${xpath}`;
const panel = `//div[@data-testid="voice-settings-panel"]`;
const inPanel = (xpath) => `${panel}${xpath}`;
const panelButton = (label) => inPanel(`//button[normalize-space()=${text(label)}]`);
const micSign = `!!document.querySelector('[role=status][aria-label="Microphone on"]')`;
const found = (xpath) => `!!document.evaluate(${text(xpath)}, document, null, 9, null).singleNodeValue`;

/** Spoken words as a mono WAV file; this voice and pace the recogniser hears word for word,
 * also after the page's capture has resampled them. */
function spokenWavFile(words, rate = 16000) {
  const dir = mkdtempSync(join(tmpdir(), 'zorvs-speech-'));
  const raw = join(dir, 'raw.wav');
  const wav = join(dir, 'said.wav');
  execFileSync('espeak-ng', ['-v', 'en-us+m1', '-s', '140', '-w', raw, words]);
  // No dither: its noise differs each run, and so would what is heard.
  execFileSync('sox', ['-D', raw, '-r', String(rate), '-c', '1', '-b', '16', wav]);
  return wav;
}
const spokenWav = (words) => [...readFileSync(spokenWavFile(words))];

/** A PCM WAV's format and samples (-1..1). */
function readWav(path) {
  const bytes = readFileSync(path);
  assert.equal(bytes.toString('ascii', 0, 4), 'RIFF', path);
  let at = 12;
  let format = null;
  while (at + 8 <= bytes.length) {
    const id = bytes.toString('ascii', at, at + 4);
    const size = bytes.readUInt32LE(at + 4);
    if (id === 'fmt ') format = { channels: bytes.readUInt16LE(at + 10), rate: bytes.readUInt32LE(at + 12), bits: bytes.readUInt16LE(at + 22) };
    if (id === 'data') {
      const data = bytes.subarray(at + 8, Math.min(bytes.length, at + 8 + size));
      const samples = new Float32Array(Math.floor(data.length / 2));
      for (let i = 0; i < samples.length; i++) samples[i] = data.readInt16LE(2 * i) / 32768;
      return { ...format, samples };
    }
    at += 8 + size + (size & 1);
  }
  throw new Error(`no data chunk in ${path}`);
}

/** The median fundamental of the voiced frames, by autocorrelation, in Hz. */
function fundamental(path) {
  const { rate, samples } = readWav(path);
  const frame = Math.round(rate * 0.04);
  const hop = Math.round(rate * 0.01);
  const shortest = Math.floor(rate / 400);
  const longest = Math.ceil(rate / 60);
  const rms = (from) => {
    let sum = 0;
    for (let i = from; i < from + frame; i++) sum += samples[i] * samples[i];
    return Math.sqrt(sum / frame);
  };
  let loudest = 0;
  for (let from = 0; from + frame + longest < samples.length; from += hop) loudest = Math.max(loudest, rms(from));
  const found = [];
  for (let from = 0; from + frame + longest < samples.length; from += hop) {
    if (rms(from) < loudest * 0.3) continue;
    let best = 0;
    let bestLag = 0;
    for (let lag = shortest; lag <= longest; lag++) {
      let cross = 0;
      let a = 0;
      let b = 0;
      for (let i = from; i < from + frame; i++) {
        cross += samples[i] * samples[i + lag];
        a += samples[i] * samples[i];
        b += samples[i + lag] * samples[i + lag];
      }
      const r = cross / Math.sqrt(a * b || 1);
      if (r > best) [best, bestLag] = [r, lag];
    }
    if (best > 0.6) found.push(rate / bestLag);
  }
  assert.ok(found.length >= 10, `${path}: too few voiced frames (${found.length})`);
  found.sort((x, y) => x - y);
  return found[Math.floor(found.length / 2)];
}

/** Every file under `dir` whose name `wanted` accepts. */
function filesUnder(dir, wanted) {
  const out = [];
  const walk = (d) => {
    let entries = [];
    try { entries = readdirSync(d, { withFileTypes: true }); } catch { return; }
    for (const entry of entries) {
      const path = join(d, entry.name);
      if (entry.isDirectory()) walk(path);
      else if (wanted(entry.name)) out.push(path);
    }
  };
  walk(dir);
  return out;
}

// What the microphone path leaves: the saved utterances and samples, and the
// transcriber's converted copies.
const microphoneFile = (name) => name.startsWith('sample_') || name.startsWith('.transcribe_');

/**
 * Keeps a copy of every saved sample the moment it appears: the app removes
 * the recogniser's own once they are transcribed.
 */
function watchSamples(dataHome) {
  const dir = mkdtempSync(join(tmpdir(), 'zorvs-samples-'));
  const seen = new Map();
  const timer = setInterval(() => {
    for (const path of filesUnder(dataHome, (name) => name.startsWith('sample_') && name.endsWith('.wav'))) {
      if (seen.has(path)) continue;
      const copy = join(dir, path.slice(path.lastIndexOf('/') + 1));
      try { copyFileSync(path, copy); seen.set(path, copy); } catch { /* gone already; the next look misses it too */ }
    }
  }, 10);
  return { seen, stop: () => clearInterval(timer) };
}

// The microphone the page gets: each stream plays the PCM `samples` (at
// `rate`) once, a moment after it is opened, then silence, through an audio
// graph of its own. (WebKit carries a 16 kHz buffer through such a stream at
// its true pitch; one at the page's own 44.1 kHz comes out about 9 % sharp.)
const STAND_IN_MICROPHONE = `
  const [samples, rate] = args;
  const pcm = Float32Array.from(samples);
  window.__microphoneStreams = 0;
  // On the prototype: what a driver script reads as navigator.mediaDevices is
  // not always the object the page later asks.
  MediaDevices.prototype.getUserMedia = async (constraints) => {
    if (!constraints || !constraints.audio || constraints.video) throw new DOMException('audio only', 'NotFoundError');
    const context = new AudioContext();
    const buffer = context.createBuffer(1, pcm.length, rate);
    buffer.getChannelData(0).set(pcm);
    const sink = context.createMediaStreamDestination();
    const source = context.createBufferSource();
    source.buffer = buffer;
    source.connect(sink);
    source.start(context.currentTime + 0.3);
    if (context.state !== 'running') await context.resume();
    window.__microphoneStreams += 1;
    return sink.stream;
  };`;

// Counts the spectra the visualizer reads from any analyser of the page.
const SPECTRUM_PROBE = `
  window.__spectra = { frames: 0, nonZero: 0, peak: 0 };
  const read = AnalyserNode.prototype.getByteFrequencyData;
  AnalyserNode.prototype.getByteFrequencyData = function (array) {
    read.call(this, array);
    let peak = 0;
    for (let i = 0; i < array.length; i++) if (array[i] > peak) peak = array[i];
    window.__spectra.frames += 1;
    if (peak > 0) window.__spectra.nonZero += 1;
    window.__spectra.peak = Math.max(window.__spectra.peak, peak);
  };`;

test('a recorded voice sample, designed voices speaking in their pitch, the analyser while a reply plays, and the microphone sign', async () => {
  const fake = await startChatModelServer({ reply: () => REPLY });
  const players = stubAudioPlayers(PLAY_SECONDS);
  const x = await startDisplay({ monitors: [[1400, 1000]] });
  const home = freshHome({ ZORVS_BACKEND_MODEL_SERVER: fake.url, PATH: `${players.dir}:${process.env.PATH}` });
  const samples = watchSamples(home.env.XDG_DATA_HOME);
  const driver = await Driver.start({ display: x.display, env: home.env, logName: 'voice-desktop' });
  try {
    await driver.newSession();
    await createAccountThroughWizard(driver, { user: USER, password: PASSWORD, pinata: PINATA_JWT });
    // The visualizer over the chat (monitor 0), so the analyser runs in this page.
    const zorvId = await echoWithVisualizer(driver, { user: USER, password: PASSWORD, model: 'llama3.2', monitor: 0 });
    await driver.run(STAND_IN_MICROPHONE, [...readWav(spokenWavFile('hello world')).samples], 16000);
    await driver.run(SPECTRUM_PROBE);

    // ---- The 10 s voice sample: recorded, saved, transcribed.
    await click(driver, tab('Settings'));
    const header = `//section[@aria-label="🎤 Voices"]/button[@aria-expanded]`;
    await driver.waitFor(found(header), { what: 'Voices card' });
    if ((await driver.execute(`return document.evaluate(${text(header)}, document, null, 9, null).singleNodeValue.getAttribute('aria-expanded')`)) !== 'true') await click(driver, header);
    await driver.waitFor(found(panel), { what: 'voice library panel' });
    await click(driver, panelButton('+ Create New Voice'));
    await click(driver, panelButton('🧬 Clone'));
    await driver.execute(`document.evaluate(${text(panelButton('🎙️ Record (10s)'))}, document, null, 9, null).singleNodeValue.scrollIntoView({ block: 'center' })`);
    assert.equal(await driver.execute(`return ${micSign}`), false, 'no microphone sign before anything listens');
    assert.equal(await driver.execute('return window.__microphoneStreams'), 0, 'the stand-in microphone is in place');
    await click(driver, panelButton('🎙️ Record (10s)'));
    await driver.waitFor(micSign, { what: 'the microphone sign while recording' });
    await driver.waitFor(found(inPanel('//button[starts-with(normalize-space(), "🔴 Recording...")]')), { what: 'the countdown' });
    await windowShot(driver, x.display, 'voice-desktop-1-recording');
    await driver.waitFor(pageHas('Audio captured successfully!'), { timeout: 40000, what: 'the sample captured' });
    const transcript = inPanel('//textarea[not(@placeholder="A warm, friendly female voice with a slight British accent...")]');
    const heard = await driver.waitFor(`document.evaluate(${text(transcript)}, document, null, 9, null).singleNodeValue.value`,
      { timeout: 60000, what: 'the sample transcribed' });
    assert.equal(await driver.execute(`return ${micSign}`), false, 'the sign goes once the sample is recorded');
    await windowShot(driver, x.display, 'voice-desktop-2-sample-transcribed');
    // The page names the sample the backend stored; it was a 16 kHz mono WAV of the whole ten seconds, speech in it.
    const shownName = await driver.execute(`return [...document.querySelectorAll('[data-testid=voice-settings-panel] .text-green-400 span')].map((s) => s.innerText).join('')`);
    const [shownPath, copy] = [...samples.seen.entries()].find(([path]) => path.endsWith(`/${shownName}`)) ?? [];
    assert.ok(copy, `the sample ${shownName} was saved (seen: ${[...samples.seen.keys()].join(', ')})`);
    const sample = readWav(copy);
    assert.deepEqual([sample.rate, sample.channels, sample.bits], [16000, 1, 16]);
    const seconds = sample.samples.length / sample.rate;
    assert.ok(seconds > 9 && seconds < 11.5, `the sample lasts ${seconds} s`);
    assert.ok(sample.samples.some((v) => Math.abs(v) > 0.05), 'the sample holds the speech');
    assert.equal(await driver.execute('return window.__microphoneStreams'), 1, 'one microphone stream for the sample');
    // The transcript is the recogniser's words for that WAV: heard again from a
    // kept copy, they are the same. (Which words they are depends on how the
    // stand-in's stream reached the capture: some of its blocks are lost on the way.)
    const keptCopy = join(shownPath.slice(0, shownPath.lastIndexOf('/')), 'recording_heard_again.wav');
    copyFileSync(copy, keptCopy);
    const again = await invokeIn(driver, 'transcribe_audio', { userId: USER, audioPath: keptCopy });
    assert.equal(again.success, true, JSON.stringify(again));
    assert.equal(heard, again.text, 'the page shows what the recogniser hears in the saved sample');
    console.log(`the 10 s sample was heard as "${heard}"`);

    // ---- Designed voices: saved, listed, and each speaks replies in its pitch.
    const design = async (name, description) => {
      await click(driver, panelButton('✨ Design'));
      await type(driver, inPanel('//input[@placeholder="My Custom Voice"]'), name);
      await type(driver, inPanel('//textarea[@placeholder="A warm, friendly female voice with a slight British accent..."]'), description);
      await click(driver, panelButton('💾 Save to Library'));
      await driver.waitFor(found(inPanel(`//div[@data-testid="library-voice"][.//span[normalize-space()=${text(name)}]]`)), { what: `${name} in the library` });
    };
    await design('Deep Voice', 'A deep, low male voice');
    await click(driver, panelButton('+ Create New Voice'));
    await design('Bright Voice', 'A high, bright male voice');
    await windowShot(driver, x.display, 'voice-desktop-3-library');
    const library = (await invokeIn(driver, 'get_voice_library', { userId: USER })).voice_library;
    const idOf = (name) => Object.entries(library).find(([, entry]) => entry.name === name)?.[0];
    assert.ok(idOf('Deep Voice') && idOf('Bright Voice'), JSON.stringify(library));

    await click(driver, tab('Chat'));
    await click(driver, rosterCard('Echo'));
    await driver.waitFor(pageHas('Start a conversation with Echo'), { what: 'empty chat' });
    const overlay = `!!document.querySelector('[data-testid=visualizer-overlay]')`;
    const replies = `document.querySelectorAll('[data-testid=chat-message][data-sender=zorv]').length`;
    // The reply's text shows once it has been spoken, so `whilePlaying` runs before it is awaited.
    const pitchOfReply = async (voiceModel, said, whilePlaying = async () => {}) => {
      const updated = await invokeIn(driver, 'update_zorv_config', { userId: USER, zorvId, password: PASSWORD, voiceModel });
      assert.equal(updated.success, true, JSON.stringify(updated));
      const before = players.played().length;
      const answered = await driver.execute(`return ${replies}`);
      const input = `//input[@placeholder="Message Echo..."]`;
      await driver.waitFor(`!document.evaluate(${text(input)}, document, null, 9, null).singleNodeValue.disabled`, { what: 'input enabled' });
      await type(driver, input, said);
      await driver.request('POST', driver.s(`/element/${await element(driver, input)}/value`), { text: '\uE007' });
      await whilePlaying();
      await driver.waitFor(`${replies} > ${answered}`, { timeout: 60000, what: `the reply to "${said}"` });
      for (const deadline = Date.now() + 60000; Date.now() < deadline && players.played().length <= before;) await sleep(50);
      const line = players.played()[before];
      assert.ok(line, `a reply was played in ${voiceModel}`);
      const played = players.copyOf(line.split(' ').pop());
      for (const deadline = Date.now() + 5000; Date.now() < deadline && !existsSync(played);) await sleep(20);
      return { played, hz: fundamental(played) };
    };

    // ---- While the first reply plays, the visualizer over the chat reads sound from its analyser.
    const deep = await pitchOfReply(`custom:${idOf('Deep Voice')}`, 'Say something deep.', async () => {
      await driver.waitFor(overlay, { timeout: 60000, interval: 50, what: 'the visualizer while the reply plays' });
      await driver.waitFor(`window.__spectra.nonZero > 0 && ${overlay}`, { timeout: PLAY_SECONDS * 1000, interval: 50, what: 'a non-zero spectrum while the reply plays' });
      await windowShot(driver, x.display, 'voice-desktop-4-overlay-while-playing');
      const spectra = await driver.execute('return window.__spectra');
      assert.ok(spectra.peak > 40, `the spectrum rises while speech plays: ${JSON.stringify(spectra)}`);
    });

    const bright = await pitchOfReply(`custom:${idOf('Bright Voice')}`, 'Say something bright.');
    const usual = await pitchOfReply('kokoro:af_heart', 'Say something as usual.');
    // espeak-ng's pitch 25 and 75 for one male voice lie a fifth apart (about 93 and 140 Hz here).
    assert.ok(bright.hz > deep.hz * 1.3, `bright ${bright.hz} Hz over deep ${deep.hz} Hz`);
    assert.ok(usual.hz > deep.hz * 1.3, `the default voice (${usual.hz} Hz) is higher than the deep one (${deep.hz} Hz)`);
    console.log(`fundamentals: deep ${deep.hz.toFixed(0)} Hz, default ${usual.hz.toFixed(0)} Hz, bright ${bright.hz.toFixed(0)} Hz`);

    // ---- Dictation: the words reach the field, and no WAV of them stays behind.
    await driver.waitFor(`!${overlay}`, { timeout: 30000, what: 'the reply over' });
    const before = samples.seen.size;
    await click(driver, inSingleChat('//button[@title="Start voice input"]'), { timeout: 20000 });
    await driver.waitFor(`!!document.querySelector('button[title="Stop recording"]')`, { what: 'dictating' });
    const heardBy = await driver.execute('return window.__zorvsFeedSpeech(arguments[0])', [spokenWav('hello world')]);
    assert.equal(heardBy, 1, 'one recogniser listens while dictating');
    await driver.waitFor(`/hello\\s+world/i.test(document.querySelector('input[placeholder="Message Echo..."]').value)`, { timeout: 60000, what: 'dictated words in the input' });
    assert.ok(samples.seen.size > before, 'the utterance was saved for the transcriber');
    // The voice form's sample stays for its preview and save (until the next start); the dictated utterance does not.
    assert.deepEqual(filesUnder(home.env.XDG_DATA_HOME, microphoneFile), [shownPath], 'no WAV of the dictated words remains');
    await windowShot(driver, x.display, 'voice-desktop-5-dictated');
    await click(driver, inSingleChat('//button[@title="Stop recording"]'));
  } catch (error) {
    try { console.log(await driver.execute('return document.body.innerText')); } catch {}
    try { console.log('microphone streams, spectra:', await driver.execute('return [window.__microphoneStreams, JSON.stringify(window.__spectra)]')); } catch {}
    console.log(players.played().join('\n'));
    throw error;
  } finally {
    samples.stop();
    await driver.close();
    x.stop();
    fake.server.close();
  }
});
