// Speech recognition for a web view that has none: the microphone is captured
// in the page, each utterance is cut at a pause, written as a 16 kHz WAV and
// transcribed by the backend (save_recorded_audio, then transcribe_audio).
// The object has the surface of the standard recogniser that the screens use.
import { invoke } from '../core/ipc';
import { useAuthStore } from '../core/stores/authStore';
import { readSilenceTimeout } from './silenceTimeout';

export interface RecognitionAlternative {
  transcript: string;
  confidence: number;
}

export interface RecognitionResult {
  readonly isFinal: boolean;
  readonly length: number;
  readonly [index: number]: RecognitionAlternative;
}

export interface RecognitionEvent {
  resultIndex: number;
  results: ArrayLike<RecognitionResult>;
}

export interface RecognitionErrorEvent {
  error: string;
  message?: string;
}

export interface Recogniser {
  continuous: boolean;
  interimResults: boolean;
  lang: string;
  onresult: ((event: RecognitionEvent) => void) | null;
  onerror: ((event: RecognitionErrorEvent) => void) | null;
  onend: (() => void) | null;
  onstart: (() => void) | null;
  start(): void;
  stop(): void;
  abort(): void;
}

export type RecogniserConstructor = new () => Recogniser;

declare const __ZORVS_TEST_HOOKS__: boolean | undefined;
/** The test-pages build lets the end-to-end suite speak through a WAV instead of a microphone. */
export const TEST_HOOKS = typeof __ZORVS_TEST_HOOKS__ !== 'undefined' && __ZORVS_TEST_HOOKS__ === true;

export const TARGET_RATE = 16000;
const SPEECH_LEVEL = 0.015;
const PAUSE_MS = 800;
const LONGEST_UTTERANCE_MS = 15000;

/** Mono float samples at `rate` to 16-bit PCM WAV bytes at 16 kHz. */
export function encodeWav(samples: Float32Array, rate: number): Uint8Array {
  const ratio = rate / TARGET_RATE;
  const length = Math.max(0, Math.floor(samples.length / ratio));
  const out = new DataView(new ArrayBuffer(44 + length * 2));
  const text = (offset: number, value: string) => {
    for (let i = 0; i < value.length; i++) out.setUint8(offset + i, value.charCodeAt(i));
  };
  text(0, 'RIFF');
  out.setUint32(4, 36 + length * 2, true);
  text(8, 'WAVE');
  text(12, 'fmt ');
  out.setUint32(16, 16, true);
  out.setUint16(20, 1, true);
  out.setUint16(22, 1, true);
  out.setUint32(24, TARGET_RATE, true);
  out.setUint32(28, TARGET_RATE * 2, true);
  out.setUint16(32, 2, true);
  out.setUint16(34, 16, true);
  text(36, 'data');
  out.setUint32(40, length * 2, true);
  for (let i = 0; i < length; i++) {
    // Average the source samples that fall in this output sample.
    const from = Math.floor(i * ratio);
    const to = Math.max(from + 1, Math.floor((i + 1) * ratio));
    let sum = 0;
    for (let k = from; k < to && k < samples.length; k++) sum += samples[k];
    const value = Math.max(-1, Math.min(1, sum / (to - from)));
    out.setInt16(44 + i * 2, value < 0 ? value * 0x8000 : value * 0x7fff, true);
  }
  return new Uint8Array(out.buffer);
}

export interface CutterEvents {
  /** Speech began after quiet. */
  onOnset?(): void;
  /** Nothing loud for `quietMs` after something was said; once per stretch of speech. */
  onQuiet?(): void;
  /** How long the quiet of `onQuiet` lasts, in ms. */
  quietMs?: number;
}

/** Finds utterances in a stream of sample blocks: speech, then a pause. */
export class UtteranceCutter {
  private blocks: Float32Array[] = [];
  private speaking = false;
  private quietMs = 0;
  private spokenMs = 0;
  // Since the last loud block, while something said is not yet followed by a long quiet.
  private sinceSpeechMs: number | null = null;

  constructor(
    private readonly rate: number,
    private readonly onUtterance: (samples: Float32Array) => void,
    private readonly events: CutterEvents = {},
  ) {}

  /** Whether an utterance is being heard (speech, or a pause too short to end it). */
  get inSpeech(): boolean {
    return this.speaking;
  }

