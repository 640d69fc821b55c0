import { useCallback, useEffect, useEffectEvent, useMemo, useRef, useState, type UIEvent } from 'react';
import { emit, listenFn } from '../core/ipc';
import { resolveAvatarSrc } from '../core/helpers/avatar';
import { useChainActions } from '../core/providers/ChainStateProvider';
import { useAuthStore } from '../core/stores/authStore';
import { useNavigationStore } from '../core/stores/navigationStore';
import { GlassCard, modalOpen } from '../core/widgets';
import type { Zorv } from '../core/zorv';
import {
  InterimBubble,
  StreamModeIndicators,
  useAudio,
  useRecogniser,
  useSpeechInput,
  useVisualizerControl,
  VisualizerOverlay,
  PlaybackProblemNotice,
  type SpeechAgent,
} from '../voice';
import { AgentInfoPanel, agentColor, type ChatAgent } from './AgentInfoPanel';
import { useChatStore, type ChatMessage, type UploadedFile } from './chatStore';
import { Composer } from './Composer';
import { saveImage } from './MessageBody';
import { cardsForTurn } from './toolActivity';
import { Transcript } from './Transcript';
import { useChatSend } from './useChatSend';
import { useMessageHandling } from './useMessageHandling';
import { useReplyStream } from './useReplyStream';
import { useToolActivity } from './useToolActivity';

export { BACKEND_FAILED, NO_RESPONSE, SESSION_EXPIRED, STREAM_SEND_FAILED } from './useChatSend';
export { INTERRUPTED_MARK } from './useReplyStream';

export interface ChatInterfaceProps {
  selectedZorvs: readonly Zorv[];
  allZorvs?: readonly Zorv[];
}

interface ModelChange {
  zorvId?: string;
  newModel?: string;
  newProvider?: string | null;
}

const SCROLL_FOLLOW_PX = 100;
// The least height the visualizer band is given from the transcript's top; a shorter one takes the overlay's own.
const MIN_BAND_PX = 120;
const EMPTY_MESSAGES: ChatMessage[] = [];
const EMPTY_FILES: UploadedFile[] = [];
const EMPTY_AGENTS: SpeechAgent[] = [];

