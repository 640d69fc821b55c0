import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { publicKeyMatchesAddress } from './chain';
import * as client from './walletConnectClient';
import type { SignResult, WalletSession } from './walletConnectClient';

export type PublicKeySource = 'wallet' | 'recovered';

export interface ProviderSession extends WalletSession {
  publicKey?: string;
  publicKeySource?: PublicKeySource;
}

export interface WalletConnectContextValue {
  sessions: ProviderSession[];
  connected: boolean;
  address: string | null;
  publicKey: string | null;
  publicKeySource: PublicKeySource | null;
  recoveringPubkey: boolean;
  connecting: boolean;
  wcUri: string | null;
  error: string | null;
  connect(): Promise<void>;
  disconnect(): Promise<void>;
  disconnectSession(topic: string): Promise<void>;
  getSessionForZorv(publicKey: string | null | undefined): ProviderSession | null;
  signTransaction(transactionJson: string): Promise<SignResult>;
  signTransactionWith(topic: string, transactionJson: string): Promise<SignResult>;
  signMessage(message: string, userPrompt: string): Promise<string>;
  getTokens(): Promise<unknown>;
  getBalance(): Promise<unknown>;
}

export const IDENTITY_PROMPT = 'Verify your identity for Zorv creation';
export const identityMessage = (address: string) => `Zorvs identity verification: ${address}`;
export const KEY_MISMATCH = '[WC] public key does not match address';
const COMPRESSED_KEY = /^0[23][0-9a-fA-F]{64}$/;

const NOTHING_SIGNED: SignResult = { signedTransaction: '', signedTransactionHash: '' };

const DEFAULT_VALUE: WalletConnectContextValue = {
  sessions: [],
  connected: false,
  address: null,
  publicKey: null,
  publicKeySource: null,
  recoveringPubkey: false,
  connecting: false,
  wcUri: null,
  error: null,
  connect: async () => {},
  disconnect: async () => {},
  disconnectSession: async () => {},
  getSessionForZorv: () => null,
  signTransaction: async () => NOTHING_SIGNED,
  signTransactionWith: async () => NOTHING_SIGNED,
  signMessage: async () => '',
  getTokens: async () => null,
  getBalance: async () => null,
};

// Learned keys outlive one mount of the provider: a roster reload mounts the
// signed-in layout afresh, and a recovered key could not be asked for again.
const learnedKeys = new Map<string, { publicKey: string; publicKeySource: PublicKeySource }>();

export function forgetLearnedKeys(): void {
  learnedKeys.clear();
}

/** A learned key stays only while it still matches the session's (possibly changed) address. */
function withLearnedKey(session: WalletSession): ProviderSession {
  const learned = learnedKeys.get(session.topic);
  return learned && publicKeyMatchesAddress(learned.publicKey, session.address) ? { ...session, ...learned } : { ...session };
}

const WalletConnectContext = createContext<WalletConnectContextValue>(DEFAULT_VALUE);

export function useWalletConnect(): WalletConnectContextValue {
  return useContext(WalletConnectContext);
}

