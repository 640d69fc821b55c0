import { useCallback, useEffect, useRef, useState } from 'react';
import { invoke } from '../core/ipc';
import { useAuthStore } from '../core/stores/authStore';
import { GlassCard } from '../core/widgets';
import { formatSatsAsBchUnsigned } from './amounts';
import { openExternal } from './ExplorerLink';
import { useWalletCacheStore, type WalletTransaction } from './walletCacheStore';

export const PAGE_SIZE = 20;
const REFRESH_MS = 30_000;
const SHOW_STEP = 5;
const SETTLED = 6;
const FETCH_FAILED = 'Failed to fetch transaction history';

const TYPES: Record<string, { color: string; icon: string; label: string }> = {
  deposit: { color: '#22c55e', icon: '📥', label: 'Received' },
  withdrawal: { color: '#ef4444', icon: '📤', label: 'Sent' },
  zorv_spend: { color: '#f59e0b', icon: '🤖', label: 'Zorv Spend' },
};
const OTHER_TYPE = { color: '#6b7280', icon: '💱', label: 'Transaction' };

const settled = (tx: WalletTransaction) => tx.is_confirmed === true && (tx.confirmations ?? 0) >= SETTLED;

export function confirmationBadge(tx: WalletTransaction): { text: string; color: string; icon: string } {
  const n = tx.confirmations ?? 0;
  if (tx.is_confirmed === false || n === 0) return { text: 'Unconfirmed', color: '#ef4444', icon: '⏳' };
  if (n <= 2) return { text: `${n} confirmation${n > 1 ? 's' : ''}`, color: '#f59e0b', icon: '🔄' };
  if (n <= 5) return { text: `${n} confirmations`, color: '#eab308', icon: '⏱️' };
  return { text: `${n} confirmed`, color: '#22c55e', icon: '✓' };
}

