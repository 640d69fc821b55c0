import { useCallback, useEffect, useEffectEvent, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { emit, invoke, listenFn, type UnlistenFn } from '../core/ipc';
import { resolveAvatarSrc } from '../core/helpers/avatar';
import { errorText } from '../core/helpers/errorText';
import { useChainState } from '../core/providers/ChainStateProvider';
import { useAuthStore } from '../core/stores/authStore';
import { useNavigationStore } from '../core/stores/navigationStore';
import { GlassButton, GlassCard, modalOpen } from '../core/widgets';
import type { Zorv } from '../core/zorv';
import {
  InterimBubble, SpeechButtons, StreamModeIndicators, useAudio, useRecogniser, useSpeechInput, useVisualizerControl,
  VisualizerOverlay, type PlaybackElement, type SpeechAgent,
} from '../voice';
import { AgentInfoPanel, agentColor, type ChatAgent } from './AgentInfoPanel';
import {
  attachmentNote, BINARY_REFUSAL, imageQuestion, joinDescriptions, messageWithDocuments, UPLOAD_FILTER, uploadedFileOf,
} from './attachments';
import { useChatStore, type ChatMessage, type UploadedFile } from './chatStore';
import { EmojiPicker } from './EmojiPicker';
import { LinkedText, MessageBody, MessageImages, saveImage } from './MessageBody';
import { cleanResponseText, speechText } from './responseText';
import { estimateTokenCost, formatCostBch, formatCostUsd } from './tokenCost';
import {
  activityLabel, BLOCKS_LIMIT, cardsForMessage, cardsForTurn, interruptedBlockNumber, pollToolActivity, POLL_INTERVAL_MS,
  toolRecords, type ActiveTool, type BlocksReply, type MemoryBlock, type PollMemory, type ToolRecord,
} from './toolActivity';
import { ToolCallCard } from './tools';
import { TypewriterText } from './TypewriterText';
import { revealTick, type RevealState } from './streamReveal';

export interface ChatInterfaceProps {
  selectedZorvs: readonly Zorv[];
  allZorvs?: readonly Zorv[];
}

interface ChatReply {
  success?: boolean;
  zorv_name?: string | null;
  response?: string | null;
  timestamp?: number | null;
  block_number?: number | null;
  current_model?: string | null;
  current_provider?: string | null;
  error?: string | null;
  streaming?: boolean | null;
}

interface AnalyzeReply {
  success?: boolean;
  description?: string | null;
  error?: string | null;
}

interface PendingReply {
  zorvName: string;
  content: string;
  timestamp?: number;
  blockNumber?: number;
  streaming?: boolean;
}

interface ModelChange {
  zorvId?: string;
  newModel?: string;
  newProvider?: string | null;
}

type ProcessingKind = 'response' | 'document' | null;

export const SESSION_EXPIRED = 'Session expired. Please log out and log back in.';
export const BACKEND_FAILED = 'Backend failed. Please try again or check the logs for details.';
export const NO_RESPONSE = 'Failed to get response from zorv';
export const INTERRUPTED_MARK = '*[interrupted]*';
const DISPLAY_TICK_MS = 50;
const STREAM_IDLE_MS = 1000;
const PLACEHOLDER_MS = 50;
const RETRY_DELAY_MS = 100;
const SCROLL_FOLLOW_PX = 100;
/** Assumed length of a sentence whose element reports no duration yet. */
const UNKNOWN_DURATION_SECS = 5;

const EMPTY_MESSAGES: ChatMessage[] = [];
const EMPTY_FILES: UploadedFile[] = [];
const EMPTY_AGENTS: SpeechAgent[] = [];
export const STREAM_SEND_FAILED = 'Stream Mode send failed. Please try again.';

interface StreamState extends RevealState {
  messageId: string | null;
  blockNumber: number | undefined;
}

const freshStream = (): StreamState => ({
  received: '', spokenOffset: 0, previousSentence: null, finalText: null, shown: '', messageId: null, blockNumber: undefined,
});

function playedShare(element: PlaybackElement | null): number {
  if (!element) return 0;
  const duration = Number.isFinite(element.duration) && element.duration > 0 ? element.duration : UNKNOWN_DURATION_SECS;
  return Math.min(1, element.currentTime / duration);
}

// One formatter for every entry: toLocaleTimeString builds a new one per call,
// which dominated a redraw of a long transcript. Same options, same text.
const TIME_OF_DAY = new Intl.DateTimeFormat(undefined, { hour: 'numeric', minute: 'numeric', second: 'numeric' });
const timeOfDay = (date: Date) => TIME_OF_DAY.format(new Date(date));

const isTextField = (target: EventTarget | null) =>
  target instanceof HTMLElement && (target.tagName === 'INPUT' || target.tagName === 'TEXTAREA' || target.isContentEditable);

function Dots({ color, step = 0.2, size = 'h-2 w-2', bounce = false }: { color: string; step?: number; size?: string; bounce?: boolean }) {
  return (
    <span className="inline-flex items-center gap-1" aria-hidden="true">
      {[0, 1, 2].map((i) => (
        <span
          key={i}
          className={`${size} rounded-full ${bounce ? 'animate-bounce' : 'animate-pulse'}`}
          style={{ background: color, animationDelay: `${i * step}s` }}
        />
      ))}
    </span>
  );
}

/** The Chat tab's conversation with one Zorv. */
export function ChatInterface({ selectedZorvs, allZorvs }: ChatInterfaceProps) {
  const agent = (selectedZorvs[0] as ChatAgent | undefined) ?? null;
  const zorvId = agent?.zorv_id ?? null;
  const color = agent ? agentColor(agent) : '#00bcd4';
  const userId = useAuthStore((s) => s.userId);
  const password = useAuthStore((s) => s.password);
  const currentTab = useNavigationStore((s) => s.currentTab);
  const messages = useChatStore((s) => (zorvId ? s.messagesByZorv[zorvId] : undefined)) ?? EMPTY_MESSAGES;
  const files = useChatStore((s) => (zorvId ? s.uploadedFilesByZorv[zorvId] : undefined)) ?? EMPTY_FILES;
  const audio = useAudio();
  const chain = useChainState();

  const [input, setInput] = useState('');
  const [loading, setLoading] = useState(false);
  const [processingKind, setProcessingKind] = useState<ProcessingKind>(null);
  const [error, setError] = useState<string | null>(null);
  const [failedMessage, setFailedMessage] = useState<string | null>(null);
  // Only a reply that made a block leaves one to discard before a retry.
  const [failedBlock, setFailedBlock] = useState<number | undefined>(undefined);
  const [pending, setPending] = useState<PendingReply | null>(null);
  const [pendingSpeech, setPendingSpeech] = useState('');
  const [typewriterId, setTypewriterId] = useState<string | null>(null);
  const [placeholderId, setPlaceholderId] = useState<string | null>(null);
  const [currentModel, setCurrentModel] = useState<string | null>(null);
  const [generatingAudio, setGeneratingAudio] = useState(false);
  const [streaming, setStreaming] = useState(false);
  const [shownStream, setShownStream] = useState('');
  const [records, setRecords] = useState<ToolRecord[]>([]);
  const [activeTools, setActiveTools] = useState<ActiveTool[]>([]);
  const [costs, setCosts] = useState<Map<number, string>>(new Map());
  const [emojiOpen, setEmojiOpen] = useState(false);
  const emojiOpenRef = useRef(emojiOpen);
  emojiOpenRef.current = emojiOpen;

  // Timers and listeners read these, never a render's copy.
  const sendGuard = useRef(false);
  const loadingRef = useRef(false);
  const streamingRef = useRef(false);
  const stream = useRef<StreamState>(freshStream());
  const displayTick = useRef<ReturnType<typeof setInterval> | null>(null);
  const idleTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const lastHandledContent = useRef<string | null>(null);
  const agentRef = useRef(agent);
  agentRef.current = agent;
  const audioRef = useRef(audio);
  audioRef.current = audio;
  const recordsRef = useRef(records);
  recordsRef.current = records;
  const processingRef = useRef(processingKind);
  processingRef.current = processingKind;
  const clearTime = useRef(0);
  const pollMemory = useRef<PollMemory>({ firstSeen: new Map(), announced: new Set() });
  const autoScroll = useRef(true);
  const listRef = useRef<HTMLDivElement>(null);
  const endRef = useRef<HTMLDivElement>(null);
  const inputRef = useRef<HTMLInputElement>(null);

  const addMessage = useChatStore((s) => s.addMessage);
  const clearMessages = useChatStore((s) => s.clearMessages);
  const addUploadedFile = useChatStore((s) => s.addUploadedFile);
  const removeUploadedFile = useChatStore((s) => s.removeUploadedFile);
  const clearUploadedFiles = useChatStore((s) => s.clearUploadedFiles);

  const scrollToEnd = useCallback((force = false) => {
    if (force) autoScroll.current = true;
    if (autoScroll.current) endRef.current?.scrollIntoView?.({ behavior: 'smooth' });
  }, []);

  const setLoadingState = useCallback((value: boolean) => {
    loadingRef.current = value;
    setLoading(value);
  }, []);

  const endHandling = useCallback(() => {
    setLoadingState(false);
    sendGuard.current = false;
    setProcessingKind(null);
  }, [setLoadingState]);

  const announceModel = useCallback((id: string, newModel: string, newProvider?: string | null) => {
    setCurrentModel(newModel);
    emit('zorv-model-changed', { zorvId: id, newModel, newProvider: newProvider ?? undefined }).catch((e) =>
      console.error('[ChatInterface] Failed to announce the model:', e),
    );
  }, []);

  // ---- streamed replies ----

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
    stream.current = freshStream();
  }, [stopDisplayTick]);

  const finishStream = useCallback(() => {
    idleTimer.current = null;
    const current = agentRef.current;
    if (!streamingRef.current || audioRef.current.isPlaying || !current) return;
    const state = stream.current;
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
  }, [addMessage, endStream, scrollToEnd]);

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
  }, [finishStream, scrollToEnd]);

  const beginStream = useCallback(() => {
    stopDisplayTick();
    stream.current = { ...freshStream(), messageId: String(Date.now() + 1) };
    streamingRef.current = true;
    setStreaming(true);
    setShownStream('');
    displayTick.current = setInterval(tickStream, DISPLAY_TICK_MS);
  }, [stopDisplayTick, tickStream]);

  /** Characters of the stream heard so far: whole sentences, plus the current one in part or whole. */
  const heardLength = useCallback((wholeSentence: boolean) => {
    const sentence = audioRef.current.currentSentence ?? '';
    const part = wholeSentence ? sentence.length : Math.ceil(playedShare(audioRef.current.audioElement) * sentence.length);
    return stream.current.spokenOffset + part;
  }, []);

  /** Settles once the backend has the stop (or refused it); never rejects. */
  const cancelStream = useCallback((spokenChars: number): Promise<void> => {
    const { userId: user, password: secret } = useAuthStore.getState();
    const current = agentRef.current;
    if (!user || !secret || !current) return Promise.resolve();
    return invoke('cancel_stream', { userId: user, zorvId: current.zorv_id, password: secret, spokenChars }).then(
      () => undefined,
      (e) => console.error('[ChatInterface] cancel_stream failed:', e),
    );
  }, []);

  /** Cuts a streamed reply short and keeps what was heard of it. */
  const interruptStream = useCallback(
    (wholeSentence: boolean) => {
      const heard = heardLength(wholeSentence);
      const state = stream.current;
      const heardText = state.received.slice(0, heard);
      const messageId = state.messageId;
      audioRef.current.stopAudio();
      const stopped = cancelStream(heard);
      audioRef.current.resetStreamingState();
      endStream();
      const current = agentRef.current;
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
    [addMessage, cancelStream, endStream, heardLength],
  );

  /** Drops a stream whose request failed: nothing of it is kept. */
  const abandonStream = useCallback(() => {
    audioRef.current.stopAudio();
    audioRef.current.resetStreamingState();
    endStream();
  }, [endStream]);

  // ---- sending ----

  const sendText = useCallback(
    async (current: ChatAgent, message: string, user: string, secret: string): Promise<{ reply: ChatReply; streamed: boolean }> => {
      if (current.tts_enabled === true && current.streaming_tts_enabled !== false) {
        beginStream();
        audioRef.current.startStreamingPlayback();
        const reply = await invoke<ChatReply>('send_message_streaming', { userId: user, zorvId: current.zorv_id, message, password: secret });
        return { reply, streamed: true };
      }
      return { reply: await invoke<ChatReply>('send_message', { userId: user, zorvId: current.zorv_id, message, password: secret }), streamed: false };
    },
    [beginStream],
  );

  const failSend = useCallback(
    (text: string, message: string, blockNumber?: number | null) => {
      setError(message);
      setFailedMessage(text);
      setFailedBlock(typeof blockNumber === 'number' ? blockNumber : undefined);
      endHandling();
    },
    [endHandling],
  );

  const acceptReply = useCallback(
    (current: ChatAgent, reply: ChatReply, content: string, streamed: boolean) => {
      if (streamed && streamingRef.current) {
        const state = stream.current;
        if (typeof reply.block_number === 'number') state.blockNumber = reply.block_number;
        // The end event normally carries the text; without it the reply itself closes the stream.
        if (state.finalText === null) state.finalText = content;
      }
      setPending({
        zorvName: reply.zorv_name || current.name,
        content,
        ...(typeof reply.timestamp === 'number' ? { timestamp: reply.timestamp } : {}),
        ...(typeof reply.block_number === 'number' ? { blockNumber: reply.block_number } : {}),
        streaming: reply.streaming === true || streamed,
      });
      setPendingSpeech(cleanResponseText(content));
      if (reply.current_model) announceModel(current.zorv_id, reply.current_model, reply.current_provider);
    },
    [announceModel],
  );

  const send = useCallback(async () => {
    if (sendGuard.current || loadingRef.current) return;
    sendGuard.current = true;
    // The stop goes first: the backend stops every reply of this Zorv it holds,
    // so a stop overtaken by the next message would cut that reply too.
    if (streamingRef.current) await interruptStream(true);
    const current = agentRef.current;
    const { userId: user, password: secret } = useAuthStore.getState();
    const text = input;
    const attached = current ? useChatStore.getState().getUploadedFiles(current.zorv_id) : EMPTY_FILES;
    if ((text.trim() === '' && attached.length === 0) || !current || !user) {
      sendGuard.current = false;
      return;
    }
    if (!secret) {
      setError(SESSION_EXPIRED);
      sendGuard.current = false;
      return;
    }
    const sentAt = Date.now();
    addMessage(current.zorv_id, {
      id: String(sentAt),
      sender: 'user',
      content: text + attachmentNote(attached),
      timestamp: new Date(sentAt),
    });
    setInput('');
    clearUploadedFiles(current.zorv_id);
    scrollToEnd(true);
    setLoadingState(true);
    setProcessingKind('response');
    setError(null);
    try {
      if (attached.length === 0) {
        const { reply, streamed } = await sendText(current, text, user, secret);
        if (reply?.success === true && reply.response) {
          acceptReply(current, reply, reply.response, streamed);
        } else if (reply?.success !== true) {
          if (streamed) abandonStream();
          failSend(text, reply?.error || NO_RESPONSE, reply?.block_number);
        } else {
          endHandling();
        }
        return;
      }
      if (attached.some((file) => file.type === 'binary')) {
        setError(BINARY_REFUSAL);
        endHandling();
        return;
      }
      const images = attached.filter((file) => file.type === 'image');
      const documents = attached.filter((file) => file.type === 'text' || file.type === 'pdf');
      const message = messageWithDocuments(text, attached);
      if (images.length > 0 || attached.some((file) => file.type === 'pdf')) setProcessingKind('document');
      const descriptions: string[] = [];
      for (const [index, image] of images.entries()) {
        const number = index + 1;
        const analysis = await invoke<AnalyzeReply>('analyze_image', {
          userId: user,
          zorvId: current.zorv_id,
          imageBase64: image.data.slice(image.data.indexOf(',') + 1),
          userMessage: imageQuestion(text, number, images.length),
          password: secret,
        });
        if (analysis?.success !== true || !analysis.description) {
          failSend(text, analysis?.error || `Failed to analyze image ${number}`);
          return;
        }
        descriptions.push(analysis.description);
      }
      const described = descriptions.length > 0 ? joinDescriptions(descriptions) : '';
      if (documents.length === 0) {
        acceptReply(current, { success: true, zorv_name: current.name }, described, false);
        return;
      }
      const { reply, streamed } = await sendText(current, message, user, secret);
      if (reply?.success !== true || !reply.response) {
        if (streamed) abandonStream();
        failSend(text, reply?.error || NO_RESPONSE, reply?.block_number);
        return;
      }
      acceptReply(current, reply, described ? `${described}\n\n${reply.response}` : reply.response, streamed);
    } catch (failure) {
      console.error('Failed to process message:', failure);
      if (streamingRef.current) abandonStream();
      failSend(text, BACKEND_FAILED);
    }
  }, [
    input, interruptStream, addMessage, clearUploadedFiles, scrollToEnd, setLoadingState, sendText, acceptReply,
    failSend, endHandling, abandonStream,
  ]);
  const sendRef = useRef(send);
  sendRef.current = send;

  // ---- speech input and the visualizer ----

  // Stream Mode's send: the text as heard, always streamed.
  const sendStreamMessage = useCallback(
    async (text: string) => {
      const current = agentRef.current;
      const { userId: user, password: secret } = useAuthStore.getState();
      if (text.trim() === '' || !user || !secret || !current || sendGuard.current) return;
      sendGuard.current = true;
      const sentAt = Date.now();
      addMessage(current.zorv_id, {
        id: String(sentAt), sender: 'user', content: text.charAt(0).toUpperCase() + text.slice(1), timestamp: new Date(sentAt),
      });
      scrollToEnd(true);
      setLoadingState(true);
      beginStream();
      audioRef.current.startStreamingPlayback();
      try {
        const reply = await invoke<ChatReply>('send_message_streaming', { userId: user, zorvId: current.zorv_id, message: text, password: secret });
        if (reply?.success === true && reply.response) {
          acceptReply(current, reply, reply.response, true);
        } else {
          // A stream left open would keep the microphone paused for good.
          abandonStream();
          setError(reply?.error || STREAM_SEND_FAILED);
        }
      } catch (failure) {
        console.error('[StreamMode] Send failed:', failure);
        abandonStream();
        setError(STREAM_SEND_FAILED);
      } finally {
        setLoadingState(false);
        sendGuard.current = false;
      }
    },
    [addMessage, scrollToEnd, setLoadingState, beginStream, acceptReply, abandonStream],
  );

  const Recognition = useRecogniser();
  const speech = useSpeechInput({
    Recognition,
    agents: (allZorvs as readonly SpeechAgent[] | undefined) ?? EMPTY_AGENTS,
    playing: audio.isPlaying,
    sending: loading,
    streaming,
    setInput,
    showError: setError,
    sendStreamMessage,
    interrupt: () => {
      void interruptStream(false);
      endHandling();
    },
    scrollToEnd: () => scrollToEnd(),
  });
  const streamModeRef = useRef(speech.streamMode);
  streamModeRef.current = speech.streamMode;

  const visualizer = useVisualizerControl({
    agent,
    userId,
    password,
    audioElement: audio.audioElement,
    avatarUrl: agent ? resolveAvatarSrc(agent, userId) : null,
    refreshChainState: (id) => {
      chain.invalidateCache(id);
      void chain.loadChainState(id, true);
    },
  });

  // A reply waiting to join the transcript: spoken first when the agent has speech on.
  const showPending = useEffectEvent(() => {
    if (!pending) return;
    const current = agentRef.current;
    const finish = () => {
      setPending(null);
      setPendingSpeech('');
      endHandling();
    };
    if (pending.streaming || !current) return finish();
    if (pending.content === lastHandledContent.current) return finish();
    lastHandledContent.current = pending.content;
    const message: ChatMessage = {
      id: String(Date.now() + 1),
      sender: 'zorv',
      zorvName: pending.zorvName,
      content: pending.content,
      timestamp: pending.timestamp ? new Date(pending.timestamp > 1e12 ? pending.timestamp : pending.timestamp * 1000) : new Date(),
      ...(pending.blockNumber !== undefined ? { blockNumber: pending.blockNumber } : {}),
    };
    const { userId: user, password: secret } = useAuthStore.getState();
    if (current.tts_enabled !== true || !user || !secret) {
      addMessage(current.zorv_id, message);
      return finish();
    }
    setGeneratingAudio(true);
    let cancelled = false;
    void (async () => {
      try {
        await audioRef.current.playTTS(user, current.zorv_id, speechText(pendingSpeech), secret);
        if (cancelled) return;
        setGeneratingAudio(false);
        addMessage(current.zorv_id, message);
        setPlaceholderId(message.id);
        setTimeout(() => {
          setPlaceholderId(null);
          setTypewriterId(message.id);
        }, PLACEHOLDER_MS);
      } catch (failure) {
        console.error('[ChatInterface] TTS error:', failure);
        const text = errorText(failure);
        if (!text.includes('TTS skipped')) setError('TTS error: ' + text);
        setGeneratingAudio(false);
        if (!cancelled) addMessage(current.zorv_id, message);
      } finally {
        finish();
      }
    })();
    return () => {
      cancelled = true;
    };
    // The pending speech text is set together with the reply.
  });
  // Before the paint: the reply joins the transcript in the frame its answer arrived in, not one frame later.
  useLayoutEffect(() => showPending(), [pending]);

  // ---- stream events ----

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
    hold(
      listenFn<ModelChange>('zorv-model-changed', ({ payload }) => {
        if (payload?.zorvId && payload.zorvId === agentRef.current?.zorv_id && payload.newModel) setCurrentModel(payload.newModel);
      }),
      'zorv-model-changed',
    );
    return () => {
      released = true;
      for (const stop of stops) stop();
    };
  }, [setLoadingState]);

  useEffect(() => () => stopDisplayTick(), [stopDisplayTick]);

  // ---- the selected agent ----

  const watchAgent = useEffectEvent(() => {
    setPending(null);
    setPendingSpeech('');
    setTypewriterId(null);
    setCurrentModel(null);
    setGeneratingAudio(false);
    setError(null);
    pollMemory.current = { firstSeen: new Map(), announced: new Set() };
    if (!zorvId) return;
    void chain.startWatching(zorvId);
    return () => {
      void chain.stopWatching(zorvId);
    };
    // The provider's functions are stable; only the agent matters here.
  });
  useEffect(() => watchAgent(), [zorvId]);

  // Tool activity: polled while a message is handled, read once otherwise.
  useEffect(() => {
    if (!zorvId || !userId || !password) {
      setRecords([]);
      setActiveTools([]);
      return;
    }
    const args = { userId, zorvId, password, limit: BLOCKS_LIMIT };
    let stopped = false;
    const noteCosts = (reply: BlocksReply) => {
      const found = new Map<number, string>();
      for (const block of [...(reply?.session_blocks ?? []), ...(reply?.permanent_blocks ?? [])] as MemoryBlock[]) {
        if (typeof block.block_number !== 'number' || !block.model_used) continue;
        const estimate = estimateTokenCost(block.model_used, Number(block.input_tokens ?? 0), Number(block.output_tokens ?? 0));
        if (estimate) found.set(block.block_number, `$${formatCostUsd(estimate.usd)} · ${formatCostBch(estimate.bch)} BCH`);
      }
      if (found.size > 0) setCosts((known) => new Map([...known, ...found]));
    };
    if (!loading) {
      setActiveTools([]);
      invoke<BlocksReply>('get_zorv_blocks', args).then(
        (reply) => {
          if (stopped) return;
          setRecords(toolRecords(reply, clearTime.current));
          noteCosts(reply);
        },
        (e) => console.error('Failed to load action blocks:', e),
      );
      return () => {
        stopped = true;
      };
    }
    const poll = async () => {
      try {
        const reply = await invoke<BlocksReply>('get_zorv_blocks', args);
        if (stopped) return;
        const result = pollToolActivity(reply, pollMemory.current, Date.now(), clearTime.current);
        if (result.documentRead && processingRef.current === 'document') setProcessingKind('response');
        for (const change of result.switches) announceModel(zorvId, change.newModel, change.provider);
        setRecords(result.records);
        setActiveTools(result.active);
      } catch (e) {
        console.error('Failed to poll for tool calls:', e);
      }
    };
    const timer = setInterval(() => void poll(), POLL_INTERVAL_MS);
    return () => {
      stopped = true;
      clearInterval(timer);
    };
  }, [loading, zorvId, userId, password, announceModel]);

  // ---- keys, focus and scrolling ----

  const stopStreamMode = speech.stopStreamMode;
  const escape = useCallback(() => {
    const current = agentRef.current;
    if (!current) return;
    const wasStreaming = streamingRef.current;
    const heard = wasStreaming ? heardLength(false) : 0;
    clearMessages(current.zorv_id);
    setRecords([]);
    setActiveTools([]);
    clearTime.current = Date.now();
    setError(null);
    setPendingSpeech('');
    audioRef.current.stopAudio();
    audioRef.current.resetStreamingState();
    endStream();
    setTypewriterId(null);
    setPlaceholderId(null);
    endHandling();
    setGeneratingAudio(false);
    if (wasStreaming) void cancelStream(heard);
    stopStreamMode();
  }, [clearMessages, heardLength, endStream, endHandling, cancelStream, stopStreamMode]);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      // Only while this chat is the one in front on the Chat tab.
      if (useNavigationStore.getState().currentTab !== 'dashboard' || selectedZorvs.length >= 2) return;
      // A dialog in front owns the keys; the transcript behind it is not touched.
      if (modalOpen()) return;
      if (event.key === 'Escape') {
        // An open picker takes the first Escape; the transcript is not cleared under it.
        if (emojiOpenRef.current) setEmojiOpen(false);
        else escape();
        return;
      }
      // In Stream Mode the speech input handles Space on every tab.
      if (event.key === ' ' && !streamModeRef.current && !isTextField(event.target) && (audioRef.current.isPlaying || loadingRef.current)) {
        if (!streamingRef.current) return;
        event.preventDefault();
        void interruptStream(false);
        endHandling();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [escape, interruptStream, endHandling, selectedZorvs.length]);

  useEffect(() => {
    if (currentTab !== 'dashboard' || !zorvId) return;
    const timer = setTimeout(() => inputRef.current?.focus(), 100);
    return () => clearTimeout(timer);
  }, [currentTab, zorvId]);

  // The input is disabled while a message is handled, which drops its focus (and
  // a pressed Send button's): give it back, unless the user has moved elsewhere.
  useEffect(() => {
    if (loading || useNavigationStore.getState().currentTab !== 'dashboard') return;
    const active = document.activeElement;
    const dropped = active === null || active === document.body || (active instanceof HTMLButtonElement && active.disabled);
    if (dropped) inputRef.current?.focus();
  }, [loading]);

  useEffect(() => scrollToEnd(), [messages.length, loading, scrollToEnd]);
  useEffect(() => {
    if (loading || streaming) scrollToEnd();
  }, [records, activeTools, loading, streaming, scrollToEnd]);

  // ---- attachments and the input ----

  const attachFiles = async () => {
    const current = agentRef.current;
    if (!current) return;
    try {
      const chosen = await invoke<string | string[] | null>('plugin:dialog|open', {
        options: { multiple: true, filters: [UPLOAD_FILTER] },
      });
      const paths = chosen === null || chosen === undefined ? [] : Array.isArray(chosen) ? chosen : [chosen];
      for (const path of paths) {
        const bytes = await invoke<number[]>('plugin:fs|read_file', { path });
        addUploadedFile(current.zorv_id, uploadedFileOf(path, Uint8Array.from(bytes ?? [])));
      }
    } catch (failure) {
      console.error('Failed to upload file:', failure);
      setError('Failed to upload file: ' + errorText(failure));
    }
  };

  const insertEmoji = (emoji: string) => {
    const box = inputRef.current;
    const start = box?.selectionStart ?? input.length;
    const end = box?.selectionEnd ?? input.length;
    setInput(input.slice(0, start) + emoji + input.slice(end));
    requestAnimationFrame(() => {
      box?.focus();
      box?.setSelectionRange(start + emoji.length, start + emoji.length);
    });
  };

  // ---- Retry and Discard ----

  const trimToLastUserMessage = (id: string) => {
    const transcript = useChatStore.getState().getMessages(id);
    let last = -1;
    for (let i = transcript.length - 1; i >= 0; i--) {
      if (transcript[i].sender === 'user') {
        last = i;
        break;
      }
    }
    if (last < 0) return;
    clearMessages(id);
    for (const entry of transcript.slice(0, last)) addMessage(id, entry);
  };

  const discardLastBlock = (current: ChatAgent) => {
    const { userId: user, password: secret } = useAuthStore.getState();
    return invoke<{ success?: boolean; error?: string | null }>('discard_last_block', {
      userId: user, zorvId: current.zorv_id, password: secret,
    });
  };

  const retry = async () => {
    const current = agentRef.current;
    if (!current || failedMessage === null || loading) return;
    if (failedBlock !== undefined) {
      try {
        await discardLastBlock(current);
      } catch (failure) {
        console.error('Failed to discard block before retry:', failure);
      }
    }
    setError(null);
    trimToLastUserMessage(current.zorv_id);
    setInput(failedMessage);
    setFailedMessage(null);
    setFailedBlock(undefined);
    setTimeout(() => void sendRef.current(), RETRY_DELAY_MS);
  };

  const discard = async () => {
    const current = agentRef.current;
    if (!current || loading) return;
    if (failedBlock === undefined) {
      // The failed reply stored nothing: the newest block is the last good exchange's.
      trimToLastUserMessage(current.zorv_id);
    } else {
      try {
        const reply = await discardLastBlock(current);
        if (reply?.success === true) trimToLastUserMessage(current.zorv_id);
        else console.error('Failed to discard block:', reply?.error);
      } catch (failure) {
        console.error('Failed to discard block:', failure);
      }
    }
    setError(null);
    setFailedMessage(null);
    setFailedBlock(undefined);
  };

  const onImageLoaded = useCallback(
    (source: string) => {
      if (zorvId) saveImage(useAuthStore.getState().userId, zorvId, source);
      scrollToEnd();
    },
    [zorvId, scrollToEnd],
  );
  const onTypewriterComplete = useCallback(() => {
    setTypewriterId(null);
    setTimeout(() => scrollToEnd(), 200);
  }, [scrollToEnd]);
  const onTypewriterGrowth = useCallback(() => scrollToEnd(), [scrollToEnd]);

  const turnCards = useMemo(() => cardsForTurn(messages, records), [messages, records]);

  const avatar = agent ? resolveAvatarSrc(agent, userId) : null;
  const cardColumn = useCallback((list: ToolRecord[], key: string) =>
    list.length === 0 ? null : (
      <div key={key} className="flex max-w-[70%] flex-col self-start" data-testid="tool-cards">
        {list.map((record) => (
          <ToolCallCard
            key={`${record.blockNumber}-${record.timestamp}`}
            toolName={record.action_type}
            input={record.parameters}
            result={record.result}
            status={record.status}
            accentColor={color}
          />
        ))}
      </div>
    ), [color]);

  const smallAvatar = useCallback((dim = false) =>
    avatar ? (
      <img
        src={avatar}
        alt=""
        onError={(event) => ((event.target as HTMLImageElement).style.display = 'none')}
        className={`h-8 w-8 rounded-full object-cover ${dim ? 'opacity-60' : ''}`}
        style={{ border: `1px solid ${color}`, boxShadow: `0 0 8px ${color}80` }}
      />
    ) : null, [avatar, color]);

  // Built again only when a message, its cards or cost, or the typewriter
  // changes: a streamed token redraws the stream bubble, not the transcript.
  const transcript = useMemo(
    () =>
        messages.map((message, index) => {
          const mine = message.sender === 'user';
          const cost = typeof message.blockNumber === 'number' ? costs.get(message.blockNumber) : undefined;
          return [
            mine ? null : cardColumn(cardsForMessage(messages, index, records), `cards-${message.id}`),
            <div
              key={message.id}
              data-testid="chat-message"
              data-sender={message.sender}
              className={`max-w-[70%] rounded-xl border px-4 py-3 ${mine ? 'self-end' : 'self-start bg-bg-tertiary'}`}
              style={mine ? { background: 'rgba(0, 188, 212, 0.12)', borderColor: '#00bcd4' } : { borderColor: color }}
            >
              <div className="mb-1 flex items-center gap-2 text-sm font-semibold">
                {mine ? (
                  <span className="text-accent-primary">{userId}</span>
                ) : (
                  <>
                    {smallAvatar()}
                    <span style={{ color }}>{message.zorvName}</span>
                  </>
                )}
              </div>
              <div className="text-text-primary">
                {message.id === placeholderId ? (
                  <Dots color={color} step={0.1} size="h-1.5 w-1.5" bounce />
                ) : message.id === typewriterId ? (
                  <>
                    <MessageImages content={message.content} onLoaded={onImageLoaded} reportFailure={false} />
                    <TypewriterText
                      text={cleanResponseText(message.content)}
                      audioElement={audio.audioElement}
                      onComplete={onTypewriterComplete}
                      onTextUpdate={onTypewriterGrowth}
                    />
                  </>
                ) : (
                  <MessageBody content={message.content} onImageLoaded={onImageLoaded} />
                )}
              </div>
              <div className="mt-1 flex justify-between gap-3 text-[11px] text-text-tertiary">
                <span>{timeOfDay(message.timestamp)}</span>
                {cost ? <span data-testid="reply-cost">{cost}</span> : null}
              </div>
            </div>,
          ];
        }),
    [messages, records, costs, placeholderId, typewriterId, color, userId, cardColumn, smallAvatar, onImageLoaded,
      onTypewriterComplete, onTypewriterGrowth, audio.audioElement],
  );

  if (!agent) {
    return (
      <div data-testid="chat-interface" data-zorv-ids="" className="flex h-full items-center justify-center">
        <GlassCard className="p-8 text-center">
          <p className="font-display text-lg text-text-primary">No zorv selected</p>
          <p className="mt-1 text-sm text-text-tertiary">Select a zorv from the roster to start chatting</p>
        </GlassCard>
      </div>
    );
  }

  const shownModel = currentModel && currentModel !== agent.ai_model ? currentModel : agent.ai_model;
  const lastActive = activeTools[activeTools.length - 1];
  const activityShown = loading && !generatingAudio && lastActive !== undefined;
  const canSend = !loading && (input.trim() !== '' || files.length > 0);

  return (
    <div data-testid="chat-interface" data-zorv-ids={selectedZorvs.map((z) => z.zorv_id).join(',')} className="flex h-full flex-col">
      {visualizer ? <VisualizerOverlay {...visualizer} /> : null}
      <AgentInfoPanel agent={agent} model={shownModel} userId={userId} />
      <GlassCard className="flex min-h-0 flex-1 flex-col p-4">
        <div
          ref={listRef}
          data-testid="message-list"
          onScroll={(event) => {
            const box = event.currentTarget;
            autoScroll.current = box.scrollHeight - box.scrollTop - box.clientHeight < SCROLL_FOLLOW_PX;
          }}
          className="flex min-h-0 flex-1 flex-col gap-3 overflow-y-auto pr-1"
        >
          {messages.length === 0 ? (
            <p className="m-auto text-text-tertiary">{'Start a conversation with ' + agent.name}</p>
          ) : (
            transcript
          )}
          {loading || generatingAudio || streaming ? cardColumn(turnCards, 'turn-cards') : null}
          {generatingAudio ? (
            <div className="flex items-center gap-3 self-start rounded-xl border bg-bg-tertiary px-4 py-3" style={{ borderColor: color }}>
              {smallAvatar(true)}
              <div className="flex flex-col gap-1">
                <span className="text-sm font-semibold" style={{ color }}>{agent.name}</span>
                <span className="flex items-center gap-2 text-sm text-text-secondary">
                  Generating audio... <Dots color={color} />
                </span>
                <span className="h-1 w-48 overflow-hidden rounded bg-bg-quaternary">
                  <span className="block h-full w-1/3" style={{ background: color, animation: 'tts-progress 1.5s ease-in-out infinite' }} />
                </span>
              </div>
            </div>
          ) : null}
          {activityShown ? (
            <div data-testid="tool-activity" className="flex items-center gap-3 self-start rounded-xl border bg-bg-tertiary px-4 py-3" style={{ borderColor: color }}>
              {smallAvatar(true)}
              <span className="text-sm font-semibold" style={{ color }}>{agent.name}</span>
              <span className="text-sm text-text-secondary">{activityLabel(lastActive) + '...'}</span>
              <Dots color={color} />
            </div>
          ) : null}
          {streaming && shownStream !== '' ? (
            <div data-testid="stream-bubble" className="flex max-w-[85%] items-start gap-3 self-start rounded-xl border bg-bg-tertiary px-4 py-3" style={{ borderColor: color }}>
              {smallAvatar()}
              <div className="whitespace-pre-wrap break-words text-text-primary">
                <LinkedText text={shownStream} />
              </div>
            </div>
          ) : null}
          {loading && !generatingAudio && !activityShown ? (
            <div data-testid="processing" className="flex flex-col gap-2 self-start rounded-xl border bg-bg-tertiary px-4 py-3" style={{ borderColor: color }}>
              <span className="flex items-center gap-2 text-sm">
                <span className="font-semibold" style={{ color }}>{agent.name}</span>
                <span className="text-text-secondary">
                  {processingKind === 'document' ? 'processing document...' : 'processing response...'}
                </span>
                <Dots color={color} />
              </span>
              {processingKind === 'document' ? (
                <span className="h-1 w-48 overflow-hidden rounded bg-bg-quaternary">
                  <span className="block h-full w-1/3 animate-pulse" style={{ background: color }} />
                </span>
              ) : null}
            </div>
          ) : null}
          {error !== null ? (
            <div role="alert" className="self-stretch rounded-xl border border-accent-danger/40 bg-accent-danger/10 px-4 py-3 text-sm text-accent-danger">
              <p className="whitespace-pre-wrap">{'Error: ' + error}</p>
              {failedMessage !== null ? (
                <div className="mt-2 flex gap-2">
                  <GlassButton size="sm" variant="secondary" disabled={loading} onClick={() => void retry()}>
                    Retry
                  </GlassButton>
                  <GlassButton size="sm" variant="danger" disabled={loading} onClick={() => void discard()}>
                    Discard
                  </GlassButton>
                </div>
              ) : null}
            </div>
          ) : null}
          <InterimBubble speech={speech} />
          <div ref={endRef} />
        </div>
      </GlassCard>
      <StreamModeIndicators speech={speech} agentName={agent.name} speaking={audio.isPlaying || streaming} />
      <GlassCard className="relative mt-3 p-3">
        {files.length > 0 ? (
          <div className="mb-2 flex flex-wrap gap-2">
            {files.map((file, index) => (
              <div key={`${file.name}-${index}`} data-testid="attachment" className="relative flex w-[120px] flex-col items-center rounded-lg border border-glass-border bg-bg-tertiary p-2 text-xs">
                {file.type === 'image' ? (
                  <img src={file.data} alt={file.name} className="h-16 w-full rounded object-cover" />
                ) : (
                  <span className="text-3xl">📄</span>
                )}
                <span className="mt-1 w-full truncate text-center text-text-secondary">
                  {file.name.length > 12 ? `${file.name.slice(0, 12)}...` : file.name}
                </span>
                <button
                  type="button"
                  title="Remove file"
                  onClick={() => removeUploadedFile(agent.zorv_id, file.name)}
                  className="absolute right-1 top-1 rounded-full bg-bg-primary/80 px-1 text-text-secondary hover:text-accent-danger"
                >
                  ✕
                </button>
              </div>
            ))}
          </div>
        ) : null}
        <div className="flex items-center gap-2">
          <button
            type="button"
            title="Upload file or image"
            disabled={loading}
            onClick={() => void attachFiles()}
            className="rounded-lg px-2 py-2 text-xl hover:bg-bg-tertiary disabled:cursor-not-allowed disabled:opacity-50"
          >
            📎
          </button>
          <div className="relative">
            <button
              type="button"
              title="Insert emoji"
              disabled={loading}
              onClick={() => setEmojiOpen((open) => !open)}
              className="rounded-lg px-2 py-2 text-xl hover:bg-bg-tertiary disabled:cursor-not-allowed disabled:opacity-50"
            >
              😊
            </button>
            {emojiOpen ? <EmojiPicker onPick={insertEmoji} onClose={() => setEmojiOpen(false)} /> : null}
          </div>
          <SpeechButtons speech={speech} ttsEnabled={agent.tts_enabled === true} sending={loading} />
          <input
            ref={inputRef}
            type="text"
            value={input}
            disabled={loading}
            placeholder={'Message ' + agent.name + '...'}
            onChange={(event) => setInput(event.target.value)}
            onKeyDown={(event) => {
              if (event.key === 'Enter' && !event.shiftKey && !loading) {
                event.preventDefault();
                void send();
              }
            }}
            className="min-w-0 flex-1 rounded-lg border border-glass-border bg-bg-tertiary px-4 py-2 text-text-primary outline-none focus:border-accent-primary disabled:opacity-50"
          />
          <GlassButton variant="primary" size="sm" disabled={!canSend} onClick={() => void send()}>
            Send
          </GlassButton>
        </div>
      </GlassCard>
    </div>
  );
}

