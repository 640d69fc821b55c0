import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useNavigationStore } from '../core/stores/navigationStore';
import type { RecognitionEvent, Recogniser } from './speechRecognition';
import { SILENCE_TIMEOUT_KEY, STREAM_SETTINGS_CHANGED, useSpeechInput, type SpeechInputOptions } from './useSpeechInput';

/** A recogniser the test speaks through. */
class FakeRecogniser implements Recogniser {
  static made: FakeRecogniser[] = [];
  continuous = false;
  interimResults = false;
  lang = '';
  onresult: Recogniser['onresult'] = null;
  onerror: Recogniser['onerror'] = null;
  onend: Recogniser['onend'] = null;
  onstart: Recogniser['onstart'] = null;
  running = false;
  starts = 0;
  constructor() {
    FakeRecogniser.made.push(this);
  }
  start() {
    if (this.running) throw new DOMException('already started', 'InvalidStateError');
    this.running = true;
    this.starts++;
  }
  stop() {
    if (!this.running) return;
    this.running = false;
    queueMicrotask(() => this.onend?.());
  }
  abort() {
    this.stop();
  }
  /** The recogniser hears these transcripts (final unless marked with a trailing "~"). */
  say(...parts: string[]) {
    const results = parts.map((part) => {
      const isFinal = !part.endsWith('~');
      return Object.assign([{ transcript: isFinal ? part : part.slice(0, -1), confidence: 1 }], { isFinal });
    });
    act(() => this.onresult?.({ resultIndex: 0, results } as unknown as RecognitionEvent));
  }
}

const dictation = () => FakeRecogniser.made[0];
const wakeRecogniser = () => FakeRecogniser.made.filter((r) => r !== dictation()).at(-1)!;

function setup(overrides: Partial<SpeechInputOptions> = {}) {
  const sent: string[] = [];
  const base: SpeechInputOptions = {
    Recognition: FakeRecogniser,
    agents: [],
    playing: false,
    sending: false,
    streaming: false,
    setInput: vi.fn(),
    showError: vi.fn(),
    sendStreamMessage: (text) => void sent.push(text),
    interrupt: vi.fn(),
    ...overrides,
  };
  const hook = renderHook((props: SpeechInputOptions) => useSpeechInput(props), { initialProps: base });
  return { ...hook, sent, base, rerender: (patch: Partial<SpeechInputOptions>) => hook.rerender({ ...base, ...patch }) };
}

const advance = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));
const press = (key: string, init: KeyboardEventInit = {}, target: EventTarget = window) =>
  act(() => void target.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...init })));

