// Speech recognition for a web view that has none: the microphone is captured
// in the page, each utterance is cut at a pause, written as a 16 kHz WAV and
// transcribed by the backend (save_recorded_audio, then transcribe_audio).
// The object has the surface of the standard recogniser that the screens use.
import { invoke } from '../core/ipc';
import { useAuthStore } from '../core/stores/authStore';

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

/** Finds utterances in a stream of sample blocks: speech, then a pause. */
export class UtteranceCutter {
  private blocks: Float32Array[] = [];
  private speaking = false;
  private quietMs = 0;
  private spokenMs = 0;

  constructor(
    private readonly rate: number,
    private readonly onUtterance: (samples: Float32Array) => void,
  ) {}

  push(block: Float32Array): void {
    let sum = 0;
    for (let i = 0; i < block.length; i++) sum += block[i] * block[i];
    const level = Math.sqrt(sum / Math.max(1, block.length));
    const ms = (block.length / this.rate) * 1000;
    if (level >= SPEECH_LEVEL) {
      this.speaking = true;
      this.quietMs = 0;
    } else if (this.speaking) {
      this.quietMs += ms;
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
  const reply = await invoke('transcribe_audio', { userId, audioPath: saved.audio_path });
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
  readonly isFinal = true;
  readonly length = 1;
  readonly [index: number]: RecognitionAlternative;
  constructor(transcript: string) {
    (this as unknown as RecognitionAlternative[])[0] = { transcript, confidence: 1 };
  }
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
  private pending: Promise<void> = Promise.resolve();
  private release: (() => void) | null = null;
  private cutter: UtteranceCutter | null = null;

  start(): void {
    if (this.active) throw new DOMException('recognition has already started', 'InvalidStateError');
    this.active = true;
    this.session += 1;
    this.results = [];
    running.add(this);
    const session = this.session;
    queueMicrotask(() => this.session === session && this.onstart?.());
    if (!TEST_HOOKS) void this.openMicrophone(session);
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

  /** One utterance as a WAV, from the microphone or the test hook. */
  hear(wav: Uint8Array): void {
    const session = this.session;
    this.pending = this.pending.then(async () => {
      try {
        const text = await transcribeWav(wav);
        if (this.session !== session) return;
        if (text === '') {
          this.onerror?.({ error: 'no-speech' });
          return;
        }
        this.results.push(new Result(text));
        this.onresult?.({ resultIndex: this.results.length - 1, results: this.results });
        if (!this.continuous && this.active) this.finish(session, null);
      } catch (error) {
        console.error('[SpeechInput] Transcription failed:', error);
        if (this.session === session) this.onerror?.({ error: 'network', message: String(error) });
      }
    });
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
      const cutter = new UtteranceCutter(context.sampleRate, (samples) => this.hear(encodeWav(samples, context.sampleRate)));
      this.cutter = cutter;
      processor.onaudioprocess = (event) => cutter.push(Float32Array.from(event.inputBuffer.getChannelData(0)));
      source.connect(processor);
      processor.connect(context.destination);
      const letGo = holdMicrophone();
      this.release = () => {
        letGo();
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
