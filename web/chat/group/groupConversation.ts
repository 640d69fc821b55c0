// The flow of a conversation among several agents, kept apart from drawing so
// that its timings can be driven by fake timers. One instance per mounted screen.
import { errorText } from '../../core/helpers/errorText';
import type { Zorv } from '../../core/zorv';
import type { UploadedFile } from '../chatStore';
import { collapseBlanks, cutAtBlank, shortenHex, SPEECH_TEXT_LIMIT, withoutMarkup } from '../responseText';
import type { ConversationTurn, Invoke, ToolCallRecord } from '../../core/commands';

export type { ConversationTurn, ToolCallRecord } from '../../core/commands';

export interface GroupMessage {
  id: string;
  speakerId: string;
  speakerName: string;
  content: string;
  timestamp: Date;
  turnNumber: number;
  isUser: boolean;
}

export interface ToolCallEntry {
  action_type: string;
  timestamp: number;
  speakerId: string;
  status: string;
  input: unknown;
  result: unknown;
  messageId?: string;
}

export type PipelineStatus = 'idle' | 'processing' | 'generating_tts' | 'ready';

export interface SpeakerPipeline {
  zorvId: string;
  zorvName: string;
  status: PipelineStatus;
  pendingResponse: ConversationTurn | null;
  prefetchedAudio: string | null;
}

export interface ProcessingStage {
  stage: 'idle' | 'processing' | 'generating_tts' | 'playing';
  speakerName?: string;
  speakerId?: string;
}

export interface GroupChatState {
  input: string;
  attachments: UploadedFile[];
  conversationId: string | null;
  messages: GroupMessage[];
  isStarted: boolean;
  isPaused: boolean;
  isProcessing: boolean;
  stage: ProcessingStage;
  error: string | null;
  predictedSpeaker: string | null;
  pipelines: ReadonlyMap<string, SpeakerPipeline>;
  currentSpeaker: string | null;
  revealingId: string | null;
  toolCalls: ToolCallEntry[];
  /** Bumped on each message of the user's, so the view can follow it to the end. */
  userMessageCount: number;
}

export interface GroupAudio {
  playTTS(userId: string, zorvId: string, text: string, password: string): Promise<void>;
  prefetchTTS(userId: string, zorvId: string, text: string, password: string): Promise<string>;
  playPrefetchedTTS(path: string, text: string): Promise<void>;
  stopAudio(): void;
}

export interface GroupChatDeps {
  invoke: Invoke;
  audio: () => GroupAudio;
  credentials: () => { userId: string | null; password: string | null };
  participants: () => { selected: readonly Zorv[]; all: readonly Zorv[]; isP2P?: boolean };
}

export const DEFAULT_SPEAKER_COLOR = '#8B5CF6';
export const PREFETCH_DELAY_MS = 100;
export const WATCHER_WAIT_MS = 500;
export const POLL_INTERVAL_MS = 100;

/** What a turn shows: no reasoning, no action markup. */
export function cleanTurnText(text: string): string {
  return (text ?? '')
    .replace(/<think>[\s\S]*?<\/think>/gi, '')
    .replace(/\[ACTION\][\s\S]*?\[\/ACTION\]/g, '')
    .replace(/\n{3,}/g, '\n\n')
    .trim();
}

/** What a turn speaks: no code, markup unwrapped, long hex shortened. */
export function prepareSpeechText(text: string, limit = SPEECH_TEXT_LIMIT): string {
  return cutAtBlank(collapseBlanks(shortenHex(withoutMarkup(text))), limit, 'drop');
}

export const turnMessageId = (turn: Pick<ConversationTurn, 'conversation_id' | 'turn_number'>) =>
  `${turn.conversation_id}-${turn.turn_number}`;

/** The prompt that opens a conversation: the typed text and the attached text files. */
export function openingPrompt(input: string, attachments: readonly UploadedFile[]): string {
  const texts = attachments.filter((file) => file.type === 'text');
  if (texts.length === 0) return input;
  return `${input}\n\n${texts.map((file) => `[File: ${file.name}]\n${file.data}`).join('\n\n')}`;
}

