// Restoring an account on this device before anyone is signed in: from a
// backup file or from IPFS (a Pinata account's backups, a CID, or the Zorvs a
// wallet holds). Every command names the placeholder user "_restore"; the
// backend makes the backup's own account under the new master password.
import { useState } from 'react';
import { createPortal } from 'react-dom';
import { errorText } from '../core/helpers';
import { invoke } from '../core/ipc';
import { GlassButton, GlassCard, GlassInput, ModalOverlay } from '../core/widgets';
import { RESTORE_USER_ID, useWalletScanImport } from '../wallet';
import { newPasswordProblem, pickBackupFile, restoreCounts, sizeInKb, type RestoreReply } from './flows';
import { BackupChoices, CidField, SourceTab, WalletScanSection } from './RestoreSources';
import { usePinataBackups } from './usePinataBackups';
import { readBackupSealing, restoreBlockedReason, signatureNeeded, signatureWaiver, type Sealing } from './restoreRule';
import { useWalletProof, WalletAuthenticationBox, type WalletProofState } from './WalletBox';
import { walletCanPair } from './walletSignature';

export interface SignInRestoreProps {
  /** Writes the sign-in form's user name and master password. */
  onFill: (userId: string, password: string) => void;
}

type IpfsSource = 'pinata' | 'cid' | 'wallet';
const IPFS_TABS: { id: IpfsSource; label: string }[] = [
  { id: 'pinata', label: 'Pinata Account' },
  { id: 'cid', label: 'Enter CID' },
  { id: 'wallet', label: 'Scan Wallet' },
];

function ErrorBox({ text }: { text: string | null }) {
  if (!text) return null;
  return (
    <div
      role="alert"
      className="whitespace-pre-line rounded-lg border border-accent-danger/30 bg-accent-danger/10 p-3 text-sm text-accent-danger"
    >
      {text}
    </div>
  );
}

function localDate(date: string | null | undefined): string {
  if (!date) return 'Unknown date';
  const parsed = new Date(date);
  return Number.isNaN(parsed.getTime()) ? 'Unknown date' : parsed.toLocaleString();
}

function restoredAlert(heading: string, reply: RestoreReply): string {
  const { imported, skipped } = restoreCounts(reply);
  return `${heading}\n\n${imported} Zorv(s) imported, ${skipped} skipped.\n\nPlease sign in with your master password.`;
}

function BlockedReason({ text }: { text: string | null }) {
  if (!text) return null;
  return (
    <p className="text-xs text-text-secondary" data-testid="restore-blocked-reason">
      {text}
    </p>
  );
}

function PasswordFields({
  values,
  setters,
  newLabel,
  disabled,
}: {
  values: [string, string, string];
  setters: [(v: string) => void, (v: string) => void, (v: string) => void];
  newLabel: string;
  disabled: boolean;
}) {
  return (
    <>
      <GlassInput
        label="Master Password (from original device)"
        type="password"
        placeholder="Master password you used to log in"
        value={values[0]}
        onChange={(e) => setters[0](e.target.value)}
        disabled={disabled}
      />
      <GlassInput
        label={newLabel}
        type="password"
        placeholder="Master password for this device"
        value={values[1]}
        onChange={(e) => setters[1](e.target.value)}
        disabled={disabled}
      />
      <GlassInput
        label="Confirm Master Password"
        type="password"
        placeholder="Confirm master password"
        value={values[2]}
        onChange={(e) => setters[2](e.target.value)}
        disabled={disabled}
      />
    </>
  );
}

type DialogProps = { open: boolean; proof: WalletProofState; onClose: () => void } & SignInRestoreProps;

