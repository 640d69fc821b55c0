import { emit, invoke } from '../../core/ipc';
import { errorText } from '../../core/helpers';
import type { Zorv } from '../../core/zorv';

export const ZORV_RESET_EVENT = 'zorv-reset';

/** The page's own reload, behind an object so that tests can watch it. */
export const page = {
  reload: () => window.location.reload(),
};

export interface ResetSession {
  userId: string | null;
  password: string | null;
}

/**
 * Resets one Zorv. On success the other windows hear of it and `restart`
 * brings every view back from the fresh roster; a failure is alerted.
 */
export async function resetZorv(session: ResetSession, zorv: Zorv, restart: () => void | Promise<void> = page.reload): Promise<void> {
  try {
    const reply = await invoke('reset_zorv', {
      userId: session.userId,
      zorvId: zorv.zorv_id,
      password: session.password,
    });
    if (reply?.success === true) {
      console.log(`Zorv ${zorv.name} reset to fresh state`);
      // Handed to the shell before the reload tears the page down.
      await emit(ZORV_RESET_EVENT, { zorvId: zorv.zorv_id }).catch((error) => console.error(`Failed to emit ${ZORV_RESET_EVENT}:`, error));
      await restart();
      return;
    }
    const message = `Failed to reset zorv: ${reply?.error ?? ''}`;
    console.error(message);
    window.alert(message);
  } catch (error) {
    console.error('Reset zorv error:', error);
    window.alert(`Failed to reset zorv: ${errorText(error)}`);
  }
}