const byTimestamp = (a: ToolCallEntry, b: ToolCallEntry) => a.timestamp - b.timestamp;

/** A tool-call event merged into the entries: same timestamp is the same call. */
export function mergeToolEvent(entries: readonly ToolCallEntry[], event: ToolCallRecord): ToolCallEntry[] {
  const at = entries.findIndex((entry) => entry.timestamp === event.timestamp);
  if (at >= 0) {
    const next = [...entries];
    next[at] = { ...next[at], status: event.status, result: event.result };
    return next;
  }
  const added: ToolCallEntry = {
    action_type: event.action_type,
    timestamp: event.timestamp,
    speakerId: event.speaker_id ?? '',
    status: event.status,
    input: event.parameters,
    result: event.result,
  };
  return [...entries, added].sort(byTimestamp);
}

/**
 * Entries tied to a shown turn: the speaker's loose calls that the turn lists as its own
 * (a turn made ahead, not yet shown, leaves its calls loose), then its calls not yet known.
 */
export function tieToolCalls(entries: readonly ToolCallEntry[], turn: ConversationTurn, messageId: string): ToolCallEntry[] {
  const listed = Array.isArray(turn.tool_calls) ? turn.tool_calls : null;
  const ownCall = (entry: ToolCallEntry) =>
    listed === null || listed.some((call) => call.timestamp === entry.timestamp && call.action_type === entry.action_type);
  const tied = entries.map((entry) =>
    entry.messageId === undefined && entry.speakerId === turn.speaker_id && ownCall(entry) ? { ...entry, messageId } : entry,
  );
  for (const call of turn.tool_calls ?? []) {
    if (tied.some((entry) => entry.timestamp === call.timestamp)) continue;
    tied.push({
      action_type: call.action_type,
      timestamp: call.timestamp,
      speakerId: turn.speaker_id,
      status: call.status,
      input: call.parameters,
      result: call.result,
      messageId,
    });
  }
  return tied.sort(byTimestamp);
}

/** The backend ends a conversation by answering with nothing. */
export function isEmptyTurn(reply: unknown): reply is null | undefined {
  if (reply === null || reply === undefined || reply === false || reply === '') return true;
  if (typeof reply !== 'object') return true;
  return Object.keys(reply as object).length === 0;
}

export interface StatusLine {
  speakerId?: string;
  name?: string;
  label: 'processing response' | 'generating audio' | 'ready';
}

/** The status line under the list, or null when there is none. */
export function statusLineOf(state: GroupChatState): StatusLine | null {
  const loose = state.toolCalls.filter((entry) => entry.messageId === undefined);
  if (loose.some((entry) => entry.status === 'in_progress')) return null;
  if (loose.length > 0) {
    return {
      speakerId: loose[0].speakerId,
      label: state.stage.stage === 'generating_tts' ? 'generating audio' : 'processing response',
    };
  }
  if (state.isStarted) {
    const busy = [...state.pipelines.values()].find((pipeline) => pipeline.status !== 'idle');
    if (busy?.status === 'processing') return { label: 'processing response' };
    if (busy) {
      return { speakerId: busy.zorvId, name: busy.zorvName, label: busy.status === 'ready' ? 'ready' : 'generating audio' };
    }
  }
  if (state.stage.stage === 'processing' || state.stage.stage === 'generating_tts') {
    return {
      speakerId: state.stage.speakerId,
      name: state.stage.speakerName,
      label: state.stage.stage === 'generating_tts' ? 'generating audio' : 'processing response',
    };
  }
  return state.isProcessing ? { label: 'processing response' } : null;
}