export function TransactionHistory({ zorvId }: { zorvId: string }) {
  const userId = useAuthStore((s) => s.userId);
  const password = useAuthStore((s) => s.password);
  const entry = useWalletCacheStore((s) => s.wallets[zorvId]);
  const [transactions, setTransactions] = useState<WalletTransaction[]>(entry?.transactions ?? []);
  const [error, setError] = useState<string | null>(entry?.error ?? null);
  const [hasMore, setHasMore] = useState(entry?.hasMoreTx ?? false);
  const [total, setTotal] = useState(entry?.totalTxCount ?? 0);
  const [loading, setLoading] = useState(false);
  const [loadingMore, setLoadingMore] = useState(false);
  const [open, setOpen] = useState(false);
  const [shown, setShown] = useState(SHOW_STEP);
  const lastZorv = useRef<string | null>(null);
  const listRef = useRef(transactions);
  listRef.current = transactions;

  const load = useCallback(
    async (offset = 0, append = false, force = false) => {
      if (!userId || !password || !zorvId) return;
      const cache = useWalletCacheStore.getState();
      const cached = cache.getWalletData(zorvId);
      if (!force && offset === 0 && cached && cached.transactions.length > 0) {
        setTransactions(cached.transactions);
        setTotal(cached.totalTxCount);
        setHasMore(cached.hasMoreTx);
        return;
      }
      if (offset === 0) setLoading(true);
      else setLoadingMore(true);
      setError(null);
      try {
        const reply = await invoke('get_wallet_transactions', { userId, zorvId, password, limit: PAGE_SIZE, offset });
        if (reply?.success === true) {
          const page = reply.transactions ?? [];
          const list = append ? [...listRef.current, ...page] : page;
          setTransactions(list);
          cache.setTransactions(zorvId, list, reply.total_count ?? 0, reply.has_more ?? false);
          setHasMore(reply.has_more ?? false);
          setTotal(reply.total_count ?? 0);
          if ((reply.total_count ?? 0) > 0 && page.length === 0) {
            console.warn(`Transaction count mismatch: total_count = ${reply.total_count}, page empty`);
          }
        } else {
          const text = reply?.error || FETCH_FAILED;
          setError(text);
          cache.setError(zorvId, text);
        }
      } catch (e) {
        console.error('Failed to fetch transactions:', e);
        setError(FETCH_FAILED);
        cache.setError(zorvId, FETCH_FAILED);
      } finally {
        setLoading(false);
        setLoadingMore(false);
      }
    },
    [userId, password, zorvId],
  );

  useEffect(() => {
    const cached = useWalletCacheStore.getState().getWalletData(zorvId);
    if (zorvId !== lastZorv.current && !(cached && cached.transactions.length > 0)) {
      lastZorv.current = zorvId;
      void load(0, false, true);
    } else if (entry && entry.transactions.length > 0) {
      setTransactions(entry.transactions);
      setTotal(entry.totalTxCount);
      setHasMore(entry.hasMoreTx);
    }
  }, [zorvId, entry, load]);

  const unsettled = transactions.some((tx) => !settled(tx));
  useEffect(() => {
    if (!open || !zorvId || !unsettled) return;
    const timer = setInterval(() => void load(0, false, true), REFRESH_MS);
    return () => clearInterval(timer);
  }, [open, zorvId, unsettled, load]);

  const visible = [...transactions].reverse().slice(0, shown);

  return (
    <GlassCard className="border-l-4 border-l-amber-500 p-4">
      <button
        type="button"
        className="flex w-full items-center justify-between text-left"
        onClick={() => {
          if (open) setShown(SHOW_STEP);
          setOpen(!open);
        }}
      >
        <span className="font-semibold text-text-primary">
          📜 Transaction History{total > 0 ? <span className="ml-1 text-xs text-text-tertiary">({total} transactions)</span> : null}
        </span>
        <span className={`transition-transform ${open ? 'rotate-180' : ''}`}>▼</span>
      </button>
      {open ? (
        <div className="mt-3 flex flex-col gap-3 border-t border-glass-border pt-3">
          <div className="flex items-center justify-between text-xs">
            <span>
              {unsettled && transactions.length > 0 ? (
                <span className="flex items-center gap-1 text-amber-400">
                  <span className="h-2 w-2 rounded-full bg-amber-400" /> Auto-refreshing
                </span>
              ) : null}
            </span>
            <span className="flex gap-2">
              {transactions.length > shown ? (
                <button type="button" onClick={() => setShown(transactions.length)} className="text-text-secondary">
                  Show All
                </button>
              ) : null}
              <button
                type="button"
                disabled={loading}
                onClick={() => void load(0, false, true)}
                className="text-accent-primary disabled:opacity-50"
              >
                {loading ? 'Loading...' : 'Refresh'}
              </button>
            </span>
          </div>
          {error ? <div className="rounded border border-red-500/40 bg-red-500/10 p-2 text-xs text-red-400">{error}</div> : null}
          {loading && transactions.length === 0 ? (
            <p className="animate-pulse text-sm text-text-secondary">Loading transaction history...</p>
          ) : null}
          {!loading && !error && transactions.length === 0 ? (
            <div className="py-4 text-center text-sm text-text-secondary">
              <div className="text-2xl">📭</div>
              <p>No transactions yet</p>
              <p className="text-xs text-text-tertiary">Send BCH to your wallet address to get started</p>
            </div>
          ) : null}
          {visible.map((tx) => {
            const kind = TYPES[tx.tx_type ?? ''] ?? OTHER_TYPE;
            const badge = confirmationBadge(tx);
            const amount = tx.amount ?? 0;
            const positive = amount > 0;
            return (
              <div
                key={tx.txid}
                data-testid="tx-row"
                className="rounded border-l-4 bg-white/5 p-2 text-xs"
                style={{ borderLeftColor: kind.color }}
              >
                <div className="flex justify-between gap-2">
                  <div className="flex min-w-0 flex-col gap-1">
                    <span style={{ color: kind.color }}>
                      {kind.icon} {kind.label}
                    </span>
                    <span className="w-fit rounded px-1" style={{ color: badge.color }}>
                      {badge.icon} {badge.text}
                    </span>
                    {tx.counterparty || tx.counterparty_zorv_name ? (
                      <span className="text-text-secondary">
                        {positive ? 'From: ' : 'To: '}
                        {tx.counterparty_zorv_name ? (
                          <span className="text-accent-primary">{tx.counterparty_zorv_name}</span>
                        ) : (
                          <span className="break-all font-mono">{tx.counterparty}</span>
                        )}
                        {tx.counterparty_zorv_name && tx.counterparty ? ` (${tx.counterparty.slice(0, 20)}...)` : null}
                      </span>
                    ) : null}
                    {tx.memo ? <span className="italic text-text-secondary">"{tx.memo}"</span> : null}
                    {tx.timestamp !== undefined ? (
                      <span className="text-text-tertiary">{new Date(tx.timestamp).toLocaleString()}</span>
                    ) : null}
                  </div>
                  <div className="shrink-0 text-right">
                    <div className="whitespace-nowrap" style={{ color: positive ? '#22c55e' : '#ef4444' }}>
                      {positive ? '+' : '-'}
                      {formatSatsAsBchUnsigned(amount)} BCH
                    </div>
                    <div className="text-text-tertiary">{Math.abs(amount).toLocaleString()} sats</div>
                    {(tx.fee ?? 0) > 0 ? <div className="text-text-tertiary">Fee: {tx.fee} sats</div> : null}
                  </div>
                </div>
                <div className="mt-1 flex justify-between gap-2">
                  <span className="truncate font-mono text-[10px] text-text-tertiary">{tx.txid}</span>
                  {tx.explorer_url ? (
                    <a
                      href={tx.explorer_url}
                      target="_blank"
                      rel="noopener noreferrer"
                      onClick={(event) => {
                        event.preventDefault();
                        openExternal(tx.explorer_url as string).catch((e) => console.error('Failed to open URL:', e));
                      }}
                      className="shrink-0 text-accent-primary"
                    >
                      View on Explorer →
                    </a>
                  ) : null}
                </div>
              </div>
            );
          })}
          {shown < transactions.length ? (
            <button
              type="button"
              onClick={() => setShown(Math.min(shown + SHOW_STEP, transactions.length))}
              className="text-xs text-accent-primary"
            >
              Show More ({transactions.length - shown} remaining)
            </button>
          ) : hasMore ? (
            <button
              type="button"
              disabled={loadingMore}
              onClick={() => void load(transactions.length, true, true)}
              className="text-xs text-accent-primary disabled:opacity-50"
            >
              {loadingMore ? 'Loading...' : 'Load More from Server'}
            </button>
          ) : null}
        </div>
      ) : null}
    </GlassCard>
  );
}
