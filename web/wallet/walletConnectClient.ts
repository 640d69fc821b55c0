// The page's one wallet-connection client: pairs external wallets over the
// relay, keeps the registry of connected wallets and has transactions signed,
// checked and broadcast. Lives for the whole page.
import { invoke } from '../core/ipc';
import { broadcastTransaction } from './broadcast';
import { walletSettings } from './settings';
import { reviveWalletJson, validateSignedTransaction } from './signedTransaction';

export const CHAIN_ID = 'bch:bitcoincash';
export const REQUIRED_NAMESPACES = {
  bch: {
    chains: [CHAIN_ID],
    methods: [
      'bch_getAddresses',
      'bch_signTransaction',
      'bch_signMessage',
      'bch_getTokens_V0',
      'bch_getBalance_V0',
      'bch_getChangeLockingBytecode_V0',
    ],
    events: ['addressesChanged'],
  },
};
export const USER_DISCONNECTED = { code: 6000, message: 'User disconnected' };
export const STALE_SESSION_CLEANUP = { code: 6000, message: 'Stale session cleanup' };
export const DEBUG_HEX_KEY = 'debug_signed_tx_hex';
export const DEBUG_TIME_KEY = 'debug_signed_tx_time';
export const DEBUG_FILE = 'signed-mint-tx.hex';

export interface WalletSession {
  topic: string;
  address: string;
}

export interface SignResult {
  signedTransaction: string;
  signedTransactionHash: string;
}

/** What is used of a stored session of the sign client. */
export interface StoredSession {
  topic: string;
  namespaces: Record<string, { accounts?: string[] } | undefined>;
}

type Reason = { code: number; message: string };

/** The part of the sign client this module relies on. */
export interface SignClientLike {
  session: { getAll(): StoredSession[]; delete(topic: string, reason: Reason): Promise<void> | void };
  ping(args: { topic: string }): Promise<void>;
  connect(args: { requiredNamespaces: unknown }): Promise<{ uri?: string; approval: () => Promise<StoredSession> }>;
  request<T = unknown>(args: { topic: string; chainId: string; request: { method: string; params: unknown } }): Promise<T>;
  disconnect(args: { topic: string; reason: Reason }): Promise<void>;
  on(event: string, handler: (event: any) => void): unknown;
}

export interface SignClientOptions {
  projectId: string;
  metadata: { name: string; description: string; url: string; icons: string[] };
}

export type SignClientFactory = (options: SignClientOptions) => Promise<SignClientLike>;

const realFactory: SignClientFactory = async (options) => {
  const { SignClient } = await import('@walletconnect/sign-client');
  return (await SignClient.init(options)) as unknown as SignClientLike;
};

export interface ClientSeams {
  signClientFactory: SignClientFactory;
  broadcast: (hex: string) => Promise<string>;
  writeDebugFile: (hex: string) => Promise<void>;
}

const defaultSeams: ClientSeams = {
  signClientFactory: realFactory,
  broadcast: (hex) => broadcastTransaction(hex),
  writeDebugFile: async (hex) => {
    await invoke('plugin:fs|write_text_file', { path: DEBUG_FILE, data: hex, options: { baseDir: 'AppLocalData' } });
  },
};

let seams: ClientSeams = { ...defaultSeams };
let client: SignClientLike | null = null;
let initialising: Promise<SignClientLike> | null = null;
const registry = new Map<string, WalletSession>();
const listeners = new Set<(sessions: WalletSession[]) => void>();

/** Replaces the sign client, broadcaster or debug writer (tests, the test-pages build). */
export function setClientSeams(patch: Partial<ClientSeams>): void {
  seams = { ...seams, ...patch };
}

/** Forgets the client and every session (tests). */
export function resetWalletClient(): void {
  seams = { ...defaultSeams };
  client = null;
  initialising = null;
  registry.clear();
  listeners.clear();
}

function notify(): void {
  const list = [...registry.values()];
  for (const listener of [...listeners]) listener([...list]);
}

export function addressFromSession(session: Pick<StoredSession, 'namespaces'>): string | null {
  const account = session.namespaces?.bch?.accounts?.[0];
  if (!account) return null;
  const parts = account.split(':');
  return parts.length >= 3 ? parts.slice(1).join(':') : null;
}

