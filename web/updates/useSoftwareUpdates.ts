import { useCallback, useEffect, useState } from 'react';
import { flushSync } from 'react-dom';
import { formatBytesCompact } from '../core/helpers';
import {
  checkAppUpdateDetailed,
  checkBackendUpdateDetailed,
  getBackendUpdateInfo,
  installAppUpdate,
  installBackendUpdate,
  isHeavyBundle,
  type HeavyStatus,
  type Progress,
  type UpdateStatus,
} from './updateService';

export const INSTALL_FAILED = 'Failed to install update';
/**
 * How the native side refuses to update a system-wide install. The one command
 * failure shown as it is: it tells the user what to do instead.
 */
export const SYSTEM_WIDE_INSTALL = 'Zorvs is installed for the whole system';
export const NOTHING_TO_INSTALL = 'No installable update was found';
export const CHECK_UNREACHABLE =
  'Could not check for updates: the update server could not be reached. Check your internet connection and try again.';
export const CHECK_FAILED = 'Could not check for updates. Try again later.';

export interface SoftwareUpdates {
  updateAvailable: boolean;
  updateStatus: UpdateStatus | null;
  isChecking: boolean;
  isDownloading: boolean;
  downloadProgress: Progress | null;
  error: string | null;
  isHeavy: boolean;
  heavyStatus: HeavyStatus;
  updateSize: string | null;
  checkForUpdates: () => Promise<void>;
  installUpdate: () => Promise<void>;
  dismissUpdate: () => void;
}

// The transport's words ("Could not resolve host: ...") are for the console,
// where the check logs them; the card says what that means for the user.
const NETWORK_FAILURE = /resolve|connect|timed? ?out|network|unreachable|refused|ssl|tls|certificate/i;

function checkFailureText(failure: unknown): string {
  const text = failure instanceof Error ? failure.message : typeof failure === 'string' ? failure : '';
  return NETWORK_FAILURE.test(text) ? CHECK_UNREACHABLE : CHECK_FAILED;
}

export function useSoftwareUpdates(autoCheck = false): SoftwareUpdates {
  const [updateStatus, setUpdateStatus] = useState<UpdateStatus | null>(null);
  const [isChecking, setIsChecking] = useState(false);
  const [isDownloading, setIsDownloading] = useState(false);
  const [downloadProgress, setDownloadProgress] = useState<Progress | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [dismissed, setDismissed] = useState(false);
  const [isHeavy, setIsHeavy] = useState(false);
  const [heavyStatus, setHeavyStatus] = useState<HeavyStatus>('idle');
  // Each step is on the screen before it starts: a quick install would
  // otherwise be batched with the restart and never named.
  const showHeavyStatus = useCallback((status: HeavyStatus) => flushSync(() => setHeavyStatus(status)), []);
  const [updateSize, setUpdateSize] = useState<string | null>(null);
  const [mounted, setMounted] = useState(false);
  // Why the last automatic check could not be made. Kept apart from `error` so
  // that a later check, automatic or by the button, replaces it without
  // touching an installation's error.
  const [autoCheckError, setAutoCheckError] = useState<string | null>(null);

  useEffect(() => {
    setMounted(true);
    let live = true;
    void isHeavyBundle().then((heavy) => {
      if (live) setIsHeavy(heavy);
    });
    return () => {
      live = false;
    };
  }, []);

  const storeSize = useCallback(async () => {
    const info = await getBackendUpdateInfo();
    if (info && info.size !== null && info.size > 0) setUpdateSize(formatBytesCompact(info.size));
  }, []);

  // Runs after the first mount and again when the kind of bundle is known. The
  // later run supersedes the earlier: a slower first check must not overwrite
  // the backend's answer with the application's.
  useEffect(() => {
    if (!autoCheck || !mounted) return;
    let current = true;
    void (async () => {
      const outcome = isHeavy ? await checkBackendUpdateDetailed() : await checkAppUpdateDetailed();
      if (!current) return;
      setUpdateStatus(outcome.status);
      // A failed check is no news of the latest version: the card must say it could not look.
      setAutoCheckError(outcome.failure === undefined ? null : checkFailureText(outcome.failure));
      if (isHeavy && outcome.failure === undefined && outcome.status.available) await storeSize();
    })();
    return () => {
      current = false;
    };
  }, [autoCheck, mounted, isHeavy, storeSize]);

  const checkForUpdates = useCallback(async () => {
    setIsChecking(true);
    setError(null);
    setAutoCheckError(null);
    try {
      const outcome = isHeavy ? await checkBackendUpdateDetailed() : await checkAppUpdateDetailed();
      setUpdateStatus(outcome.status);
      setDismissed(false);
      // A check the user asked for says why it failed, rather than "latest version".
      if (outcome.failure !== undefined) setError(checkFailureText(outcome.failure));
      else if (isHeavy && outcome.status.available) await storeSize();
    } finally {
      setIsChecking(false);
    }
  }, [isHeavy, storeSize]);

  const installUpdate = useCallback(async () => {
    if (!updateStatus?.available) return;
    setIsDownloading(true);
    // A retry starts its bar from nothing, not from where the failed try ended.
    setDownloadProgress(null);
    setError(null);
    const progress = (downloaded: number, total: number) => setDownloadProgress({ downloaded, total });
    try {
      const started = isHeavy ? await installBackendUpdate(progress, showHeavyStatus) : await installAppUpdate(progress);
      // A successful install ends in a restart; an install that found nothing
      // to install must not leave the button waiting on "Downloading...".
      if (!started) {
        setError(NOTHING_TO_INSTALL);
        setIsDownloading(false);
        setHeavyStatus('idle');
      }
    } catch (failure) {
      if (failure instanceof Error) setError(failure.message);
      else if (typeof failure === 'string' && failure.startsWith(SYSTEM_WIDE_INSTALL)) setError(failure);
      else setError(INSTALL_FAILED);
      setIsDownloading(false);
      setHeavyStatus('idle');
    }
  }, [isHeavy, updateStatus, showHeavyStatus]);

  const dismissUpdate = useCallback(() => setDismissed(true), []);

  return {
    updateAvailable: Boolean(updateStatus?.available) && !dismissed,
    updateStatus,
    isChecking,
    isDownloading,
    downloadProgress,
    error: error ?? autoCheckError,
    isHeavy,
    heavyStatus,
    updateSize,
    checkForUpdates,
    installUpdate,
    dismissUpdate,
  };
}
