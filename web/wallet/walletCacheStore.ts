import { create } from 'zustand';
import type { WalletTransaction } from '../core/commands';

export type { WalletTransaction } from '../core/commands';

export interface WalletCacheEntry {
  balance: number | null;
  transactions: WalletTransaction[];
  totalTxCount: number;
  hasMoreTx: boolean;
  lastFetched: number;
  error: string | null;
}

export const DEFAULT_MAX_AGE_MS = 300_000;

export interface WalletCacheState {
  wallets: Record<string, WalletCacheEntry>;
  getWalletData(zorvId: string): WalletCacheEntry | null;
  setBalance(zorvId: string, balance: number): void;
  setTransactions(zorvId: string, transactions: WalletTransaction[], total: number, hasMore: boolean, append?: boolean): void;
  setError(zorvId: string, error: string): void;
  invalidateCache(zorvId: string): void;
  invalidateAllCaches(): void;
  isCacheStale(zorvId: string, maxAgeMs?: number): boolean;
}

const EMPTY: WalletCacheEntry = { balance: null, transactions: [], totalTxCount: 0, hasMoreTx: false, lastFetched: 0, error: null };

/** The page's one memory of balances and history pages, per Zorv. Each write replaces the entry. */
export const useWalletCacheStore = create<WalletCacheState>((set, get) => {
  const write = (zorvId: string, change: (old: WalletCacheEntry) => WalletCacheEntry) =>
    set((state) => ({ wallets: { ...state.wallets, [zorvId]: change(state.wallets[zorvId] ?? EMPTY) } }));
  return {
    wallets: {},
    getWalletData: (zorvId) => get().wallets[zorvId] ?? null,
    setBalance: (zorvId, balance) => write(zorvId, (old) => ({ ...old, balance, lastFetched: Date.now(), error: null })),
    setTransactions: (zorvId, transactions, total, hasMore, append = false) =>
      write(zorvId, (old) => ({
        ...old,
        transactions: append ? [...old.transactions, ...transactions] : transactions,
        totalTxCount: total,
        hasMoreTx: hasMore,
        lastFetched: Date.now(),
        error: null,
      })),
    setError: (zorvId, error) => write(zorvId, (old) => ({ ...old, error })),
    invalidateCache: (zorvId) =>
      set((state) => {
        const { [zorvId]: _dropped, ...rest } = state.wallets;
        return { wallets: rest };
      }),
    invalidateAllCaches: () => set({ wallets: {} }),
    isCacheStale: (zorvId, maxAgeMs = DEFAULT_MAX_AGE_MS) => {
      const entry = get().wallets[zorvId];
      if (!entry || entry.lastFetched === 0) return true;
      return Date.now() - entry.lastFetched > maxAgeMs;
    },
  };
});
