// Submits a signed transaction to the network ourselves: Electrum servers one
// after another, then the explorer's push endpoint.
import { txidOf } from './chain';
import { walletSettings } from './settings';

export const ELECTRUM_TIMEOUT_MS = 15_000;
const CLIENT_NAME = 'Zorvs';
const PROTOCOL_VERSION = '1.4';

export interface BroadcastDeps {
  servers?: readonly string[];
  restUrl?: string;
  WebSocketImpl?: typeof WebSocket;
  fetchImpl?: typeof fetch;
  timeoutMs?: number;
}

class BroadcastError extends Error {}

/** One JSON-RPC 2.0 exchange with one server: version handshake, then the broadcast. */
export function broadcastViaElectrum(hex: string, url: string, deps: BroadcastDeps = {}): Promise<string> {
  const Socket = deps.WebSocketImpl ?? WebSocket;
  const timeoutMs = deps.timeoutMs ?? ELECTRUM_TIMEOUT_MS;
  return new Promise<string>((resolve, reject) => {
    let settled = false;
    let socket: WebSocket;
    const finish = (error: Error | null, txid?: string) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      try {
        socket?.close();
      } catch {
        // already closed
      }
      if (error) reject(error);
      else resolve(txid as string);
    };
    const timer = setTimeout(() => finish(new BroadcastError(`Timeout connecting to ${url}`)), timeoutMs);
    try {
      socket = new Socket(url);
    } catch {
      finish(new BroadcastError(`WebSocket error connecting to ${url}`));
      return;
    }
    let nextId = 1;
    const send = (method: string, params: unknown[]) => {
      const id = nextId++;
      socket.send(JSON.stringify({ jsonrpc: '2.0', method, params, id }));
      return id;
    };
    let versionId = 0;
    let broadcastId = -1;
    socket.onopen = () => {
      versionId = send('server.version', [CLIENT_NAME, PROTOCOL_VERSION]);
    };
    socket.onerror = () => finish(new BroadcastError(`WebSocket error connecting to ${url}`));
    socket.onmessage = (event: MessageEvent) => {
      let message: { id?: unknown; result?: unknown; error?: { message?: unknown } | null };
      try {
        message = JSON.parse(String(event.data));
      } catch {
        finish(new BroadcastError(`Invalid response from ${url}`));
        return;
      }
      if (message.id === versionId && broadcastId < 0) {
        broadcastId = send('blockchain.transaction.broadcast', [hex]);
      } else if (message.id === broadcastId) {
        if (message.error) {
          const text = typeof message.error.message === 'string' ? message.error.message : JSON.stringify(message.error);
          finish(new BroadcastError(text));
        } else if (typeof message.result === 'string' && message.result.length === 64) {
          finish(null, message.result);
        } else {
          finish(new BroadcastError(String(message.result)));
        }
      }
    };
  });
}

async function broadcastViaRest(hex: string, url: string, fetchImpl: typeof fetch): Promise<string> {
  const response = await fetchImpl(url, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ data: hex }),
  });
  let body: any;
  try {
    body = await response.json();
  } catch {
    throw new BroadcastError('REST broadcast failed: unreadable reply');
  }
  const hash = body?.data?.transaction_hash;
  if (!response.ok || typeof hash !== 'string' || hash === '') {
    throw new BroadcastError(body?.context?.error ?? body?.error ?? 'REST broadcast failed');
  }
  return hash;
}

const message = (error: unknown) => (error instanceof Error ? error.message : String(error));
const isScriptRefusal = (text: string) => text.includes('mandatory-script') || text.includes('scriptpubkey');
// A server that already holds the transaction: after an earlier attempt timed
// out, that earlier server did take it.
const isAlreadyKnown = (text: string) => /already[ -]known|already in (the )?(mempool|block ?chain)/i.test(text);

/**
 * Broadcasts and resolves with the transaction id, computed from the bytes
 * themselves rather than taken from whichever server answered.
 */
export async function broadcastTransaction(hex: string, deps: BroadcastDeps = {}): Promise<string> {
  const settings = walletSettings();
  const servers = deps.servers ?? settings.electrumServers;
  const restUrl = deps.restUrl ?? settings.restBroadcastUrl;
  const localTxid = txidOf(hex);
  let lastElectrumError: Error | null = null;
  let timedOut = false;
  for (const url of servers) {
    try {
      const reported = await broadcastViaElectrum(hex, url, deps);
      if (reported !== localTxid) console.warn(`[WC] ${url} reported txid ${reported}; using the computed ${localTxid}`);
      return localTxid;
    } catch (error) {
      const text = message(error);
      console.warn(`[WC] Broadcast via ${url} failed:`, text);
      if (timedOut && isAlreadyKnown(text)) return localTxid;
      if (text.startsWith('Timeout')) timedOut = true;
      lastElectrumError = error instanceof Error ? error : new Error(text);
      if (isScriptRefusal(text)) throw lastElectrumError;
    }
  }
  console.log('[WC] Trying REST API fallback...');
  try {
    await broadcastViaRest(hex, restUrl, deps.fetchImpl ?? fetch);
    return localTxid;
  } catch (error) {
    const text = message(error);
    console.warn('[WC] REST broadcast failed:', text);
    if (timedOut && isAlreadyKnown(text)) return localTxid;
    if (lastElectrumError && !lastElectrumError.message.includes('Timeout') && !lastElectrumError.message.includes('WebSocket error')) {
      throw lastElectrumError;
    }
    throw error instanceof Error ? error : new Error(text);
  }
}
