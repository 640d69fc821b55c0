// The flow of a conversation between the user's Zorvs and remote Zorvs through
// the hub, kept apart from drawing so that its timings can be driven by fake
// timers. One instance per mounted panel; all state lives in memory.
import {
  cleanResponseText,
  cutAtBlank,
  groupKey,
  shortenCashAddresses,
  shortenHex,
  SPEECH_TEXT_LIMIT,
  useChatStore,
  type UploadedFile,
} from '../chat';
import type { Invoke, PeerReply } from '../core/commands';
import { errorText } from '../core/helpers/errorText';
import type { Zorv } from '../core/zorv';
import type { HubBlock, HubClient, HubMessage } from './hubClient';

export interface ConversationTurn {
  speaker_id: string;
  speaker_name: string;
  message: string;
  voice_model?: string | null;
  turn_number: number;
  conversation_id: string;
  timestamp?: number | null;
  [field: string]: unknown;
}

export interface HistoryEntry {
  speaker_id: string;
  speaker_name: string;
  message: string;
  voice_model: string;
  turn_number: number;
  conversation_id: string;
  is_final: boolean;
  timestamp: number;
}

export interface ActionEntry {
  zorv_id: string;
  action_type: string;
  timestamp: number;
  parameters: Record<string, unknown>;
  result: unknown;
  status: string;
}

export interface Connection {
  commitment?: string | null;
  name?: string | null;
  public_key?: string | null;
  [field: string]: unknown;
}

export type StageName = 'idle' | 'processing' | 'generating_tts';

export interface Stage {
  stage: StageName;
  zorvId: string | null;
  zorvName: string | null;
}

export interface UserInFlight {
  message: string;
  userMessage: ConversationTurn | null;
  zorvResponse: ConversationTurn | null;
}

export interface PeerState {
  sessionId: string | null;
  selectedRemotes: string[];
  hubConnected: boolean;
  conversationId: string | null;
  history: HistoryEntry[];
  actions: ActionEntry[];
  input: string;
  sending: boolean;
  error: string | null;
  typingKey: string | null;
  /** Replies waiting to be voiced and shown, oldest first; the first is "the pending reply". */
  pending: ConversationTurn[];
  running: boolean;
  inFlight: UserInFlight | null;
  stage: Stage;
  /** True only while a continue_p2p_conversation call is really under way. */
  turnInFlight: boolean;
  voicingKey: string | null;
  awaitingUserReply: boolean;
}

export interface PeerAudio {
  playTTS(userId: string, zorvId: string, text: string, password: string): Promise<void>;
  audioElement: { pause(): void; currentTime: number; removeAttribute(name: string): void; load(): void } | null;
}

export interface PeerParticipants {
  selected: readonly Zorv[];
  all: readonly Zorv[];
  connections: readonly Connection[];
}

export interface PeerDeps {
  invoke: Invoke;
  audio: () => PeerAudio;
  credentials: () => { userId: string | null; password: string | null };
  participants: () => PeerParticipants;
  hub: HubClient;
  /** One animation frame; a seam so that tests need no real frames. */
  frame?: () => Promise<void>;
}

export const AUTO_CONTINUE_MS = 500;
export const ACTION_POLL_MS = 500;
export const ACTION_POLL_LIMIT = 50;
export const NEED_PARTNER = 'Please select at least one connection or another local Zorv';

const IDLE: Stage = { stage: 'idle', zorvId: null, zorvName: null };
const nowSeconds = () => Math.floor(Date.now() / 1000);
const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));
const defaultFrame = () =>
  new Promise<void>((resolve) =>
    typeof requestAnimationFrame === 'function' ? requestAnimationFrame(() => resolve()) : setTimeout(resolve, 16),
  );

/** A Zorv's identity on the hub: its commitment, or its genesis block hash before it is minted. */
export function commitmentOf(zorv: Zorv | undefined): string | null {
  if (!zorv) return null;
  for (const value of [zorv.commitment, zorv.genesis_block_hash]) {
    if (typeof value === 'string' && value !== '') return value;
  }
  return null;
}

export const turnKey = (turn: Pick<ConversationTurn, 'conversation_id' | 'turn_number'>) => `${turn.conversation_id}-${turn.turn_number}`;