function FileRestoreDialog({ open, proof, onClose, onFill }: DialogProps) {
  const [file, setFile] = useState('');
  const [sealing, setSealing] = useState<Sealing>('unknown');
  const [oldPassword, setOldPassword] = useState('');
  const [newPassword, setNewPassword] = useState('');
  const [confirmation, setConfirmation] = useState('');
  const [running, setRunning] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const browse = async () => {
    try {
      const chosen = await pickBackupFile('Select Account Backup');
      if (!chosen) return;
      setFile(chosen);
      setSealing('unknown');
      setSealing(await readBackupSealing(chosen));
    } catch (failure) {
      setError(errorText(failure));
    }
  };

  const restore = async () => {
    if (!file || !oldPassword || !newPassword) return;
    const problem = newPasswordProblem(newPassword, confirmation);
    if (problem) return setError(problem);
    setRunning(true);
    setError(null);
    try {
      const reply = await invoke('import_account_backup', {
        userId: RESTORE_USER_ID,
        importPath: file,
        importPassword: oldPassword,
        masterPassword: newPassword,
        walletSig: proof.signature,
        walletAddress: proof.address || null,
      });
      if (reply?.success) {
        window.alert(restoredAlert('Account restored successfully!', reply));
        if (reply.user_id) onFill(reply.user_id, newPassword);
        setFile('');
        setOldPassword('');
        setNewPassword('');
        setConfirmation('');
        proof.clear();
        onClose();
      } else {
        setError(reply?.error || 'Restore failed');
      }
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setRunning(false);
    }
  };

  const canPair = walletCanPair();
  const signatureMissing = signatureNeeded(canPair, sealing) && !proof.signature;
  const blocked = restoreBlockedReason({
    source: file ? null : 'choose a backup file',
    oldPassword: oldPassword !== '',
    newPassword: newPassword !== '',
    confirmation: confirmation !== '',
    signatureMissing,
  });
  const ready = blocked === null;
  const cancel = () => {
    setError(null);
    proof.clear();
    onClose();
  };
  if (!open) return null;
  return (
    <ModalOverlay onEscape={running ? undefined : cancel}>
      <GlassCard variant="elevated" className="my-auto flex w-full max-w-lg flex-col gap-4 p-6" data-testid="restore-file-dialog">
        <h2 className="font-display text-xl font-bold text-text-primary">Restore from Local File</h2>
        <p className="text-sm text-text-secondary">
          Restore your entire account from a <code className="font-mono text-accent-primary">.zorv-backup</code> file. This will set up your
          account and import all Zorvs from the backup.
        </p>
        <div className="flex flex-col gap-2">
          <span className="text-sm font-medium text-text-secondary">Backup File</span>
          <div className="flex gap-2">
            <input readOnly className="glass-input flex-1" placeholder="No file selected" value={file} aria-label="Backup File" />
            <GlassButton type="button" variant="secondary" onClick={() => void browse()} disabled={running}>
              Browse
            </GlassButton>
          </div>
        </div>
        <WalletAuthenticationBox proof={proof} waiver={signatureWaiver(canPair, sealing)} />
        <PasswordFields
          values={[oldPassword, newPassword, confirmation]}
          setters={[setOldPassword, setNewPassword, setConfirmation]}
          newLabel="Master Password"
          disabled={running}
        />
        <ErrorBox text={error} />
        {running ? null : <BlockedReason text={blocked} />}
        <div className="flex justify-end gap-3">
          <GlassButton type="button" variant="secondary" disabled={running} onClick={cancel}>
            Cancel
          </GlassButton>
          <GlassButton type="button" disabled={running || !ready} onClick={() => void restore()}>
            {running ? 'Restoring...' : 'Restore Account'}
          </GlassButton>
        </div>
      </GlassCard>
    </ModalOverlay>
  );
}