const isTextField = (target: EventTarget | null) =>
  target instanceof HTMLElement && (target.tagName === 'INPUT' || target.tagName === 'TEXTAREA' || target.isContentEditable);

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
  const addMessage = useChatStore((s) => s.addMessage);
  const clearMessages = useChatStore((s) => s.clearMessages);
  const audio = useAudio();
  const chain = useChainActions();

  const [input, setInput] = useState('');
  const [currentModel, setCurrentModel] = useState<string | null>(null);
  const [emojiOpen, setEmojiOpen] = useState(false);
  const emojiOpenRef = useRef(emojiOpen);
  emojiOpenRef.current = emojiOpen;

  // Timers and listeners read these, never a render's copy.
  const agentRef = useRef(agent);
  agentRef.current = agent;
  const audioRef = useRef(audio);
  audioRef.current = audio;
  const autoScroll = useRef(true);
  const listRef = useRef<HTMLDivElement>(null);
  const endRef = useRef<HTMLDivElement>(null);
  const inputRef = useRef<HTMLInputElement>(null);

  const scrollToEnd = useCallback((force = false) => {
    if (force) autoScroll.current = true;
    if (autoScroll.current) endRef.current?.scrollIntoView?.({ behavior: 'smooth' });
  }, []);

  const announceModel = useCallback((id: string, newModel: string, newProvider?: string | null) => {
    setCurrentModel(newModel);
    emit('zorv-model-changed', { zorvId: id, newModel, newProvider: newProvider ?? undefined }).catch((e) =>
      console.error('[ChatInterface] Failed to announce the model:', e),
    );
  }, []);

  const handling = useMessageHandling();
  const { loading, loadingRef, endHandling } = handling;
  const activity = useToolActivity({ zorvId, userId, password, handling, announceModel });
  const { records, activeTools, clearActivity, forgetPolls, withTurnTools } = activity;
  // Every new entry goes through here, so that a reply carries its own tool calls.
  const addEntry = useCallback((key: string, message: ChatMessage) => addMessage(key, withTurnTools(message)), [addMessage, withTurnTools]);
  const stream = useReplyStream({ agentRef, audioRef, recordsRef: activity.recordsRef, handling, addMessage: addEntry, scrollToEnd });
  const { streaming, streamingRef, endStream, heardLength, cancelStream, interruptStream } = stream;
  const sending = useChatSend({ agentRef, audioRef, handling, stream, input, setInput, announceModel, scrollToEnd, addEntry });
  const { setError, send, clearReply, forgetReply, endTypewriter } = sending;

  // ---- speech input and the visualizer ----

  const Recognition = useRecogniser();
  const speech = useSpeechInput({
    Recognition,
    agents: (allZorvs as readonly SpeechAgent[] | undefined) ?? EMPTY_AGENTS,
    playing: audio.isPlaying,
    sending: loading,
    streaming,
    setInput,
    showError: setError,
    sendStreamMessage: sending.sendStreamMessage,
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

  // The visualizer's band reaches down to where the transcript starts, so the reply being spoken is never under it.
  const [bandHeight, setBandHeight] = useState<number | null>(null);
  const bandOn = visualizer !== null && visualizer.isPlaying && visualizer.enabled && visualizer.outputMonitor === 0;
  useEffect(() => {
    if (!bandOn) return;
    const measure = () => {
      const top = listRef.current?.getBoundingClientRect().top ?? 0;
      // Too thin a band (a window too short for it) takes the overlay's own height instead.
      setBandHeight(top >= MIN_BAND_PX ? Math.round(top) : null);
    };
    measure();
    window.addEventListener('resize', measure);
    return () => window.removeEventListener('resize', measure);
  }, [bandOn]);

  // ---- the model and the selected agent ----

  useEffect(() => {
    let stop: (() => void) | null = null;
    let released = false;
    listenFn<ModelChange>('zorv-model-changed', ({ payload }) => {
      if (payload?.zorvId && payload.zorvId === agentRef.current?.zorv_id && payload.newModel) setCurrentModel(payload.newModel);
    }).then(
      (unlisten) => (released ? unlisten() : (stop = unlisten)),
      (e) => console.error('[ChatInterface] Failed to listen for zorv-model-changed:', e),
    );
    return () => {
      released = true;
      stop?.();
    };
  }, []);

  const watchAgent = useEffectEvent(() => {
    forgetReply();
    setCurrentModel(null);
    forgetPolls();
    if (!zorvId) return;
    void chain.startWatching(zorvId);
    return () => {
      void chain.stopWatching(zorvId);
    };
    // The provider's functions are stable; only the agent matters here.
  });
  useEffect(() => watchAgent(), [zorvId]);

  // ---- keys, focus and scrolling ----

  const stopStreamMode = speech.stopStreamMode;
  const escape = useCallback(() => {
    const current = agentRef.current;
    if (!current) return;
    const wasStreaming = streamingRef.current;
    const heard = wasStreaming ? heardLength(false) : 0;
    clearMessages(current.zorv_id);
    clearActivity();
    clearReply();
    audioRef.current.stopAudio();
    audioRef.current.resetStreamingState();
    endStream();
    endHandling();
    if (wasStreaming) void cancelStream(heard);
    stopStreamMode();
  }, [clearMessages, clearActivity, clearReply, streamingRef, heardLength, endStream, endHandling, cancelStream, stopStreamMode]);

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
  }, [escape, interruptStream, endHandling, loadingRef, streamingRef, selectedZorvs.length]);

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

  const onScroll = useCallback((event: UIEvent<HTMLDivElement>) => {
    const box = event.currentTarget;
    autoScroll.current = box.scrollHeight - box.scrollTop - box.clientHeight < SCROLL_FOLLOW_PX;
  }, []);
  const onImageLoaded = useCallback(
    (source: string) => {
      if (zorvId) saveImage(useAuthStore.getState().userId, zorvId, source);
      scrollToEnd();
    },
    [zorvId, scrollToEnd],
  );
  const onTypewriterComplete = useCallback(() => {
    endTypewriter();
    setTimeout(() => scrollToEnd(), 200);
  }, [endTypewriter, scrollToEnd]);
  const onTypewriterGrowth = useCallback(() => scrollToEnd(), [scrollToEnd]);

  const turnCards = useMemo(() => cardsForTurn(messages, records), [messages, records]);
  // Another Zorv's reply still being spoken is not drawn in this one's chat.
  const streamShownHere = streaming && stream.streamOwner === zorvId;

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
  const avatar = resolveAvatarSrc(agent, userId) ?? null;

  return (
    <div
      data-testid="chat-interface"
      data-zorv-ids={selectedZorvs.map((z) => z.zorv_id).join(',')}
      data-stream-owner={streaming ? (stream.streamOwner ?? '') : undefined}
      className="flex h-full flex-col"
    >
      {visualizer ? <VisualizerOverlay {...visualizer} coverHeight={bandHeight} /> : null}
      <AgentInfoPanel agent={agent} model={shownModel} userId={userId} />
      <GlassCard className="flex min-h-0 flex-1 flex-col p-4">
        <Transcript
          agentName={agent.name}
          color={color}
          avatar={avatar}
          rows={{
            messages,
            records,
            costs: activity.costs,
            placeholderId: sending.placeholderId,
            typewriterId: sending.typewriterId,
            color,
            avatar,
            userId,
            audioElement: audio.audioElement,
            onImageLoaded,
            onTypewriterComplete,
            onTypewriterGrowth,
          }}
          turn={{
            loading,
            generatingAudio: sending.generatingAudio,
            streaming: streamShownHere,
            shownStream: stream.shownStream,
            activeTools,
            processingKind: handling.processingKind,
            turnCards,
            error: sending.error,
            failedMessage: sending.failedMessage,
          }}
          listRef={listRef}
          endRef={endRef}
          onScroll={onScroll}
          onRetry={() => void sending.retry()}
          onDiscard={() => void sending.discard()}
          interim={<InterimBubble speech={speech} />}
        />
      </GlassCard>
      {/* In the flow between the transcript and the composer's row: it pushes them apart rather than lying over either. */}
      <PlaybackProblemNotice className="mt-2" />
      <StreamModeIndicators speech={speech} agentName={agent.name} speaking={audio.isPlaying || streaming} />
      <Composer
        zorvId={agent.zorv_id}
        agentName={agent.name}
        ttsEnabled={agent.tts_enabled === true}
        files={files}
        input={input}
        setInput={setInput}
        inputRef={inputRef}
        loading={loading}
        emojiOpen={emojiOpen}
        setEmojiOpen={setEmojiOpen}
        speech={speech}
        onSend={() => void send()}
        showError={setError}
      />
    </div>
  );
}