/** The input text with each attached file appended as a marked block. */
export function composeMessage(input: string, files: readonly UploadedFile[]): string {
  if (files.length === 0) return input;
  const blocks = files.map((file) => `\n\n---FILE: ${file.name}---\n${file.data}\n---END FILE---\n`).join('');
  return `${input === '' ? '' : `${input}\n`}${blocks}`;
}

/** What a reply speaks: long hex runs and cash addresses shortened, cut at a blank within the limit. */
export function speechShortening(text: string, limit = SPEECH_TEXT_LIMIT): string {
  return cutAtBlank(shortenCashAddresses(shortenHex(text)), limit, 'drop');
}

/** Block times come in seconds, or in milliseconds from older writers. */
export const actionSeconds = (timestamp: unknown): number => {
  const value = typeof timestamp === 'number' && Number.isFinite(timestamp) ? timestamp : 0;
  return value > 10_000_000_000 ? Math.floor(value / 1000) : value;
};

export const actionKey = (action: ActionEntry) => `${action.zorv_id}-${action.timestamp}-${action.action_type}`;

const isObject = (value: unknown): value is Record<string, unknown> => value !== null && typeof value === 'object' && !Array.isArray(value);

// A remote turn takes the number the backend gave it in this conversation, so
// local and remote turns share one numbering; the hub's block number, which
// counts the session's blocks, only when the backend named none.
function placeOf(block: { block_number?: unknown }, taken: Record<string, unknown> | null): number {
  const turn = taken && isObject(taken.turn) ? taken.turn.turn_number : undefined;
  if (typeof turn === 'number') return turn;
  return typeof block.block_number === 'number' ? block.block_number : 0;
}

/** The ACTION blocks of one Zorv as action entries. */
export function actionsOf(zorvId: string, blocks: unknown): ActionEntry[] {
  if (!Array.isArray(blocks)) return [];
  return blocks
    .filter((block) => isObject(block) && block.block_type === 'ACTION')
    .map((block) => {
      const content = isObject(block.content) ? block.content : {};
      return {
        zorv_id: zorvId,
        action_type: typeof content.action_type === 'string' ? content.action_type : 'unknown',
        timestamp: actionSeconds(block.timestamp),
        parameters: isObject(content.parameters) ? content.parameters : {},
        result: content.result === undefined ? null : content.result,
        status: typeof content.status === 'string' ? content.status : 'completed',
      };
    });
}

/** Old and new actions merged by key, the later copy winning, in time order. */
export function mergeActions(old: readonly ActionEntry[], fresh: readonly ActionEntry[]): ActionEntry[] {
  const byKey = new Map<string, ActionEntry>();
  for (const action of [...old, ...fresh]) byKey.set(actionKey(action), action);
  return [...byKey.values()].sort((a, b) => a.timestamp - b.timestamp);
}

export type ConversationItem =
  | { kind: 'message'; order: number; timestamp: number; entry: HistoryEntry }
  | { kind: 'action'; order: number; timestamp: number; action: ActionEntry };

/** Messages and tool cards in one list: each action just before its Zorv's next message. */
export function orderItems(history: readonly HistoryEntry[], actions: readonly ActionEntry[]): ConversationItem[] {
  const items: ConversationItem[] = history.map((entry) => ({
    kind: 'message',
    order: entry.turn_number,
    timestamp: entry.timestamp || 0,
    entry,
  }));
  const highest = history.length === 0 ? null : Math.max(...history.map((entry) => entry.turn_number));
  for (const action of actions) {
    const next = history.find((entry) => entry.speaker_id === action.zorv_id && (entry.timestamp || 0) >= action.timestamp);
    const order = next ? next.turn_number - 0.5 : highest !== null ? highest + 0.5 : 0.5;
    items.push({ kind: 'action', order, timestamp: action.timestamp, action });
  }
  return items.sort((a, b) => a.order - b.order || a.timestamp - b.timestamp);
}

const blockKey = (block: HubBlock) => `${block.session_id}${block.creator_commitment}${block.creator_signature}`;

const asTurn = (value: unknown): ConversationTurn | null =>
  isObject(value) && typeof value.speaker_id === 'string' ? (value as ConversationTurn) : null;