function IpfsRestoreDialog({ open, proof, onClose, onFill }: DialogProps) {
  const [source, setSource] = useState<IpfsSource>('pinata');
  const [directCid, setDirectCid] = useState('');
  const pinata = usePinataBackups();
  const { token, setToken, backups, selectedCid, setSelectedCid, listing, listMessage, setListMessage, find } = pinata;
  const [oldPassword, setOldPassword] = useState('');
  const [newPassword, setNewPassword] = useState('');
  const [confirmation, setConfirmation] = useState('');
  const [restoring, setRestoring] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const wallet = useWalletScanImport({
    host: 'sign-in',
    walletAddress: proof.address || null,
    report: setListMessage,
    reportFailure: setError,
  });
  const running = restoring || wallet.running;

  const choose = (tab: IpfsSource) => {
    setSource(tab);
    setListMessage(null);
    if (tab === 'wallet') wallet.clear();
  };

  const close = () => {
    setSource('pinata');
    setError(null);
    pinata.clear(false);
    setDirectCid('');
    proof.clear();
    onClose();
  };

  const cid = source === 'cid' ? directCid.trim() : selectedCid;
  const restore = async () => {
    if (!cid || !oldPassword || !newPassword) return;
    const problem = newPasswordProblem(newPassword, confirmation);
    if (problem) return setError(problem);
    setRestoring(true);
    setError(null);
    try {
      const reply = await invoke('import_account_backup_ipfs', {
        userId: RESTORE_USER_ID,
        ipfsCid: cid,
        importPassword: oldPassword,
        masterPassword: newPassword,
        walletSig: proof.signature,
        walletAddress: proof.address || null,
      });
      if (reply?.success) {
        window.alert(restoredAlert('Account restored from IPFS!', reply));
        if (reply.user_id) onFill(reply.user_id, newPassword);
        setToken('');
        setOldPassword('');
        setNewPassword('');
        setConfirmation('');
        close();
      } else {
        setError(reply?.error || 'IPFS restore failed');
      }
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setRestoring(false);
    }
  };

  const importFromWallet = () => {
    setError(null);
    return wallet.importForSignIn({
      importPassword: oldPassword,
      newPassword,
      confirmPassword: confirmation,
      onImported: (message, userId, password) => {
        window.alert(message);
        onFill(userId, password);
        close();
      },
    });
  };

  const sourceChosen = source === 'wallet' ? wallet.found.length > 0 : source === 'cid' ? directCid.trim() !== '' : selectedCid !== '';
  // A CID's header is not known before it is downloaded; a wallet scan always needs the wallet.
  const canPair = walletCanPair();
  const signatureMissing = (source === 'wallet' || signatureNeeded(canPair, 'unknown')) && !proof.signature;
  const blocked = restoreBlockedReason({
    source: null,
    oldPassword: source === 'wallet' || oldPassword !== '',
    newPassword: newPassword !== '',
    confirmation: confirmation !== '',
    signatureMissing,
  });
  const primaryReady = !running && blocked === null && (source === 'wallet' ? wallet.candidates.length > 0 : Boolean(cid));

  if (!open) return null;
  return (
    <ModalOverlay onEscape={running || listing ? undefined : close}>
      <GlassCard variant="elevated" className="my-auto flex w-full max-w-lg flex-col gap-4 p-6" data-testid="restore-ipfs-dialog">
        <h2 className="font-display text-xl font-bold text-text-primary">Restore from IPFS</h2>
        <p className="text-sm text-text-secondary">Find your backup via Pinata account or enter a CID directly.</p>
        <div role="tablist" className="flex gap-2">
          {IPFS_TABS.map((tab) => (
            <SourceTab key={tab.id} active={source === tab.id} label={tab.label} onPress={() => choose(tab.id)} />
          ))}
        </div>
        {source === 'pinata' ? (
          <div className="flex flex-col gap-3">
            <div className="flex items-end gap-2">
              <label className="flex flex-1 flex-col gap-2 text-sm font-medium text-text-secondary">
                Pinata JWT API Key
                <input
                  type="password"
                  className="glass-input font-mono"
                  placeholder="eyJhbGci..."
                  value={token}
                  onChange={(e) => setToken(e.target.value)}
                  disabled={listing || running}
                />
              </label>
              <GlassButton type="button" disabled={!token.trim() || listing || running} onClick={() => void find()}>
                {listing ? '...' : 'Find'}
              </GlassButton>
            </div>
            <BackupChoices
              backups={backups}
              selectedCid={selectedCid}
              onSelect={setSelectedCid}
              name="ipfsBackup"
              legend="Select Backup"
              detail={(backup) => `${localDate(backup.date)} • ${sizeInKb(backup.size_bytes)} KB`}
            />
          </div>
        ) : null}
        {source === 'cid' ? <CidField value={directCid} onChange={setDirectCid} placeholder="Qm... or bafy..." disabled={running} /> : null}
        {source === 'wallet' ? (
          <WalletScanSection
            signed={Boolean(proof.signature)}
            wallet={wallet}
            host="sign-in"
            unsigned={
              canPair
                ? 'Connect your wallet below first, then scan.'
                : 'No wallet connection is set up on this device, so there is no wallet to scan. Use Pinata Account or Enter CID.'
            }
          />
        ) : null}
        <ErrorBox text={listMessage} />
        <WalletAuthenticationBox proof={proof} waiver={source === 'wallet' ? null : signatureWaiver(canPair, 'unknown')} />
        {sourceChosen ? (
          <PasswordFields
            values={[oldPassword, newPassword, confirmation]}
            setters={[setOldPassword, setNewPassword, setConfirmation]}
            newLabel="New Master Password"
            disabled={running}
          />
        ) : null}
        <ErrorBox text={error} />
        {running ? <p className="text-sm text-accent-primary">Downloading from IPFS and restoring...</p> : null}
        {running || !sourceChosen ? null : <BlockedReason text={blocked} />}
        <div className="flex justify-end gap-3">
          <GlassButton type="button" variant="secondary" disabled={running || listing} onClick={close}>
            Cancel
          </GlassButton>
          {sourceChosen && (source !== 'wallet' || wallet.candidates.length > 0) ? (
            <GlassButton type="button" disabled={!primaryReady} onClick={() => void (source === 'wallet' ? importFromWallet() : restore())}>
              {running ? 'Restoring...' : source === 'wallet' ? 'Import from Wallet' : 'Restore Account'}
            </GlassButton>
          ) : null}
        </div>
      </GlassCard>
    </ModalOverlay>
  );
}

/** The sign-in screen's two links and their dialogs; one wallet proof serves both. */
export function SignInRestoreLinks({ onFill }: SignInRestoreProps) {
  const [open, setOpen] = useState<'file' | 'ipfs' | null>(null);
  const proof = useWalletProof('show');
  return (
    <>
      <button type="button" className="text-accent-primary hover:underline" onClick={() => setOpen('file')}>
        Restore from Local File
      </button>
      <span aria-hidden="true">|</span>
      <button type="button" className="text-accent-primary hover:underline" onClick={() => setOpen('ipfs')}>
        Restore from IPFS
      </button>
      {/* Both stay mounted: a cancelled dialog keeps its file, token and passwords for the next opening.
          They render on the body: the sign-in card's backdrop filter would
          otherwise hold the fixed overlay inside the card and clip it. */}
      {createPortal(
        <>
          <FileRestoreDialog open={open === 'file'} proof={proof} onFill={onFill} onClose={() => setOpen(null)} />
          <IpfsRestoreDialog open={open === 'ipfs'} proof={proof} onFill={onFill} onClose={() => setOpen(null)} />
        </>,
        document.body,
      )}
    </>
  );
}