  push(block: Float32Array): void {
    let sum = 0;
    for (let i = 0; i < block.length; i++) sum += block[i] * block[i];
    const level = Math.sqrt(sum / Math.max(1, block.length));
    const ms = (block.length / this.rate) * 1000;
    if (level >= SPEECH_LEVEL) {
      const onset = !this.speaking;
      this.speaking = true;
      this.quietMs = 0;
      this.sinceSpeechMs = 0;
      if (onset) this.events.onOnset?.();
    } else {
      if (this.speaking) this.quietMs += ms;
      if (this.sinceSpeechMs !== null) {
        this.sinceSpeechMs += ms;
        if (this.sinceSpeechMs >= (this.events.quietMs ?? Infinity)) {
          this.sinceSpeechMs = null;
          if (this.speaking) this.flush();
          this.events.onQuiet?.();
          return;
        }
      }
    }
    if (!this.speaking) {
      // Keep a little lead-in so the first syllable is not cut.
      this.blocks = [...this.blocks.slice(-2), block];
      return;
    }
    this.blocks.push(block);
    this.spokenMs += ms;
    if (this.quietMs >= PAUSE_MS || this.spokenMs >= LONGEST_UTTERANCE_MS) this.flush();
  }

  /** Hands on what was said so far, if anything. */
  flush(): void {
    const spoke = this.speaking;
    const blocks = this.blocks;
    this.blocks = [];
    this.speaking = false;
    this.quietMs = 0;
    this.spokenMs = 0;
    if (!spoke) return;
    const total = blocks.reduce((n, b) => n + b.length, 0);
    const joined = new Float32Array(total);
    let at = 0;
    for (const b of blocks) {
      joined.set(b, at);
      at += b.length;
    }
    this.onUtterance(joined);
  }
}

// How many captures hold the microphone open now; the page shows a sign
// while any does, so the user always sees when the app listens.
let microphoneHolders = 0;
const microphoneWatchers = new Set<() => void>();
function holdMicrophone(): () => void {
  microphoneHolders += 1;
  for (const watcher of microphoneWatchers) watcher();
  let held = true;
  return () => {
    if (!held) return;
    held = false;
    microphoneHolders -= 1;
    for (const watcher of microphoneWatchers) watcher();
  };
}
export function microphoneLive(): boolean {
  return microphoneHolders > 0;
}
export function watchMicrophone(watcher: () => void): () => void {
  microphoneWatchers.add(watcher);
  return () => microphoneWatchers.delete(watcher);
}

/**
 * Records a microphone stream as raw samples, the way dictation listens, and
 * hands them back as a WAV that sox and pocketsphinx read: the web view's
 * MediaRecorder supports no format on this platform.
 */
export function startPcmCapture(stream: MediaStream): { finish(): Promise<Uint8Array> } {
  const context = new AudioContext();
  const source = context.createMediaStreamSource(stream);
  // A script processor: an audio worklet would need a module the page's policy does not load.
  const processor = context.createScriptProcessor(4096, 1, 1);
  const blocks: Float32Array[] = [];
  const letGo = holdMicrophone();
  processor.onaudioprocess = (event) => blocks.push(Float32Array.from(event.inputBuffer.getChannelData(0)));
  source.connect(processor);
  processor.connect(context.destination);
  return {
    async finish() {
      processor.onaudioprocess = null;
      processor.disconnect();
      source.disconnect();
      for (const track of stream.getTracks()) track.stop();
      letGo();
      const rate = context.sampleRate;
      await context.close().catch(() => {});
      const length = blocks.reduce((sum, block) => sum + block.length, 0);
      const samples = new Float32Array(length);
      let at = 0;
      for (const block of blocks) {
        samples.set(block, at);
        at += block.length;
      }
      return encodeWav(samples, rate);
    },
  };
}

/** The backend's words for a WAV sample; empty when it heard nothing. */
export async function transcribeWav(wav: Uint8Array): Promise<string> {
  const userId = useAuthStore.getState().userId;
  if (!userId) throw new Error('not signed in');
  const saved = await invoke('save_recorded_audio', {
    userId,
    audioData: Array.from(wav),
  });
  if (saved?.success !== true || !saved.audio_path) throw new Error(saved?.error || 'Failed to save recorded audio');
  // The utterance is the recogniser's own: nothing keeps it once it is words.
  const reply = await invoke('transcribe_audio', { userId, audioPath: saved.audio_path, discard: true });
  if (reply?.success !== true) throw new Error(reply?.error || 'Transcription failed');
  return (reply.text ?? '').trim();
}