export function initialGroupChatState(): GroupChatState {
  return {
    input: '',
    attachments: [],
    conversationId: null,
    messages: [],
    isStarted: false,
    isPaused: false,
    isProcessing: false,
    stage: { stage: 'idle' },
    error: null,
    predictedSpeaker: null,
    pipelines: new Map(),
    currentSpeaker: null,
    revealingId: null,
    toolCalls: [],
    userMessageCount: 0,
  };
}

type Timer = ReturnType<typeof setTimeout>;

export class GroupConversation {
  private state: GroupChatState = initialGroupChatState();
  private readonly listeners = new Set<() => void>();
  // Flags that change no drawing; callbacks and timers read them when they run.
  private autoContinue = false;
  private requestInFlight = false;
  private fetchInFlight = false;
  private playbackLock = false;
  // Counts starts and stops: an answer that arrives after a Stop belongs to a
  // conversation the user ended and is dropped.
  private epoch = 0;
  private lastTurnNumber = 0;
  private watcherTimer: Timer | null = null;
  private pollTimer: ReturnType<typeof setInterval> | null = null;
  private readonly prefetchTimers = new Set<Timer>();

  constructor(private readonly deps: GroupChatDeps) {}

  getState = (): GroupChatState => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  /** Drops every timer; the instance may be used again afterwards. */
  dispose(): void {
    this.clearWatcher();
    this.stopPolling();
    for (const timer of this.prefetchTimers) clearTimeout(timer);
    this.prefetchTimers.clear();
  }

  setInput = (input: string) => this.set({ input });
  setError = (error: string | null) => this.set({ error });
  addAttachment = (file: UploadedFile) => this.set({ attachments: [...this.state.attachments, file] });
  removeAttachment = (index: number) => this.set({ attachments: this.state.attachments.filter((_, i) => i !== index) });

  /** Send or Enter. */
  send = (): Promise<void> => (this.state.isStarted ? this.sendUserMessage() : this.startConversation());

  findAgent(zorvId: string | null | undefined): Zorv | undefined {
    if (!zorvId) return undefined;
    const { selected, all } = this.deps.participants();
    return selected.find((z) => z.zorv_id === zorvId) ?? all.find((z) => z.zorv_id === zorvId);
  }

  private usesSpeech(zorvId: string): boolean {
    const agent = this.findAgent(zorvId);
    return agent?.tts_enabled === true && typeof agent.voice_model === 'string' && agent.voice_model !== '';
  }

  private set(patch: Partial<GroupChatState>): void {
    this.state = { ...this.state, ...patch };
    for (const listener of this.listeners) listener();
    this.evaluateWatcher();
  }

  private updatePipeline(zorvId: string, patch: Partial<SpeakerPipeline>): void {
    const pipelines = new Map(this.state.pipelines);
    const current = pipelines.get(zorvId) ?? {
      zorvId,
      zorvName: this.findAgent(zorvId)?.name ?? 'Unknown',
      status: 'idle' as const,
      pendingResponse: null,
      prefetchedAudio: null,
    };
    pipelines.set(zorvId, { ...current, ...patch });
    this.set({ pipelines });
  }

  private resetPipeline(zorvId: string): void {
    this.updatePipeline(zorvId, { status: 'idle', pendingResponse: null, prefetchedAudio: null });
  }

  private requestTurn(conversationId: string, userId: string, password: string): Promise<ConversationTurn | null> {
    const participantIds = JSON.stringify(this.deps.participants().selected.map((z) => z.zorv_id));
    return this.deps.invoke('continue_multi_zorv_conversation', {
      userId,
      conversationId,
      password,
      skipTools: false,
      participantIds,
    });
  }

  private endConversation(): void {
    this.autoContinue = false;
    this.set({
      isStarted: false,
      isProcessing: false,
      stage: { stage: 'idle' },
      toolCalls: this.state.toolCalls.filter((entry) => entry.messageId !== undefined),
    });
  }

  private reportSpeechFailure(failure: unknown): void {
    const text = errorText(failure);
    // The player refuses to repeat the text it just played; that is no fault.
    if (text.includes('TTS skipped')) return;
    console.warn('[GroupChat] speech failed:', text);
    this.set({ error: `TTS error: ${text}` });
  }

