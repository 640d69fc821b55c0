import { QRCodeSVG } from 'qrcode.react';
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { invoke } from '../core/ipc';
import { useAuthStore } from '../core/stores/authStore';
import { GlassCard } from '../core/widgets';
import type { Zorv } from '../core/zorv';
import { copyToClipboard, formatSatsAsBch } from './amounts';
import { approvePendingWithWallet, rejectPendingTransaction, withdrawWithWallet, type PendingWalletTransaction } from './procedures';
import { TransactionHistory } from './TransactionHistory';
import { useWalletCacheStore } from './walletCacheStore';
import { useWalletConnect } from './WalletConnectProvider';

export const REFRESH_MS = 30_000;

export interface WalletInfo {
  balance_sats: number;
  wallet_address: string;
  owner_pubkey: string;
  zorv_pubkey: string;
  pending_transactions: PendingWalletTransaction[];
}

export interface WalletsTabProps {
  zorvs: readonly Zorv[];
  selectedZorvIds: readonly string[];
  onZorvSelect?: (zorvId: string) => void;
}

const text = (value: unknown) => (typeof value === 'string' ? value : '');

function Collapsible({
  icon,
  title,
  open,
  onToggle,
  children,
}: {
  icon: string;
  title: string;
  open: boolean;
  onToggle: () => void;
  children: ReactNode;
}) {
  return (
    <GlassCard className="p-4">
      <button
        type="button"
        onClick={onToggle}
        className="flex w-full items-center justify-between text-left font-semibold text-text-primary"
      >
        <span>
          {icon} {title}
        </span>
        <span className={`transition-transform ${open ? 'rotate-180' : ''}`}>▼</span>
      </button>
      {open ? <div className="mt-3 flex flex-col gap-3">{children}</div> : null}
    </GlassCard>
  );
}

function Centred({ icon, heading, children }: { icon: string; heading: string; children: ReactNode }) {
  return (
    <div className="flex h-full items-center justify-center p-6">
      <GlassCard className="max-w-md p-10 text-center">
        <div aria-hidden="true" className="mb-4 text-5xl">
          {icon}
        </div>
        <h2 className="mb-2 font-display text-xl text-text-primary">{heading}</h2>
        {children}
      </GlassCard>
    </div>
  );
}

