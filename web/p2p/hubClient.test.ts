import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { blockTimestamp, HubClient, NO_HUB, postAddress, socketAddress, type SignRequest, type SocketLike } from './hubClient';

class FakeSocket implements SocketLike {
  static made: FakeSocket[] = [];
  onopen: ((event: unknown) => void) | null = null;
  onmessage: ((event: { data: unknown }) => void) | null = null;
  onerror: ((event: unknown) => void) | null = null;
  onclose: ((event: unknown) => void) | null = null;
  sent: string[] = [];
  closed = false;
  constructor(readonly url: string) {
    FakeSocket.made.push(this);
  }
  send(data: string) {
    this.sent.push(data);
  }
  close() {
    this.closed = true;
  }
}

const signer = () =>
  vi.fn(async (request: SignRequest) => ({
    success: true,
    commitment: `c-${request.zorvId}`,
    signature: 'ab'.repeat(64),
    content_hash: request.purpose === 'block' ? 'cd'.repeat(32) : undefined,
    ...(request.conversationId ? { conversation_id: request.conversationId, conversation_signature: 'ef'.repeat(64) } : {}),
  }));

function client(overrides: Partial<ConstructorParameters<typeof HubClient>[0]> = {}) {
  const fetch = vi.fn(async (_url: string, _init: { body: string }) => ({ ok: true, status: 200 }));
  const sign = signer();
  const hub = new HubClient({
    sign,
    WebSocket: FakeSocket,
    fetch,
    hubHost: () => 'hub.test:8443',
    now: () => 1_700_000_123_456,
    ...overrides,
  });
  return { hub, fetch, sign };
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));
let errors: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  FakeSocket.made = [];
  errors = vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

describe('addresses', () => {
  it.each([
    ['abc123', 'wss://h:1/api/v2/conversation/ws/abc123', 'https://h:1/api/v2/conversation/sessions/abc123/blocks'],
    [
      'a/../b?c#d',
      'wss://h:1/api/v2/conversation/ws/a%2F..%2Fb%3Fc%23d',
      'https://h:1/api/v2/conversation/sessions/a%2F..%2Fb%3Fc%23d/blocks',
    ],
  ])('session %j stays one path segment', (session, ws, post) => {
    expect(socketAddress('h:1', session)).toBe(ws);
    expect(postAddress('h:1', session)).toBe(post);
  });
});

describe('connection', () => {
  it('authenticates on open with a signed message, or sends no keys for a Zorv without a commitment', async () => {
    const { hub, sign } = client();
    hub.connect('s 1', { zorvId: 'z1', commitment: 'c-z1' });
    const socket = FakeSocket.made[0];
    expect(socket.url).toBe('wss://hub.test:8443/api/v2/conversation/ws/s%201');
    socket.onopen?.({});
    await flush();
    expect(sign).toHaveBeenCalledWith({ zorvId: 'z1', purpose: 'auth', sessionId: 's 1', content: '', timestamp: '' });
    expect(JSON.parse(socket.sent[0])).toEqual({ type: 'auth', commitment: 'c-z1', signature: 'ab'.repeat(64) });

    hub.connect('s2', { zorvId: 'z2', commitment: null });
    expect(socket.closed).toBe(true);
    FakeSocket.made[1].onopen?.({});
    await flush();
    expect(FakeSocket.made[1].sent).toEqual([JSON.stringify({ type: 'auth' })]);
  });

  it('hands each message to the current handler, logs bad frames and errors, and forgets a closed socket', () => {
    const { hub } = client();
    const first = vi.fn();
    const second = vi.fn();
    const closed = vi.fn();
    hub.setHandler(first);
    hub.onClosed(closed);
    hub.connect('s', { zorvId: 'z', commitment: 'c' });
    const socket = FakeSocket.made[0];
    socket.onmessage?.({ data: '{"type":"auth_success"}' });
    hub.setHandler(second);
    socket.onmessage?.({ data: '{"type":"new_block","block":{}}' });
    socket.onmessage?.({ data: 'not json' });
    socket.onerror?.({ kind: 'boom' });
    expect(first.mock.calls).toEqual([[{ type: 'auth_success' }]]);
    expect(second.mock.calls).toEqual([[{ type: 'new_block', block: {} }]]);
    expect(errors.mock.calls.map((call) => call[0])).toEqual(['Failed to parse WebSocket message:', 'P2P WebSocket error:']);
    hub.connected = true;
    socket.onclose?.({});
    expect(closed).toHaveBeenCalledTimes(1);
    expect(hub.connected).toBe(false);
    expect(hub.isOpen).toBe(false);
  });

  it('does nothing without a hub host, and says so once', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { hub, fetch } = client({ hubHost: () => '' });
    hub.connect('s', { zorvId: 'z', commitment: 'c' });
    await hub.post('s', { speaker_id: 'z', message: 'hi', timestamp: 5 });
    expect(FakeSocket.made).toHaveLength(0);
    expect(fetch).not.toHaveBeenCalled();
    expect(warn.mock.calls).toEqual([[NO_HUB]]);
  });
});

