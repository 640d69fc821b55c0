// The scan of a wallet address for Zorvs and their import one by one: the
// core every host flow shares (the Dashboard's dialog, the restore screens).
import { invoke } from '../core/ipc';
import { errorText } from '../core/helpers';
import type { WalletZorvInfo } from '../core/commands';

export type { WalletZorvInfo } from '../core/commands';

export type ImportStep = 'downloading' | 'uploading' | 'done';
export interface ImportProgress {
  current: number;
  total: number;
  step: ImportStep;
}

export const RESTORE_USER_ID = '_restore';
export const NO_ZORVS_FOUND = 'No Zorvs found for this wallet address.';
export const DONE_PAUSE_MS = 1200;

export type ScanOutcome = { zorvs: WalletZorvInfo[]; message: string | null };

/** The Zorvs found, and the message a host shows (null when there is nothing to say). */
export async function scanWallet(userId: string, walletAddress: string): Promise<ScanOutcome> {
  try {
    const reply = await invoke('scan_wallet', { userId, walletAddress });
    if (reply?.success === true && Array.isArray(reply.zorvs)) {
      return { zorvs: reply.zorvs, message: reply.zorvs.length === 0 ? NO_ZORVS_FOUND : null };
    }
    return { zorvs: [], message: `Scan failed: ${reply?.error}` };
  } catch (error) {
    return { zorvs: [], message: `Scan failed: ${errorText(error)}` };
  }
}

export const candidatesOf = (found: readonly WalletZorvInfo[]) => found.filter((z) => z.already_imported !== true);

export interface ImportResult {
  /** `user_id`: the account a sign-in import placed the Zorv in, when the backend names it. */
  imported: { zorv_id: string; zorv_name: string; user_id?: string | null }[];
  failed: { zorv_name: string; error: string }[];
}

/**
 * Imports the candidates strictly one after another; one failure never stops the rest.
 * `importPassword` (sign-in only) opens what the mint sealed; `password` is the account's.
 */
export async function importCandidates(
  userId: string,
  password: string,
  candidates: readonly WalletZorvInfo[],
  onProgress: (progress: ImportProgress) => void,
  importPassword?: string,
): Promise<ImportResult> {
  const result: ImportResult = { imported: [], failed: [] };
  for (let i = 0; i < candidates.length; i++) {
    const candidate = candidates[i];
    onProgress({ current: i + 1, total: candidates.length, step: 'downloading' });
    try {
      const reply = await invoke('import_from_wallet', {
        userId,
        walletWif: '',
        categoryId: candidate.category_id,
        password,
        ...(importPassword ? { importPassword } : {}),
      });
      if (reply?.success === true)
        result.imported.push({
          zorv_id: reply.zorv_id ?? candidate.zorv_id,
          zorv_name: candidate.zorv_name,
          user_id: reply.user_id ?? null,
        });
      else result.failed.push({ zorv_name: candidate.zorv_name, error: reply?.error ?? 'Import failed' });
    } catch (error) {
      console.error(`Failed to import ${candidate.zorv_name}:`, error);
      result.failed.push({ zorv_name: candidate.zorv_name, error: errorText(error) });
    }
  }
  return result;
}

/** "Imported k of n Zorv(s)." and, when some failed, one line per failure. */
export function importSummary(result: ImportResult, total: number): string {
  let message = `Imported ${result.imported.length} of ${total} Zorv(s).`;
  if (result.failed.length > 0) {
    message += `\n${result.failed.length} failed:\n${result.failed.map((f) => `${f.zorv_name}: ${f.error}`).join('\n')}`;
  }
  return message;
}

export const blocksLabel = (chainLength: number | undefined) => {
  const n = chainLength || 1;
  return `${n} ${n === 1 ? 'block' : 'blocks'}`;
};

export function progressWidth(progress: ImportProgress): number {
  if (progress.step === 'done') return 100;
  if (progress.step === 'uploading') return 80;
  return Math.round((progress.current / Math.max(progress.total, 1)) * 60);
}
