import { PACING_MARGIN_MS, rateLimitWaitMs, sleep } from '../core/helpers/pacing';
import type { Zorv } from '../core/zorv';
import { invokeWithTimeout } from './invokeWithTimeout';

export type SessionAction = 'anchor' | 'discard';

const COMMANDS = { anchor: 'anchor_session', discard: 'discard_session' } as const satisfies Record<SessionAction, string>;

/** anchor_session admits one call per 2000 ms for all Zorvs together. */
export const ANCHOR_INTERVAL_MS = 2000;

/** How many rate-limit refusals (caused by someone else's anchor) one Zorv's call waits out. */
const MAX_REFUSALS = 3;

async function settleOne(action: SessionAction, userId: string, password: string, zorv: Zorv): Promise<void> {
  for (let refusals = 0; ; refusals++) {
    try {
      // Each call is bounded; its reply is not looked at: a session is rows in
      // the database, so one that stays open is still there at the next start.
      await invokeWithTimeout(COMMANDS[action], { userId, zorvId: zorv.zorv_id, password });
      return;
    } catch (error) {
      const wait = rateLimitWaitMs(error);
      if (wait === null || refusals >= MAX_REFUSALS) {
        console.warn(`Failed to ${action} ${zorv.name}:`, error);
        return;
      }
      await sleep(wait + PACING_MARGIN_MS);
    }
  }
}

/**
 * Anchors or discards the session of every Zorv of the roster (Zorvs without
 * an open session get the call too) and resolves once every call has ended,
 * successfully or not. Anchor calls start spaced by the rate limit without
 * waiting for one another, so a backend that answers none delays the end by
 * about 15 s after the last start; discard calls start at once.
 */
export async function settleSessions(action: SessionAction, userId: string, password: string, zorvs: readonly Zorv[]): Promise<void> {
  const calls: Promise<void>[] = [];
  for (const [index, zorv] of zorvs.entries()) {
    if (action === 'anchor' && index > 0) await sleep(ANCHOR_INTERVAL_MS + PACING_MARGIN_MS);
    calls.push(settleOne(action, userId, password, zorv));
  }
  await Promise.all(calls);
}
