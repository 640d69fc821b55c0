// The scan-and-import flow for the restore hosts (the sign-in screen's and
// the Dashboard's restore panels, tab "Scan Wallet"): state, the two actions
// and the result list. Each host draws its own buttons and fields around it.
import { useCallback, useState } from 'react';
import { invoke } from '../core/ipc';
import { errorText, sleep } from '../core/helpers';
import { ImportProgressView, RESTORE_DIALOG_LABELS, SIGN_IN_LABELS } from './ImportProgressView';
import {
  blocksLabel,
  candidatesOf,
  DONE_PAUSE_MS,
  importCandidates,
  RESTORE_USER_ID,
  type ImportProgress,
  type WalletZorvInfo,
} from './scanImport';

export type RestoreHost = 'sign-in' | 'restore-dialog';

export interface ScanImportOptions {
  host: RestoreHost;
  /** The signed-in user (restore dialog); the sign-in screen always uses "_restore". */
  userId?: string | null;
  /** The address of the wallet that signed the ownership proof. */
  walletAddress: string | null;
  /** Where the host shows a line of text (sign-in: its panel's error line; dialog: a message box). */
  report: (message: string) => void;
  /** Where an import's own failures go, when not to `report` (sign-in: the restore failure box). */
  reportFailure?: (message: string) => void;
}

export interface SignInImport {
  /** "Master Password (from original device)": opens what the mint sealed; the new password when blank. */
  importPassword: string;
  newPassword: string;
  confirmPassword: string;
  /** After the import: "{k} Zorv(s) imported..." and the sign-in form to fill. */
  onImported: (message: string, userId: string, password: string) => void;
}

export interface DialogImport {
  password: string | null;
  pinataConfigured: boolean | null;
  onImported: () => void;
}

export function useWalletScanImport({ host, userId, walletAddress, report, reportFailure = report }: ScanImportOptions) {
  const [found, setFound] = useState<WalletZorvInfo[]>([]);
  const [scanning, setScanning] = useState(false);
  const [running, setRunning] = useState(false);
  const [progress, setProgress] = useState<ImportProgress | null>(null);
  const scanUser = host === 'sign-in' ? RESTORE_USER_ID : (userId ?? '');

  const clear = useCallback(() => {
    setFound([]);
    setProgress(null);
  }, []);

  const scan = async () => {
    if (!walletAddress || !scanUser) return;
    setFound([]);
    setScanning(true);
    try {
      const reply = await invoke('scan_wallet', {
        userId: scanUser,
        walletAddress,
      });
      if (host === 'sign-in') {
        // The sign-in screen shows the reply's own words, without the prefix.
        if (reply?.success === true && Array.isArray(reply.zorvs)) {
          setFound(reply.zorvs);
          if (reply.zorvs.length === 0) report('No Zorvs found for this wallet address.');
        } else report(reply?.error || 'Scan failed');
      } else if (reply?.success === true && Array.isArray(reply.zorvs)) {
        setFound(reply.zorvs);
        if (reply.zorvs.length === 0) report('No Zorvs found for this wallet address.');
      } else {
        report(`Scan failed: ${reply?.error}`);
      }
    } catch (error) {
      report(host === 'sign-in' ? errorText(error) : `Scan failed: ${errorText(error)}`);
    } finally {
      setScanning(false);
    }
  };

  const candidates = candidatesOf(found);

  const importForSignIn = async ({ importPassword, newPassword, confirmPassword, onImported }: SignInImport) => {
    if (candidates.length === 0 || !newPassword) return;
    if (newPassword !== confirmPassword) return reportFailure('Master passwords do not match.');
    if (newPassword.length < 8) return reportFailure('Master password must be at least 8 characters.');
    setRunning(true);
    try {
      const result = await importCandidates(RESTORE_USER_ID, newPassword, candidates, setProgress, importPassword || newPassword);
      if (result.imported.length === 0) {
        // Why each one failed, so the user can act on it.
        const reasons = result.failed.map((f) => `${f.zorv_name}: ${f.error}`);
        return reportFailure(['No new Zorvs were imported.', ...reasons].join('\n'));
      }
      setProgress({ current: candidates.length, total: candidates.length, step: 'done' });
      await sleep(DONE_PAUSE_MS);
      clear();
      // The account the Zorvs went to, as the file and IPFS restores fill the form.
      const account = result.imported.find((z) => z.user_id)?.user_id ?? RESTORE_USER_ID;
      onImported(
        `${result.imported.length} Zorv(s) imported from wallet.\n\nPlease sign in with your master password.`,
        account,
        newPassword,
      );
    } catch (error) {
      reportFailure(errorText(error));
    } finally {
      setRunning(false);
      setProgress(null);
    }
  };

  const importForDialog = async ({ password, pinataConfigured, onImported }: DialogImport) => {
    if (candidates.length === 0 || !password || !scanUser) return;
    setRunning(true);
    try {
      const result = await importCandidates(scanUser, password, candidates, setProgress);
      for (const z of result.imported) window.dispatchEvent(new CustomEvent('zorv-created', { detail: { zorv_id: z.zorv_id } }));
      if (result.imported.length === 0) return report('No new Zorvs were imported.');
      if (pinataConfigured) {
        setProgress({ current: candidates.length, total: candidates.length, step: 'uploading' });
        try {
          await invoke('export_account_backup_ipfs', {
            userId: scanUser,
            exportPassword: password,
            masterPassword: password,
            walletSig: null,
          });
        } catch (error) {
          console.error('IPFS sync after scan restore failed (non-fatal):', error);
        }
      }
      setProgress({ current: candidates.length, total: candidates.length, step: 'done' });
      await sleep(DONE_PAUSE_MS);
      clear();
      onImported();
    } catch (error) {
      report(`Restore failed: ${errorText(error)}`);
    } finally {
      setRunning(false);
      setProgress(null);
    }
  };

  return { found, candidates, scanning, running, progress, scan, clear, importForSignIn, importForDialog };
}

/** "Found n Zorv(s)" with one line per result, and the progress while importing. */
export function WalletScanResults({
  host,
  found,
  scanning,
  progress,
}: {
  host: RestoreHost;
  found: readonly WalletZorvInfo[];
  scanning: boolean;
  progress: ImportProgress | null;
}) {
  const allImported = found.length > 0 && candidatesOf(found).length === 0;
  return (
    <div className="flex flex-col gap-2">
      {scanning ? <p className="animate-pulse text-sm text-text-secondary">Scanning wallet for Zorvs...</p> : null}
      {found.length > 0 ? (
        <>
          <p className="text-sm text-text-primary">
            Found {found.length} Zorv(s){allImported ? ' — all already imported' : ''}
          </p>
          <ul className="flex max-h-48 flex-col gap-1 overflow-y-auto">
            {found.map((z) => (
              <li key={z.zorv_id} className={`flex justify-between text-xs ${z.already_imported ? 'opacity-50' : ''}`}>
                <span className="text-text-primary">
                  {z.zorv_name}
                  {z.already_imported ? <span className="ml-2 text-text-tertiary">(already imported)</span> : null}
                </span>
                {host === 'restore-dialog' ? <span className="text-text-secondary">{blocksLabel(z.chain_length)}</span> : null}
              </li>
            ))}
          </ul>
        </>
      ) : null}
      {progress ? <ImportProgressView progress={progress} labels={host === 'sign-in' ? SIGN_IN_LABELS : RESTORE_DIALOG_LABELS} /> : null}
    </div>
  );
}
