// The Dashboard's backups: "☁ IPFS Backup", "Backup" and "Restore" in its
// header with their dialogs. The automatic runs are `AutoIpfsBackups`.
import { useCallback, useEffect, useState } from 'react';
import { GlassButton, GlassCard, ModalOverlay } from '../core/widgets';
import { runFileBackup, runIpfsBackup, runZorvIpfsBackup } from './flows';
import { RestoreDialog } from './RestoreDialog';
import { trackIpfsRun, useIpfsBackupStatus } from './useAutoIpfsBackup';

export interface DashboardBackupsProps {
  userId: string | null;
  password: string | null;
  dataDir: string | null;
  /** Whether a Pinata key is stored: null while the check runs. */
  pinataFlag: boolean | null;
}

export const PINATA_REQUIRED_TITLE = '⚠️ Pinata API key required — add in Settings → API Keys';

function ipfsTitle(pinataFlag: boolean | null, last: Date | null): string {
  if (pinataFlag === false) return PINATA_REQUIRED_TITLE;
  return `Backup all Zorvs to IPFS${last ? ` · Last: ${last.toLocaleTimeString()}` : ''}`;
}

function IpfsBackupDialog({
  running,
  last,
  onCancel,
  onBackup,
}: {
  running: boolean;
  last: Date | null;
  onCancel: () => void;
  onBackup: () => void;
}) {
  return (
    <ModalOverlay onEscape={running ? undefined : onCancel}>
      <GlassCard variant="elevated" className="my-auto flex w-full max-w-md flex-col gap-4 p-6" data-testid="ipfs-backup-dialog">
        <h2 className="font-display text-xl font-bold text-text-primary">☁ IPFS Backup</h2>
        <p className="text-sm text-text-secondary">
          Upload all Zorvs + account credentials to IPFS via Pinata. Each Zorv gets its own folder. One CID to restore everything.
        </p>
        <p className="text-xs text-text-tertiary">
          Encrypted with your master password. Automatic backups follow your Anchor &amp; Backup settings.
        </p>
        {running ? <p className="text-sm font-medium text-accent-primary">Uploading to IPFS...</p> : null}
        {last ? <p className="text-xs text-text-secondary">Last sync: {last.toLocaleString()}</p> : null}
        <div className="flex justify-end gap-3">
          <GlassButton type="button" variant="secondary" disabled={running} onClick={onCancel}>
            Cancel
          </GlassButton>
          <GlassButton type="button" disabled={running} onClick={onBackup}>
            {running ? 'Uploading...' : 'Backup Now'}
          </GlassButton>
        </div>
      </GlassCard>
    </ModalOverlay>
  );
}

function FileBackupDialog({ running, onCancel, onCreate }: { running: boolean; onCancel: () => void; onCreate: () => void }) {
  return (
    <ModalOverlay onEscape={running ? undefined : onCancel}>
      <GlassCard variant="elevated" className="my-auto flex w-full max-w-md flex-col gap-4 p-6" data-testid="file-backup-dialog">
        <h2 className="font-display text-xl font-bold text-text-primary">Backup</h2>
        <p className="text-sm text-text-secondary">
          Export your entire account (credentials + all Zorvs) to a portable{' '}
          <code className="font-mono text-accent-primary">.zorv-backup</code> file. Encrypted with your master password. Wallet signature
          required to restore.
        </p>
        <div className="flex justify-end gap-3">
          <GlassButton type="button" variant="secondary" disabled={running} onClick={onCancel}>
            Cancel
          </GlassButton>
          <GlassButton type="button" loading={running} disabled={running} onClick={onCreate}>
            {running ? 'Backing up...' : 'Create Backup'}
          </GlassButton>
        </div>
      </GlassCard>
    </ModalOverlay>
  );
}