function errorMessage(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/**
 * Mirrors the client's registry for the screens and learns each wallet's
 * public key. A key is kept only when it hashes to the session's address: a
 * wallet reporting someone else's key would otherwise mint to the wrong owner.
 */
export function WalletConnectProvider({ children }: { children?: ReactNode }) {
  const [sessions, setSessions] = useState<ProviderSession[]>([]);
  const [connecting, setConnecting] = useState(false);
  const [wcUri, setWcUri] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [recoveringPubkey, setRecovering] = useState(false);
  const askedForAddresses = useRef(new Set<string>());
  const mayRecover = useRef(new Set<string>());
  const sessionsRef = useRef<ProviderSession[]>([]);
  sessionsRef.current = sessions;

  useEffect(() => {
    const unsubscribe = client.onSessionsChange((notified) => {
      for (const topic of [...learnedKeys.keys()]) if (!notified.some((s) => s.topic === topic)) learnedKeys.delete(topic);
      setSessions(notified.map(withLearnedKey));
    });
    const existing = client.getAllSessions();
    if (existing.length > 0) setSessions(existing.map(withLearnedKey));
    client.initClient().catch((e) => console.warn('[WC] Initialisation failed:', e));
    return unsubscribe;
  }, []);

  const setKey = useCallback((topic: string, publicKey: string, source: PublicKeySource) => {
    learnedKeys.set(topic, { publicKey, publicKeySource: source });
    setSessions((list) => list.map((s) => (s.topic === topic ? { ...s, publicKey, publicKeySource: source } : s)));
  }, []);

  const count = sessions.length;
  useEffect(() => {
    if (count === 0) return;
    // Not cancelled on a later change: the asked-for set keeps a wallet from being asked twice.
    void (async () => {
      for (const session of sessionsRef.current) {
        if (session.publicKey || askedForAddresses.current.has(session.topic)) continue;
        askedForAddresses.current.add(session.topic);
        let reported: string | null = null;
        try {
          const addresses = await client.getAddresses(session.topic);
          for (const entry of addresses) {
            const key = (entry as { publicKey?: unknown })?.publicKey;
            if (typeof key === 'string' && key !== '') {
              reported = key;
              break;
            }
          }
        } catch {
          reported = null;
        }
        if (reported !== null) {
          if (publicKeyMatchesAddress(reported, session.address)) setKey(session.topic, reported, 'wallet');
          else console.warn(KEY_MISMATCH, session.address);
          continue;
        }
        if (!mayRecover.current.has(session.topic)) continue;
        setRecovering(true);
        try {
          const signature = await client.signMessage(identityMessage(session.address), IDENTITY_PROMPT, session.topic);
          // The curve library is loaded only here, where a key is recovered.
          const { recoverPublicKey } = await import('./recoverPublicKey');
          const key = recoverPublicKey(identityMessage(session.address), signature);
          if (!COMPRESSED_KEY.test(key)) continue;
          if (publicKeyMatchesAddress(key, session.address)) setKey(session.topic, key, 'recovered');
          else console.warn(KEY_MISMATCH, session.address);
        } catch (e) {
          console.warn('[WC] Public key recovery failed:', e);
        } finally {
          setRecovering(false);
        }
      }
    })();
  }, [count, setKey]);

  const connect = useCallback(async () => {
    setConnecting(true);
    setError(null);
    setWcUri(null);
    try {
      const session = await client.connect((uri) => setWcUri(uri));
      mayRecover.current.add(session.topic);
      setWcUri(null);
    } catch (e) {
      setWcUri(null);
      const text = errorMessage(e);
      if (!text.includes('rejected')) setError(text);
    } finally {
      setConnecting(false);
    }
  }, []);

  const disconnect = useCallback(async () => {
    await client.disconnectAll();
    askedForAddresses.current.clear();
    mayRecover.current.clear();
    setWcUri(null);
  }, []);

  const disconnectSession = useCallback(async (topic: string) => {
    await client.disconnectSession(topic);
    askedForAddresses.current.delete(topic);
    mayRecover.current.delete(topic);
  }, []);

  const value = useMemo<WalletConnectContextValue>(() => {
    const first = sessions[0] ?? null;
    return {
      sessions,
      connected: sessions.length > 0,
      address: first?.address ?? null,
      publicKey: first?.publicKey ?? null,
      publicKeySource: first?.publicKeySource ?? null,
      recoveringPubkey,
      connecting,
      wcUri,
      error,
      connect,
      disconnect,
      disconnectSession,
      getSessionForZorv: (publicKey) => (publicKey ? (sessions.find((s) => s.publicKey === publicKey) ?? null) : null),
      signTransaction: (json) => client.signTransaction(json, sessions[0]?.topic),
      signTransactionWith: (topic, json) => client.signTransaction(json, topic),
      signMessage: (message, prompt) => client.signMessage(message, prompt, sessions[0]?.topic),
      getTokens: () => client.getTokens(sessions[0]?.topic),
      getBalance: () => client.getBalance(sessions[0]?.topic),
    };
  }, [sessions, recoveringPubkey, connecting, wcUri, error, connect, disconnect, disconnectSession]);

  return <WalletConnectContext.Provider value={value}>{children}</WalletConnectContext.Provider>;
}
