import { useCallback, useEffect, useRef, useState, type RefObject } from 'react';
import { invoke, listenFn, type UnlistenFn } from '../core/ipc';
import { useAuthStore } from '../core/stores/authStore';
import type { AudioContextValue, PlaybackElement } from '../voice';
import type { ChatAgent } from './AgentInfoPanel';
import type { ChatMessage } from './chatStore';
import { cleanResponseText } from './responseText';
import { revealTick, type RevealState } from './streamReveal';
import { interruptedBlockNumber, type ToolRecord } from './toolActivity';
import type { MessageHandling } from './useMessageHandling';

export const INTERRUPTED_MARK = '*[interrupted]*';
const DISPLAY_TICK_MS = 50;
const STREAM_IDLE_MS = 1000;
/** Assumed length of a sentence whose element reports no duration yet. */
const UNKNOWN_DURATION_SECS = 5;

interface StreamState extends RevealState {
  messageId: string | null;
  blockNumber: number | undefined;
  /** Whose reply it is: it joins that Zorv's transcript whatever is selected by then. */
  agent: { zorv_id: string; name: string } | null;
}

const freshStream = (): StreamState => ({
  received: '',
  spokenOffset: 0,
  previousSentence: null,
  finalText: null,
  shown: '',
  messageId: null,
  blockNumber: undefined,
  agent: null,
});

function playedShare(element: PlaybackElement | null): number {
  if (!element) return 0;
  const duration = Number.isFinite(element.duration) && element.duration > 0 ? element.duration : UNKNOWN_DURATION_SECS;
  return Math.min(1, element.currentTime / duration);
}

export interface ReplyStreamOptions {
  agentRef: RefObject<ChatAgent | null>;
  audioRef: RefObject<AudioContextValue>;
  recordsRef: RefObject<ToolRecord[]>;
  handling: MessageHandling;
  addMessage: (zorvId: string, message: ChatMessage) => void;
  scrollToEnd: () => void;
}

/**
 * A streamed reply: its text is revealed as it is spoken, and it joins the
 * transcript once the voice has finished, or cut short with what was heard.
 */
