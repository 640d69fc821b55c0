import { invoke } from '../ipc';
import type { Zorv } from '../zorv';

export interface ExitFlowContext {
  isLocked: boolean;
  userId: string;
  zorvs: readonly Zorv[];
  /** Shows the dialog that saves or drops the open sessions before exiting. */
  showExitDialog(): void;
}

function forceExit(): void {
  // force_exit never replies when it works; a failure leaves the application open.
  invoke('force_exit').catch(() => {});
}

/**
 * Decides how the application ends: at once when locked or when no Zorv has
 * an open session, otherwise through the exit dialog.
 */
export async function runExitFlow({ isLocked, userId, zorvs, showExitDialog }: ExitFlowContext): Promise<void> {
  if (isLocked) {
    forceExit();
    return;
  }
  for (const zorv of zorvs) {
    try {
      const reply = await invoke('check_sessions', { userId, zorvId: zorv.zorv_id });
      if (reply?.has_session === true) {
        showExitDialog();
        return;
      }
    } catch (error) {
      console.error(`Failed to check sessions for zorv: ${zorv.zorv_id}`, error);
    }
  }
  forceExit();
}
