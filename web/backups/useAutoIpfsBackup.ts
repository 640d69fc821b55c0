// The automatic IPFS backups: every interval while the periodic setting is on,
// and after each anchoring while that one is. Both need a stored Pinata key
// known for certain (a pending check starts nothing).
import { useEffect, useState } from 'react';
import { invoke, listenFn } from '../core/ipc';
import { DEFAULT_INTERVAL_MIN } from './settings';

export interface AutoBackupSettings {
  on_anchor: boolean;
  periodic: boolean;
  interval_min: number;
}

export const INITIAL_AUTO_SETTINGS: AutoBackupSettings = { on_anchor: false, periodic: false, interval_min: DEFAULT_INTERVAL_MIN };

/** The settings once per user id; a failed read leaves them as they were. */
export function useAutoBackupSettings(userId: string | null): AutoBackupSettings {
  const [settings, setSettings] = useState(INITIAL_AUTO_SETTINGS);
  useEffect(() => {
    if (!userId) return;
    let current = true;
    invoke('get_block_preferences', { userId }).then(
      (reply) => {
        if (!current || !reply) return;
        setSettings({
          on_anchor: reply.auto_sync_ipfs_on_anchor === true,
          periodic: reply.auto_sync_ipfs_periodic === true,
          interval_min: reply.auto_sync_ipfs_interval ?? DEFAULT_INTERVAL_MIN,
        });
      },
      () => {},
    );
    return () => {
      current = false;
    };
  }, [userId]);
  return settings;
}

export interface AutoBackupInput {
  userId: string | null;
  password: string | null;
  pinataFlag: boolean | null;
  settings: AutoBackupSettings;
  runSilent: () => void;
}

export function useAutoIpfsBackup({ userId, password, pinataFlag, settings, runSilent }: AutoBackupInput): void {
  const ready = Boolean(userId && password) && pinataFlag === true;
  // The run is read through a ref-like holder so a new closure does not restart the timer.
  const [holder] = useState(() => ({ run: runSilent }));
  holder.run = runSilent;

  useEffect(() => {
    if (!ready || !settings.periodic) return;
    const timer = setInterval(() => holder.run(), settings.interval_min * 60_000);
    return () => clearInterval(timer);
  }, [ready, settings.periodic, settings.interval_min, userId, password, holder]);

  useEffect(() => {
    if (!ready || !settings.on_anchor) return;
    let unlisten: (() => void) | null = null;
    let gone = false;
    listenFn('anchor-complete', () => holder.run()).then(
      (stop) => {
        if (gone) stop();
        else unlisten = stop;
      },
      () => {},
    );
    return () => {
      gone = true;
      unlisten?.();
    };
  }, [ready, settings.on_anchor, userId, password, holder]);
}