const historyEntry = (turn: ConversationTurn, isFinal: boolean): HistoryEntry => ({
  speaker_id: turn.speaker_id,
  speaker_name: turn.speaker_name ?? '',
  message: typeof turn.message === 'string' ? turn.message : '',
  voice_model: typeof turn.voice_model === 'string' ? turn.voice_model : '',
  turn_number: typeof turn.turn_number === 'number' ? turn.turn_number : 0,
  conversation_id: turn.conversation_id ?? '',
  is_final: isFinal,
  timestamp: typeof turn.timestamp === 'number' ? turn.timestamp : 0,
});

type Reply = PeerReply;

/** A reply the panel refuses itself reads as "Error: " and the backend's text or the step's own. */
const refusal = (reply: Reply | null | undefined, fallback: string) =>
  new Error(`Error: ${(reply && typeof reply.error === 'string' && reply.error) || fallback}`);

export function initialPeerState(): PeerState {
  return {
    sessionId: null,
    selectedRemotes: [],
    hubConnected: false,
    conversationId: null,
    history: [],
    actions: [],
    input: '',
    sending: false,
    error: null,
    typingKey: null,
    pending: [],
    running: false,
    inFlight: null,
    stage: IDLE,
    turnInFlight: false,
    voicingKey: null,
    awaitingUserReply: false,
  };
}

export class PeerConversation {
  private state: PeerState = initialPeerState();
  private listeners = new Set<() => void>();
  private continueTimer: ReturnType<typeof setTimeout> | null = null;
  private pollTimer: ReturnType<typeof setInterval> | null = null;
  private polling = false;
  private seenBlocks = new Set<string>();
  private actionsConversation: string | null | undefined = undefined;
  private actionsPass = 0;
  private joinCallUnderWay = false;
  private turnSettled: Promise<void> = Promise.resolve();
  private finishingJoin = false;
  private disposed = false;

  constructor(private readonly deps: PeerDeps) {
    deps.hub.setHandler(this.onHubMessage);
    deps.hub.onClosed(() => this.set({ hubConnected: false }));
  }