  async startConversation(): Promise<void> {
    const { input, attachments } = this.state;
    const { selected, isP2P } = this.deps.participants();
    const { userId, password } = this.deps.credentials();
    if (input.trim() === '' && attachments.length === 0) return;
    if (selected.length < 2 && !isP2P) return;
    if (!userId || !password) return;

    this.autoContinue = true;
    this.requestInFlight = true;
    const epoch = ++this.epoch;
    const opening: GroupMessage = {
      id: `user-${Date.now()}`,
      speakerId: 'user',
      speakerName: userId,
      content: input,
      timestamp: new Date(),
      turnNumber: 0,
      isUser: true,
    };
    this.set({
      isProcessing: true,
      error: null,
      stage: { stage: 'processing' },
      messages: [opening],
      toolCalls: [],
      input: '',
      attachments: [],
      userMessageCount: this.state.userMessageCount + 1,
    });
    try {
      const reply = await this.deps.invoke('start_multi_zorv_conversation', {
        userId,
        zorvIdsStr: selected.map((z) => z.zorv_id).join(','),
        initialPrompt: openingPrompt(input, attachments),
        password,
        conversationMode: 'discussion',
      });
      if (epoch !== this.epoch) return;
      const first = reply?.first_response;
      if (!reply?.conversation_id || isEmptyTurn(first)) throw reply?.error || 'no first turn was returned';
      this.lastTurnNumber = first.turn_number;
      this.set({ conversationId: reply.conversation_id, isStarted: true });
      await this.showTurn(first);
      this.requestInFlight = false;
    } catch (failure) {
      if (epoch !== this.epoch) return;
      console.error('[GroupChat] start failed:', failure);
      this.requestInFlight = false;
      this.set({ error: `Failed to start conversation: ${errorText(failure)}`, isProcessing: false, stage: { stage: 'idle' } });
    }
  }

  private async showTurn(turn: ConversationTurn): Promise<void> {
    const id = turnMessageId(turn);
    if (this.state.messages.some((message) => message.id === id)) {
      // The backend may hand the same turn back; it is shown once, and the screen must not stay busy.
      console.debug('[ProcessResponse] turn already shown:', id);
      if (this.state.isProcessing) this.set({ isProcessing: false });
      return;
    }
    const epoch = this.epoch;
    this.playbackLock = true;
    if (this.usesSpeech(turn.speaker_id)) {
      const { userId, password } = this.deps.credentials();
      this.set({ stage: { stage: 'generating_tts', speakerName: turn.speaker_name, speakerId: turn.speaker_id } });
      try {
        await this.deps.audio().playTTS(userId ?? '', turn.speaker_id, prepareSpeechText(cleanTurnText(turn.message)), password ?? '');
      } catch (failure) {
        if (epoch === this.epoch) this.reportSpeechFailure(failure);
      }
    }
    if (epoch !== this.epoch) return;
    this.appendTurn(turn, id, {});
  }

  private appendTurn(turn: ConversationTurn, id: string, patch: Partial<GroupChatState>): void {
    const message: GroupMessage = {
      id,
      speakerId: turn.speaker_id,
      speakerName: turn.speaker_name,
      content: turn.message,
      timestamp: new Date(turn.timestamp * 1000),
      turnNumber: turn.turn_number,
      isUser: false,
    };
    // A turn said before a message the user sent meanwhile stands above that message,
    // in the conversation's own order, so the answer to it follows it directly.
    const later = this.state.messages.findIndex((shown) => shown.isUser && shown.turnNumber > turn.turn_number);
    const messages =
      later < 0
        ? [...this.state.messages, message]
        : [...this.state.messages.slice(0, later), message, ...this.state.messages.slice(later)];
    this.set({
      ...patch,
      toolCalls: tieToolCalls(this.state.toolCalls, turn, id),
      messages,
      stage: { stage: 'playing', speakerName: turn.speaker_name, speakerId: turn.speaker_id },
      revealingId: id,
      isProcessing: false,
      currentSpeaker: turn.speaker_id,
    });
    const next = turn.next_speaker_id;
    if (!next) return;
    this.set({ predictedSpeaker: next });
    if (!this.autoContinue || this.state.isPaused) return;
    const conversationId = turn.conversation_id;
    const timer = setTimeout(() => {
      this.prefetchTimers.delete(timer);
      if (this.autoContinue && !this.state.isPaused) void this.prefetchTurn(next, conversationId);
    }, PREFETCH_DELAY_MS);
    this.prefetchTimers.add(timer);
  }