export function useReplyStream({ agentRef, audioRef, recordsRef, handling, addMessage, scrollToEnd }: ReplyStreamOptions) {
  const [streaming, setStreaming] = useState(false);
  const [shownStream, setShownStream] = useState('');
  // Whose reply is streaming: only that Zorv's chat shows it.
  const [streamOwner, setStreamOwner] = useState<string | null>(null);
  const streamingRef = useRef(false);
  const stream = useRef<StreamState>(freshStream());
  const displayTick = useRef<ReturnType<typeof setInterval> | null>(null);
  const idleTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const { loadingRef, setLoadingState, setProcessingKind } = handling;

  const stopDisplayTick = useCallback(() => {
    if (displayTick.current !== null) clearInterval(displayTick.current);
    displayTick.current = null;
    if (idleTimer.current !== null) clearTimeout(idleTimer.current);
    idleTimer.current = null;
  }, []);

  const endStream = useCallback(() => {
    stopDisplayTick();
    setShownStream('');
    streamingRef.current = false;
    setStreaming(false);
    setStreamOwner(null);
    stream.current = freshStream();
  }, [stopDisplayTick]);

  const finishStream = useCallback(() => {
    idleTimer.current = null;
    const state = stream.current;
    const current = state.agent ?? agentRef.current;
    if (!streamingRef.current || audioRef.current.isPlaying || !current) return;
    const content = cleanResponseText(state.finalText ?? '');
    if (content !== '') {
      addMessage(current.zorv_id, {
        id: state.messageId ?? String(Date.now()),
        sender: 'zorv',
        zorvName: current.name,
        content,
        timestamp: new Date(),
        ...(state.blockNumber !== undefined ? { blockNumber: state.blockNumber } : {}),
      });
    }
    endStream();
    setTimeout(() => scrollToEnd(), 50);
  }, [agentRef, audioRef, addMessage, endStream, scrollToEnd]);

  const tickStream = useCallback(() => {
    const state = stream.current;
    const { currentSentence, audioElement, isPlaying } = audioRef.current;
    const shown = revealTick(state, currentSentence, playedShare(audioElement));
    if (shown !== null) {
      setShownStream(shown);
      scrollToEnd();
    }
    if (!isPlaying && state.finalText !== null) {
      if (idleTimer.current === null) idleTimer.current = setTimeout(finishStream, STREAM_IDLE_MS);
    } else if (isPlaying && idleTimer.current !== null) {
      clearTimeout(idleTimer.current);
      idleTimer.current = null;
    }
  }, [audioRef, finishStream, scrollToEnd]);

  const beginStream = useCallback(() => {
    stopDisplayTick();
    const current = agentRef.current;
    stream.current = {
      ...freshStream(),
      messageId: String(Date.now() + 1),
      agent: current ? { zorv_id: current.zorv_id, name: current.name } : null,
    };
    streamingRef.current = true;
    setStreaming(true);
    setStreamOwner(current?.zorv_id ?? null);
    setShownStream('');
    displayTick.current = setInterval(tickStream, DISPLAY_TICK_MS);
  }, [agentRef, stopDisplayTick, tickStream]);

  /** Characters of the stream heard so far: whole sentences, plus the current one in part or whole. */
  const heardLength = useCallback(
    (wholeSentence: boolean) => {
      const sentence = audioRef.current.currentSentence ?? '';
      const part = wholeSentence ? sentence.length : Math.ceil(playedShare(audioRef.current.audioElement) * sentence.length);
      return stream.current.spokenOffset + part;
    },
    [audioRef],
  );

  /** Settles once the backend has the stop (or refused it); never rejects. */
  const cancelStream = useCallback(
    (spokenChars: number): Promise<void> => {
      const { userId: user, password: secret } = useAuthStore.getState();
      const current = agentRef.current;
      if (!user || !secret || !current) return Promise.resolve();
      return invoke('cancel_stream', { userId: user, zorvId: current.zorv_id, password: secret, spokenChars }).then(
        () => undefined,
        (e) => console.error('[ChatInterface] cancel_stream failed:', e),
      );
    },
    [agentRef],
  );

  /** Cuts a streamed reply short and keeps what was heard of it. */
  const interruptStream = useCallback(
    (wholeSentence: boolean) => {
      const heard = heardLength(wholeSentence);
      const state = stream.current;
      const heardText = state.received.slice(0, heard);
      const messageId = state.messageId;
      const owner = state.agent;
      audioRef.current.stopAudio();
      const stopped = cancelStream(heard);
      audioRef.current.resetStreamingState();
      endStream();
      const current = owner ?? agentRef.current;
      if (current && heardText.trim() !== '') {
        const blockNumber = interruptedBlockNumber(recordsRef.current);
        addMessage(current.zorv_id, {
          id: messageId ?? String(Date.now()),
          sender: 'zorv',
          zorvName: current.name,
          content: `${cleanResponseText(heardText)}\n\n${INTERRUPTED_MARK}`,
          timestamp: new Date(),
          ...(blockNumber !== undefined ? { blockNumber } : {}),
        });
      }
      return stopped;
    },
    [agentRef, audioRef, recordsRef, addMessage, cancelStream, endStream, heardLength],
  );

  /** Drops a stream whose request failed: nothing of it is kept. */
  const abandonStream = useCallback(() => {
    audioRef.current.stopAudio();
    audioRef.current.resetStreamingState();
    endStream();
  }, [audioRef, endStream]);

  /** The request's reply closes the stream when no end event carried the text, and names its block. */
  const settleStream = useCallback((content: string, blockNumber: number | null | undefined) => {
    if (!streamingRef.current) return;
    const state = stream.current;
    if (typeof blockNumber === 'number') state.blockNumber = blockNumber;
    if (state.finalText === null) state.finalText = content;
  }, []);

  useEffect(() => {
    const stops: UnlistenFn[] = [];
    let released = false;
    const hold = (promise: Promise<UnlistenFn>, event: string) =>
      promise.then(
        (stop) => (released ? stop() : stops.push(stop)),
        (e) => console.error(`[ChatInterface] Failed to listen for ${event}:`, e),
      );
    hold(
      listenFn<{ token?: string }>('tts-text-token', ({ payload }) => {
        if (!streamingRef.current) return;
        stream.current.received += payload?.token ?? '';
        if (loadingRef.current) {
          setLoadingState(false);
          setProcessingKind(null);
        }
      }),
      'tts-text-token',
    );
    hold(
      listenFn<{ full_text?: string }>('tts-stream-end', ({ payload }) => {
        if (streamingRef.current) stream.current.finalText = payload?.full_text ?? stream.current.received;
      }),
      'tts-stream-end',
    );
    return () => {
      released = true;
      for (const stop of stops) stop();
    };
  }, [loadingRef, setLoadingState, setProcessingKind]);

  useEffect(() => () => stopDisplayTick(), [stopDisplayTick]);

  return {
    streaming,
    streamOwner,
    shownStream,
    streamingRef,
    beginStream,
    endStream,
    settleStream,
    heardLength,
    cancelStream,
    interruptStream,
    abandonStream,
  };
}

export type ReplyStream = ReturnType<typeof useReplyStream>;
