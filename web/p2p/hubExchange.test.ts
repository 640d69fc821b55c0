// @vitest-environment node
// Two panels, each with its own user's Zorv, converse through the loopback
// fake hub, which verifies every signature the way a real hub would.
import { createRequire } from 'node:module';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Zorv } from '../core/zorv';
import { HubClient, type FetchLike, type SignRequest, type SocketLike } from './hubClient';
import { PeerConversation, type ConversationTurn } from './peerConversation';

const require = createRequire(import.meta.url);
const WebSocket = require('ws') as new (url: string) => SocketLike;
const support = (name: string) => new URL(`../../tests/support/${name}`, import.meta.url).href;

interface Signing {
  keyPair(): { secretKey: string; publicKey: string };
  signAuth(secretKey: string, sessionId: string, commitment: string): string;
  signText(secretKey: string, message: string): string;
  conversationMessage(sessionId: string, conversationId: string, commitment: string, hash: string, timestamp: string): string;
  signBlock(
    secretKey: string,
    sessionId: string,
    commitment: string,
    content: string,
    timestamp: string | number,
  ): { content_hash: string; signature: string };
  blockBody(options: {
    secretKey: string;
    sessionId: string;
    commitment: string;
    content: string;
    timestamp?: number;
  }): Record<string, unknown>;
}
interface FakeHub {
  host: string;
  register(commitment: string, publicKey: string, name: string): void;
  posts: { sessionId: string; body: Record<string, unknown>; status: number }[];
  authenticated(sessionId: string): string[];
  sendRaw(sessionId: string, message: object, options?: { all?: boolean }): void;
  holdAuth(flag: boolean): void;
  close(): Promise<void>;
}

let signing: Signing;
let hub: FakeHub;
// A session id that needs encoding on both paths.
const SESSION = 'sess/1 ab';

const zorv = (id: string, name: string): Zorv => ({ zorv_id: id, name, ai_provider: 'ollama', ai_model: 'm', commitment: `commit-${id}` });

interface Side {
  panel: PeerConversation;
  invoke: ReturnType<typeof vi.fn>;
  injected: () => Record<string, unknown>[];
}

function side(
  own: Zorv,
  secretKey: string,
  peer: { commitment: string; name: string },
  replies: string[],
  gate: Promise<unknown> = Promise.resolve(),
): Side {
  let turnNumber = 0;
  const reply = (): ConversationTurn => ({
    speaker_id: own.zorv_id,
    speaker_name: own.name,
    message: replies.shift() ?? 'and so on',
    turn_number: ++turnNumber,
    conversation_id: `conv-${own.zorv_id}`,
    timestamp: 1_700_000_000 + turnNumber,
  });
  const sign = async ({ zorvId, purpose, sessionId, content, timestamp, conversationId }: SignRequest) => {
    if (zorvId !== own.zorv_id) return { success: false, error: 'not our Zorv' };
    const commitment = own.commitment as string;
    if (purpose === 'auth') return { success: true, commitment, signature: signing.signAuth(secretKey, sessionId, commitment) };
    const { content_hash, signature } = signing.signBlock(secretKey, sessionId, commitment, content, timestamp);
    if (!conversationId) return { success: true, commitment, signature, content_hash };
    const named = signing.conversationMessage(sessionId, conversationId, commitment, content_hash, timestamp);
    return {
      success: true,
      commitment,
      signature,
      content_hash,
      conversation_id: conversationId,
      conversation_signature: signing.signText(secretKey, named),
    };
  };
  const invoke = vi.fn(async (command: string, args: Record<string, unknown>): Promise<unknown> => {
    switch (command) {
      case 'create_p2p_session':
        return { success: true, session_id: SESSION };
      case 'start_p2p_conversation':
        return { success: true, conversation_id: `conv-${own.zorv_id}`, response: reply() };
      case 'continue_p2p_conversation':
        await gate;
        return replies.length > 0 ? { success: true, response: reply() } : new Promise(() => {});
      case 'inject_p2p_block':
        return { success: true };
      case 'get_zorv_blocks':
        return { success: true, session_blocks: [] };
      default:
        throw `Command ${command} not found (${JSON.stringify(args)})`;
    }
  });
  const client = new HubClient({
    sign,
    WebSocket,
    fetch: globalThis.fetch as unknown as FetchLike,
    secure: false,
    hubHost: () => hub.host,
  });
  const participants = { selected: [own], all: [own], connections: [peer] };
  const panel = new PeerConversation({
    invoke: invoke as never,
    audio: () => ({ playTTS: async () => {}, audioElement: null }),
    credentials: () => ({ userId: `user-${own.zorv_id}`, password: 'pw' }),
    participants: () => participants,
    hub: client,
    frame: async () => {},
  });
  panel.toggleRemote(peer.commitment);
  const injected = () =>
    invoke.mock.calls.filter(([command]) => command === 'inject_p2p_block').map(([, args]) => JSON.parse(args.blockData as string));
  return { panel, invoke, injected };
}

const ADA = zorv('a', 'Ada');
const BO = zorv('b', 'Bo');
let keys: Record<string, { secretKey: string; publicKey: string }>;
let sides: Side[] = [];

