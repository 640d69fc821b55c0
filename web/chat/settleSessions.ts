import { errorText } from '../core/helpers/errorText';
import { createPacer } from '../core/helpers/pacing';
import type { Zorv } from '../core/zorv';
import { invokeWithTimeout } from './invokeWithTimeout';

export type SessionAction = 'anchor' | 'discard';

const COMMANDS: Record<SessionAction, string> = { anchor: 'anchor_session', discard: 'discard_session' };
const VERBS: Record<SessionAction, string> = { anchor: 'anchor', discard: 'discard' };

/** anchor_session admits one call per 2000 ms for all Zorvs together. */
export const ANCHOR_INTERVAL_MS = 2000;

export interface SessionFailure {
  zorv: Zorv;
  error: string;
}

async function hasOpenSession(userId: string, zorv: Zorv): Promise<boolean> {
  try {
    const reply = await invokeWithTimeout<{ has_session?: unknown }>('check_sessions', { userId, zorvId: zorv.zorv_id });
    return reply?.has_session === true;
  } catch (error) {
    // Unknown is treated as open: the action is cheap, a lost session is not.
    console.error(`Failed to check sessions for zorv: ${zorv.zorv_id}`, error);
    return true;
  }
}

/**
 * Anchors or discards the open session of every Zorv that has one, one Zorv
 * after another; anchor calls are spaced to pass the rate limit. Each call is
 * bounded by 15 s. Returns the Zorvs whose session could not be settled.
 */
export async function settleOpenSessions(
  action: SessionAction,
  userId: string,
  password: string,
  zorvs: readonly Zorv[],
): Promise<SessionFailure[]> {
  // discard_session has no rate limit; its calls only wait for one another.
  const pacer = action === 'anchor' ? createPacer(ANCHOR_INTERVAL_MS) : null;
  const failures: SessionFailure[] = [];
  for (const zorv of zorvs) {
    if (!(await hasOpenSession(userId, zorv))) continue;
    try {
      const call = () =>
        invokeWithTimeout<{ success?: unknown; error?: unknown }>(COMMANDS[action], {
          userId,
          zorvId: zorv.zorv_id,
          password,
        });
      const reply = await (pacer ? pacer.run(call) : call());
      if (reply && typeof reply === 'object' && reply.success === false) {
        throw typeof reply.error === 'string' && reply.error ? reply.error : `${COMMANDS[action]} reported no success`;
      }
    } catch (error) {
      console.warn(`Failed to ${VERBS[action]} ${zorv.name}:`, error);
      failures.push({ zorv, error: errorText(error) });
    }
  }
  return failures;
}