const running = new Set<CapturedSpeechRecognition>();

/** Test hook: the WAV is heard by every running recogniser, as if spoken into the microphone. */
export function feedSpeech(wav: Uint8Array): number {
  for (const recogniser of running) recogniser.hear(wav);
  return running.size;
}

class Result implements RecognitionResult {
  readonly length = 1;
  readonly [index: number]: RecognitionAlternative;
  constructor(
    transcript: string,
    readonly isFinal = true,
  ) {
    (this as unknown as RecognitionAlternative[])[0] = { transcript, confidence: 1 };
  }
}

// While speech is being heard or transcribed, an interim result this often:
// it tells the screens that the user is still talking.
export const INTERIM_EVERY_MS = 500;
// A session ends after this much quiet beyond the pause Stream Mode waits
// for, so a phrase said later starts a fresh result list.
export const SESSION_QUIET_MARGIN_MS = 1000;

/** The end test pages give the recogniser a stand-in microphone through this flag. */
declare global {
  interface Window {
    __zorvsMicrophone?: boolean;
  }
}

function usesMicrophone(): boolean {
  return !TEST_HOOKS || (typeof window !== 'undefined' && window.__zorvsMicrophone === true);
}

export class CapturedSpeechRecognition implements Recogniser {
  continuous = false;
  interimResults = false;
  lang = 'en-US';
  onresult: ((event: RecognitionEvent) => void) | null = null;
  onerror: ((event: RecognitionErrorEvent) => void) | null = null;
  onend: (() => void) | null = null;
  onstart: (() => void) | null = null;

  private active = false;
  private session = 0;
  private results: Result[] = [];
  private transcribing = 0;
  private sinceInterimMs = 0;
  private pending: Promise<void> = Promise.resolve();
  private lastInterimAt = 0;
  private ticker: ReturnType<typeof setInterval> | null = null;
  private release: (() => void) | null = null;
  private cutter: UtteranceCutter | null = null;

  start(): void {
    if (this.active) throw new DOMException('recognition has already started', 'InvalidStateError');
    this.active = true;
    this.session += 1;
    this.results = [];
    this.transcribing = 0;
    running.add(this);
    const session = this.session;
    queueMicrotask(() => this.session === session && this.onstart?.());
    if (usesMicrophone()) void this.openMicrophone(session);
  }

  stop(): void {
    if (!this.active) return;
    this.cutter?.flush();
    this.finish(this.session, null);
  }

  abort(): void {
    if (!this.active) return;
    this.finish(this.session, 'aborted', true);
  }

  /** One block of microphone samples at `rate` Hz. */
  hearSamples(block: Float32Array, rate: number): void {
    if (!this.active) return;
    const session = this.session;
    this.cutter ??= new UtteranceCutter(rate, (samples) => this.hear(encodeWav(samples, rate)), {
      onOnset: () => this.interim(),
      onQuiet: () => this.finish(session, null),
      quietMs: readSilenceTimeout() + SESSION_QUIET_MARGIN_MS,
    });
    this.sinceInterimMs += (block.length / rate) * 1000;
    this.cutter.push(block);
    if (this.session === session && this.active && this.inProgress() && this.sinceInterimMs >= INTERIM_EVERY_MS) this.interim();
  }

  /** One utterance as a WAV, from the microphone or the test hook. */
  hear(wav: Uint8Array): void {
    const session = this.session;
    this.transcribing += 1;
    this.keepTelling(session);
    this.pending = this.pending.then(async () => {
      try {
        const text = await transcribeWav(wav);
        if (this.session !== session) return;
        this.transcribing -= 1;
        if (text === '') {
          this.onerror?.({ error: 'no-speech' });
          return;
        }
        this.results.push(new Result(text));
        this.report(this.results.length - 1);
        if (!this.continuous && this.active) this.finish(session, null);
      } catch (error) {
        console.error('[SpeechInput] Transcription failed:', error);
        if (this.session !== session) return;
        this.transcribing -= 1;
        this.onerror?.({ error: 'network', message: String(error) });
      }
    });
  }

