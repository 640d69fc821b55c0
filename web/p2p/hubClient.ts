// The conversation hub: one WebSocket per session to hear the other
// participants' blocks, one HTTP post per block of our own. The page holds no
// Zorv's private key, so every signature comes from the backend's signer.
import { errorText } from '../core/helpers/errorText';
import { p2pSettings } from './settings';
import type { SignReply, SignRequest } from '../core/commands';

export type { SignReply, SignRequest } from '../core/commands';

export interface HubTurn {
  speaker_id: string;
  message: string;
  timestamp?: number | null;
  conversation_id?: string;
}

export interface HubBlock {
  session_id?: string;
  creator_commitment?: string;
  creator_name?: string;
  creator_signature?: string;
  block_type?: string;
  content?: { role?: string; content?: string; conversation_id?: string; conversation_signature?: string } | null;
  content_hash?: string;
  block_number?: number;
  timestamp?: number;
  [field: string]: unknown;
}

export interface HubMessage {
  type?: string;
  error?: string;
  block?: HubBlock;
  [field: string]: unknown;
}

/** Who the hub talks to on our side: the first selected Zorv and how to sign for it. */
export interface HubIdentity {
  zorvId: string;
  commitment: string | null;
}

export interface SocketLike {
  onopen: ((event: unknown) => void) | null;
  onmessage: ((event: { data: unknown }) => void) | null;
  onerror: ((event: unknown) => void) | null;
  onclose: ((event: unknown) => void) | null;
  send(data: string): void;
  close(): void;
}

export type FetchLike = (
  url: string,
  init: { method: string; headers: Record<string, string>; body: string },
) => Promise<{ ok: boolean; status: number; text?: () => Promise<string> }>;

export interface HubClientSeams {
  /** The signer command, bound to the signed-in user and password by the caller. */
  sign: (request: SignRequest) => Promise<SignReply>;
  WebSocket?: new (url: string) => SocketLike;
  fetch?: FetchLike;
  /** Real hubs speak TLS only; the plain schemes exist for loopback tests. */
  secure?: boolean;
  hubHost?: () => string;
  now?: () => number;
}

export type HubHandler = (message: HubMessage) => void;

export const NO_HUB = 'No conversation hub is configured';

export function socketAddress(host: string, sessionId: string, secure = true): string {
  return `${secure ? 'wss' : 'ws'}://${host}/api/v2/conversation/ws/${encodeURIComponent(sessionId)}`;
}

export function postAddress(host: string, sessionId: string, secure = true): string {
  return `${secure ? 'https' : 'http'}://${host}/api/v2/conversation/sessions/${encodeURIComponent(sessionId)}/blocks`;
}

/** The whole seconds a block is signed and posted with: the turn's own, else now. */
export function blockTimestamp(turn: Pick<HubTurn, 'timestamp'>, nowMs: number): number {
  const own = typeof turn.timestamp === 'number' && Number.isFinite(turn.timestamp) ? Math.floor(turn.timestamp) : 0;
  return own > 0 ? own : Math.floor(nowMs / 1000);
}

/** The signed conversation a block is said in; it rides in "content", which the hub relays as it came. */
export interface BlockConversation {
  conversation_id: string;
  conversation_signature: string;
}

/** The post body, its fields in the order the hub reads them. */
export function blockBody(
  sessionId: string,
  commitment: string,
  message: string,
  contentHash: string,
  signature: string,
  timestamp: number,
  conversation?: BlockConversation,
) {
  return {
    session_id: sessionId,
    creator_commitment: commitment,
    block_type: 'MESSAGE',
    content: { role: 'assistant', content: message, ...conversation },
    content_hash: contentHash,
    creator_signature: signature,
    timestamp,
  };
}

const signed = (reply: SignReply | null | undefined, purpose: string): SignReply => {
  if (!reply || reply.success !== true || typeof reply.signature !== 'string') {
    throw new Error(reply?.error || `the ${purpose} signature was refused`);
  }
  return reply;
};

export class HubClient {
  private socket: SocketLike | null = null;
  private handler: HubHandler = () => {};
  private closedHandler: () => void = () => {};
  private warnedUnconfigured = false;
  connected = false;

  constructor(private readonly seams: HubClientSeams) {}

  private host(): string {
    return (this.seams.hubHost ?? (() => p2pSettings().hubHost))().trim();
  }

  /** '' when there is no hub, said once per client. */
  private configuredHost(): string {
    const host = this.host();
    if (!host && !this.warnedUnconfigured) {
      this.warnedUnconfigured = true;
      console.warn(NO_HUB);
    }
    return host;
  }

