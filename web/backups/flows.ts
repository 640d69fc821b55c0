// The backup runs and the texts they show, apart from the screens, so that
// each can be driven with fake commands.
import { errorText } from '../core/helpers';
import { invoke } from '../core/ipc';
import { ACCOUNT_SYNC_PROMPT, signatureFromConnectedWallet, ZORV_SYNC_PROMPT } from './walletSignature';
import type { RestoreReply } from '../core/commands';

export type { RestoreReply } from '../core/commands';

export const BACKUP_EXTENSION = 'zorv-backup';
export const BACKUP_FILTERS = [{ name: 'Zorv Backup', extensions: [BACKUP_EXTENSION] }];

type Alert = (message: string) => void;
const browserAlert: Alert = (message) => window.alert(message);

/** "<user>-backup.zorv-backup", in the bundle's backups folder when there is one. */
export async function defaultBackupPath(userId: string | null, dataDir: string | null): Promise<string> {
  const name = `${userId || 'zorvs'}-backup.${BACKUP_EXTENSION}`;
  try {
    const bundle = await invoke('get_bundle_dir');
    if (typeof bundle === 'string' && bundle !== '') return `${bundle}/backups/${name}`;
  } catch {
    // The data directory serves instead.
  }
  return dataDir ? `${dataDir}/backups/${name}` : name;
}

export interface FileBackupInput {
  userId: string | null;
  password: string | null;
  dataDir: string | null;
  onDone: () => void;
  alert?: Alert;
}

/**
 * The file backup: the save dialog, the clean-up of half-made Zorvs, then the
 * export. Returns whether a backup was written.
 */
export async function runFileBackup(
  { userId, password, dataDir, onDone, alert = browserAlert }: FileBackupInput,
  setRunning: (running: boolean) => void,
): Promise<boolean> {
  if (!password) return false;
  let path: string | null;
  try {
    const suggested = await defaultBackupPath(userId, dataDir);
    const chosen = await invoke('plugin:dialog|save', {
      options: { title: 'Save Account Backup', defaultPath: suggested, filters: BACKUP_FILTERS },
    });
    path = typeof chosen === 'string' && chosen !== '' ? chosen : null;
  } catch (error) {
    console.error('Backup failed:', error);
    alert(`Backup failed: ${errorText(error)}`);
    return false;
  }
  if (!path) return false;
  setRunning(true);
  try {
    try {
      const cleaned = await invoke('cleanup_incomplete_zorvs', {
        userId,
        masterPassword: password,
      });
      if (cleaned?.success && (cleaned.deleted_count ?? 0) > 0) {
        console.log(`Cleaned up ${cleaned.deleted_count} incomplete zorv directories`);
      }
    } catch (error) {
      console.warn('Cleanup before backup failed (non-fatal):', error);
    }
    const reply = await invoke('export_account_backup', {
      userId,
      exportPath: path,
      exportPassword: password,
      masterPassword: password,
      walletSig: null,
    });
    if (reply?.success) {
      alert(`Account backup saved!\n\n${reply.zorv_count ?? 0} Zorv(s) exported to:\n${reply.file_path ?? path}`);
      onDone();
      return true;
    }
    alert(`Backup failed: ${reply?.error}`);
    return false;
  } catch (error) {
    console.error('Backup failed:', error);
    alert(`Backup failed: ${errorText(error)}`);
    return false;
  } finally {
    setRunning(false);
  }
}

export interface IpfsBackupInput {
  userId: string | null;
  password: string | null;
  silent: boolean;
  onSuccess: (at: Date) => void;
  alert?: Alert;
}

/** The whole account to IPFS, manual or silent; a connected wallet signs when it will. */
export async function runIpfsBackup(
  { userId, password, silent, onSuccess, alert = browserAlert }: IpfsBackupInput,
  setRunning: (running: boolean) => void,
): Promise<void> {
  if (!userId || !password) return;
  setRunning(true);
  try {
    const walletSig = await signatureFromConnectedWallet(
      ACCOUNT_SYNC_PROMPT,
      '[IPFS Backup] No wallet sig, using master-password-only backup:',
    );
    const reply = await invoke('export_account_backup_ipfs', {
      userId,
      exportPassword: password,
      masterPassword: password,
      walletSig,
    });
    if (reply?.success) {
      onSuccess(new Date());
      if (!silent) {
        alert(
          `All Zorvs backed up to IPFS!\n\n${reply.zorv_count ?? 0} Zorv(s) uploaded.\nCID: ${reply.ipfs_cid}\n\n` +
            'You can restore using your Pinata account or this CID.',
        );
      }
    } else if (!silent) {
      alert(`IPFS backup failed: ${reply?.error}`);
    }
  } catch (error) {
    if (!silent) alert(`IPFS backup failed: ${errorText(error)}`);
  } finally {
    setRunning(false);
  }
}

export interface ZorvBackupInput {
  userId: string | null;
  password: string | null;
  zorvId: string;
  zorvName: string;
  onDone: () => void;
  alert?: Alert;
}

export async function runZorvIpfsBackup(
  { userId, password, zorvId, zorvName, onDone, alert = browserAlert }: ZorvBackupInput,
  setRunning: (running: boolean) => void,
): Promise<void> {
  if (!userId || !password) return;
  setRunning(true);
  try {
    const walletSig = await signatureFromConnectedWallet(ZORV_SYNC_PROMPT, '[IPFS Backup] No wallet sig:');
    const reply = await invoke('sync_zorv_to_ipfs_backup', {
      userId,
      zorvId,
      exportPassword: password,
      masterPassword: password,
      walletSig,
    });
    if (reply?.success) {
      alert(`${zorvName} backed up to IPFS!\n\nCID: ${reply.ipfs_cid}`);
      onDone();
    } else {
      alert(`IPFS backup failed: ${reply?.error}`);
    }
  } catch (error) {
    alert(`IPFS backup failed: ${errorText(error)}`);
  } finally {
    setRunning(false);
  }
}

/** The rule for a new master password typed at a restore; null when it holds. */
export function newPasswordProblem(password: string, confirmation: string): string | null {
  if (password !== confirmation) return 'Master passwords do not match.';
  if (password.length < 8) return 'Master password must be at least 8 characters.';
  return null;
}

/** Counts as the alerts show them: an absent count is 0. */
export function restoreCounts(reply: RestoreReply | null | undefined): { imported: number; skipped: number } {
  return { imported: reply?.imported_count ?? 0, skipped: reply?.skipped_count ?? 0 };
}

/** The base name of a chosen file, after the last slash or backslash. */
export function baseName(path: string): string {
  return path.split(/[\\/]/).pop() ?? path;
}

/** Size in KB with one decimal. */
export function sizeInKb(bytes: number | null | undefined): string {
  return ((bytes ?? 0) / 1024).toFixed(1);
}

/** The shell's open dialog for one backup file; null when cancelled. */
export async function pickBackupFile(title?: string): Promise<string | null> {
  const chosen = await invoke('plugin:dialog|open', {
    options: { ...(title ? { title } : {}), multiple: false, directory: false, filters: BACKUP_FILTERS },
  });
  if (Array.isArray(chosen)) return typeof chosen[0] === 'string' ? chosen[0] : null;
  return typeof chosen === 'string' && chosen !== '' ? chosen : null;
}