  private inProgress(): boolean {
    return (this.cutter?.inSpeech ?? false) || this.transcribing > 0;
  }

  /** The finals so far and, while speech is still being worked on, an empty interim after them. */
  private report(resultIndex: number): void {
    const results = this.inProgress() ? [...this.results, new Result('', false)] : this.results;
    this.onresult?.({ resultIndex, results });
  }

  private interim(): void {
    this.sinceInterimMs = 0;
    this.lastInterimAt = performance.now();
    this.report(this.results.length);
  }

  // The microphone's blocks pace the interims only while it is open, and a
  // loaded machine may transcribe for longer than the pause Stream Mode waits
  // for, after the quiet has closed the microphone: the clock paces them then,
  // so a sentence is not sent without its last words.
  private keepTelling(session: number): void {
    if (this.ticker !== null) clearInterval(this.ticker);
    const ticker = setInterval(() => {
      if (this.session !== session || this.transcribing === 0) {
        clearInterval(ticker);
        if (this.ticker === ticker) this.ticker = null;
      } else if (performance.now() - this.lastInterimAt >= INTERIM_EVERY_MS) this.interim();
    }, INTERIM_EVERY_MS / 2);
    this.ticker = ticker;
  }

  private async openMicrophone(session: number): Promise<void> {
    try {
      const stream = await navigator.mediaDevices.getUserMedia({ audio: true });
      if (this.session !== session || !this.active) {
        for (const track of stream.getTracks()) track.stop();
        return;
      }
      const context = new AudioContext();
      const source = context.createMediaStreamSource(stream);
      // A script processor: an audio worklet would need a module the page's policy does not load.
      const processor = context.createScriptProcessor(4096, 1, 1);
      const rate = context.sampleRate;
      processor.onaudioprocess = (event) => this.hearSamples(Float32Array.from(event.inputBuffer.getChannelData(0)), rate);
      source.connect(processor);
      processor.connect(context.destination);
      const letGo = holdMicrophone();
      this.release = () => {
        letGo();
        processor.onaudioprocess = null;
        processor.disconnect();
        source.disconnect();
        for (const track of stream.getTracks()) track.stop();
        void context.close().catch(() => {});
      };
    } catch (error) {
      const name = error instanceof DOMException ? error.name : '';
      const code = name === 'NotAllowedError' ? 'not-allowed' : 'audio-capture';
      if (this.session === session) this.finish(session, code);
    }
  }

  private finish(session: number, error: string | null, drop = false): void {
    if (this.session !== session || !this.active) return;
    this.active = false;
    running.delete(this);
    this.release?.();
    this.release = null;
    this.cutter = null;
    const end = () => {
      if (error) this.onerror?.({ error });
      this.onend?.();
    };
    if (drop) {
      // Anything still being transcribed belongs to no one now.
      this.session += 1;
      end();
    } else {
      // Results of the utterance cut at the stop come before the end.
      void this.pending.then(end);
    }
  }
}

/** The standard recogniser where the web view has one. */
function nativeRecogniser(): RecogniserConstructor | null {
  const scope = globalThis as unknown as { SpeechRecognition?: RecogniserConstructor; webkitSpeechRecognition?: RecogniserConstructor };
  return scope.SpeechRecognition ?? scope.webkitSpeechRecognition ?? null;
}

/** The recogniser this page can use, or null where there is neither one nor a microphone. */
export async function findRecogniser(): Promise<RecogniserConstructor | null> {
  const native = nativeRecogniser();
  if (native) return native;
  if (TEST_HOOKS) return CapturedSpeechRecognition;
  const devices = typeof navigator !== 'undefined' ? navigator.mediaDevices : undefined;
  if (!devices?.getUserMedia || !devices.enumerateDevices) return null;
  try {
    const found = await devices.enumerateDevices();
    return found.some((device) => device.kind === 'audioinput') ? CapturedSpeechRecognition : null;
  } catch {
    return null;
  }
}

if (TEST_HOOKS && typeof window !== 'undefined') {
  (window as unknown as { __zorvsFeedSpeech?: (bytes: number[]) => number }).__zorvsFeedSpeech = (bytes) =>
    feedSpeech(Uint8Array.from(bytes));
}
