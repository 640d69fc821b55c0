import { describe, expect, it, vi } from 'vitest';
import { broadcastTransaction } from './broadcast';
import { txidOf } from './chain';
import { sampleTransaction, signedHex } from './testing/transactions';

// A server per URL, scripted by what it answers to the broadcast request.
type Script = { result?: unknown; error?: string } | 'silent' | 'socket-error' | 'garbage';

function fakeSockets(scripts: Record<string, Script>) {
  const seen: { url: string; sent: any[] }[] = [];
  class FakeSocket {
    onopen: (() => void) | null = null;
    onmessage: ((event: { data: string }) => void) | null = null;
    onerror: (() => void) | null = null;
    record: { url: string; sent: any[] };
    constructor(public url: string) {
      this.record = { url, sent: [] };
      seen.push(this.record);
      const script = scripts[url];
      queueMicrotask(() => (script === 'socket-error' ? this.onerror?.() : this.onopen?.()));
    }
    send(text: string) {
      const request = JSON.parse(text);
      this.record.sent.push(request);
      const script = scripts[this.url];
      if (script === 'silent') return;
      const reply = (body: object) =>
        queueMicrotask(() => this.onmessage?.({ data: JSON.stringify({ jsonrpc: '2.0', id: request.id, ...body }) }));
      if (request.method === 'server.version') return reply({ result: ['fake', '1.4'] });
      if (script === 'garbage') return queueMicrotask(() => this.onmessage?.({ data: 'not json' }));
      const s = script as { result?: unknown; error?: string };
      reply(s.error !== undefined ? { error: { code: 1, message: s.error } } : { result: s.result });
    }
    close() {}
  }
  return { WebSocketImpl: FakeSocket as unknown as typeof WebSocket, seen };
}

const hex = signedHex(sampleTransaction());
const txid = txidOf(hex);
const servers = ['wss://127.0.0.1:1/a', 'wss://127.0.0.1:1/b', 'wss://127.0.0.1:1/c'];

describe('broadcast', () => {
  const cases: {
    name: string;
    scripts: Script[];
    rest?: { status: number; body: unknown };
    expected: { txid?: string; error?: RegExp; asked: number; rest: boolean };
  }[] = [
    {
      name: 'the first server takes it',
      scripts: [{ result: txid }, { result: txid }, { result: txid }],
      expected: { txid, asked: 1, rest: false },
    },
    {
      name: 'a script refusal stops everything',
      scripts: [{ error: 'mandatory-script-verify-flag-failed (Signature must be zero)' }, { result: txid }, { result: txid }],
      expected: { error: /mandatory-script/, asked: 1, rest: false },
    },
    {
      name: 'a 63-character result tries the next server',
      scripts: [{ result: 'a'.repeat(63) }, { result: txid }, { result: txid }],
      expected: { txid, asked: 2, rest: false },
    },
    {
      name: 'all time out, then REST',
      scripts: ['silent', 'silent', 'silent'],
      rest: { status: 200, body: { data: { transaction_hash: txid } } },
      expected: { txid, asked: 3, rest: true },
    },
    {
      name: 'all time out and REST fails: the REST message',
      scripts: ['silent', 'socket-error', 'silent'],
      rest: { status: 400, body: { context: { error: 'Invalid transaction encoding' } } },
      expected: { error: /^Invalid transaction encoding$/, asked: 3, rest: true },
    },
    {
      name: 'a server answer beats the REST message',
      scripts: ['garbage', 'silent', { error: 'insufficient priority' }],
      rest: { status: 500, body: {} },
      expected: { error: /^insufficient priority$/, asked: 3, rest: true },
    },
    {
      name: '"already known" after a time-out counts as sent',
      scripts: ['silent', { error: 'txn-already-known' }, { result: txid }],
      expected: { txid, asked: 2, rest: false },
    },
    {
      name: '"already known" without a time-out does not',
      scripts: [{ error: 'txn-already-known' }, { error: 'txn-already-known' }, { error: 'txn-already-known' }],
      rest: { status: 500, body: { error: 'down' } },
      expected: { error: /already-known/, asked: 3, rest: true },
    },
  ];

  it.each(cases)('$name', async ({ scripts, rest, expected }) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    vi.spyOn(console, 'log').mockImplementation(() => {});
    const { WebSocketImpl, seen } = fakeSockets(Object.fromEntries(servers.map((url, i) => [url, scripts[i]])));
    const fetchImpl = vi.fn(async () => new Response(JSON.stringify(rest?.body ?? {}), { status: rest?.status ?? 500 }));
    const outcome = broadcastTransaction(hex, { servers, restUrl: 'http://127.0.0.1:1/push', WebSocketImpl, fetchImpl, timeoutMs: 20 });
    if (expected.txid) await expect(outcome).resolves.toBe(expected.txid);
    else await expect(outcome).rejects.toThrow(expected.error);
    expect(seen.length).toBe(expected.asked);
    expect(fetchImpl).toHaveBeenCalledTimes(expected.rest ? 1 : 0);
    if (expected.rest) {
      expect(fetchImpl.mock.calls[0]).toEqual([
        'http://127.0.0.1:1/push',
        expect.objectContaining({ method: 'POST', body: JSON.stringify({ data: hex }) }),
      ]);
    }
    // The exchange is the handshake, then the broadcast of exactly these bytes.
    const answered = seen.find((s) => s.sent.length === 2);
    if (answered) {
      expect(answered.sent).toEqual([
        { jsonrpc: '2.0', method: 'server.version', params: ['Zorvs', '1.4'], id: 1 },
        { jsonrpc: '2.0', method: 'blockchain.transaction.broadcast', params: [hex], id: 2 },
      ]);
    }
  });

  it('returns the computed txid even when the server reports another', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { WebSocketImpl } = fakeSockets({ [servers[0]]: { result: 'b'.repeat(64) } });
    await expect(broadcastTransaction(hex, { servers: servers.slice(0, 1), WebSocketImpl, timeoutMs: 20 })).resolves.toBe(txid);
  });
});