  private async prefetchTurn(speakerId: string, conversationId?: string): Promise<void> {
    if (this.fetchInFlight) return;
    const existing = this.state.pipelines.get(speakerId);
    if (existing && existing.status !== 'idle') return;
    const id = conversationId || this.state.conversationId;
    const { userId, password } = this.deps.credentials();
    if (!id || !userId || !password) return;

    this.fetchInFlight = true;
    const epoch = this.epoch;
    this.updatePipeline(speakerId, { status: 'processing' });
    this.set({ stage: { stage: 'processing' } });
    try {
      const reply = await this.requestTurn(id, userId, password);
      if (epoch !== this.epoch) return;
      if (isEmptyTurn(reply)) {
        this.updatePipeline(speakerId, { status: 'idle', pendingResponse: null });
        return;
      }
      this.lastTurnNumber = reply.turn_number;
      if (reply.speaker_id !== speakerId) {
        console.debug('[Prefetch] speaker differs from the predicted one:', reply.speaker_id);
        this.resetPipeline(speakerId);
        this.set({ predictedSpeaker: reply.speaker_id });
      }
      const speaker = reply.speaker_id;
      this.updatePipeline(speaker, { status: 'generating_tts', pendingResponse: reply, zorvName: reply.speaker_name });
      this.set({ stage: { stage: 'generating_tts', speakerName: reply.speaker_name, speakerId: speaker } });
      if (this.usesSpeech(speaker)) {
        try {
          const path = await this.deps.audio().prefetchTTS(userId, speaker, prepareSpeechText(cleanTurnText(reply.message)), password);
          if (epoch !== this.epoch) return;
          this.updatePipeline(speaker, { status: 'ready', prefetchedAudio: path });
        } catch (failure) {
          if (epoch !== this.epoch) return;
          console.warn('[Prefetch] speech not prepared:', errorText(failure));
          this.updatePipeline(speaker, { status: 'ready', prefetchedAudio: null });
        }
      } else {
        this.updatePipeline(speaker, { status: 'ready', prefetchedAudio: null });
      }
    } catch (failure) {
      if (epoch !== this.epoch) return;
      console.warn('[Prefetch] request failed:', errorText(failure));
      this.updatePipeline(speakerId, { status: 'idle', pendingResponse: null });
      this.set({ stage: { stage: 'idle' } });
    } finally {
      if (epoch === this.epoch) this.fetchInFlight = false;
    }
  }

