import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, useSyncExternalStore, type ReactNode } from 'react';
import { invoke, listenFn, type UnlistenFn } from '../core/ipc';
import { errorText } from '../core/helpers/errorText';
import { NativePlaybackClock } from './NativePlaybackClock';
import { ErrorBanner } from './ErrorBanner';
import { microphoneLive, watchMicrophone } from './speechRecognition';

/** Shown whenever the app holds the microphone open, whatever opened it. */
export function MicrophoneSign() {
  const live = useSyncExternalStore(watchMicrophone, microphoneLive);
  if (!live) return null;
  return (
    <div
      role="status"
      aria-label="Microphone on"
      className="pointer-events-none fixed left-1/2 top-1 z-50 flex -translate-x-1/2 items-center gap-2 rounded-full bg-red-600/90 px-3 py-1 text-xs font-medium text-white shadow"
    >
      <span className="h-2 w-2 animate-pulse rounded-full bg-white" />
      🎙 Microphone on
    </div>
  );
}

export interface AudioContextValue {
  playTTS(userId: string, zorvId: string, text: string, password: string): Promise<void>;
  prefetchTTS(userId: string, zorvId: string, text: string, password: string): Promise<string>;
  playPrefetchedTTS(path: string, text: string): Promise<void>;
  stopAudio(): void;
  /**
   * Plays one file through the player replies are heard with (a voice preview); settles once it has been heard,
   * stopped or replaced, and fails with the player's error. Its failure is the caller's to tell.
   */
  playClip(path: string): Promise<void>;
  startStreamingPlayback(): void;
  resetStreamingState(): void;
  isPlaying: boolean;
  audioElement: NativePlaybackClock | null;
  currentSentence: string | null;
  totalChunks: number;
  currentChunk: number;
  isLastChunk: boolean;
}

interface PlaybackEnded {
  success?: boolean;
  error?: string | null;
}

interface AudioReady {
  audio_path?: string | null;
  chunk_index?: number;
  is_final?: boolean;
  error?: unknown;
  sentence_text?: string | null;
}

/** Stands for a streamed sentence whose synthesis failed: it is skipped in turn. */
const FAILED_CHUNK = '';
export const NO_PLAYER_TEXT =
  'No audio player was found, so your Zorv cannot be heard. Install PipeWire (pw-play), FFmpeg (ffplay) or alsa-utils (aplay).';

/**
 * What the user is told about a reply that could not be heard: no player at
 * all, or one that gave up (no sound server reached). A stopped player says
 * nothing: the user stopped it.
 */
export function playbackProblem(error: string | null | undefined): string | null {
  if (!error) return null;
  if (error.startsWith('Failed to start audio player')) return NO_PLAYER_TEXT;
  if (error.startsWith('Audio player exited with error: exit status')) return `The reply could not be played: ${error}`;
  return null;
}

/** How long past a file's duration the end event may be late before playback is declared over. */
export const SAFETY_MARGIN_SECS = 10;

/** The files of a reply of `count` chunks, named after the first one the backend reported. */
export function chunkPaths(audioPath: string, count: number): string[] {
  if (count <= 1) return [audioPath];
  const paths: string[] = [];
  for (let i = 1; i <= count; i++) {
    if (audioPath.includes('_chunk_1')) {
      paths.push(audioPath.replace('_chunk_1', `_chunk_${i}`));
    } else {
      const dot = audioPath.lastIndexOf('.');
      paths.push(dot >= 0 ? `${audioPath.slice(0, dot)}_chunk_${i}${audioPath.slice(dot)}` : `${audioPath}_chunk_${i}`);
    }
  }
  return paths;
}

const AudioContext = createContext<AudioContextValue | null>(null);

interface PlaybackProblemValue {
  problem: string | null;
  dismiss(): void;
  /** A screen that shows the problem in its own layout; returns the release. */
  claim(): () => void;
}

const PlaybackProblemContext = createContext<PlaybackProblemValue | null>(null);

/**
 * Where a screen wants a playback problem said: in its own flow, so it takes a place of its own instead of lying
 * over a control. Without such a place mounted, the problem shows in the window's corner.
 */
export function PlaybackProblemNotice({ className = '' }: { className?: string }) {
  const value = useContext(PlaybackProblemContext);
  const claim = value?.claim;
  useEffect(() => claim?.(), [claim]);
  if (!value || value.problem === null) return null;
  return (
    <div className={className}>
      <ErrorBanner error={value.problem} onDismiss={value.dismiss} />
    </div>
  );
}