  get isOpen(): boolean {
    return this.socket !== null;
  }

  /** The handler is swapped whenever the panel's state changes, so a message always meets the latest state. */
  setHandler(handler: HubHandler): void {
    this.handler = handler;
  }

  onClosed(handler: () => void): void {
    this.closedHandler = handler;
  }

  connect(sessionId: string, identity: HubIdentity): void {
    this.close();
    const host = this.configuredHost();
    if (!host) return;
    const Socket = this.seams.WebSocket ?? (globalThis.WebSocket as unknown as new (url: string) => SocketLike);
    let socket: SocketLike;
    try {
      socket = new Socket(socketAddress(host, sessionId, this.seams.secure ?? true));
    } catch (failure) {
      console.error('P2P WebSocket error:', failure);
      return;
    }
    this.socket = socket;
    socket.onopen = () => void this.authenticate(socket, sessionId, identity);
    socket.onmessage = (event) => {
      let message: HubMessage;
      try {
        message = JSON.parse(typeof event.data === 'string' ? event.data : String(event.data));
      } catch (failure) {
        console.error('Failed to parse WebSocket message:', failure);
        return;
      }
      if (this.socket !== socket || message === null || typeof message !== 'object') return;
      try {
        this.handler(message);
      } catch (failure) {
        console.error('Failed to handle WebSocket message:', failure);
      }
    };
    socket.onerror = (event) => console.error('P2P WebSocket error:', event);
    socket.onclose = () => {
      if (this.socket !== socket) return;
      this.socket = null;
      this.connected = false;
      this.closedHandler();
    };
  }

  private async authenticate(socket: SocketLike, sessionId: string, identity: HubIdentity): Promise<void> {
    const message: Record<string, string> = { type: 'auth' };
    if (identity.commitment) {
      try {
        const reply = signed(
          await this.seams.sign({ zorvId: identity.zorvId, purpose: 'auth', sessionId, content: '', timestamp: '' }),
          'authentication',
        );
        message.commitment = reply.commitment || identity.commitment;
        message.signature = reply.signature as string;
      } catch (failure) {
        console.error('P2P WebSocket auth failed:', errorText(failure));
        return;
      }
    }
    if (this.socket !== socket) return;
    try {
      socket.send(JSON.stringify(message));
    } catch (failure) {
      console.error('P2P WebSocket error:', failure);
    }
  }

  close(): void {
    const socket = this.socket;
    this.socket = null;
    this.connected = false;
    if (!socket) return;
    try {
      socket.close();
    } catch (failure) {
      console.error('P2P WebSocket error:', failure);
    }
  }

  /**
   * Posts a reply of one of our Zorvs as a signed block. Resolves once the hub
   * has answered or the post has failed; failures are only logged.
   */
  async post(sessionId: string, turn: HubTurn): Promise<void> {
    const host = this.configuredHost();
    if (!host) return;
    try {
      const timestamp = blockTimestamp(turn, (this.seams.now ?? Date.now)());
      const reply = signed(
        await this.seams.sign({
          zorvId: turn.speaker_id,
          purpose: 'block',
          sessionId,
          content: turn.message ?? '',
          timestamp: String(timestamp),
          ...(turn.conversation_id ? { conversationId: turn.conversation_id } : {}),
        }),
        'block',
      );
      if (typeof reply.commitment !== 'string' || typeof reply.content_hash !== 'string') {
        throw new Error('the signer named no commitment or content hash');
      }
      // Receivers refuse a block moved out of the conversation it was said in.
      let conversation: BlockConversation | undefined;
      if (turn.conversation_id) {
        if (reply.conversation_id !== turn.conversation_id || typeof reply.conversation_signature !== 'string') {
          throw new Error('the signer did not sign the conversation');
        }
        conversation = { conversation_id: reply.conversation_id, conversation_signature: reply.conversation_signature };
      }
      const body = blockBody(
        sessionId,
        reply.commitment,
        turn.message ?? '',
        reply.content_hash,
        reply.signature as string,
        timestamp,
        conversation,
      );
      const send = this.seams.fetch ?? (globalThis.fetch as unknown as FetchLike);
      const answer = await send(postAddress(host, sessionId, this.seams.secure ?? true), {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify(body),
      });
      if (!answer.ok) {
        const detail = answer.text ? await answer.text().catch(() => '') : '';
        console.error('Failed to submit block to hub:', `HTTP ${answer.status}${detail ? ` ${detail}` : ''}`);
      }
    } catch (failure) {
      console.error('Failed to submit block to hub:', errorText(failure));
    }
  }
}
