// "Restore from Backup": Zorvs back into the signed-in account from a backup
// file, an IPFS backup, or the wallet that holds them. Zorvs already here are
// skipped by the backend. A restore carries the wallet's signature wherever
// a wallet can be paired and the backup was sealed with one.
import { useState } from 'react';
import { errorText } from '../core/helpers';
import { invoke } from '../core/ipc';
import { GlassButton, GlassCard, ModalOverlay } from '../core/widgets';
import { useWalletConnect, useWalletScanImport } from '../wallet';
import { baseName, pickBackupFile, restoreCounts, sizeInKb, type RestoreReply } from './flows';
import { usePinataBackups } from './usePinataBackups';
import { BackupChoices, CidField, SourceTab, WalletScanSection } from './RestoreSources';
import { readBackupSealing, signatureNeeded, signatureWaiver, type Sealing } from './restoreRule';
import { TwoFactorWalletBox, useWalletProof } from './WalletBox';
import { walletCanPair } from './walletSignature';

export interface RestoreDialogProps {
  open: boolean;
  onClose: () => void;
  userId: string | null;
  password: string | null;
  pinataFlag: boolean | null;
}

type Source = 'file' | 'ipfs';
type IpfsSource = 'pinata' | 'cid' | 'wallet';
const IPFS_TABS: { id: IpfsSource; label: string }[] = [
  { id: 'pinata', label: 'Pinata Account' },
  { id: 'cid', label: 'Direct CID' },
  { id: 'wallet', label: 'Scan Wallet' },
];