function installHandlers(sign: SignClientLike): void {
  sign.on('session_delete', (event: { topic?: string }) => {
    if (event?.topic && registry.delete(event.topic)) notify();
  });
  sign.on('session_event', (event: { topic?: string; params?: { event?: { name?: string; data?: unknown } } }) => {
    const entry = event?.topic ? registry.get(event.topic) : undefined;
    const payload = event?.params?.event;
    if (!entry || payload?.name !== 'addressesChanged' || !Array.isArray(payload.data) || payload.data.length === 0) return;
    const first = payload.data[0] as unknown;
    const address = typeof first === 'string' ? first : (first as { address?: unknown })?.address;
    if (typeof address === 'string' && address !== '') {
      registry.set(entry.topic, { ...entry, address });
      notify();
    }
  });
}

export const NOT_CONFIGURED =
  'Wallet connection is not set up in this copy of Zorvs (it was built without a wallet-connection relay id), so no wallet can be paired here.';

/** Whether a wallet could be paired at all: a relay id is set, or a stand-in client is installed. */
export function walletConnectionConfigured(): boolean {
  return walletSettings().relayProjectId !== '' || seams.signClientFactory !== realFactory;
}

async function createClient(): Promise<SignClientLike> {
  const settings = walletSettings();
  // Without an id the relay refuses us anyway; not even trying keeps an
  // unconfigured build (and every test run) off the network.
  if (!settings.relayProjectId && seams.signClientFactory === realFactory) throw new Error(NOT_CONFIGURED);
  const sign = await seams.signClientFactory({
    projectId: settings.relayProjectId,
    metadata: {
      name: 'Zorvs',
      description: 'Personal AI Agents on Bitcoin Cash',
      url: settings.metadataUrl,
      icons: [settings.metadataIcon],
    },
  });
  client = sign;
  for (const stored of sign.session.getAll()) {
    if (!stored.namespaces?.bch) continue;
    try {
      await sign.ping({ topic: stored.topic });
    } catch {
      console.warn('[WC] Stale session detected, cleaning up:', stored.topic);
      try {
        await sign.disconnect({ topic: stored.topic, reason: STALE_SESSION_CLEANUP });
      } catch {
        try {
          await sign.session.delete(stored.topic, STALE_SESSION_CLEANUP);
        } catch (error) {
          console.warn('[WC] Could not delete stale session:', error);
        }
      }
      continue;
    }
    const address = addressFromSession(stored);
    if (address) registry.set(stored.topic, { topic: stored.topic, address });
  }
  if (registry.size > 0) notify();
  installHandlers(sign);
  return sign;
}

/** One shared initialisation for every caller. */
export function ensureClient(): Promise<SignClientLike> {
  if (client) return Promise.resolve(client);
  if (!initialising) {
    initialising = createClient().catch((error) => {
      initialising = null;
      client = null;
      throw error;
    });
  }
  return initialising;
}

export async function initClient(): Promise<void> {
  await ensureClient();
}

function resolveSession(topic?: string): WalletSession {
  if (topic) {
    const found = registry.get(topic);
    if (!found) throw new Error(`No session with topic ${topic}`);
    return found;
  }
  const first = registry.values().next();
  if (first.done) throw new Error('No wallet connected');
  return first.value;
}

function request<T>(sign: SignClientLike, topic: string, method: string, params: unknown): Promise<T> {
  return sign.request<T>({ topic, chainId: CHAIN_ID, request: { method, params } });
}

export async function connect(onUri?: (uri: string) => void): Promise<WalletSession> {
  const sign = await ensureClient();
  const { uri, approval } = await sign.connect({ requiredNamespaces: REQUIRED_NAMESPACES });
  if (!uri) throw new Error('Failed to generate WalletConnect URI');
  onUri?.(uri);
  const approved = await approval();
  const address = addressFromSession(approved);
  if (!address) throw new Error('Wallet did not provide a BCH address');
  const session = { topic: approved.topic, address };
  registry.set(session.topic, session);
  notify();
  return session;
}

export async function disconnectSession(topic: string): Promise<void> {
  if (!client || !registry.has(topic)) return;
  try {
    await client.disconnect({ topic, reason: USER_DISCONNECTED });
  } catch (error) {
    console.warn('[WC] Disconnect failed:', error);
  }
  registry.delete(topic);
  notify();
}

export async function disconnectAll(): Promise<void> {
  for (const topic of [...registry.keys()]) await disconnectSession(topic);
}

