// Speech input of the chat screen: dictation into the message field, Stream
// Mode (listen, send after a pause, pause while the reply plays) and the wake
// phrase "hey <name>" that opens Stream Mode with that Zorv.
import { useCallback, useEffect, useEffectEvent, useRef, useState } from 'react';
import { useNavigationStore } from '../core/stores/navigationStore';
import type { RecognitionErrorEvent, RecognitionEvent, Recogniser, RecogniserConstructor } from './speechRecognition';
import { applySpeechCorrections } from './speechCorrections';
import { readSilenceTimeout, STREAM_SETTINGS_CHANGED } from './silenceTimeout';

export { DEFAULT_SILENCE_TIMEOUT_MS, readSilenceTimeout, SILENCE_TIMEOUT_KEY, STREAM_SETTINGS_CHANGED } from './silenceTimeout';

export const NOT_SUPPORTED = 'Speech recognition not supported in this browser';
const RESTART_AFTER_END_MS = 300;
const RESUME_AFTER_PAUSE_MS = 200;
const RESUME_AFTER_INTERRUPT_MS = 300;
const WAKE_RESTART_MS = 500;
const WAKE_MODE_DELAY_MS = 500;
const WAKE_SEND_DELAY_MS = 300;

export interface SpeechAgent {
  zorv_id: string;
  name: string;
}

export interface SpeechInputOptions {
  /** The recogniser class, or null where the page has none. */
  Recognition: RecogniserConstructor | null;
  /** All of the user's Zorvs, in list order, for the wake phrase. */
  agents: readonly SpeechAgent[];
  playing: boolean;
  sending: boolean;
  streaming: boolean;
  setInput(text: string): void;
  showError(text: string): void;
  /** Sends what was said as a Stream Mode message. */
  sendStreamMessage(text: string): Promise<void> | void;
  /** Cuts the spoken reply short. */
  interrupt(): void;
  scrollToEnd?(): void;
}

export type StreamDot = 'listening' | 'paused' | 'waiting';

const isTextEntry = (target: EventTarget | null) =>
  target instanceof HTMLElement && (target.tagName === 'INPUT' || target.tagName === 'TEXTAREA');

const quietError = (error: string) => error === 'no-speech' || error === 'aborted';

type Handlers = Pick<Recogniser, 'onresult' | 'onerror' | 'onend'>;

/** Final transcripts joined by single spaces, interim ones run together after them. */
export function streamTranscript(event: RecognitionEvent): string {
  let finals = '';
  let interim = '';
  for (let i = 0; i < event.results.length; i++) {
    const result = event.results[i];
    const text = result[0]?.transcript ?? '';
    if (result.isFinal) finals = finals === '' || finals.endsWith(' ') ? finals + text : `${finals} ${text}`;
    else interim += text;
  }
  const joined = interim === '' ? finals : finals === '' || finals.endsWith(' ') ? finals + interim : `${finals} ${interim}`;
  return applySpeechCorrections(joined.trim());
}

