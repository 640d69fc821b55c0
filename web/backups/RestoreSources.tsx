// What both restore dialogs draw to choose a source: the tabs, a Pinata
// account's backups, the CID field and the wallet scan. The texts stay with
// each dialog; they differ between the two.
import type { ReactNode } from 'react';
import { GlassButton } from '../core/widgets';
import { WalletScanResults, type RestoreHost, type useWalletScanImport } from '../wallet';
import type { BackupEntry } from './usePinataBackups';

export function SourceTab({ active, label, onPress }: { active: boolean; label: string; onPress: () => void }) {
  return (
    <button
      type="button"
      role="tab"
      aria-selected={active}
      onClick={onPress}
      className={`rounded-lg px-3 py-1.5 text-sm ${
        active ? 'bg-accent-primary text-bg-primary' : 'border border-glass-border text-text-secondary'
      }`}
    >
      {label}
    </button>
  );
}

export function BackupChoices({
  backups,
  selectedCid,
  onSelect,
  name,
  detail,
  legend,
}: {
  backups: readonly BackupEntry[];
  selectedCid: string;
  onSelect: (cid: string) => void;
  name: string;
  /** The line under the name: its date and size. */
  detail: (backup: BackupEntry) => ReactNode;
  legend?: string;
}) {
  if (backups.length === 0) return null;
  return (
    <fieldset className="flex flex-col gap-1">
      {legend ? <legend className="mb-1 text-sm font-medium text-text-secondary">{legend}</legend> : null}
      <div className="flex max-h-48 flex-col gap-1 overflow-y-auto">
        {backups.map((backup) => (
          <label
            key={backup.cid}
            className={`flex cursor-pointer items-start gap-2 rounded-lg p-2 ${
              selectedCid === backup.cid ? 'bg-accent-primary/10' : 'hover:bg-glass-bg'
            }`}
          >
            <input type="radio" name={name} checked={selectedCid === backup.cid} onChange={() => onSelect(backup.cid)} />
            <span className="flex flex-col">
              <span className="text-sm text-text-primary">{backup.name}</span>
              <span className="text-xs text-text-tertiary">{detail(backup)}</span>
            </span>
          </label>
        ))}
      </div>
    </fieldset>
  );
}

export function CidField({
  value,
  onChange,
  placeholder,
  disabled,
}: {
  value: string;
  onChange: (cid: string) => void;
  placeholder: string;
  disabled?: boolean;
}) {
  return (
    <label className="flex flex-col gap-2 text-sm font-medium text-text-secondary">
      IPFS CID
      <input
        className="glass-input font-mono"
        placeholder={placeholder}
        value={value}
        onChange={(e) => onChange(e.target.value)}
        disabled={disabled}
      />
    </label>
  );
}

type WalletScan = Pick<ReturnType<typeof useWalletScanImport>, 'found' | 'scanning' | 'progress' | 'scan'>;

/** The scan button and what it found, once the wallet has signed; until then, what to do first. */
export function WalletScanSection({
  signed,
  wallet,
  host,
  unsigned,
}: {
  signed: boolean;
  wallet: WalletScan;
  host: RestoreHost;
  unsigned: string;
}) {
  if (!signed) return <p className="text-sm text-text-secondary">{unsigned}</p>;
  return (
    <div className="flex flex-col gap-2">
      {wallet.found.length === 0 && !wallet.scanning ? (
        <GlassButton type="button" variant="secondary" onClick={() => void wallet.scan()}>
          🔍 Scan Wallet for Zorvs
        </GlassButton>
      ) : null}
      <WalletScanResults host={host} found={wallet.found} scanning={wallet.scanning} progress={wallet.progress} />
    </div>
  );
}