export function getAllSessions(): WalletSession[] {
  return [...registry.values()];
}

export function getSession(): WalletSession | null {
  const first = registry.values().next();
  return first.done ? null : first.value;
}

export async function getAddresses(topic?: string): Promise<unknown[]> {
  const session = resolveSession(topic);
  if (!client) return [];
  try {
    const result = await request<unknown>(client, session.topic, 'bch_getAddresses', {});
    if (Array.isArray(result)) return result;
    const nested = (result as { addresses?: unknown })?.addresses;
    return Array.isArray(nested) ? nested : [];
  } catch {
    return [];
  }
}

export async function signMessage(message: string, userPrompt: string, topic?: string): Promise<string> {
  const sign = await ensureClient();
  const session = resolveSession(topic);
  return request<string>(sign, session.topic, 'bch_signMessage', { message, userPrompt });
}

export async function getTokens(topic?: string): Promise<unknown> {
  const sign = await ensureClient();
  const session = resolveSession(topic);
  try {
    return await request(sign, session.topic, 'bch_getTokens_V0', {});
  } catch {
    return null;
  }
}

export async function getBalance(topic?: string): Promise<unknown> {
  const sign = await ensureClient();
  const session = resolveSession(topic);
  try {
    return await request(sign, session.topic, 'bch_getBalance_V0', {});
  } catch {
    return null;
  }
}

export const REFUSE_UNVERIFIABLE = 'Cannot verify transaction request — refusing to sign.';

/**
 * Has the wallet sign, checks what came back against what was sent, and
 * broadcasts it; resolves only after the broadcast. A request that cannot be
 * checked is never sent for signing: the wallet would sign blind.
 */
export async function signTransaction(transactionJson: string, topic?: string): Promise<SignResult> {
  const session = resolveSession(topic);
  const sign = await ensureClient();
  const params = JSON.parse(transactionJson);
  let revived: unknown;
  try {
    revived = reviveWalletJson(transactionJson);
  } catch {
    revived = undefined;
  }
  if (!revived || typeof revived !== 'object' || !(revived as { transaction?: unknown }).transaction) {
    throw new Error(REFUSE_UNVERIFIABLE);
  }
  console.log(`[WC] Sending transaction to wallet (topic: ${session.topic.slice(0, 8)}...) for signing...`);
  const reply = await request<{ signedTransaction?: unknown; signedTransactionHash?: unknown }>(
    sign,
    session.topic,
    'bch_signTransaction',
    params,
  );
  const signedTransaction = reply?.signedTransaction;
  if (typeof signedTransaction !== 'string' || signedTransaction === '') {
    throw new Error('Wallet did not return a signed transaction');
  }
  console.log('[WC] Wallet reported hash:', reply?.signedTransactionHash);
  try {
    localStorage.setItem(DEBUG_HEX_KEY, signedTransaction);
    localStorage.setItem(DEBUG_TIME_KEY, new Date().toISOString());
  } catch {
    // debug copies only
  }
  const { valid, report } = validateSignedTransaction(signedTransaction, revived);
  console.log('[WC] Validation report:\n' + report);
  if (!valid) {
    throw new Error(`Wallet returned a modified transaction — refusing to broadcast.\n\nValidation report:\n${report}`);
  }
  seams.writeDebugFile(signedTransaction).catch(() => {});
  console.log('[WC] Broadcasting signed transaction...');
  try {
    const txid = await seams.broadcast(signedTransaction);
    return { signedTransaction, signedTransactionHash: txid };
  } catch (error) {
    const text = error instanceof Error ? error.message : String(error);
    throw new Error(
      'Transaction signed but broadcast failed:\n' +
        [
          `Broadcast error: ${text}`,
          '',
          'Transaction validation:',
          report,
          '',
          `Full signed tx hex (${signedTransaction.length / 2} bytes):`,
          signedTransaction,
        ].join('\n'),
    );
  }
}

export function onSessionsChange(listener: (sessions: WalletSession[]) => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** The module as one object, for callers that prefer a namespace. */
export const walletConnectClient = {
  walletConnectionConfigured,
  initClient,
  connect,
  disconnectSession,
  disconnectAll,
  getAllSessions,
  getSession,
  getAddresses,
  signMessage,
  getTokens,
  getBalance,
  signTransaction,
  onSessionsChange,
};
