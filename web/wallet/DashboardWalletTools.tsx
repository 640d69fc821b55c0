// The Dashboard's wallet tools: total balance with refresh and sweep-all, and
// the Scan Wallet dialog that imports the Zorvs a connected wallet holds.
import { useEffect, useRef, useState } from 'react';
import { invoke } from '../core/ipc';
import { errorText, sleep } from '../core/helpers';
import { useAuthStore } from '../core/stores/authStore';
import { GlassButton, GlassCard, ModalOverlay } from '../core/widgets';
import type { Zorv } from '../core/zorv';
import { formatSatsAsBch } from './amounts';
import { DASHBOARD_SCAN_LABELS, ImportProgressView } from './ImportProgressView';
import {
  blocksLabel,
  candidatesOf,
  DONE_PAUSE_MS,
  importCandidates,
  importSummary,
  scanWallet,
  type ImportProgress,
  type WalletZorvInfo,
} from './scanImport';
import { sweepZorvWallet } from './sweep';
import { useWalletCacheStore } from './walletCacheStore';
import { useWalletConnect } from './WalletConnectProvider';
import { WalletConnectPanel } from './WalletConnectPanel';

const text = (value: unknown) => (typeof value === 'string' ? value : '');

export interface SweepAllResult {
  totalSats: number;
  swept: number;
  /** The whole roster, swept or not: the message names it. */
  rosterCount: number;
  errors: string[];
}

/** Sweeps every funded wallet, one after another, in roster order. */
export async function sweepAll(userId: string, password: string, zorvs: readonly Zorv[], sweepAddress: string): Promise<SweepAllResult> {
  const cache = useWalletCacheStore.getState();
  const result: SweepAllResult = { totalSats: 0, swept: 0, rosterCount: zorvs.length, errors: [] };
  for (const zorv of zorvs) {
    const balance = cache.getWalletData(zorv.zorv_id)?.balance ?? 0;
    if (!text(zorv.wallet_address) || balance <= 0) continue;
    try {
      const outcome = await sweepZorvWallet(userId, password, zorv.zorv_id, sweepAddress);
      if (outcome.success) {
        result.totalSats += outcome.sweptSats;
        result.swept += 1;
      }
      if (outcome.problem) result.errors.push(`${zorv.name}: ${outcome.problem}`);
    } catch (error) {
      result.errors.push(`${zorv.name}: ${errorText(error)}`);
    }
  }
  return result;
}

/** The count is of the user's whole roster, not only of the Zorvs swept. */
export function sweepAllMessage(result: SweepAllResult): string {
  const amount = formatSatsAsBch(result.totalSats);
  if (result.errors.length === 0) return `✓ Swept ${amount} BCH from ${result.rosterCount} zorvs`;
  return `Swept ${amount} BCH. Errors: ${result.errors.join('; ')}`;
}

