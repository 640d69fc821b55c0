import { useEffect, useEffectEvent, useState } from 'react';
import { createPortal } from 'react-dom';
import { invoke } from '../core/ipc';
import { errorText } from '../core/helpers';
import { useAuthStore } from '../core/stores/authStore';
import type { Zorv } from '../core/zorv';
import { formatSatsAsBch } from './amounts';
import { sweepZorvWallet } from './sweep';
import { useWalletCacheStore } from './walletCacheStore';
import { EMPTY_SECURITY, WalletSecurityModal, type WalletSecuritySummary } from './WalletSecurityModal';

const text = (value: unknown) => (typeof value === 'string' ? value : '');

/** The agent card's wallet box: balance and sweep of one Zorv. Mounted while the chain face shows. */
export function AgentWalletBox({ zorv, color, active = true }: { zorv: Zorv; color: string; active?: boolean }) {
  const userId = useAuthStore((s) => s.userId);
  const password = useAuthStore((s) => s.password);
  const cached = useWalletCacheStore((s) => s.wallets[zorv.zorv_id]);
  const setBalanceInCache = useWalletCacheStore((s) => s.setBalance);
  const [balance, setBalance] = useState<number | null>(cached?.balance ?? null);
  const [loading, setLoading] = useState(false);
  const [panelOpen, setPanelOpen] = useState(false);
  const [address, setAddress] = useState('');
  const [sweeping, setSweeping] = useState(false);
  const [result, setResult] = useState<string | null>(null);
  const [reload, setReload] = useState(0);
  const walletAddress = text(zorv.wallet_address);

  useEffect(() => {
    if (cached?.balance !== undefined && cached.balance !== null) setBalance(cached.balance);
  }, [cached?.balance]);

  const fetchBalance = useEffectEvent(() => {
    if (!active || !walletAddress || balance !== null || !userId || !password) return;
    setLoading(true);
    invoke('get_wallet_info', { userId, zorvId: zorv.zorv_id, password })
      .then(
        (reply) => {
          if (reply?.success === true) {
            const sats = reply.balance_sats ?? 0;
            setBalance(sats);
            setBalanceInCache(zorv.zorv_id, sats);
          }
        },
        (error) => console.error('Failed to fetch wallet balance:', error),
      )
      .finally(() => setLoading(false));
    // Loaded once per showing while the balance is missing.
  });
  useEffect(() => fetchBalance(), [active, walletAddress, userId, password, zorv.zorv_id, reload]);

  if (!walletAddress) return null;

  const sweep = async () => {
    if (!address || !userId || !password) return;
    setSweeping(true);
    setResult(null);
    try {
      const outcome = await sweepZorvWallet(userId, password, zorv.zorv_id, address);
      setResult(outcome.text);
      if (outcome.success) {
        setAddress('');
        if (outcome.coinsLeft > 0) {
          // Coins are left: the balance is read again, and the sweep may run again.
          setBalance(null);
          setReload((n) => n + 1);
        } else {
          setBalance(0);
        }
      }
    } catch (error) {
      setResult(`✗ ${errorText(error)}`);
    } finally {
      setSweeping(false);
    }
  };

  return (
    <div
      data-testid="wallet-block"
      className="rounded-lg p-2 text-center"
      style={{ background: `${color}15`, border: `1px solid ${color}40` }}
    >
      <div className="text-xs uppercase tracking-wide text-text-tertiary">Wallet</div>
      <div data-testid="card-balance" className="font-mono text-sm font-bold" style={{ color }}>
        {loading ? <span className="animate-pulse">...</span> : `${formatSatsAsBch(balance ?? 0)} BCH`}
      </div>
      {panelOpen ? (
        <div className="mt-2 flex flex-col gap-1">
          <div className="flex gap-1">
            <input
              aria-label="Sweep address"
              className="glass-input min-w-0 flex-1 py-1 font-mono text-xs"
              placeholder="bitcoincash:q..."
              value={address}
              onChange={(e) => setAddress(e.target.value)}
            />
            <button
              type="button"
              aria-label="Close sweep"
              onClick={() => {
                setPanelOpen(false);
                setAddress('');
                setResult(null);
              }}
              className="px-1 text-xs text-text-secondary"
            >
              ✕
            </button>
          </div>
          <button
            type="button"
            disabled={!address || sweeping}
            onClick={() => void sweep()}
            className="rounded bg-accent-primary/20 py-1 text-xs text-accent-primary disabled:opacity-50"
          >
            {sweeping ? 'Sweeping...' : 'Confirm Sweep'}
          </button>
          {result ? (
            <p className={`break-words text-xs ${result.startsWith('✓') ? 'text-accent-success' : 'text-accent-danger'}`}>{result}</p>
          ) : null}
        </div>
      ) : (
        <button
          type="button"
          disabled={balance === null || balance <= 0 || loading}
          onClick={() => setPanelOpen(true)}
          className="mt-1 rounded px-2 py-0.5 text-xs text-text-secondary hover:text-text-primary disabled:opacity-40"
        >
          ↓ Sweep Funds
        </button>
      )}
    </div>
  );
}

/** The owner-key button at the bottom of the chain face, with its dialog. */
export function OwnerKeyControl({ zorv, allZorvs, active = true }: { zorv: Zorv; allZorvs: readonly Zorv[]; active?: boolean }) {
  const userId = useAuthStore((s) => s.userId);
  const password = useAuthStore((s) => s.password);
  const [summary, setSummary] = useState<WalletSecuritySummary>(EMPTY_SECURITY);
  const [open, setOpen] = useState(false);
  const [reload, setReload] = useState(0);
  const owner = text(zorv.recipient_address);

  useEffect(() => {
    if (!active || !owner || !userId || !password) return;
    invoke('get_wallet_security', { userId, password }).then(
      (reply) => {
        if (reply?.success === true)
          setSummary({ addresses_with_keys: reply.addresses_with_keys ?? [], whitelists: reply.whitelists ?? {} });
      },
      (error) => console.error('Failed to load wallet security:', error),
    );
  }, [active, owner, userId, password, reload]);

  if (!owner) return null;
  const stored = summary.addresses_with_keys.includes(owner);
  return (
    <>
      <button
        type="button"
        onClick={(event) => {
          event.stopPropagation();
          setOpen(true);
        }}
        className="rounded border border-glass-border px-2 py-1 text-xs text-text-secondary hover:text-text-primary"
      >
        🔑 {stored ? 'Private Key ✓' : 'Private Key'}
      </button>
      {/* To the page's body: inside the card's transformed faces a fixed overlay would cover the card only. */}
      {createPortal(
        <WalletSecurityModal
          isOpen={open}
          zorv={zorv}
          zorvs={allZorvs}
          walletSecurity={summary}
          userId={userId ?? ''}
          password={password ?? ''}
          onClose={() => setOpen(false)}
          onSave={() => setReload((n) => n + 1)}
        />,
        document.body,
      )}
    </>
  );
}