/** The three header buttons and everything they open; mount once in the Dashboard. */
export function DashboardBackups({ userId, password, dataDir, pinataFlag }: DashboardBackupsProps) {
  const [ipfsOpen, setIpfsOpen] = useState(false);
  const ipfsRunning = useIpfsBackupStatus((s) => s.running > 0);
  const lastIpfs = useIpfsBackupStatus((s) => s.last);
  const [fileOpen, setFileOpen] = useState(false);
  const [fileRunning, setFileRunning] = useState(false);
  const [restoreOpen, setRestoreOpen] = useState(false);

  // Any successful run closes the dialog, an automatic one too.
  useEffect(() => {
    if (lastIpfs) setIpfsOpen(false);
  }, [lastIpfs]);

  const runIpfs = useCallback(() => {
    const run = trackIpfsRun();
    return runIpfsBackup({ userId, password, silent: false, onSuccess: run.succeeded }, run.setRunning);
  }, [userId, password]);

  return (
    <>
      <GlassButton
        type="button"
        variant="secondary"
        size="sm"
        title={ipfsTitle(pinataFlag, lastIpfs)}
        disabled={ipfsRunning || pinataFlag === false}
        onClick={() => setIpfsOpen(true)}
      >
        {ipfsRunning ? '☁ Syncing...' : '☁ IPFS Backup'}
      </GlassButton>
      <GlassButton
        type="button"
        variant="secondary"
        size="sm"
        title="Backup your entire account and all Zorvs to an encrypted file"
        onClick={() => setFileOpen(true)}
      >
        Backup
      </GlassButton>
      <GlassButton
        type="button"
        variant="secondary"
        size="sm"
        title="Import Zorvs from a backup file — existing Zorvs won't be affected"
        onClick={() => setRestoreOpen(true)}
      >
        Restore
      </GlassButton>
      {ipfsOpen ? (
        <IpfsBackupDialog running={ipfsRunning} last={lastIpfs} onCancel={() => setIpfsOpen(false)} onBackup={() => void runIpfs()} />
      ) : null}
      {fileOpen ? (
        <FileBackupDialog
          running={fileRunning}
          onCancel={() => setFileOpen(false)}
          onCreate={() => void runFileBackup({ userId, password, dataDir, onDone: () => setFileOpen(false) }, setFileRunning)}
        />
      ) : null}
      <RestoreDialog open={restoreOpen} onClose={() => setRestoreOpen(false)} userId={userId} password={password} pinataFlag={pinataFlag} />
    </>
  );
}

export interface ZorvIpfsBackupProps {
  userId: string | null;
  password: string | null;
  zorvId: string;
  zorvName: string;
  onClose: () => void;
}

/** The agent card's one-Zorv backup to IPFS; closed by its Cancel or Escape, not by a press beside it. */
export function ZorvIpfsBackupDialog({ userId, password, zorvId, zorvName, onClose }: ZorvIpfsBackupProps) {
  const [running, setRunning] = useState(false);
  return (
    <div onClick={(event) => event.stopPropagation()}>
      <ModalOverlay onEscape={running ? undefined : onClose}>
        <div role="dialog" aria-label="IPFS Backup" className="my-auto w-full max-w-md">
          <GlassCard variant="elevated" className="flex flex-col gap-4 p-6">
            <h2 className="font-display text-xl font-bold text-text-primary">☁ Backup {zorvName} to IPFS</h2>
            <p className="text-sm text-text-secondary">Uploads this Zorv to IPFS, encrypted with your master password.</p>
            <p className="text-xs text-text-tertiary">
              Stored as{' '}
              <code className="font-mono">
                zorvs/{zorvName}_{zorvId}.enc
              </code>
            </p>
            {running ? <p className="text-sm font-medium text-accent-primary">Uploading to IPFS...</p> : null}
            <div className="flex justify-end gap-3">
              <GlassButton type="button" variant="secondary" disabled={running} onClick={onClose}>
                Cancel
              </GlassButton>
              <GlassButton
                type="button"
                disabled={running}
                onClick={() => void runZorvIpfsBackup({ userId, password, zorvId, zorvName, onDone: onClose }, setRunning)}
              >
                {running ? 'Uploading...' : 'Backup to IPFS'}
              </GlassButton>
            </div>
          </GlassCard>
        </div>
      </ModalOverlay>
    </div>
  );
}