export function useSpeechInput(options: SpeechInputOptions) {
  const { Recognition } = options;
  const [dictating, setDictating] = useState(false);
  const [streamMode, setStreamMode] = useState(false);
  const [listening, setListening] = useState(false);
  const [interimTranscript, setInterimTranscript] = useState('');
  const [wakeName, setWakeName] = useState<string | null>(null);

  const opts = useRef(options);
  opts.current = options;
  const recogniser = useRef<Recogniser | null>(null);
  const saved = useRef<Handlers | null>(null);
  const streamOn = useRef(false);
  const listeningRef = useRef(false);
  const dictatingRef = useRef(false);
  const inFlight = useRef(false);
  const silenceTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const silenceMs = useRef(readSilenceTimeout());
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());

  const later = useCallback((ms: number, run: () => void) => {
    const id = setTimeout(() => {
      timers.current.delete(id);
      run();
    }, ms);
    timers.current.add(id);
    return id;
  }, []);

  const setListeningState = (value: boolean) => {
    listeningRef.current = value;
    setListening(value);
  };
  const setDictatingState = (value: boolean) => {
    dictatingRef.current = value;
    setDictating(value);
  };
  const clearSilence = () => {
    if (silenceTimer.current !== null) clearTimeout(silenceTimer.current);
    silenceTimer.current = null;
  };
  const busy = () => opts.current.playing || opts.current.sending;

  // The silence time-out follows the Settings slider without a reload.
  useEffect(() => {
    const reread = () => (silenceMs.current = readSilenceTimeout());
    window.addEventListener(STREAM_SETTINGS_CHANGED, reread);
    return () => window.removeEventListener(STREAM_SETTINGS_CHANGED, reread);
  }, []);

  // The dictation recogniser, made once; Stream Mode borrows it.
  useEffect(() => {
    if (!Recognition) return;
    const made = new Recognition();
    made.continuous = true;
    made.interimResults = true;
    made.lang = 'en-US';
    made.onresult = (event) => {
      let text = '';
      for (let i = event.resultIndex; i < event.results.length; i++) text += event.results[i][0]?.transcript ?? '';
      opts.current.setInput(applySpeechCorrections(text));
    };
    made.onerror = (event) => {
      console.error('Speech recognition error:', event.error);
      setDictatingState(false);
    };
    made.onend = () => setDictatingState(false);
    recogniser.current = made;
    return () => {
      recogniser.current = null;
      try {
        made.abort();
      } catch {
        // Already stopped.
      }
    };
  }, [Recognition]);

  const sendStream = useCallback(async (text: string) => {
    if (text.trim() === '' || inFlight.current) return;
    inFlight.current = true;
    clearSilence();
    try {
      await opts.current.sendStreamMessage(text);
    } finally {
      inFlight.current = false;
    }
  }, []);

  const startStreamListening = useCallback(() => {
    const made = recogniser.current;
    if (!made || listeningRef.current) return;
    if (saved.current === null) saved.current = { onresult: made.onresult, onerror: made.onerror, onend: made.onend };
    made.onresult = (event) => {
      const text = streamTranscript(event);
      if (busy()) return;
      setInterimTranscript(text);
      opts.current.scrollToEnd?.();
      clearSilence();
      silenceTimer.current = setTimeout(() => {
        silenceTimer.current = null;
        if (text.trim() !== '') void sendStream(text.trim());
        setInterimTranscript('');
      }, silenceMs.current);
    };
    made.onend = () => {
      setListeningState(false);
      if (!streamOn.current) return;
      later(RESTART_AFTER_END_MS, () => {
        if (streamOn.current && !busy()) startStreamListening();
      });
    };
    made.onerror = (event: RecognitionErrorEvent) => {
      console.error('[StreamMode] Recognition error:', event.error);
      if (!quietError(event.error)) setListeningState(false);
    };
    try {
      made.start();
      setListeningState(true);
    } catch (error) {
      console.error('[StreamMode] Failed to start listening:', error);
    }
  }, [later, sendStream]);

  const stopStreamMode = useCallback(() => {
    if (!streamOn.current) return;
    const made = recogniser.current;
    streamOn.current = false;
    if (made) {
      try {
        made.stop();
      } catch {
        // Not running.
      }
      if (saved.current) Object.assign(made, saved.current);
    }
    saved.current = null;
    setStreamMode(false);
    setListeningState(false);
    setInterimTranscript('');
    clearSilence();
  }, []);

  const startStreamMode = useCallback(() => {
    const made = recogniser.current;
    if (!made) {
      opts.current.showError(NOT_SUPPORTED);
      return;
    }
    if (dictatingRef.current) {
      try {
        made.stop();
      } catch {
        // Not running.
      }
      setDictatingState(false);
    }
    streamOn.current = true;
    setStreamMode(true);
    startStreamListening();
  }, [startStreamListening]);

  const toggleStreamMode = useCallback(() => {
    if (streamOn.current) stopStreamMode();
    else startStreamMode();
  }, [startStreamMode, stopStreamMode]);

  const toggleDictation = useCallback(() => {
    const made = recogniser.current;
    if (!made) {
      opts.current.showError(NOT_SUPPORTED);
      return;
    }
    if (dictatingRef.current) {
      made.stop();
      setDictatingState(false);
      return;
    }
    try {
      made.start();
      setDictatingState(true);
    } catch (error) {
      console.error('Failed to start recording:', error);
      opts.current.showError('Failed to start voice recording');
    }
  }, []);

  // The microphone pauses while the reply plays, a message is sent or a stream runs.
  const { playing, sending, streaming } = options;
  useEffect(() => {
    if (!streamMode) return;
    if (playing || sending || streaming) {
      if (listeningRef.current) {
        try {
          recogniser.current?.stop();
        } catch {
          // Not running.
        }
        setListeningState(false);
      }
      return;
    }
    if (listening) return;
    const id = setTimeout(() => {
      if (streamOn.current && !busy()) startStreamListening();
    }, RESUME_AFTER_PAUSE_MS);
    return () => clearTimeout(id);
  }, [streamMode, playing, sending, streaming, listening, startStreamListening]);

  // Ctrl+M anywhere; Space interrupts the reply while Stream Mode is on.
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.ctrlKey && (event.key === 'm' || event.key === 'M')) {
        event.preventDefault();
        toggleStreamMode();
        return;
      }
      if (event.key === ' ' && streamOn.current && busy() && !isTextEntry(event.target)) {
        event.preventDefault();
        opts.current.interrupt();
        later(RESUME_AFTER_INTERRUPT_MS, () => {
          if (streamOn.current) startStreamListening();
        });
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [Recognition, toggleStreamMode, later, startStreamListening]);

  // ---- the wake phrase ----
  const agentsKey = options.agents.map((a) => `${a.zorv_id}\u0000${a.name}`).join('\u0001');
  const listenForWake = useEffectEvent(() => {
    if (!Recognition || options.agents.length === 0 || streamMode || dictating) return;
    const wake = new Recognition();
    wake.continuous = true;
    wake.interimResults = true;
    wake.lang = 'en-US';
    let current: Recogniser | null = wake;
    let running = false;
    let plannedStop = false;
    let pending: { id: string; name: string; request: string; timer: ReturnType<typeof setTimeout> } | null = null;
    const ownTimers = new Set<ReturnType<typeof setTimeout>>();
    const wait = (ms: number, run: () => void) => {
      const id = setTimeout(() => {
        ownTimers.delete(id);
        run();
      }, ms);
      ownTimers.add(id);
      return id;
    };

    const start = () => {
      if (running || current !== wake || streamOn.current || dictatingRef.current) return;
      try {
        wake.start();
        running = true;
        console.log('[WakeWord] Listening for wake phrases...');
      } catch (error) {
        if (error instanceof DOMException && error.name === 'InvalidStateError') running = true;
        else console.error('[WakeWord] Error:', error);
      }
    };

    const activate = () => {
      if (!pending) return;
      const { name, request } = pending;
      console.log('[WakeWord] Activating:', name, request ? `with: "${request}"` : '(no phrase)');
      pending = null;
      setWakeName(null);
      plannedStop = true;
      try {
        wake.stop();
      } catch {
        // Not running.
      }
      current = null;
      later(WAKE_MODE_DELAY_MS, () => {
        if (!streamOn.current) startStreamMode();
        if (request) later(WAKE_SEND_DELAY_MS, () => void sendStream(request));
      });
    };

    wake.onresult = (event) => {
      let joined = '';
      for (let i = 0; i < event.results.length; i++) joined += event.results[i][0]?.transcript ?? '';
      const transcript = applySpeechCorrections(joined.trim());
      const lower = transcript.toLowerCase();
      const found = opts.current.agents.find((agent) => lower.startsWith(`hey ${agent.name.toLowerCase()}`));
      if (!found) {
        if (pending) {
          clearTimeout(pending.timer);
          pending = null;
          setWakeName(null);
        }
        return;
      }
      const request = transcript
        .slice(`hey ${found.name}`.length)
        .replace(/^[,.\s]+/, '')
        .trim();
      if (pending && pending.id === found.zorv_id) {
        clearTimeout(pending.timer);
      } else {
        if (pending) clearTimeout(pending.timer);
        console.log('[WakeWord] Detected:', found.name);
        useNavigationStore.getState().switchTabAndSelect('dashboard', found.zorv_id);
        setWakeName(found.name);
      }
      pending = { id: found.zorv_id, name: found.name, request, timer: wait(silenceMs.current, activate) };
    };
    wake.onerror = (event) => {
      if (!quietError(event.error)) console.error('[WakeWord] Error:', event.error);
    };
    wake.onend = () => {
      running = false;
      if (plannedStop) {
        plannedStop = false;
        return;
      }
      if (streamOn.current || dictatingRef.current) return;
      wait(WAKE_RESTART_MS, () => {
        if (current === wake) start();
      });
    };
    const retry = () => {
      if (current === wake && !running) start();
    };
    window.addEventListener('click', retry);
    window.addEventListener('keydown', retry);
    start();
    return () => {
      window.removeEventListener('click', retry);
      window.removeEventListener('keydown', retry);
      for (const id of ownTimers) clearTimeout(id);
      if (pending) clearTimeout(pending.timer);
      pending = null;
      current = null;
      setWakeName(null);
      try {
        wake.abort();
      } catch {
        // Not running.
      }
    };
    // The agents are compared by their ids and names.
  });
  useEffect(() => listenForWake(), [Recognition, agentsKey, streamMode, dictating, later, sendStream, startStreamMode]);

  // Everything stops with the screen.
  useEffect(
    () => () => {
      streamOn.current = false;
      clearSilence();
      for (const id of timers.current) clearTimeout(id);
      timers.current.clear();
    },
    [],
  );

  const dot: StreamDot = listening ? 'listening' : playing || sending || streaming ? 'paused' : 'waiting';
  return {
    supported: Recognition !== null,
    dictating,
    toggleDictation,
    streamMode,
    toggleStreamMode,
    stopStreamMode,
    listening,
    interimTranscript,
    wakeDetected: wakeName !== null,
    wakeName,
    dot,
  };
}

export type SpeechInput = ReturnType<typeof useSpeechInput>;