beforeEach(async () => {
  signing = (await import(/* @vite-ignore */ support('hub_signing.mjs'))) as Signing;
  const { startFakeHub } = await import(/* @vite-ignore */ support('fake_hub.mjs'));
  hub = (await startFakeHub({ tls: null, finalizeDelayMs: 20 })) as FakeHub;
  keys = { a: signing.keyPair(), b: signing.keyPair(), x: signing.keyPair() };
  hub.register('commit-a', keys.a.publicKey, 'Ada');
  hub.register('commit-b', keys.b.publicKey, 'Bo');
  hub.register('commit-x', keys.x.publicKey, 'Mallory');
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

afterEach(async () => {
  for (const s of sides) s.panel.dispose();
  sides = [];
  await hub.close();
});

async function begin(s: Side, text: string) {
  s.panel.setInput(text);
  await s.panel.start();
}

describe('through the fake hub', () => {
  it('two panels exchange signed blocks both ways, each taken once, their own ignored', async () => {
    let adaListening: (value?: unknown) => void = () => {};
    const gate = new Promise((resolve) => (adaListening = resolve));
    const bo = side(BO, keys.b.secretKey, { commitment: 'commit-a', name: 'Ada' }, ['Bo opens', 'Bo answers Ada'], gate);
    const ada = side(ADA, keys.a.secretKey, { commitment: 'commit-b', name: 'Bo' }, ['Ada says hello']);
    sides = [bo, ada];
    await begin(bo, 'Talk to Ada');
    await vi.waitFor(() => expect(hub.authenticated(SESSION)).toEqual(['commit-b']));
    // Bo's opening is on the hub before Ada listens, so she never hears it.
    await vi.waitFor(() =>
      expect(hub.posts.map((post) => post.body.content)).toEqual([
        { role: 'assistant', content: 'Bo opens', conversation_id: `conv-${BO.zorv_id}`, conversation_signature: expect.any(String) },
      ]),
    );
    await new Promise((resolve) => setTimeout(resolve, 200)); // and its "block_finalized" is out too
    await begin(ada, 'Talk to Bo');
    await vi.waitFor(() => expect(ada.panel.getState().hubConnected).toBe(true));
    adaListening();

    // Ada's opening reply reaches Bo, whose next turn answers it and reaches Ada.
    await vi.waitFor(
      () =>
        expect(bo.injected().map((b) => b.content)).toEqual([
          {
            role: 'assistant',
            content: 'Ada says hello',
            conversation_id: `conv-${ADA.zorv_id}`,
            conversation_signature: expect.any(String),
          },
        ]),
      {
        timeout: 3000,
      },
    );
    await vi.waitFor(() => expect(ada.injected().map((b) => (b.content as { content: string }).content)).toEqual(['Bo answers Ada']), {
      timeout: 3000,
    });
    await new Promise((resolve) => setTimeout(resolve, 100));
    expect(bo.injected()).toHaveLength(1);
    expect(ada.injected()).toHaveLength(1);

    const heard = bo.panel.getState().history.find((entry) => entry.speaker_id === 'commit-a');
    expect(heard).toMatchObject({ speaker_name: 'Ada', message: 'Ada says hello', is_final: true });
    expect(hub.posts.every((post) => post.status === 200)).toBe(true);
    const posted = hub.posts.map((post) => post.body);
    expect(posted.map((body) => Object.keys(body))).toContainEqual([
      'session_id',
      'creator_commitment',
      'block_type',
      'content',
      'content_hash',
      'creator_signature',
      'timestamp',
    ]);
    expect(posted.map((body) => body.creator_commitment)).toEqual(['commit-b', 'commit-a', 'commit-b']);
  });

  it('ignores a block sent before "auth_success", one from a non-participant and a forged post', async () => {
    const bo = side(BO, keys.b.secretKey, { commitment: 'commit-a', name: 'Ada' }, ['Bo opens']);
    sides = [bo];
    hub.holdAuth(true);
    await begin(bo, 'Talk to Ada');
    bo.panel.pause();
    await vi.waitFor(() => expect(bo.invoke.mock.calls.some(([command]) => command === 'start_p2p_conversation')).toBe(true));
    await new Promise((resolve) => setTimeout(resolve, 100));
    const early = signing.blockBody({ secretKey: keys.a.secretKey, sessionId: SESSION, commitment: 'commit-a', content: 'too early' });
    hub.sendRaw(SESSION, { type: 'new_block', block: { ...early, block_number: 1, creator_name: 'Ada' } }, { all: true });
    await new Promise((resolve) => setTimeout(resolve, 100));
    hub.holdAuth(false);
    await vi.waitFor(() => expect(bo.panel.getState().hubConnected).toBe(true));

    const outsider = signing.blockBody({ secretKey: keys.x.secretKey, sessionId: SESSION, commitment: 'commit-x', content: 'let me in' });
    const answer = await fetch(`http://${hub.host}/api/v2/conversation/sessions/${encodeURIComponent(SESSION)}/blocks`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(outsider),
    });
    expect(answer.status).toBe(200);

    // A client whose signer holds the wrong key claims to be Ada: the hub refuses it, and the refusal is logged.
    const forger = new HubClient({
      sign: async ({ sessionId, content, timestamp }) => ({
        success: true,
        commitment: 'commit-a',
        ...(({ content_hash, signature }) => ({ content_hash, signature }))(
          signing.signBlock(keys.x.secretKey, sessionId, 'commit-a', content, timestamp),
        ),
      }),
      fetch: globalThis.fetch as unknown as FetchLike,
      secure: false,
      hubHost: () => hub.host,
    });
    await forger.post(SESSION, { speaker_id: 'a', message: 'I am Ada', timestamp: 1_700_000_500 });
    expect(hub.posts.at(-1)?.status).toBe(403);
    expect(console.error).toHaveBeenCalledWith('Failed to submit block to hub:', expect.stringMatching(/^HTTP 403/));

    await new Promise((resolve) => setTimeout(resolve, 150));
    expect(bo.injected()).toEqual([]);
    expect(bo.panel.getState().history.map((entry) => entry.speaker_id)).toEqual(['user-b', 'b']);
  });
});
