// The operations behind the software-updates card: the packaged backend's
// update commands and the shell's self-updater, application and process plug-ins.
import { invoke, listen, unlisten } from '../core/ipc';
import type { HeavyUpdateInfo } from '../core/commands';

export type { HeavyUpdateInfo } from '../core/commands';

export interface UpdateStatus {
  available: boolean;
  currentVersion: string;
  newVersion?: string;
}

export interface Progress {
  downloaded: number;
  total: number;
}

export type HeavyStatus = 'idle' | 'downloading' | 'verifying' | 'installing' | 'restarting';

/** One message of the self-updater's combined download and install. */
type AppDownloadEvent =
  | { event: 'Started'; data?: { contentLength?: number | null } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished'; data?: unknown };

export const HEAVY_PROGRESS_EVENT = 'heavy-update-progress';
export const VERIFICATION_FAILED = 'Update verification failed: SHA-256 mismatch. The download may be corrupted.';

/** A check that reports its failure beside the fallback status it shows. */
export interface CheckOutcome {
  status: UpdateStatus;
  failure?: unknown;
}

export async function getAppVersion(): Promise<string> {
  try {
    return await invoke('plugin:app|version');
  } catch {
    return '0.1.0';
  }
}

export async function checkAppUpdateDetailed(): Promise<CheckOutcome> {
  const current = await getAppVersion();
  try {
    const update = await invoke('plugin:updater|check');
    if (!update) return { status: { available: false, currentVersion: current } };
    return { status: { available: true, currentVersion: update.currentVersion, newVersion: update.version } };
  } catch (failure) {
    console.error('Failed to check for updates:', failure);
    return { status: { available: false, currentVersion: current }, failure };
  }
}

export async function checkAppUpdate(): Promise<UpdateStatus> {
  return (await checkAppUpdateDetailed()).status;
}

export async function checkAppUpdateSilently(): Promise<UpdateStatus | null> {
  try {
    return await checkAppUpdate();
  } catch (failure) {
    console.warn('Silent update check failed:', failure);
    return null;
  }
}

export async function restartApp(): Promise<void> {
  await invoke('plugin:process|restart');
}

let downloadChannel = 0;

/**
 * Downloads and installs the application update, then restarts. The plug-in
 * reports Started, Progress and Finished on the page event named in `onEvent`.
 */
export async function installAppUpdate(onProgress?: (downloaded: number, total: number) => void): Promise<boolean> {
  try {
    const update = await invoke('plugin:updater|check');
    if (!update) return false;
    let total = 0;
    let downloaded = 0;
    const eventName = `updater-download-${Date.now()}-${++downloadChannel}`;
    const id = await listen<AppDownloadEvent>(eventName, ({ payload }) => {
      if (payload.event === 'Started') {
        total = payload.data?.contentLength ?? 0;
      } else if (payload.event === 'Progress') {
        downloaded += payload.data.chunkLength;
        if (onProgress && total > 0) onProgress(downloaded, total);
      }
    });
    try {
      await invoke('plugin:updater|download_and_install', { rid: update.rid, onEvent: eventName });
    } finally {
      void unlisten(id).catch(() => {});
    }
    await restartApp();
    return true;
  } catch (failure) {
    console.error('Failed to download/install update:', failure);
    throw failure;
  }
}

export async function isHeavyBundle(): Promise<boolean> {
  try {
    return await invoke('is_heavy_bundle');
  } catch {
    return false;
  }
}

export async function getBackendVersion(): Promise<string> {
  try {
    return await invoke('get_backend_version');
  } catch {
    return '0.0.0';
  }
}

export async function checkBackendUpdateDetailed(): Promise<CheckOutcome> {
  try {
    const info = await invoke('check_heavy_update');
    const status: UpdateStatus = { available: info.available, currentVersion: info.current_version };
    if (info.new_version !== null && info.new_version !== undefined) status.newVersion = info.new_version;
    return { status };
  } catch (failure) {
    console.error('Failed to check for heavy update:', failure);
    return { status: { available: false, currentVersion: await getBackendVersion() }, failure };
  }
}

export async function checkBackendUpdate(): Promise<UpdateStatus> {
  return (await checkBackendUpdateDetailed()).status;
}

export async function getBackendUpdateInfo(): Promise<HeavyUpdateInfo | null> {
  try {
    const info = await invoke('check_heavy_update');
    return info.available ? info : null;
  } catch {
    return null;
  }
}

export async function installBackendUpdate(
  onProgress?: (downloaded: number, total: number) => void,
  onStatus?: (status: HeavyStatus) => void,
): Promise<boolean> {
  let listenerId: number | null = null;
  try {
    const info = await invoke('check_heavy_update');
    if (!info.available || !info.url || !info.sha256) return false;
    if (onProgress) {
      listenerId = await listen<Progress>(HEAVY_PROGRESS_EVENT, ({ payload }) => onProgress(payload.downloaded, payload.total));
    }
    onStatus?.('downloading');
    const path = await invoke('download_heavy_update', { url: info.url });
    onStatus?.('verifying');
    const verified = await invoke('verify_heavy_update', { path, expectedSha256: info.sha256 });
    if (!verified) throw new Error(VERIFICATION_FAILED);
    onStatus?.('installing');
    await invoke('install_heavy_update', { archivePath: path });
    onStatus?.('restarting');
    await restartApp();
    return true;
  } catch (failure) {
    console.error('Heavy update failed:', failure);
    throw failure;
  } finally {
    if (listenerId !== null) void unlisten(listenerId).catch(() => {});
  }
}