export function TotalBalanceBox({ zorvs, onMessage }: { zorvs: readonly Zorv[]; onMessage: (message: string | null) => void }) {
  const userId = useAuthStore((s) => s.userId);
  const password = useAuthStore((s) => s.password);
  const wallets = useWalletCacheStore((s) => s.wallets);
  const [refreshing, setRefreshing] = useState(false);
  const [panelOpen, setPanelOpen] = useState(false);
  const [address, setAddress] = useState('');
  const [sweeping, setSweeping] = useState(false);
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (panelOpen) input.current?.focus();
  }, [panelOpen]);

  const total = zorvs.reduce((sum, z) => sum + (wallets[z.zorv_id]?.balance ?? 0), 0);
  const hasBalance = zorvs.some((z) => (wallets[z.zorv_id]?.balance ?? 0) > 0);

  const refresh = async () => {
    if (refreshing || !userId || !password) return;
    setRefreshing(true);
    await Promise.all(
      zorvs
        .filter((z) => text(z.wallet_address))
        .map((z) =>
          invoke('get_wallet_info', { userId, zorvId: z.zorv_id, password }).then(
            (reply) => {
              if (typeof reply?.balance_sats === 'number') useWalletCacheStore.getState().setBalance(z.zorv_id, reply.balance_sats);
            },
            () => {},
          ),
        ),
    );
    setRefreshing(false);
  };

  const confirm = async () => {
    if (!address || !userId || !password || sweeping) return;
    setSweeping(true);
    onMessage(null);
    onMessage(sweepAllMessage(await sweepAll(userId, password, zorvs, address)));
    setSweeping(false);
  };

  return (
    <div data-testid="total-balance" className="min-w-[140px] rounded-lg border border-glass-border bg-glass-bg px-3 py-1 text-right">
      <div className="flex items-center justify-end gap-2">
        <span className="text-xs uppercase tracking-wide text-text-tertiary">Total Balance</span>
        <button
          type="button"
          title="Refresh all balances"
          disabled={refreshing}
          onClick={() => void refresh()}
          className="text-xs text-text-secondary"
        >
          {refreshing ? '⟳' : '↻'}
        </button>
      </div>
      <div data-testid="total-balance-amount" className={`font-mono text-sm ${hasBalance ? 'text-accent-primary' : 'text-text-tertiary'}`}>
        {refreshing ? '...' : `${formatSatsAsBch(total)} BCH`}
      </div>
      {panelOpen ? (
        <div className="mt-1 flex gap-1">
          <input
            ref={input}
            aria-label="Sweep all to address"
            className="glass-input w-40 py-0.5 font-mono text-xs"
            placeholder="bitcoincash:q..."
            value={address}
            onChange={(e) => setAddress(e.target.value)}
          />
          <button
            type="button"
            aria-label="Confirm sweep all"
            disabled={!address || sweeping}
            onClick={() => void confirm()}
            className="text-xs text-accent-success disabled:opacity-40"
          >
            {sweeping ? '...' : '✓'}
          </button>
          <button
            type="button"
            aria-label="Close sweep all"
            onClick={() => {
              setPanelOpen(false);
              setAddress('');
              onMessage(null);
            }}
            className="text-xs text-text-secondary"
          >
            ✕
          </button>
        </div>
      ) : (
        <button
          type="button"
          title={hasBalance ? 'Sweep all balances to one address' : 'No balance to sweep'}
          disabled={!hasBalance || sweeping}
          onClick={() => setPanelOpen(true)}
          className="text-xs text-text-secondary hover:text-text-primary disabled:cursor-not-allowed disabled:opacity-40"
        >
          ↓ Sweep All
        </button>
      )}
    </div>
  );
}

export interface ScanWalletDialogProps {
  isOpen: boolean;
  onClose: () => void;
  /** True once the account's Pinata key is known to be configured. */
  pinataConfigured: boolean | null;
  onImportingChange?: (importing: boolean) => void;
}