  private async playPreparedTurn(pipeline: SpeakerPipeline): Promise<void> {
    const turn = pipeline.pendingResponse;
    if (!turn || this.playbackLock) return;
    const id = turnMessageId(turn);
    if (this.state.messages.some((message) => message.id === id)) {
      console.debug('[AutoContinue] prepared turn already shown:', id);
      this.resetPipeline(pipeline.zorvId);
      return;
    }
    const epoch = this.epoch;
    this.playbackLock = true;
    if (this.usesSpeech(turn.speaker_id)) {
      const text = prepareSpeechText(cleanTurnText(turn.message));
      try {
        if (pipeline.prefetchedAudio) {
          await this.deps.audio().playPrefetchedTTS(pipeline.prefetchedAudio, text);
        } else {
          const { userId, password } = this.deps.credentials();
          this.set({ stage: { stage: 'generating_tts', speakerName: turn.speaker_name, speakerId: turn.speaker_id } });
          await this.deps.audio().playTTS(userId ?? '', turn.speaker_id, text, password ?? '');
        }
      } catch (failure) {
        if (epoch === this.epoch) this.reportSpeechFailure(failure);
      }
    }
    if (epoch !== this.epoch) return;
    const pipelines = new Map(this.state.pipelines);
    const own = pipelines.get(pipeline.zorvId);
    if (own) pipelines.set(pipeline.zorvId, { ...own, status: 'idle', pendingResponse: null, prefetchedAudio: null });
    this.appendTurn(turn, id, { pipelines });
  }

  onTypewriterComplete = (): void => {
    console.debug('[Typewriter] reveal complete');
    this.playbackLock = false;
    const settle = !this.state.isStarted || !this.autoContinue || this.state.isPaused;
    this.set({ revealingId: null, currentSpeaker: null, ...(settle ? { stage: { stage: 'idle' as const } } : {}) });
  };

  private watcherArmed(): boolean {
    const s = this.state;
    return !s.revealingId && s.isStarted && this.autoContinue && !s.isPaused && !this.playbackLock;
  }

  private clearWatcher(): void {
    if (this.watcherTimer !== null) clearTimeout(this.watcherTimer);
    this.watcherTimer = null;
  }

  // Every change of what is drawn starts the wait over, as a redraw would.
  private evaluateWatcher(): void {
    this.clearWatcher();
    if (!this.watcherArmed()) return;
    this.watcherTimer = setTimeout(() => {
      this.watcherTimer = null;
      if (this.watcherArmed()) void this.advance();
    }, WATCHER_WAIT_MS);
  }

  private readyPipeline(): SpeakerPipeline | undefined {
    return [...this.state.pipelines.values()].find((pipeline) => pipeline.status === 'ready' && pipeline.pendingResponse);
  }

  private async advance(): Promise<void> {
    this.stopPolling();
    const ready = this.readyPipeline();
    if (ready) return this.playPreparedTurn(ready);

    const preparing = [...this.state.pipelines.values()].some(
      (pipeline) => pipeline.status === 'processing' || pipeline.status === 'generating_tts',
    );
    if (!preparing && !this.fetchInFlight) {
      const id = this.state.conversationId;
      const { userId, password } = this.deps.credentials();
      if (!id || !userId || !password || this.requestInFlight) return;
      this.requestInFlight = true;
      this.fetchInFlight = true;
      const epoch = this.epoch;
      this.set({ isProcessing: true, stage: { stage: 'processing' } });
      try {
        const reply = await this.requestTurn(id, userId, password);
        if (epoch !== this.epoch) return;
        this.requestInFlight = false;
        this.fetchInFlight = false;
        if (isEmptyTurn(reply)) {
          console.debug('[AutoContinue] conversation ended');
          this.endConversation();
          return;
        }
        this.lastTurnNumber = reply.turn_number;
        await this.showTurn(reply);
      } catch (failure) {
        if (epoch !== this.epoch) return;
        console.warn('[AutoContinue] request failed, ending:', errorText(failure));
        this.requestInFlight = false;
        this.fetchInFlight = false;
        this.endConversation();
      }
      return;
    }

    this.pollTimer = setInterval(() => {
      if (!this.autoContinue || this.state.isPaused || this.playbackLock) {
        this.stopPolling();
        return;
      }
      const prepared = this.readyPipeline();
      if (prepared) {
        this.stopPolling();
        void this.playPreparedTurn(prepared);
      }
    }, POLL_INTERVAL_MS);
  }

  private stopPolling(): void {
    if (this.pollTimer !== null) clearInterval(this.pollTimer);
    this.pollTimer = null;
  }

