import { beforeEach, describe, expect, it, vi } from 'vitest';
import { useAuthStore } from '../core/stores/authStore';
import { fake } from '../core/testing/fakeIpc';
import { applySpeechCorrections } from './speechCorrections';
import { SILENCE_TIMEOUT_KEY } from './silenceTimeout';
import { CapturedSpeechRecognition, encodeWav, UtteranceCutter } from './speechRecognition';

vi.mock('../core/ipc', async () => (await import('../core/testing/fakeIpc')).ipcModule);

beforeEach(() => {
  fake.reset();
  useAuthStore.getState().login('u1', '/d', 'pw');
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

describe('our recogniser', () => {
  it('writes 16 kHz mono 16-bit WAV, averaging down from the capture rate', () => {
    const samples = Float32Array.from({ length: 48 }, (_, i) => (i < 24 ? 0.5 : -1));
    const wav = encodeWav(samples, 48000);
    const view = new DataView(wav.buffer);
    const text = (at: number) => String.fromCharCode(...wav.slice(at, at + 4));
    expect([text(0), text(8), text(12), text(36)]).toEqual(['RIFF', 'WAVE', 'fmt ', 'data']);
    expect([view.getUint16(22, true), view.getUint32(24, true), view.getUint16(34, true), view.getUint32(40, true)]).toEqual([
      1, 16000, 16, 32,
    ]);
    expect(view.getInt16(44, true)).toBe(Math.trunc(0.5 * 0x7fff));
    expect(view.getInt16(44 + 2 * 15, true)).toBe(-0x8000);
  });

  it('cuts an utterance after speech and a pause, never on silence alone', () => {
    const heard: number[] = [];
    const cutter = new UtteranceCutter(1000, (samples) => heard.push(samples.length));
    const block = (level: number) => new Float32Array(100).fill(level);
    for (let i = 0; i < 20; i++) cutter.push(block(0));
    expect(heard).toEqual([]);
    for (let i = 0; i < 5; i++) cutter.push(block(0.2));
    for (let i = 0; i < 7; i++) cutter.push(block(0));
    expect(heard).toEqual([]);
    cutter.push(block(0));
    // Three blocks of lead-in, five of speech, eight of pause.
    expect(heard).toEqual([1600]);
  });

  it('turns a heard WAV into a final result through the backend, then ends when not continuous', async () => {
    fake.handle('save_recorded_audio', () => ({ success: true, audio_path: '/voices/u1/rec.wav' }));
    fake.handle('transcribe_audio', () => ({ success: true, text: ' hello zorbs ' }));
    const recogniser = new CapturedSpeechRecognition();
    const events: string[] = [];
    recogniser.onresult = (event) =>
      events.push(`result ${event.resultIndex}: ${applySpeechCorrections(event.results[event.resultIndex][0].transcript)}`);
    recogniser.onend = () => events.push('end');
    recogniser.onerror = (event) => events.push(`error ${event.error}`);
    vi.stubGlobal('navigator', { ...navigator, mediaDevices: { getUserMedia: () => new Promise(() => {}) } });
    recogniser.start();
    expect(() => recogniser.start()).toThrow(DOMException);
    recogniser.hear(new Uint8Array([1, 2, 3]));
    await vi.waitFor(() => expect(events).toEqual(['result 0: hello zorvs', 'end']));
    expect(fake.sent('save_recorded_audio')[0].args).toEqual({ userId: 'u1', audioData: [1, 2, 3] });
    expect(fake.sent('transcribe_audio')[0].args).toEqual({ userId: 'u1', audioPath: '/voices/u1/rec.wav', discard: true });
    vi.unstubAllGlobals();
  });

  it('reports silence as no-speech and a refused transcription as an error; abort drops what is pending', async () => {
    fake.handle('save_recorded_audio', () => ({ success: true, audio_path: '/voices/u1/rec.wav' }));
    const texts = [
      { success: true, text: '' },
      { success: false, error: 'path outside the voice directory' },
    ];
    fake.handle('transcribe_audio', () => texts.shift());
    vi.stubGlobal('navigator', { ...navigator, mediaDevices: { getUserMedia: () => new Promise(() => {}) } });
    const recogniser = new CapturedSpeechRecognition();
    recogniser.continuous = true;
    const events: string[] = [];
    recogniser.onerror = (event) => events.push(event.error);
    recogniser.onend = () => events.push('end');
    recogniser.start();
    recogniser.hear(new Uint8Array([0]));
    recogniser.hear(new Uint8Array([0]));
    await vi.waitFor(() => expect(events).toEqual(['no-speech', 'network']));
    recogniser.abort();
    expect(events).toEqual(['no-speech', 'network', 'aborted', 'end']);
    vi.unstubAllGlobals();
  });
});

describe('a continuous session heard from the microphone', () => {
  const RATE = 1000;
  // A stream: [loud?, blocks of 100 ms] runs.
  type Stream = [boolean, number][];
  const said = (blocks: number): [boolean, number] => [true, blocks];
  const quiet = (blocks: number): [boolean, number] => [false, blocks];

  /**
   * Plays the stream into a started recogniser, one block per turn of the
   * event loop so that transcriptions land between blocks, and returns what
   * the screens saw: each result list (finals by their text, an interim as
   * "…"; repeats of the same list once) and "end".
   */
  async function play(stream: Stream, { continuous = true, silenceMs }: { continuous?: boolean; silenceMs?: number } = {}) {
    if (silenceMs !== undefined) localStorage.setItem(SILENCE_TIMEOUT_KEY, String(silenceMs));
    let heard = 0;
    fake.handle('save_recorded_audio', () => ({ success: true, audio_path: '/voices/u1/rec.wav' }));
    fake.handle('transcribe_audio', () => ({ success: true, text: ['first', 'second', 'third'][heard++] }));
    vi.stubGlobal('navigator', { ...navigator, mediaDevices: { getUserMedia: () => new Promise(() => {}) } });
    const recogniser = new CapturedSpeechRecognition();
    recogniser.continuous = continuous;
    recogniser.interimResults = true;
    const seen: string[] = [];
    const note = (entry: string) => seen.at(-1) !== entry && seen.push(entry);
    recogniser.onresult = (event) => note(Array.from(event.results, (result) => (result.isFinal ? result[0].transcript : '…')).join(' | '));
    recogniser.onend = () => note('end');
    recogniser.start();
    for (const [loud, blocks] of stream) {
      for (let i = 0; i < blocks; i++) {
        recogniser.hearSamples(new Float32Array(RATE / 10).fill(loud ? 0.2 : 0), RATE);
        await new Promise((resolve) => setTimeout(resolve, 0));
      }
    }
    await new Promise((resolve) => setTimeout(resolve, 0));
    vi.unstubAllGlobals();
    localStorage.clear();
    return seen;
  }

  it('reports speech at its onset, ends the session after a quiet stretch, and keeps a short pause inside it', async () => {
    const cases: [string, Stream, Parameters<typeof play>[1], string[]][] = [
      ['one utterance, then quiet', [quiet(5), said(6), quiet(30)], {}, ['…', 'first', 'end']],
      // The interim stays while the first is transcribed and the second spoken.
      [
        'a one-second pause inside a sentence',
        [said(8), quiet(10), said(8), quiet(30)],
        {},
        ['…', 'first', 'first | …', 'first | second', 'end'],
      ],
      ['quiet after the default time-out plus a second ends it, not before', [said(5), quiet(24)], {}, ['…', 'first']],
      [
        'a longer time-out keeps the session open across a longer pause',
        [said(5), quiet(30), said(5), quiet(50)],
        { silenceMs: 3000 },
        ['…', 'first', 'first | …', 'first | second', 'end'],
      ],
      ['quiet alone never ends a session', [quiet(80)], {}, []],
      [
        'a session that is not continuous ends at its first result',
        [said(5), quiet(12), said(5)],
        { continuous: false },
        ['…', 'first', 'end'],
      ],
    ];
    for (const [name, stream, options, expected] of cases) expect(await play(stream, options), name).toEqual(expected);
  });

  it('keeps telling the screens that speech is being worked on while a slow transcription outlasts the closed microphone', async () => {
    let answer: (reply: unknown) => void = () => {};
    fake.handle('save_recorded_audio', () => ({ success: true, audio_path: '/voices/u1/rec.wav' }));
    fake.handle('transcribe_audio', () => new Promise((resolve) => (answer = resolve)));
    vi.stubGlobal('navigator', { ...navigator, mediaDevices: { getUserMedia: () => new Promise(() => {}) } });
    const recogniser = new CapturedSpeechRecognition();
    recogniser.continuous = true;
    recogniser.interimResults = true;
    const seen: string[] = [];
    recogniser.onresult = (event) =>
      seen.push(Array.from(event.results, (result) => (result.isFinal ? result[0].transcript : '…')).join(' | '));
    recogniser.onend = () => seen.push('end');
    recogniser.start();
    const block = (level: number) => recogniser.hearSamples(new Float32Array(RATE / 10).fill(level), RATE);
    for (let i = 0; i < 5; i++) block(0.2);
    // Quiet until the session's own end: the microphone is closed from here on.
    for (let i = 0; i < 30; i++) block(0);
    await vi.waitFor(() => expect(fake.sent('transcribe_audio')).toHaveLength(1));
    const closedAt = seen.length;
    // Without the clock's interims nothing would reach the screens until the
    // answer, and Stream Mode's pause would send an empty or a cut sentence.
    await vi.waitFor(() => expect(seen.slice(closedAt).filter((entry) => entry === '…').length).toBeGreaterThanOrEqual(2), {
      timeout: 5000,
    });
    answer({ success: true, text: 'whole sentence' });
    await vi.waitFor(() => expect(seen.slice(-2)).toEqual(['whole sentence', 'end']));
    vi.unstubAllGlobals();
  });

  it('starts each session with an empty result list', async () => {
    expect(await play([said(5), quiet(30)])).toEqual(['…', 'first', 'end']);
    // A new recogniser run: the earlier utterance is not in the list.
    expect(await play([said(5), quiet(30)])).toEqual(['…', 'first', 'end']);
  });
});

describe('speech corrections', () => {
  it('rewrites the product word by whole words, keeping its case', () => {
    const cases: [string, string][] = [
      ['my zorbs and Zorb', 'my zorvs and Zorv'],
      ['Sorbs are fun', 'Zorvs are fun'],
      ['absorb the sorbet', 'absorb the sorbet'],
      ['visit zorbs dot app', 'visit zorvs.app'],
    ];
    for (const [heard, written] of cases) expect(applySpeechCorrections(heard)).toBe(written);
  });
});