// The roster is not reloaded after an import: imported Zorvs appear at its next refresh.
export function ScanWalletDialog({ isOpen, onClose, pinataConfigured, onImportingChange }: ScanWalletDialogProps) {
  const userId = useAuthStore((s) => s.userId);
  const password = useAuthStore((s) => s.password);
  const wc = useWalletConnect();
  const [found, setFound] = useState<WalletZorvInfo[]>([]);
  const [scanning, setScanning] = useState(false);
  const [importing, setImporting] = useState(false);
  const [progress, setProgress] = useState<ImportProgress | null>(null);
  useEffect(() => onImportingChange?.(importing), [importing, onImportingChange]);

  if (!isOpen) return null;

  const close = () => {
    setFound([]);
    setProgress(null);
    onClose();
  };

  const scan = async () => {
    if (!userId || !wc.address) return;
    setFound([]);
    setScanning(true);
    const outcome = await scanWallet(userId, wc.address);
    setFound(outcome.zorvs);
    setScanning(false);
    if (outcome.message) window.alert(outcome.message);
  };

  const candidates = candidatesOf(found);
  const runImport = async () => {
    if (candidates.length === 0 || !userId || !password) return;
    setImporting(true);
    try {
      const result = await importCandidates(userId, password, candidates, setProgress);
      for (const z of result.imported) window.dispatchEvent(new CustomEvent('zorv-created', { detail: { zorv_id: z.zorv_id } }));
      if (result.imported.length > 0) {
        if (pinataConfigured) {
          setProgress({ current: candidates.length, total: candidates.length, step: 'uploading' });
          try {
            await invoke('export_account_backup_ipfs', { userId, exportPassword: password, masterPassword: password, walletSig: null });
          } catch (error) {
            console.error('IPFS sync after import failed (non-fatal):', error);
          }
        }
        setProgress({ current: candidates.length, total: candidates.length, step: 'done' });
        await sleep(DONE_PAUSE_MS);
        close();
      }
      // Failures are reported only when nothing came in.
      if (result.imported.length === 0) window.alert(importSummary(result, candidates.length));
    } catch (error) {
      window.alert(`Import failed: ${errorText(error)}`);
    } finally {
      setImporting(false);
      setProgress(null);
    }
  };

  const allImported = found.length > 0 && candidates.length === 0;
  return (
    <ModalOverlay zIndex={50} backdrop={60} onEscape={importing ? undefined : close}>
      <div role="dialog" aria-modal="true" aria-label="Scan Wallet" className="my-auto w-full max-w-lg px-4">
        <GlassCard className="flex flex-col gap-4 bg-bg-secondary p-6">
          <h2 className="font-display text-xl text-text-primary">Scan Wallet</h2>
          <p className="text-sm text-text-secondary">
            Connect your wallet to scan for Zorvs and import them all at once. Your master password decrypts the data — no private key
            needed.
          </p>
          <div className="flex flex-col gap-3 rounded-lg border border-glass-border p-3">
            <span className="text-sm font-medium text-text-secondary">Connect Wallet</span>
            <WalletConnectPanel />
            {wc.connected && wc.address && !scanning && found.length === 0 && !progress ? (
              <GlassButton variant="secondary" onClick={() => void scan()}>
                Scan for Zorvs
              </GlassButton>
            ) : null}
            {scanning ? <p className="animate-pulse text-sm text-text-secondary">Scanning wallet for Zorvs...</p> : null}
          </div>
          {found.length > 0 ? (
            <div className="flex flex-col gap-2">
              <p className="text-sm text-text-primary">
                Found {found.length} Zorv(s) in wallet{allImported ? ' — all already imported' : ''}
              </p>
              <ul className="flex max-h-60 flex-col gap-1 overflow-y-auto">
                {found.map((z) => (
                  <li
                    key={z.zorv_id}
                    className={`flex justify-between rounded bg-white/5 p-2 text-xs ${z.already_imported ? 'opacity-50' : ''}`}
                  >
                    <span>
                      <span className="text-text-primary">{z.zorv_name}</span>
                      {z.already_imported ? <span className="ml-2 text-text-tertiary">(already imported)</span> : null}
                      <span className="block font-mono text-text-tertiary">{z.zorv_id}</span>
                    </span>
                    <span className="text-text-secondary">{blocksLabel(z.chain_length)}</span>
                  </li>
                ))}
              </ul>
            </div>
          ) : null}
          {progress ? <ImportProgressView progress={progress} labels={DASHBOARD_SCAN_LABELS} /> : null}
          <div className="flex justify-end gap-2">
            <GlassButton variant="secondary" disabled={importing} onClick={close}>
              Cancel
            </GlassButton>
            {found.length > 0 ? (
              <GlassButton disabled={importing || candidates.length === 0} loading={importing} onClick={() => void runImport()}>
                {importing ? 'Importing...' : candidates.length === 0 ? 'All Imported' : `Import (${candidates.length})`}
              </GlassButton>
            ) : null}
          </div>
        </GlassCard>
      </div>
    </ModalOverlay>
  );
}
