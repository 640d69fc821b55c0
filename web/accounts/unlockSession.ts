// Unlocking: the lock ended the native session, so the password is checked
// here and the session bound anew before the lock goes; until then nothing
// behind the lock screen calls the native side with the session's identity.
import { invoke } from '../core/ipc';
import { errorText } from '../core/helpers/errorText';
import { useAuthStore } from '../core/stores/authStore';
import { classifyLoginFailure } from './loginErrors';

export type UnlockOutcome = { kind: 'unlocked' } | { kind: 'refused' } | { kind: 'failed'; message: string } | { kind: 'gone' };

export const UNLOCK_FAILED_PREFIX = 'Could not unlock: ';

/** Checks `typed` against the held password, binds the session again, then unlocks. */
export async function unlockSession(typed: string): Promise<UnlockOutcome> {
  const { userId, password } = useAuthStore.getState();
  if (userId === null || password === null || typed !== password) return { kind: 'refused' };
  let failure: string | null = null;
  try {
    const reply = await invoke('authenticate', { username: userId, password: typed });
    if (reply?.success !== true) failure = reply?.error || 'the session could not be renewed';
  } catch (error) {
    console.error('Failed to renew the session after unlock:', error);
    failure = classifyLoginFailure(errorText(error));
  }
  // Signed out (or unlocked elsewhere) while it ran: nothing is left to unlock.
  const now = useAuthStore.getState();
  if (!now.isLocked || now.userId !== userId) return { kind: 'gone' };
  if (failure !== null) return { kind: 'failed', message: UNLOCK_FAILED_PREFIX + failure };
  return now.unlock(typed) ? { kind: 'unlocked' } : { kind: 'refused' };
}