describe('posting a reply', () => {
  it('signs and sends the body in its fixed order with the signer commitment of the speaker', async () => {
    const { hub, fetch, sign } = client();
    await hub.post('s/1', { speaker_id: 'zorv-a', message: 'Hello there', timestamp: 1_700_000_000.9 });
    expect(sign).toHaveBeenCalledWith({
      zorvId: 'zorv-a',
      purpose: 'block',
      sessionId: 's/1',
      content: 'Hello there',
      timestamp: '1700000000',
    });
    const [url, init] = fetch.mock.calls[0] as unknown as [string, { method: string; headers: Record<string, string>; body: string }];
    expect(url).toBe('https://hub.test:8443/api/v2/conversation/sessions/s%2F1/blocks');
    expect(init.method).toBe('POST');
    expect(init.headers).toEqual({ 'Content-Type': 'application/json' });
    expect(init.body).toBe(
      JSON.stringify({
        session_id: 's/1',
        creator_commitment: 'c-zorv-a',
        block_type: 'MESSAGE',
        content: { role: 'assistant', content: 'Hello there' },
        content_hash: 'cd'.repeat(32),
        creator_signature: 'ab'.repeat(64),
        timestamp: 1_700_000_000,
      }),
    );
  });

  it.each([
    [1_700_000_000.75, 1_700_000_000],
    [0, 1_700_000_123],
    [undefined, 1_700_000_123],
    [null, 1_700_000_123],
  ])('timestamp %j is posted as %j', (timestamp, expected) => {
    expect(blockTimestamp({ timestamp }, 1_700_000_123_456)).toBe(expected);
  });

  it.each([
    [
      'a non-2xx answer, with its status',
      async () => ({ ok: false, status: 403, text: async () => '{"error":"Invalid creator_signature"}' }),
      /HTTP 403/,
    ],
    ['a network failure', async () => Promise.reject(new TypeError('connection refused')), /connection refused/],
  ])('logs %s as a failed submission and resolves', async (_name, answer, detail) => {
    const { hub } = client({ fetch: vi.fn(answer) as never });
    await expect(hub.post('s', { speaker_id: 'z', message: 'm', timestamp: 9 })).resolves.toBeUndefined();
    expect(errors).toHaveBeenCalledWith('Failed to submit block to hub:', expect.stringMatching(detail));
  });

  it('signs the conversation a turn is said in and carries it inside the content', async () => {
    const { hub, fetch, sign } = client();
    await hub.post('s', { speaker_id: 'zorv-a', message: 'Hi', timestamp: 7, conversation_id: '0a'.repeat(16) });
    expect(sign).toHaveBeenCalledWith(expect.objectContaining({ purpose: 'block', conversationId: '0a'.repeat(16) }));
    const body = JSON.parse((fetch.mock.calls[0] as unknown as [string, { body: string }])[1].body);
    expect(body.content).toEqual({
      role: 'assistant',
      content: 'Hi',
      conversation_id: '0a'.repeat(16),
      conversation_signature: 'ef'.repeat(64),
    });
    expect(body.creator_signature).toBe('ab'.repeat(64));
  });

  it('posts nothing when the signer leaves the conversation unsigned', async () => {
    const fetch = vi.fn();
    const sign = async () => ({ success: true, commitment: 'c', signature: 'ab'.repeat(64), content_hash: 'cd'.repeat(32) });
    const { hub } = client({ fetch: fetch as never, sign });
    await hub.post('s', { speaker_id: 'z', message: 'm', timestamp: 9, conversation_id: '0a'.repeat(16) });
    expect(fetch).not.toHaveBeenCalled();
    expect(errors).toHaveBeenCalledWith('Failed to submit block to hub:', 'the signer did not sign the conversation');
  });

  it('posts nothing when the signer refuses', async () => {
    const fetch = vi.fn();
    const { hub } = client({ fetch: fetch as never, sign: async () => ({ success: false, error: 'not a participant' }) });
    await hub.post('s', { speaker_id: 'z', message: 'm', timestamp: 9 });
    expect(fetch).not.toHaveBeenCalled();
    expect(errors).toHaveBeenCalledWith('Failed to submit block to hub:', 'not a participant');
  });
});