beforeEach(() => {
  vi.useFakeTimers();
  FakeRecogniser.made = [];
  localStorage.clear();
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => vi.useRealTimers());

describe('Stream Mode', () => {
  it('sends what was said once the silence time-out passes after the last result', async () => {
    localStorage.setItem(SILENCE_TIMEOUT_KEY, '3000');
    const { result, sent } = setup();
    act(() => result.current.toggleStreamMode());
    expect(result.current.streamMode).toBe(true);
    expect(dictation().running).toBe(true);
    dictation().say('hello');
    await advance(2000);
    dictation().say('hello', 'there ', 'my fri~', 'end~');
    expect(result.current.interimTranscript).toBe('hello there my friend');
    await advance(2999);
    expect(sent).toEqual([]);
    await advance(1);
    expect(sent).toEqual(['hello there my friend']);
    expect(result.current.interimTranscript).toBe('');
  });

  it('a new silence time-out from the slider applies without a reload', async () => {
    const { result, sent } = setup();
    act(() => result.current.toggleStreamMode());
    localStorage.setItem(SILENCE_TIMEOUT_KEY, '1000');
    act(() => void window.dispatchEvent(new Event(STREAM_SETTINGS_CHANGED)));
    dictation().say('quick');
    await advance(1000);
    expect(sent).toEqual(['quick']);
  });

  it('ignores speech while the reply plays, pauses the microphone and resumes after it', async () => {
    const { result, sent, rerender } = setup();
    act(() => result.current.toggleStreamMode());
    rerender({ playing: true });
    expect(dictation().running).toBe(false);
    expect(result.current.dot).toBe('paused');
    dictation().say('not for sending');
    await advance(5000);
    expect(sent).toEqual([]);
    expect(result.current.interimTranscript).toBe('');
    rerender({ playing: false });
    await advance(200);
    expect(dictation().running).toBe(true);
    expect(result.current.dot).toBe('listening');
  });

  it('Space interrupts while the reply plays, except from a text field, and listening resumes', async () => {
    const { result, base, rerender } = setup();
    act(() => result.current.toggleStreamMode());
    rerender({ playing: true });
    const input = document.createElement('input');
    document.body.append(input);
    press(' ', {}, input);
    expect(base.interrupt).not.toHaveBeenCalled();
    press(' ');
    expect(base.interrupt).toHaveBeenCalledTimes(1);
    rerender({ playing: false });
    await advance(300);
    expect(dictation().running).toBe(true);
    input.remove();
  });

  it('Ctrl+M toggles; off gives the recogniser back to dictation', async () => {
    const { result, base } = setup();
    press('m', { ctrlKey: true });
    expect(result.current.streamMode).toBe(true);
    press('m', { ctrlKey: true });
    expect(result.current.streamMode).toBe(false);
    act(() => result.current.toggleDictation());
    dictation().say('dictated ', 'text');
    expect(base.setInput).toHaveBeenLastCalledWith('dictated text');
  });

  it('without a recogniser both features say so', () => {
    const { result, base } = setup({ Recognition: null });
    act(() => result.current.toggleStreamMode());
    act(() => result.current.toggleDictation());
    expect(base.showError).toHaveBeenCalledTimes(2);
    expect(base.showError).toHaveBeenCalledWith('Speech recognition not supported in this browser');
    expect(result.current.supported).toBe(false);
  });
});

describe('wake phrase', () => {
  const agents = [
    { zorv_id: 'z-ann', name: 'Ann' },
    { zorv_id: 'z-anna', name: 'Anna' },
    { zorv_id: 'z-nova', name: 'Nova' },
  ];

  it('hey Nova with a request opens the chat, turns Stream Mode on and sends the request', async () => {
    const switchTab = vi.spyOn(useNavigationStore.getState(), 'switchTabAndSelect');
    const { result, sent } = setup({ agents });
    wakeRecogniser().say("Hey Nova, what's the weather");
    expect(switchTab).toHaveBeenCalledWith('dashboard', 'z-nova');
    expect(result.current.wakeName).toBe('Nova');
    await advance(1000);
    // Saying it again before the time-out restarts the wait, without a second switch.
    wakeRecogniser().say("Hey Nova, what's the weather");
    expect(switchTab).toHaveBeenCalledTimes(1);
    await advance(1500 + 499);
    expect(result.current.streamMode).toBe(false);
    await advance(1);
    expect(result.current.streamMode).toBe(true);
    expect(result.current.wakeDetected).toBe(false);
    await advance(300);
    expect(sent).toEqual(["what's the weather"]);
  });

  it('the first listed name that begins the utterance wins; other speech cancels a pending wake', async () => {
    const { result, sent } = setup({ agents });
    wakeRecogniser().say('hey anna');
    expect(result.current.wakeName).toBe('Ann');
    await advance(1500 + 500 + 300);
    expect(sent).toEqual(['a']);

    act(() => result.current.stopStreamMode());
    wakeRecogniser().say('hey nova');
    wakeRecogniser().say('never mind');
    expect(result.current.wakeDetected).toBe(false);
    await advance(5000);
    expect(result.current.streamMode).toBe(false);
  });

  it('only the wake phrase opens Stream Mode and sends nothing; wake listening stops during dictation', async () => {
    const { result, sent } = setup({ agents });
    act(() => result.current.toggleDictation());
    const before = FakeRecogniser.made.length;
    expect(FakeRecogniser.made.slice(1).every((r) => !r.running)).toBe(true);
    act(() => result.current.toggleDictation());
    expect(FakeRecogniser.made.length).toBe(before + 1);
    wakeRecogniser().say('hey Nova');
    await advance(1500 + 500 + 300);
    expect(result.current.streamMode).toBe(true);
    expect(sent).toEqual([]);
  });
});