export function useAudio(): AudioContextValue {
  const value = useContext(AudioContext);
  if (!value) throw new Error('useAudio must be used within AudioProvider');
  return value;
}

/** The main window's one speaker: every reply is played natively, one file at a time. */
export function AudioProvider({ children }: { children?: ReactNode }) {
  const [isPlaying, setIsPlaying] = useState(false);
  const [audioElement, setAudioElement] = useState<NativePlaybackClock | null>(null);
  const [currentSentence, setCurrentSentence] = useState<string | null>(null);
  const [totalChunks, setTotalChunks] = useState(1);
  const [currentChunk, setCurrentChunk] = useState(1);
  const [isLastChunk, setIsLastChunk] = useState(true);
  const [problem, setProblem] = useState<string | null>(null);

  const clockRef = useRef<NativePlaybackClock | null>(null);
  const lastSpokenText = useRef('');
  const chunkQueue = useRef<string[]>([]);
  const chunkIndex = useRef(0);
  const safetyTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const streamedChunks = useRef(new Map<number, string>());
  const streamedSentences = useRef(new Map<number, string>());
  const nextStreamedChunk = useRef(1);
  const streamingActive = useRef(false);
  const streamEnded = useRef(false);
  const streamedChunkPlaying = useRef(false);
  const gone = useRef(false);
  const clip = useRef<{ resolve(): void; reject(error: Error): void } | null>(null);

  // A clip is over once anything else is played or stopped.
  const endClip = useCallback((failure: string | null = null) => {
    const pending = clip.current;
    clip.current = null;
    if (!pending) return;
    if (failure === null) pending.resolve();
    else pending.reject(new Error(failure));
  }, []);

  const cancelSafetyTimer = useCallback(() => {
    if (safetyTimer.current !== null) clearTimeout(safetyTimer.current);
    safetyTimer.current = null;
  }, []);

  const resetChunkState = useCallback(() => {
    chunkQueue.current = [];
    chunkIndex.current = 0;
    cancelSafetyTimer();
    setTotalChunks(1);
    setCurrentChunk(1);
    setIsLastChunk(true);
  }, [cancelSafetyTimer]);

  const resetStreamingState = useCallback(() => {
    streamedChunks.current.clear();
    streamedSentences.current.clear();
    nextStreamedChunk.current = 1;
    streamingActive.current = false;
    streamEnded.current = false;
    streamedChunkPlaying.current = false;
    setCurrentSentence(null);
  }, []);

  const armSafetyTimer = useCallback(
    (duration: number) => {
      cancelSafetyTimer();
      const limit = duration + SAFETY_MARGIN_SECS;
      safetyTimer.current = setTimeout(() => {
        safetyTimer.current = null;
        console.warn(`[AudioContext] Safety timeout: audio-playback-ended not received after ${limit}s, recovering`);
        clockRef.current?.markEnded();
        setIsPlaying(false);
        resetChunkState();
        endClip();
      }, limit * 1000);
    },
    [cancelSafetyTimer, resetChunkState, endClip],
  );

  const startFile = useCallback(async (path: string): Promise<number> => {
    const clock = clockRef.current;
    if (!clock) throw new Error('Player not initialized');
    const reply = await invoke('play_audio_native', { filePath: path });
    const duration = Number(reply?.duration) || 0;
    // The file being heard, for the visualizer's own silent copy.
    clock.src = path;
    clock.setDuration(duration);
    clock.startPlayback();
    return duration;
  }, []);

  const playFile = useCallback(
    async (path: string): Promise<number> => {
      const duration = await startFile(path);
      armSafetyTimer(duration);
      return duration;
    },
    [startFile, armSafetyTimer],
  );

  const playNextStreamedChunk = useCallback(async (): Promise<void> => {
    if (gone.current || streamedChunkPlaying.current) return;
    const index = nextStreamedChunk.current;
    if (!streamedChunks.current.has(index)) {
      if (streamEnded.current) {
        // Listeners of the element (the visualizer window among them) learn the speech is over only from "ended".
        if (index > 1) clockRef.current?.markEnded();
        setIsPlaying(false);
        streamedChunkPlaying.current = false;
        resetStreamingState();
      }
      return;
    }
    const path = streamedChunks.current.get(index) as string;
    nextStreamedChunk.current = index + 1;
    streamedChunks.current.delete(index);
    if (path === FAILED_CHUNK) {
      await playNextStreamedChunk();
      return;
    }
    streamedChunkPlaying.current = true;
    setCurrentSentence(streamedSentences.current.get(index) ?? null);
    streamedSentences.current.delete(index);
    setIsPlaying(true);
    clockRef.current?.reset();
    try {
      await playFile(path);
    } catch (error) {
      console.error('[AudioContext] Streaming chunk playback failed:', error);
      streamedChunkPlaying.current = false;
      await playNextStreamedChunk();
    }
  }, [playFile, resetStreamingState]);

  useEffect(() => {
    gone.current = false;
    const clock = new NativePlaybackClock();
    clockRef.current = clock;
    const onPlay = () => setIsPlaying(true);
    const onPause = () => setIsPlaying(false);
    clock.addEventListener('play', onPlay);
    clock.addEventListener('pause', onPause);
    setAudioElement(clock);

    const onPlaybackEnded = async (payload: PlaybackEnded | undefined) => {
      if (gone.current) return;
      cancelSafetyTimer();
      const failure = payload?.success === false && payload.error ? payload.error : null;
      if (failure) console.error('[AudioContext] Playback failed:', failure);
      // A stopped player is no failure; a clip's failure goes to whoever played it.
      const told = playbackProblem(failure);
      if (told && !clip.current) setProblem(told);
      if (streamingActive.current || streamedChunks.current.size > 0) {
        streamedChunkPlaying.current = false;
        await playNextStreamedChunk();
        return;
      }
      if (chunkIndex.current + 1 < chunkQueue.current.length) {
        chunkIndex.current += 1;
        const position = chunkIndex.current;
        setCurrentChunk(position + 1);
        setIsLastChunk(position + 1 >= chunkQueue.current.length);
        clock.reset();
        try {
          // Later chunks get no safety timer: the first one's end event proved the player reports.
          await startFile(chunkQueue.current[position]);
        } catch (error) {
          console.error('[AudioContext] Failed to play next chunk:', error);
          setIsPlaying(false);
          resetChunkState();
        }
        return;
      }
      clock.markEnded();
      setIsPlaying(false);
      resetChunkState();
      endClip(told ? failure : null);
    };

    const onAudioReady = (payload: AudioReady | undefined) => {
      if (gone.current || !payload) return;
      const index = Number(payload.chunk_index);
      const path = payload.error ? FAILED_CHUNK : (payload.audio_path ?? FAILED_CHUNK);
      streamedChunks.current.set(index, path);
      if (payload.sentence_text) streamedSentences.current.set(index, payload.sentence_text);
      if (payload.is_final === true) streamEnded.current = true;
      if (index === nextStreamedChunk.current) void playNextStreamedChunk();
    };

    const onStreamEnd = () => {
      if (gone.current) return;
      streamEnded.current = true;
      if (streamedChunks.current.size === 0 && !streamingActive.current) resetStreamingState();
    };

    const stops: UnlistenFn[] = [];
    const subscribe = (event: string, handler: (payload: any) => void) =>
      listenFn(event, ({ payload }) => {
        try {
          handler(payload);
        } catch (error) {
          console.error(`[AudioContext] ${event} handler failed:`, error);
        }
      }).then(
        (stop) => (gone.current ? stop() : stops.push(stop)),
        (error) => console.error(`[AudioContext] Failed to listen for ${event}:`, error),
      );
    void subscribe('audio-playback-ended', (payload) => void onPlaybackEnded(payload));
    void subscribe('tts-audio-ready', onAudioReady);
    void subscribe('tts-stream-end', onStreamEnd);

    return () => {
      gone.current = true;
      for (const stop of stops) stop();
      clock.removeEventListener('play', onPlay);
      clock.removeEventListener('pause', onPause);
      resetChunkState();
      resetStreamingState();
    };
  }, [cancelSafetyTimer, playNextStreamedChunk, resetChunkState, resetStreamingState, startFile, endClip]);

  const playTTS = useCallback(
    async (userId: string, zorvId: string, text: string, password: string) => {
      if (text === lastSpokenText.current) throw new Error('TTS skipped: duplicate text');
      if (!clockRef.current) throw new Error('Audio player not initialized');
      try {
        const reply = await invoke('generate_speech', { userId, zorvId, text, password });
        if (reply?.success === true && reply.audio_path) {
          const count = reply.total_chunks || 1;
          const paths = chunkPaths(reply.audio_path, count);
          chunkQueue.current = paths;
          chunkIndex.current = 0;
          setTotalChunks(count);
          setCurrentChunk(1);
          setIsLastChunk(count <= 1);
          endClip();
          clockRef.current.reset();
          await playFile(paths[0]);
          lastSpokenText.current = text;
          return;
        }
        console.error('[AudioContext] TTS generation failed:', reply?.error);
        throw new Error(`TTS generation failed: ${reply?.error ?? 'unknown error'}`);
      } catch (error) {
        console.error('[AudioContext] TTS error:', error);
        resetChunkState();
        throw error instanceof Error ? error : new Error(errorText(error));
      }
    },
    [playFile, resetChunkState, endClip],
  );

  const prefetchTTS = useCallback(async (userId: string, zorvId: string, text: string, password: string) => {
    try {
      const reply = await invoke('generate_speech', { userId, zorvId, text, password });
      if (reply?.success === true && reply.audio_path) return reply.audio_path;
      throw new Error(`TTS prefetch failed: ${reply?.error ?? 'unknown error'}`);
    } catch (error) {
      console.error('TTS prefetch error:', error);
      throw error instanceof Error ? error : new Error(errorText(error));
    }
  }, []);

  const playPrefetchedTTS = useCallback(
    async (path: string, text: string) => {
      if (text === lastSpokenText.current) throw new Error('TTS skipped: duplicate text');
      if (!clockRef.current) throw new Error('Audio player not initialized');
      try {
        setTotalChunks(1);
        setCurrentChunk(1);
        setIsLastChunk(true);
        chunkQueue.current = [path];
        chunkIndex.current = 0;
        endClip();
        clockRef.current.reset();
        await playFile(path);
        lastSpokenText.current = text;
      } catch (error) {
        console.error('Prefetched TTS playback error:', error);
        throw error instanceof Error ? error : new Error(errorText(error));
      }
    },
    [playFile, endClip],
  );

  const playClip = useCallback(
    async (path: string) => {
      if (!clockRef.current) throw new Error('Audio player not initialized');
      endClip();
      setTotalChunks(1);
      setCurrentChunk(1);
      setIsLastChunk(true);
      chunkQueue.current = [path];
      chunkIndex.current = 0;
      clockRef.current.reset();
      const heard = new Promise<void>((resolve, reject) => {
        clip.current = { resolve, reject };
      });
      try {
        await playFile(path);
      } catch (error) {
        clip.current = null;
        resetChunkState();
        throw error instanceof Error ? error : new Error(errorText(error));
      }
      return heard;
    },
    [playFile, resetChunkState, endClip],
  );

  const stopAudio = useCallback(() => {
    clockRef.current?.stop();
    invoke('stop_audio_native').catch(() => {});
    setIsPlaying(false);
    resetChunkState();
    endClip();
  }, [resetChunkState, endClip]);

  const startStreamingPlayback = useCallback(() => {
    resetStreamingState();
    endClip();
    streamingActive.current = true;
  }, [resetStreamingState, endClip]);

  const value = useMemo<AudioContextValue>(
    () => ({
      playTTS,
      prefetchTTS,
      playPrefetchedTTS,
      stopAudio,
      playClip,
      startStreamingPlayback,
      resetStreamingState,
      isPlaying,
      audioElement,
      currentSentence,
      totalChunks,
      currentChunk,
      isLastChunk,
    }),
    [
      playTTS,
      prefetchTTS,
      playPrefetchedTTS,
      stopAudio,
      playClip,
      startStreamingPlayback,
      resetStreamingState,
      isPlaying,
      audioElement,
      currentSentence,
      totalChunks,
      currentChunk,
      isLastChunk,
    ],
  );

  const [claims, setClaims] = useState(0);
  const claim = useCallback(() => {
    setClaims((count) => count + 1);
    return () => setClaims((count) => count - 1);
  }, []);
  const dismissProblem = useCallback(() => setProblem(null), []);
  const problemValue = useMemo(() => ({ problem, dismiss: dismissProblem, claim }), [problem, dismissProblem, claim]);

  return (
    <AudioContext.Provider value={value}>
      <PlaybackProblemContext.Provider value={problemValue}>{children}</PlaybackProblemContext.Provider>
      <MicrophoneSign />
      {problem !== null && claims === 0 && (
        // Opaque and above the composer's row, so it hides neither what is
        // typed nor a board's last line.
        <div className="fixed bottom-24 right-4 z-50 w-[min(28rem,90vw)] rounded-lg bg-bg-secondary shadow-lg">
          <ErrorBanner error={problem} onDismiss={() => setProblem(null)} />
        </div>
      )}
    </AudioContext.Provider>
  );
}