/** The Wallets tab: one Zorv's balance, receive address, pending payments, withdrawal and history. */
export function WalletsTab({ zorvs, selectedZorvIds }: WalletsTabProps) {
  const userId = useAuthStore((s) => s.userId);
  const password = useAuthStore((s) => s.password);
  const wc = useWalletConnect();
  const zorv = zorvs.find((z) => selectedZorvIds.includes(z.zorv_id)) ?? null;
  const zorvId = zorv?.zorv_id ?? null;
  const zorvWallet = text(zorv?.wallet_address);

  const [walletInfo, setWalletInfo] = useState<WalletInfo | null>(null);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [refresh, setRefresh] = useState(0);
  const [copiedValue, setCopiedValue] = useState<string | null>(null);
  const [addressCopied, setAddressCopied] = useState(false);
  const [receiveOpen, setReceiveOpen] = useState(false);
  const [sendOpen, setSendOpen] = useState(false);
  const [detailsOpen, setDetailsOpen] = useState(false);
  const [recipient, setRecipient] = useState('');
  const [amount, setAmount] = useState('');
  const [sending, setSending] = useState(false);
  const [sendError, setSendError] = useState<string | null>(null);
  const [sendSuccess, setSendSuccess] = useState<string | null>(null);
  const [approvingId, setApprovingId] = useState<string | null>(null);
  // Proposals the owner's wallet sent whose record failed: approving again would pay twice.
  const [sentIds, setSentIds] = useState<ReadonlySet<string>>(() => new Set());
  const [rejectingId, setRejectingId] = useState<string | null>(null);
  const [approvalError, setApprovalError] = useState<string | null>(null);
  const approvalTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const foreground = useRef<string>('');

  // A foreground load when the Zorv or the user changes; a quiet re-read when only the counter does.
  useEffect(() => {
    if (!zorvId || !zorvWallet || !userId || !password) {
      setWalletInfo(null);
      return;
    }
    const key = `${zorvId}\u0000${userId}\u0000${password}`;
    const isForeground = foreground.current !== key;
    foreground.current = key;
    if (isForeground) {
      setLoading(true);
      setError(null);
      setWalletInfo(null);
    }
    let current = true;
    invoke('get_wallet_info', { userId, zorvId, password })
      .then((reply) => {
        if (!current) return;
        if (reply?.success === true) {
          setWalletInfo({
            balance_sats: reply.balance_sats ?? 0,
            wallet_address: reply.wallet_address || zorvWallet,
            owner_pubkey: reply.owner_pubkey ?? '',
            zorv_pubkey: reply.zorv_pubkey ?? '',
            pending_transactions: Array.isArray(reply.pending_transactions) ? reply.pending_transactions : [],
          });
          setError(null);
          if (typeof reply.balance_sats === 'number') useWalletCacheStore.getState().setBalance(zorvId, reply.balance_sats);
        } else if (isForeground) {
          setError(reply?.error || 'Failed to fetch wallet info');
        }
      })
      .catch((e) => {
        console.error('Failed to fetch wallet info:', e);
        if (current && isForeground) setError('Failed to fetch wallet info');
      })
      .finally(() => {
        if (current && isForeground) setLoading(false);
      });
    return () => {
      // A reply for a Zorv no longer shown is dropped.
      current = false;
    };
  }, [zorvId, zorvWallet, userId, password, refresh]);

  useEffect(() => {
    if (!zorvId || !userId) return;
    const timer = setInterval(() => setRefresh((n) => n + 1), REFRESH_MS);
    return () => clearInterval(timer);
  }, [zorvId, userId, password]);

  useEffect(() => () => clearTimeout(approvalTimer.current), []);

  if (!zorv) {
    return (
      <Centred icon="💰" heading="No Zorv Selected">
        <p className="text-text-secondary">Select a Zorv from the roster to manage its wallet and view balances.</p>
      </Centred>
    );
  }
  if (!zorvWallet) {
    return (
      <Centred icon="🔒" heading="No Wallet Configured">
        <p className="text-text-secondary">
          {zorv.name} does not have a wallet configured. Wallets are created automatically when minting new Zorvs.
        </p>
        <p className="mt-2 text-xs text-text-tertiary">
          A wallet comes with minting, and minting needs a wallet paired through WalletConnect and a Bitcoin Cash Electrum server; where
          either is missing, the Zorv stays without one.
        </p>
      </Centred>
    );
  }

  const color = text(zorv.favorite_color) || '#00ff88';
  const ownerKey = walletInfo?.owner_pubkey || text(zorv.wallet_owner_pubkey);
  const session = wc.getSessionForZorv(ownerKey);
  const credentials = { userId, password };
  const quietReread = () => setRefresh((n) => n + 1);
  const showApproval = (message: string, ms: number) => {
    setApprovalError(message);
    clearTimeout(approvalTimer.current);
    approvalTimer.current = setTimeout(() => setApprovalError(null), ms);
  };

  const approve = async (pending: PendingWalletTransaction) => {
    if (!session) {
      showApproval('Connect the wallet that owns this zorv to approve transactions', 5000);
      return;
    }
    setApprovingId(pending.tx_id);
    setApprovalError(null);
    const outcome = await approvePendingWithWallet(zorvId, credentials, session, pending, wc.signTransactionWith);
    if (outcome.kind === 'failed') {
      showApproval(outcome.message, 8000);
    } else {
      if (outcome.kind === 'sent-unrecorded') {
        setSentIds((ids) => new Set(ids).add(pending.tx_id));
        showApproval(outcome.message, 8000);
      }
      useWalletCacheStore.getState().invalidateCache(zorv.zorv_id);
      quietReread();
    }
    setApprovingId(null);
  };

  const reject = async (pending: PendingWalletTransaction) => {
    if (!userId || !password) return;
    setRejectingId(pending.tx_id);
    const failure = await rejectPendingTransaction(zorv.zorv_id, { userId, password }, pending);
    if (failure === null) quietReread();
    else setSendError(failure);
    setRejectingId(null);
  };

  const send = async () => {
    setSending(true);
    setSendError(null);
    setSendSuccess(null);
    const outcome = await withdrawWithWallet(zorvId, credentials, session, recipient, amount, wc.signTransactionWith);
    if (outcome.kind === 'failed') {
      setSendError(outcome.message);
    } else {
      // Sent either way: the fields empty and the balance is read again.
      if (outcome.kind === 'sent') setSendSuccess(outcome.message);
      else setSendError(outcome.message);
      setRecipient('');
      setAmount('');
      useWalletCacheStore.getState().invalidateCache(zorv.zorv_id);
      setTimeout(quietReread, 2000);
    }
    setSending(false);
  };

  const copy = async (value: string) => {
    await copyToClipboard(value);
    setCopiedValue(value);
    setTimeout(() => setCopiedValue(null), 2000);
  };

  const pending = walletInfo?.pending_transactions ?? [];
  const address = walletInfo?.wallet_address ?? zorvWallet;

  // The scrolling column must not shrink its cards: the balance card hides its overflow and would fold away.
  return (
    <div data-testid="wallets-tab" className="flex max-h-[calc(100vh-180px)] flex-col gap-4 overflow-y-auto p-6 *:shrink-0">
      <div className="flex flex-wrap items-start justify-between gap-4">
        <div className="flex items-center gap-4">
          <div
            className="flex h-16 w-16 items-center justify-center overflow-hidden rounded-full border-2 text-2xl font-bold"
            style={{ borderColor: color, boxShadow: `0 0 20px ${color}40`, background: zorv.avatar_url ? undefined : `${color}40` }}
          >
            {zorv.avatar_url ? (
              <img src={text(zorv.avatar_url)} alt="" className="h-full w-full object-cover" />
            ) : (
              zorv.name.charAt(0).toUpperCase()
            )}
          </div>
          <div>
            <h2 className="font-display text-2xl text-text-primary">{zorv.name}'s Wallet</h2>
            <p className="text-sm text-text-secondary">Manage balances and transactions</p>
          </div>
        </div>
        {pending.length > 0 ? (
          <div
            data-testid="pending-panel"
            className="flex max-w-xs flex-col gap-2 rounded-lg border border-amber-500/40 bg-amber-500/10 p-3 text-xs"
          >
            <div className="font-semibold text-amber-400">⏳ {pending.length} Pending</div>
            {approvalError ? <div className="text-red-400">{approvalError}</div> : null}
            {pending.slice(0, 2).map((p) => {
              const sent = sentIds.has(p.tx_id);
              const busy = approvingId === p.tx_id || rejectingId === p.tx_id || sent;
              return (
                <div key={p.tx_id} className="flex flex-col gap-1">
                  <span className="font-mono text-text-primary">
                    {formatSatsAsBch(p.total_amount)} BCH → {(p.outputs?.[0]?.address ?? '').slice(0, 15)}...
                  </span>
                  <div className="flex gap-2">
                    <button
                      type="button"
                      title={session ? undefined : 'Connect the wallet that owns this zorv'}
                      disabled={busy || !session}
                      onClick={() => void approve(p)}
                      className="rounded bg-accent-success/20 px-2 py-0.5 text-accent-success disabled:opacity-50"
                    >
                      {approvingId === p.tx_id ? '...' : sent ? 'Sent' : session ? '📱 Approve' : '📱 Connect'}
                    </button>
                    <button
                      type="button"
                      aria-label="Reject"
                      disabled={busy}
                      onClick={() => void reject(p)}
                      className="rounded bg-accent-danger/20 px-2 py-0.5 text-accent-danger disabled:opacity-50"
                    >
                      {rejectingId === p.tx_id ? '...' : '✕'}
                    </button>
                  </div>
                </div>
              );
            })}
            {pending.length > 2 ? <div className="text-text-tertiary">+{pending.length - 2} more below</div> : null}
          </div>
        ) : null}
      </div>

      <GlassCard
        className="relative mx-auto w-full max-w-md overflow-hidden p-6 text-center"
        style={{ background: `linear-gradient(135deg, ${color}10, transparent)`, borderColor: `${color}30` }}
      >
        <div
          className="pointer-events-none absolute inset-0 opacity-20"
          style={{ background: `radial-gradient(circle at top, ${color}40, transparent 70%)` }}
        />
        <div className="text-xs uppercase tracking-wide text-text-tertiary">Zorv Wallet</div>
        {loading ? (
          <p className="py-4 text-text-secondary">Loading...</p>
        ) : error ? (
          <p className="py-4 text-accent-danger">{error}</p>
        ) : walletInfo ? (
          <div className="py-2">
            <div data-testid="wallet-balance" className="font-mono text-4xl font-bold" style={{ color, textShadow: `0 0 20px ${color}60` }}>
              {formatSatsAsBch(walletInfo.balance_sats)}
            </div>
            <div className="text-sm text-text-secondary">BCH</div>
            <div className="text-xs text-text-tertiary">{walletInfo.balance_sats.toLocaleString()} sats</div>
          </div>
        ) : null}
        <div className="mt-2 flex items-center justify-center gap-2 border-t border-glass-border pt-2">
          <span className="break-all font-mono text-xs text-text-secondary">{address}</span>
          <button type="button" title="Copy address" onClick={() => void copy(address)}>
            {copiedValue === address ? '✓' : '📋'}
          </button>
        </div>
      </GlassCard>

      <div className="grid grid-cols-1 items-start gap-4 lg:grid-cols-2">
        <Collapsible icon="📥" title="Receive" open={receiveOpen} onToggle={() => setReceiveOpen(!receiveOpen)}>
          <div className="mx-auto rounded bg-white p-2">
            <QRCodeSVG value={address} size={120} level="M" />
          </div>
          <p className="text-sm text-text-secondary">Send BCH to this address:</p>
          <code className="break-all rounded bg-black/30 p-2 text-xs text-text-primary">{address}</code>
          <button
            type="button"
            onClick={() => {
              if (!walletInfo) return;
              void copyToClipboard(walletInfo.wallet_address).then(() => {
                setAddressCopied(true);
                setTimeout(() => setAddressCopied(false), 2000);
              });
            }}
            className="rounded-lg border border-glass-border py-1.5 text-sm text-text-primary"
          >
            {addressCopied ? '✓ Copied!' : '📋 Copy Address'}
          </button>
        </Collapsible>
        <Collapsible icon="📤" title="Send" open={sendOpen} onToggle={() => setSendOpen(!sendOpen)}>
          <label className="flex flex-col gap-1 text-sm text-text-secondary">
            Recipient Address
            <input
              className="glass-input font-mono text-sm"
              placeholder="bitcoincash:q..."
              value={recipient}
              onChange={(e) => setRecipient(e.target.value)}
            />
          </label>
          <label className="flex flex-col gap-1 text-sm text-text-secondary">
            Amount (BCH)
            <input
              className="glass-input font-mono text-sm"
              placeholder="0.00000000"
              value={amount}
              onChange={(e) => setAmount(e.target.value)}
            />
          </label>
          <p className="text-xs text-text-tertiary">
            {session ? `Wallet: ${session.address.slice(0, 20)}...` : 'Connect the wallet that owns this zorv via WalletConnect'}
          </p>
          {sendError ? (
            <p role="alert" className="break-words text-xs text-accent-danger">
              {sendError}
            </p>
          ) : null}
          {sendSuccess ? <p className="break-all text-xs text-accent-success">{sendSuccess}</p> : null}
          <button
            type="button"
            disabled={sending || !recipient || !amount || !session}
            onClick={() => void send()}
            className="rounded-lg bg-accent-primary py-2 text-sm font-medium text-bg-primary disabled:opacity-50"
          >
            {sending ? 'Signing...' : '📤 Sign with Wallet'}
          </button>
          <p className="text-xs text-text-tertiary">Your connected wallet signs the transaction. No private keys needed.</p>
        </Collapsible>
      </div>

      <div className="grid grid-cols-1 items-start gap-4 lg:grid-cols-2">
        {walletInfo ? <TransactionHistory zorvId={zorv.zorv_id} /> : <div />}
        <Collapsible icon="ℹ️" title="Wallet Details" open={detailsOpen} onToggle={() => setDetailsOpen(!detailsOpen)}>
          <dl className="grid grid-cols-[auto_1fr] gap-x-3 gap-y-1 text-xs">
            <dt className="text-text-tertiary">Type:</dt>
            <dd className="text-text-primary">CashScript Contract (P2SH20)</dd>
            <dt className="text-text-tertiary">Spending Paths:</dt>
            <dd className="text-text-primary">Owner-only or Zorv+Owner</dd>
            <dt className="text-text-tertiary">Owner Pubkey:</dt>
            <dd className="break-all font-mono text-text-primary">{walletInfo?.owner_pubkey}</dd>
            <dt className="text-text-tertiary">Zorv Pubkey:</dt>
            <dd className="break-all font-mono text-text-primary">{walletInfo?.zorv_pubkey}</dd>
          </dl>
          <p className="rounded border border-glass-border p-2 text-xs text-text-secondary">
            <strong>Security Note:</strong> The Zorv cannot spend funds without your wallet approval. You can withdraw funds at any time by
            signing with your connected wallet.
          </p>
        </Collapsible>
      </div>
    </div>
  );
}
