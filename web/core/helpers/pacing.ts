// Commands with a native rate limit (one admitted call per N ms for all
// callers together) refuse a call that comes too early with
// "Please wait {ms} ms before retrying this action". A run of such calls is
// spaced so that the limit refuses none, and a refusal caused by someone
// else's call is waited out and tried again.

const RATE_LIMIT_REFUSAL = /Please wait (\d+) ms before retrying this action/;

/** Extra time on top of the limit: the native side admits a call a little after we send it. */
export const PACING_MARGIN_MS = 100;

/** How many refusals one call waits out before its refusal counts as its failure. */
const MAX_REFUSALS = 3;

export function sleep(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

/** The wait a rate-limit refusal asks for, or null when the error is something else. */
export function rateLimitWaitMs(error: unknown): number | null {
  const text = typeof error === 'string' ? error : error instanceof Error ? error.message : null;
  if (text === null) return null;
  const match = RATE_LIMIT_REFUSAL.exec(text);
  return match ? Number(match[1]) : null;
}

export interface Pacer {
  /**
   * Runs `call` no sooner than the interval after the previous call's start,
   * and waits out rate-limit refusals before trying it again.
   */
  run<T>(call: () => Promise<T>): Promise<T>;
}

export function createPacer(intervalMs: number): Pacer {
  let lastStart: number | null = null;

  const start = async <T>(call: () => Promise<T>): Promise<T> => {
    // A pacer without an interval only waits out refusals: its calls go at once.
    if (lastStart !== null && intervalMs > 0) {
      const due = lastStart + intervalMs + PACING_MARGIN_MS - Date.now();
      if (due > 0) await sleep(due);
    }
    lastStart = Date.now();
    return call();
  };

  return {
    async run<T>(call: () => Promise<T>): Promise<T> {
      for (let refusals = 0; ; refusals++) {
        try {
          return await start(call);
        } catch (error) {
          const wait = rateLimitWaitMs(error);
          if (wait === null || refusals >= MAX_REFUSALS) throw error;
          // A refused call was not admitted: the limit still counts from the earlier one.
          lastStart = null;
          await sleep(wait + PACING_MARGIN_MS);
        }
      }
    },
  };
}