  subscribe = (listener: () => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  getState = () => this.state;

  private set(patch: Partial<PeerState>): void {
    if (this.disposed) return;
    this.state = { ...this.state, ...patch };
    // A fresh handler for every state: a block is always judged against the current selection and session.
    this.deps.hub.setHandler((message) => this.onHubMessage(message));
    for (const listener of [...this.listeners]) listener();
    this.reconsider();
  }

  /** Mounting again after a teardown (a strict-mode remount) brings the same conversation back. */
  activate(): void {
    this.disposed = false;
    this.deps.hub.setHandler((message) => this.onHubMessage(message));
    this.reconsider();
  }

  dispose(): void {
    this.clearContinueTimer();
    this.stopPolling();
    this.deps.hub.close();
    this.disposed = true;
    this.listeners.clear();
  }

  // ----- derived values -------------------------------------------------

  private credentials() {
    const { userId, password } = this.deps.credentials();
    return userId && password ? { userId, password } : null;
  }

  groupKey(): string {
    return groupKey(this.deps.participants().selected.map((zorv) => zorv.zorv_id));
  }

  attachments(): UploadedFile[] {
    return useChatStore.getState().getUploadedFiles(this.groupKey());
  }

  localZorvs(): string {
    return this.deps
      .participants()
      .selected.map((zorv) => zorv.zorv_id)
      .join(',');
  }

  private selectedCommitments(): Set<string> {
    return new Set(
      this.deps
        .participants()
        .selected.map(commitmentOf)
        .filter((c): c is string => c !== null),
    );
  }

  /** The selected remote commitments that are not one of our own selected Zorvs. */
  remoteCommitments(): string[] {
    const own = this.selectedCommitments();
    return this.state.selectedRemotes.filter((commitment) => !own.has(commitment));
  }

  private remoteName(commitment: string, taken: Reply | null): string {
    const turn = taken && isObject(taken.turn) ? (taken.turn as { speaker_name?: unknown }) : null;
    if (turn && typeof turn.speaker_name === 'string' && turn.speaker_name) return turn.speaker_name;
    const { connections } = this.deps.participants();
    return connections.find((c) => c.commitment === commitment)?.name || 'Remote';
  }

  remoteConnections(): string {
    const { connections } = this.deps.participants();
    return JSON.stringify(
      this.remoteCommitments().map((commitment) => ({
        commitment,
        name: connections.find((c) => c.commitment === commitment)?.name || 'Unknown',
        public_key: null,
      })),
    );
  }

  /** The record a speaker id stands for: a selected Zorv, any of ours by id or commitment, else by name. */
  speakerRecord(speakerId: string, speakerName?: string): Zorv | undefined {
    const { selected, all } = this.deps.participants();
    return (
      selected.find((zorv) => zorv.zorv_id === speakerId) ??
      all.find((zorv) => zorv.zorv_id === speakerId || commitmentOf(zorv) === speakerId) ??
      (speakerName === undefined ? undefined : all.find((zorv) => zorv.name === speakerName))
    );
  }

  // ----- input ----------------------------------------------------------

  setInput = (input: string) => this.set({ input });
  setError = (error: string | null) => this.set({ error });

  toggleRemote = (commitment: string) => {
    const chosen = this.state.selectedRemotes;
    this.set({
      selectedRemotes: chosen.includes(commitment) ? chosen.filter((c) => c !== commitment) : [...chosen, commitment],
    });
  };

  /** The send button and Enter: start a conversation, or join the running one. */
  submit = () => {
    if (this.state.sending) return;
    void (this.state.conversationId ? this.joinIn() : this.start());
  };

  // ----- start ----------------------------------------------------------

  async start(): Promise<void> {
    const { selected } = this.deps.participants();
    const files = this.attachments();
    if ((this.state.input.trim() === '' && files.length === 0) || selected.length === 0) return;
    if (this.remoteCommitments().length === 0 && selected.length < 2) {
      this.set({ error: NEED_PARTNER });
      return;
    }
    const credentials = this.credentials();
    if (!credentials) return;
    const { userId, password } = credentials;
    const message = composeMessage(this.state.input, files);
    const opening: HistoryEntry = {
      speaker_id: userId,
      speaker_name: 'You',
      message,
      voice_model: '',
      turn_number: 0,
      conversation_id: 'pending',
      is_final: false,
      timestamp: nowSeconds(),
    };
    this.set({
      history: [opening],
      input: '',
      error: null,
      sending: true,
      running: true,
      stage: { stage: 'processing', zorvId: null, zorvName: null },
    });
    try {
      let sessionId = this.state.sessionId;
      if (!sessionId) {
        const created = await this.deps.invoke('create_p2p_session', {
          userId,
          zorvId: selected[0].zorv_id,
          localZorvs: this.localZorvs(),
          remoteCommitments: this.remoteCommitments().join(','),
          topic: '',
          password,
        });
        if (created?.success !== true || typeof created.session_id !== 'string' || created.session_id === '') {
          throw refusal(created, 'Failed to create P2P session');
        }
        sessionId = created.session_id;
        this.set({ sessionId });
        this.deps.hub.connect(sessionId, { zorvId: selected[0].zorv_id, commitment: commitmentOf(selected[0]) });
      }
      const started = await this.deps.invoke('start_p2p_conversation', {
        userId,
        localZorvs: this.localZorvs(),
        remoteConnections: this.remoteConnections(),
        sessionId,
        initialPrompt: message,
        password,
      });
      if (started?.success === false) throw refusal(started, 'Failed to start P2P conversation');
      const conversationId = typeof started?.conversation_id === 'string' ? started.conversation_id : '';
      useChatStore.getState().clearUploadedFiles(this.groupKey());
      this.set({ conversationId: conversationId || null, history: [{ ...opening, conversation_id: conversationId }] });
      const response = asTurn(started?.response);
      if (response) {
        await this.postToHub(response);
        this.queueReply(response);
      } else {
        // Nothing to voice: leave the sending state, and auto-continue asks for the first turn.
        this.set({ sending: false, stage: IDLE });
      }
    } catch (failure) {
      this.set({
        error: `Failed to start conversation: ${errorText(failure)}`,
        sending: false,
        running: false,
        history: [],
        stage: IDLE,
      });
    }
  }

  // ----- turns ----------------------------------------------------------

  /** One further turn; at most one is ever under way, and none while the user's own message is. */
  async nextTurn(): Promise<void> {
    const { conversationId, sessionId, running, turnInFlight } = this.state;
    if (!conversationId || !running || turnInFlight || this.joinCallUnderWay) return;
    const credentials = this.credentials();
    if (!credentials) return;
    let settle = () => {};
    this.turnSettled = new Promise<void>((resolve) => (settle = resolve));
    this.set({ turnInFlight: true, stage: { stage: 'processing', zorvId: null, zorvName: null } });
    try {
      const reply = await this.deps.invoke('continue_p2p_conversation', {
        userId: credentials.userId,
        conversationId,
        sessionId: sessionId ?? '',
        localZorvs: this.localZorvs(),
        remoteConnections: this.remoteConnections(),
        password: credentials.password,
      });
      const response = reply?.success === true ? asTurn(reply.response) : null;
      if (!response) throw refusal(reply, 'No response from P2P conversation');
      await this.postToHub(response);
      this.state = { ...this.state, turnInFlight: false };
      this.queueReply(response);
    } catch (failure) {
      this.set({
        error: `Failed to continue conversation: ${errorText(failure)}`,
        sending: false,
        running: false,
        stage: IDLE,
        turnInFlight: false,
      });
    } finally {
      if (this.state.turnInFlight) this.set({ turnInFlight: false });
      settle();
    }
  }

  pause = () => {
    this.clearContinueTimer();
    // The turn already asked for still arrives; the guard stays until it has,
    // so a resume cannot start a second one beside it.
    this.set({ running: false, stage: IDLE });
  };

  resume = () => {
    this.set({ running: true });
    if (this.state.conversationId && !this.state.sending && this.state.pending.length === 0) void this.nextTurn();
  };

  // ----- joining in -----------------------------------------------------

  async joinIn(): Promise<void> {
    const files = this.attachments();
    const { conversationId, sessionId } = this.state;
    if ((this.state.input.trim() === '' && files.length === 0) || !conversationId) return;
    const credentials = this.credentials();
    if (!credentials) return;
    const message = composeMessage(this.state.input, files);
    useChatStore.getState().clearUploadedFiles(this.groupKey());
    this.joinCallUnderWay = true;
    this.set({
      input: '',
      error: null,
      awaitingUserReply: true,
      stage: { stage: 'processing', zorvId: credentials.userId, zorvName: 'You' },
      inFlight: { message, userMessage: null, zorvResponse: null },
    });
    try {
      // A turn already asked for is answered first, so the backend never runs two at once.
      await this.turnSettled;
      const reply = await this.deps.invoke('send_p2p_user_message', {
        userId: credentials.userId,
        conversationId,
        sessionId: sessionId ?? '',
        message,
        localZorvs: this.localZorvs(),
        remoteConnections: this.remoteConnections(),
        password: credentials.password,
      });
      const userMessage = reply?.success === true ? asTurn(reply.user_message) : null;
      const zorvResponse = reply?.success === true ? asTurn(reply.zorv_response) : null;
      if (!userMessage || !zorvResponse) throw refusal(reply, 'Failed to send P2P user message');
      await this.postToHub(zorvResponse);
      this.joinCallUnderWay = false;
      this.set({ inFlight: { message, userMessage, zorvResponse } });
    } catch (failure) {
      this.joinCallUnderWay = false;
      this.set({
        error: `Failed to send message: ${errorText(failure)}`,
        inFlight: null,
        awaitingUserReply: false,
        stage: IDLE,
      });
    }
  }

  /** The user's message and its reply go in once nothing else is being shown. */
  private async finishJoin(flight: UserInFlight): Promise<void> {
    this.finishingJoin = true;
    try {
      this.set({ history: [...this.state.history, historyEntry(flight.userMessage as ConversationTurn, true)] });
      const frame = this.deps.frame ?? defaultFrame;
      for (let i = 0; i < 3; i++) await frame();
      this.set({ stage: IDLE });
      await sleep(50);
      const clock = this.deps.audio().audioElement;
      if (clock) {
        try {
          clock.pause();
          clock.currentTime = 0;
          clock.removeAttribute('src');
          clock.load();
        } catch (failure) {
          console.error('Failed to reset playback:', failure);
        }
        await sleep(100);
      }
      this.state = { ...this.state, awaitingUserReply: false, inFlight: null };
      this.queueReply(flight.zorvResponse as ConversationTurn);
    } finally {
      this.finishingJoin = false;
    }
  }

  // ----- voicing and showing -------------------------------------------

  private queueReply(reply: ConversationTurn): void {
    this.set({ pending: [...this.state.pending, reply] });
  }

  /** Shows the reply: right away when it has no voice, else once its speech has started. */
  private async voice(reply: ConversationTurn): Promise<void> {
    const key = turnKey(reply);
    if (key === this.state.voicingKey) return;
    this.state = { ...this.state, voicingKey: key };
    const record = this.speakerRecord(reply.speaker_id, reply.speaker_name);
    const voice =
      (typeof reply.voice_model === 'string' && reply.voice_model) || (typeof record?.voice_model === 'string' ? record.voice_model : '');
    const credentials = this.credentials();
    const show = (extra: Partial<PeerState> = {}) =>
      this.set({
        typingKey: key,
        history: [...this.state.history, historyEntry(reply, true)],
        pending: this.state.pending.filter((turn) => turn !== reply),
        sending: false,
        stage: IDLE,
        ...extra,
      });
    if (!record || record.tts_enabled !== true || !voice || !credentials) {
      show({ voicingKey: null });
      return;
    }
    this.set({ stage: { stage: 'generating_tts', zorvId: reply.speaker_id, zorvName: reply.speaker_name } });
    try {
      const spoken = speechShortening(cleanResponseText(reply.message ?? ''));
      await this.deps.audio().playTTS(credentials.userId, record.zorv_id, spoken, credentials.password);
      show();
    } catch (failure) {
      const text = errorText(failure);
      // A refused repeat of the same text is no failure to show; the speech
      // service's own failures read as the error they are: "Error: " and its message.
      if (text.includes('TTS skipped')) show({ voicingKey: null });
      else {
        const detail = failure instanceof Error ? `Error: ${failure.message}` : text;
        show({ voicingKey: null, error: `TTS error: ${detail}` });
      }
    }
  }

  /** TypewriterText is done with the reply under the typing key. */
  onTypingComplete = () => {
    this.set({ typingKey: null, voicingKey: null });
  };

  // ----- the hub --------------------------------------------------------

  private async postToHub(turn: ConversationTurn): Promise<void> {
    const sessionId = this.state.sessionId;
    if (!sessionId) return;
    await this.deps.hub.post(sessionId, turn);
  }

  onHubMessage = (message: HubMessage) => {
    switch (message.type) {
      case 'auth_success':
        this.deps.hub.connected = true;
        this.set({ hubConnected: true });
        return;
      case 'auth_failed':
        console.error('P2P WebSocket auth failed:', message.error);
        return;
      case 'new_block':
      case 'block_finalized':
        if (isObject(message.block)) void this.onRemoteBlock(message.block as HubBlock);
        return;
      default:
    }
  };

  /** A block from the hub is taken only from a remote participant of this session, once. */
  async onRemoteBlock(block: HubBlock): Promise<void> {
    const { conversationId, sessionId, hubConnected } = this.state;
    const creator = block.creator_commitment;
    if (typeof creator !== 'string' || this.selectedCommitments().has(creator)) return;
    if (!conversationId || !sessionId || !hubConnected) return;
    if (block.session_id !== sessionId || !this.remoteCommitments().includes(creator)) return;
    const key = blockKey(block);
    if (this.seenBlocks.has(key)) return;
    const credentials = this.credentials();
    if (!credentials) return;
    this.seenBlocks.add(key);
    let taken: Reply | null = null;
    try {
      const reply = await this.deps.invoke('inject_p2p_block', {
        userId: credentials.userId,
        conversationId,
        sessionId,
        blockData: JSON.stringify(block),
        fromCommitment: creator,
        localZorvs: this.localZorvs(),
        remoteConnections: this.remoteConnections(),
        password: credentials.password,
      });
      if (reply?.success === false) throw new Error(reply.error || 'the block was refused');
      if (reply?.duplicate === true) return;
      taken = reply;
    } catch (failure) {
      // Another announcement of the same block may still be taken.
      this.seenBlocks.delete(key);
      console.error('Failed to inject remote block:', errorText(failure));
      return;
    }
    const content = isObject(block.content) && typeof block.content.content === 'string' ? block.content.content : '';
    this.set({
      history: [
        ...this.state.history,
        {
          speaker_id: creator,
          // The name the backend stored from our own connection record: the
          // block's creator_name is not signed and may have been changed.
          speaker_name: this.remoteName(creator, taken),
          message: content,
          voice_model: '',
          turn_number: placeOf(block, taken),
          conversation_id: conversationId,
          is_final: true,
          timestamp: typeof block.timestamp === 'number' ? block.timestamp : 0,
        },
      ],
    });
    if (this.state.running) void this.nextTurn();
  }

  // ----- tool cards -----------------------------------------------------

  /** A full load of every selected Zorv's ACTION blocks; the first failure abandons the pass. */
  async loadActions(): Promise<void> {
    const credentials = this.credentials();
    const { selected } = this.deps.participants();
    if (!credentials || selected.length === 0) {
      if (this.state.actions.length > 0) this.set({ actions: [] });
      return;
    }
    const conversation = this.state.conversationId;
    const fresh = conversation !== this.actionsConversation;
    if (fresh) {
      this.actionsConversation = conversation;
      if (this.state.actions.length > 0) this.set({ actions: [] });
    }
    const pass = ++this.actionsPass;
    const loaded: ActionEntry[] = [];
    try {
      for (const zorv of selected) {
        const reply = await this.deps.invoke('get_zorv_blocks', {
          userId: credentials.userId,
          zorvId: zorv.zorv_id,
          password: credentials.password,
        });
        loaded.push(...actionsOf(zorv.zorv_id, reply?.session_blocks));
      }
    } catch (failure) {
      console.error('Failed to load action blocks:', failure);
      return;
    }
    if (pass !== this.actionsPass) return;
    this.set({ actions: fresh ? mergeActions([], loaded) : mergeActions(this.state.actions, loaded) });
  }

  /** One poll: each Zorv's last blocks, a failing one skipped. */
  async pollActions(): Promise<void> {
    const credentials = this.credentials();
    const { selected } = this.deps.participants();
    if (!credentials || selected.length === 0 || this.polling) return;
    this.polling = true;
    try {
      const loaded: ActionEntry[] = [];
      for (const zorv of selected) {
        try {
          const reply = await this.deps.invoke('get_zorv_blocks', {
            userId: credentials.userId,
            zorvId: zorv.zorv_id,
            limit: ACTION_POLL_LIMIT,
            password: credentials.password,
          });
          loaded.push(...actionsOf(zorv.zorv_id, reply?.session_blocks));
        } catch (failure) {
          console.error(`Failed to load blocks for ${zorv.name}:`, failure);
        }
      }
      if (loaded.length > 0) this.set({ actions: mergeActions(this.state.actions, loaded) });
    } finally {
      this.polling = false;
    }
  }

  private stopPolling(): void {
    if (this.pollTimer !== null) clearInterval(this.pollTimer);
    this.pollTimer = null;
  }

  private clearContinueTimer(): void {
    if (this.continueTimer !== null) clearTimeout(this.continueTimer);
    this.continueTimer = null;
  }

  // ----- what runs by itself -------------------------------------------

  /** Runs after every change: voices the next reply, lands a finished join-in, (un)schedules the next turn and the polling. */
  private reconsider(): void {
    if (this.disposed) return;
    const s = this.state;
    const head = s.pending[0];
    if (head && s.typingKey === null && s.voicingKey === null) void this.voice(head);

    const flight = s.inFlight;
    if (
      flight?.userMessage &&
      flight.zorvResponse &&
      !this.finishingJoin &&
      s.typingKey === null &&
      s.pending.length === 0 &&
      s.voicingKey === null
    ) {
      void this.finishJoin(flight);
    }

    const idle =
      s.running &&
      s.conversationId !== null &&
      s.typingKey === null &&
      s.pending.length === 0 &&
      !s.sending &&
      s.voicingKey === null &&
      !s.awaitingUserReply &&
      !s.turnInFlight;
    if (idle && this.continueTimer === null) {
      this.continueTimer = setTimeout(() => {
        this.continueTimer = null;
        void this.nextTurn();
      }, AUTO_CONTINUE_MS);
    } else if (!idle) {
      this.clearContinueTimer();
    }

    const poll = s.running || s.sending;
    if (poll && this.pollTimer === null) {
      void this.pollActions();
      this.pollTimer = setInterval(() => void this.pollActions(), ACTION_POLL_MS);
    } else if (!poll) {
      this.stopPolling();
    }
  }
}