export function RestoreDialog({ open, onClose, userId, password, pinataFlag }: RestoreDialogProps) {
  const wc = useWalletConnect();
  const proof = useWalletProof('log', wc.address);
  const [source, setSource] = useState<Source>('file');
  const [ipfsSource, setIpfsSource] = useState<IpfsSource>('pinata');
  const [file, setFile] = useState('');
  const [sealing, setSealing] = useState<Sealing>('unknown');
  const [backupPassword, setBackupPassword] = useState('');
  const [directCid, setDirectCid] = useState('');
  const pinata = usePinataBackups();
  const { token, setToken, backups, selectedCid, setSelectedCid, listing, listMessage, find: list } = pinata;
  const [restoring, setRestoring] = useState(false);
  const wallet = useWalletScanImport({
    host: 'restore-dialog',
    userId,
    walletAddress: proof.address || null,
    report: (message) => window.alert(message),
  });
  const running = restoring || wallet.running;

  const reset = () => {
    setFile('');
    setBackupPassword('');
    setDirectCid('');
    pinata.clear(true);
    proof.clear();
    setSource('file');
    setIpfsSource('pinata');
  };
  const close = () => {
    reset();
    onClose();
  };

  const browse = async () => {
    try {
      const chosen = await pickBackupFile();
      if (!chosen) return;
      setFile(chosen);
      setSealing('unknown');
      setSealing(await readBackupSealing(chosen));
    } catch (error) {
      console.error('Backup file dialog failed:', error);
    }
  };

  // One restore road for both sources; only the command, its source argument and the texts differ.
  const runRestore = async (
    source: { importPath: string } | { ipfsCid: string },
    texts: { done: (reply: RestoreReply) => string; failed: string; error: string },
  ) => {
    setRestoring(true);
    try {
      const common = {
        userId,
        importPassword: backupPassword,
        masterPassword: password,
        walletSig: proof.signature || null,
        walletAddress: proof.address || null,
      };
      const reply = await ('importPath' in source
        ? invoke('import_account_backup', { ...common, ...source })
        : invoke('import_account_backup_ipfs', { ...common, ...source }));
      if (reply?.success) {
        window.alert(texts.done(reply));
        close();
        if (restoreCounts(reply).imported > 0) window.dispatchEvent(new Event('zorv-created'));
      } else {
        window.alert(`${texts.failed}${reply?.error}`);
      }
    } catch (error) {
      console.error('Restore failed:', error);
      window.alert(`${texts.error}${errorText(error)}`);
    } finally {
      setRestoring(false);
    }
  };

  const restoreFile = () => {
    if (!file) return window.alert('Please select a backup file');
    if (!backupPassword) return window.alert('Please enter the backup password');
    return runRestore(
      { importPath: file },
      {
        done: (reply) => {
          const { imported, skipped } = restoreCounts(reply);
          return `Restore complete!\n\n${imported} Zorv(s) imported` + (skipped > 0 ? `\n${skipped} already existed (skipped)` : '');
        },
        failed: 'Restore failed: ',
        error: 'Restore failed: ',
      },
    );
  };

  const cid = ipfsSource === 'cid' ? directCid.trim() : selectedCid;
  const restoreIpfs = () => {
    if (!cid || !backupPassword) return;
    return runRestore(
      { ipfsCid: cid },
      {
        done: (reply) => {
          const { imported, skipped } = restoreCounts(reply);
          return `Restored from IPFS! ${imported} Zorv(s) imported, ${skipped} skipped.`;
        },
        failed: 'IPFS Restore failed: ',
        error: 'IPFS Restore error: ',
      },
    );
  };

  if (!open) return null;
  const signed = proof.signature !== '';
  const canPair = walletCanPair();
  const fileSigned = signed || !signatureNeeded(canPair, sealing);
  const ipfsSigned = signed || !signatureNeeded(canPair, 'unknown');
  const passwordField = (
    <label className="flex flex-col gap-2 text-sm font-medium text-text-secondary">
      Master Password
      <input
        type="password"
        className="glass-input"
        placeholder="Master password used to encrypt the backup"
        value={backupPassword}
        onChange={(e) => setBackupPassword(e.target.value)}
        disabled={running}
      />
    </label>
  );
  const cancel = (
    <GlassButton type="button" variant="secondary" disabled={running} onClick={close}>
      Cancel
    </GlassButton>
  );

  return (
    <ModalOverlay onEscape={running ? undefined : close}>
      <GlassCard
        variant="elevated"
        className="my-auto flex max-h-[90vh] w-full max-w-lg flex-col gap-4 overflow-y-auto p-6"
        data-testid="restore-dialog"
      >
        <div className="flex items-center justify-between">
          <h2 className="font-display text-xl font-bold text-text-primary">Restore from Backup</h2>
          <button type="button" aria-label="Close" className="text-text-secondary hover:text-text-primary" onClick={close}>
            ✕
          </button>
        </div>
        <div role="tablist" className="flex gap-2">
          <SourceTab active={source === 'file'} label="Local File" onPress={() => setSource('file')} />
          <SourceTab active={source === 'ipfs'} label="IPFS" onPress={() => setSource('ipfs')} />
        </div>
        {source === 'file' ? (
          <>
            <p className="text-sm text-text-secondary">
              Import Zorvs from a <code className="font-mono text-accent-primary">.zorv-backup</code> file into your account. Zorvs that
              already exist will be skipped.
            </p>
            <div className="flex flex-col gap-2">
              <span className="text-sm font-medium text-text-secondary">Backup File</span>
              <GlassButton type="button" variant="secondary" onClick={() => void browse()} disabled={running}>
                {file ? baseName(file) : 'Choose .zorv-backup file...'}
              </GlassButton>
            </div>
            {passwordField}
            <TwoFactorWalletBox
              proof={proof}
              note="Connect your wallet to prove ownership. Required for all restores."
              waiver={signatureWaiver(canPair, sealing)}
            />
            <div className="flex justify-end gap-3">
              {cancel}
              <GlassButton type="button" disabled={running || !file || !backupPassword || !fileSigned} onClick={() => void restoreFile()}>
                {running ? 'Restoring...' : 'Restore'}
              </GlassButton>
            </div>
          </>
        ) : (
          <>
            <p className="text-sm text-text-secondary">Restore Zorvs from an IPFS backup using your Pinata account or a direct CID.</p>
            <div role="tablist" className="flex gap-2">
              {IPFS_TABS.map((tab) => (
                <SourceTab
                  key={tab.id}
                  active={ipfsSource === tab.id}
                  label={tab.label}
                  onPress={() => {
                    setIpfsSource(tab.id);
                    if (tab.id === 'wallet') wallet.clear();
                  }}
                />
              ))}
            </div>
            {ipfsSource === 'pinata' ? (
              <div className="flex flex-col gap-2">
                <div className="flex items-end gap-2">
                  <label className="flex flex-1 flex-col gap-2 text-sm font-medium text-text-secondary">
                    Pinata JWT
                    <input
                      type="password"
                      className="glass-input"
                      placeholder="eyJ..."
                      value={token}
                      onChange={(e) => setToken(e.target.value)}
                    />
                  </label>
                  <GlassButton type="button" disabled={listing || !token.trim()} onClick={() => void list()}>
                    {listing ? 'Listing...' : 'List Backups'}
                  </GlassButton>
                </div>
                {listMessage ? <p className="text-sm text-accent-danger">{listMessage}</p> : null}
                <BackupChoices
                  backups={backups}
                  selectedCid={selectedCid}
                  onSelect={setSelectedCid}
                  name="ipfs-backup"
                  detail={(backup) => `${backup.date} · ${sizeInKb(backup.size_bytes)} KB`}
                />
              </div>
            ) : null}
            {ipfsSource === 'cid' ? <CidField value={directCid} onChange={setDirectCid} placeholder="Qm... or bafyb..." /> : null}
            {ipfsSource === 'wallet' ? (
              <WalletScanSection
                signed={signed}
                wallet={wallet}
                host="restore-dialog"
                unsigned="Connect your wallet using the section below, then scan."
              />
            ) : (
              passwordField
            )}
            <TwoFactorWalletBox
              proof={proof}
              note="Connect your wallet to authenticate backup access. Required for all restores."
              waiver={ipfsSource === 'wallet' ? null : signatureWaiver(canPair, 'unknown')}
            />
            <div className="flex justify-end gap-3">
              {cancel}
              {ipfsSource === 'wallet' ? (
                <GlassButton
                  type="button"
                  disabled={running || !signed || wallet.candidates.length === 0}
                  onClick={() =>
                    void wallet.importForDialog({
                      password,
                      pinataConfigured: pinataFlag === true,
                      onImported: close,
                    })
                  }
                >
                  {running ? 'Restoring...' : 'Import from Wallet'}
                </GlassButton>
              ) : (
                <GlassButton type="button" disabled={running || !ipfsSigned || !backupPassword || !cid} onClick={() => void restoreIpfs()}>
                  {running ? 'Restoring...' : 'Restore from IPFS'}
                </GlassButton>
              )}
            </div>
          </>
        )}
      </GlassCard>
    </ModalOverlay>
  );
}