  /** A direct request for the next turn, after the user has spoken. */
  async continueNow(): Promise<void> {
    const id = this.state.conversationId;
    const { userId, password } = this.deps.credentials();
    if (!id || !userId || !password || this.requestInFlight || !this.autoContinue || this.state.isPaused) return;
    if (this.fetchInFlight) return;
    this.requestInFlight = true;
    this.fetchInFlight = true;
    const epoch = this.epoch;
    const predicted = this.state.predictedSpeaker;
    const name = predicted ? (this.state.pipelines.get(predicted)?.zorvName ?? this.findAgent(predicted)?.name) : undefined;
    this.set({
      isProcessing: true,
      stage: predicted ? { stage: 'processing', speakerName: name, speakerId: predicted } : { stage: 'processing' },
    });
    try {
      const reply = await this.requestTurn(id, userId, password);
      if (epoch !== this.epoch) return;
      this.requestInFlight = false;
      this.fetchInFlight = false;
      if (isEmptyTurn(reply)) {
        this.endConversation();
        return;
      }
      this.lastTurnNumber = reply.turn_number;
      await this.showTurn(reply);
    } catch (failure) {
      if (epoch !== this.epoch) return;
      this.requestInFlight = false;
      this.fetchInFlight = false;
      this.set({ error: `Error: ${errorText(failure)}`, isProcessing: false, stage: { stage: 'idle' } });
    }
  }

  async sendUserMessage(): Promise<void> {
    const text = this.state.input;
    const id = this.state.conversationId;
    const { userId, password } = this.deps.credentials();
    if (text.trim() === '' || !id || !userId || !password) return;
    const message: GroupMessage = {
      id: `user-${Date.now()}`,
      speakerId: 'user',
      speakerName: userId,
      content: text,
      timestamp: new Date(),
      turnNumber: this.lastTurnNumber + 1,
      isUser: true,
    };
    this.set({ input: '', messages: [...this.state.messages, message], userMessageCount: this.state.userMessageCount + 1 });
    try {
      const reply = await this.deps.invoke('inject_multi_zorv_user_message', { userId, conversationId: id, message: text, password });
      const placed = reply?.user_message?.turn_number;
      if (typeof placed === 'number' && placed !== message.turnNumber) {
        this.set({ messages: this.state.messages.map((shown) => (shown.id === message.id ? { ...shown, turnNumber: placed } : shown)) });
      }
      if (this.state.isPaused) this.resumeConversation();
      else if (!this.state.isProcessing && !this.state.revealingId) await this.continueNow();
    } catch (failure) {
      this.set({ error: `Failed to send message: ${errorText(failure)}` });
    }
  }

  pauseConversation = (): void => {
    this.autoContinue = false;
    this.set({ isPaused: true });
  };

  resumeConversation = (): void => {
    this.autoContinue = true;
    this.set({ isPaused: false });
  };

  stopConversation = (): void => {
    this.epoch += 1;
    this.autoContinue = false;
    this.playbackLock = false;
    for (const timer of this.prefetchTimers) clearTimeout(timer);
    this.prefetchTimers.clear();
    this.requestInFlight = false;
    this.fetchInFlight = false;
    this.stopPolling();
    this.deps.audio().stopAudio();
    this.set({
      isStarted: false,
      isPaused: false,
      stage: { stage: 'idle' },
      isProcessing: false,
      toolCalls: this.state.toolCalls.filter((entry) => entry.messageId !== undefined),
      pipelines: new Map(),
      currentSpeaker: null,
      predictedSpeaker: null,
    });
  };

  onToolEvent = (event: ToolCallRecord): void => {
    if (!event || typeof event.timestamp !== 'number') return;
    // Every window hears every reply's calls: only those made while this conversation runs are its own.
    if (!this.autoContinue && !this.requestInFlight && !this.fetchInFlight) return;
    console.debug('[ToolEvent]', event.action_type, event.status);
    this.set({ toolCalls: mergeToolEvent(this.state.toolCalls, event) });
  };
}
