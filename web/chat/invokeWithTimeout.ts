import { invoke } from '../core/ipc';

export const DEFAULT_INVOKE_TIMEOUT_MS = 15000;

/**
 * Invokes a command and fails with "{command} timed out after {seconds}s"
 * when it has not settled within the limit. The command itself is not
 * cancelled; a late result is dropped.
 */
export function invokeWithTimeout<T = any>(
  command: string,
  args: Record<string, unknown>,
  timeoutMs: number = DEFAULT_INVOKE_TIMEOUT_MS,
): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    setTimeout(() => reject(new Error(`${command} timed out after ${timeoutMs / 1000}s`)), timeoutMs);
    invoke<T>(command, args).then(resolve, reject);
  });
}
