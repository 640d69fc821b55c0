// The automatic IPFS backups: every interval while the periodic setting is on,
// and after each anchoring while that one is. Both need a stored Pinata key
// known for certain (a pending check starts nothing). They run for as long as
// the main layout is shown, whichever tab is in front.
import { useEffect, useState } from 'react';
import { create } from 'zustand';
import { invoke, listenFn } from '../core/ipc';
import { runIpfsBackup } from './flows';
import { DEFAULT_INTERVAL_MIN } from './settings';

/** The account's IPFS backup runs, shared by the automatic runs and the Dashboard's header. */
export interface IpfsBackupStatus {
  /** Runs in progress: automatic and manual ones may overlap. */
  running: number;
  /** The last successful run since the main layout was shown. */
  last: Date | null;
}

export const useIpfsBackupStatus = create<IpfsBackupStatus>()(() => ({ running: 0, last: null }));

/** The running and succeeded marks of one run, for `runIpfsBackup`. */
export function trackIpfsRun(): { setRunning: (running: boolean) => void; succeeded: (at: Date) => void } {
  let counted = false;
  return {
    setRunning: (running) => {
      if (running === counted) return;
      counted = running;
      useIpfsBackupStatus.setState((s) => ({ running: s.running + (running ? 1 : -1) }));
    },
    succeeded: (at) => useIpfsBackupStatus.setState({ last: at }),
  };
}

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

export interface AutoIpfsBackupsProps {
  userId: string | null;
  password: string | null;
  /** Whether a Pinata key is stored: null while the check runs. */
  pinataFlag: boolean | null;
}

/** Runs the automatic backups; draws nothing. Mount once, where it stays while any tab is shown. */
export function AutoIpfsBackups({ userId, password, pinataFlag }: AutoIpfsBackupsProps): null {
  const settings = useAutoBackupSettings(userId);
  useAutoIpfsBackup({
    userId,
    password,
    pinataFlag,
    settings,
    runSilent: () => {
      const run = trackIpfsRun();
      void runIpfsBackup({ userId, password, silent: true, onSuccess: run.succeeded }, run.setRunning);
    },
  });
  // The last backup time belongs to this showing of the layout.
  useEffect(() => () => useIpfsBackupStatus.setState({ running: 0, last: null }), []);
  return null;
}
