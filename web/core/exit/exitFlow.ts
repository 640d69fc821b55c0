import { invoke } from '../ipc';
import type { Zorv } from '../zorv';

export interface ExitFlowContext {
  isLocked: boolean;
  userId: string;
  zorvs: readonly Zorv[];
  /** Shows the dialog that saves or drops the open sessions before exiting. */
  showExitDialog(): void;
  /** Called when the checks start, so that the page can say at once that it is closing. */
  onChecking?(): void;
  /** Called when the application stays open after all: force_exit failed. */
  onStay?(): void;
  /** True once the user has called the close off while the checks ran. */
  isCancelled?(): boolean;
}

function forceExit(onStay?: () => void): void {
  // force_exit never replies when it works; a failure leaves the application open.
  invoke('force_exit').catch(() => onStay?.());
}

/**
 * Decides how the application ends: at once when locked or when no Zorv has
 * an open session, otherwise through the exit dialog.
 */
export async function runExitFlow({
  isLocked,
  userId,
  zorvs,
  showExitDialog,
  onChecking,
  onStay,
  isCancelled = () => false,
}: ExitFlowContext): Promise<void> {
  if (isLocked) {
    forceExit(onStay);
    return;
  }
  onChecking?.();
  for (const zorv of zorvs) {
    if (isCancelled()) return;
    try {
      const reply = await invoke('check_sessions', { userId, zorvId: zorv.zorv_id });
      if (reply?.has_session === true) {
        if (!isCancelled()) showExitDialog();
        return;
      }
    } catch (error) {
      console.error(`Failed to check sessions for zorv: ${zorv.zorv_id}`, error);
    }
  }
  if (!isCancelled()) forceExit(onStay);
}
