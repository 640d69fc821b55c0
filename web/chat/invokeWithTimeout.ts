import type { CommandArgs, CommandName, CommandReply } from '../core/commands';
import { invoke } from '../core/ipc';

export const DEFAULT_INVOKE_TIMEOUT_MS = 15000;

/**
 * Invokes a command and fails with "{command} timed out after {seconds}s"
 * when it has not settled within the limit. The command itself is not
 * cancelled; a late result is dropped.
 */
export function invokeWithTimeout<C extends CommandName>(
  command: C,
  args: CommandArgs<C>,
  timeoutMs: number = DEFAULT_INVOKE_TIMEOUT_MS,
): Promise<CommandReply<C>> {
  return new Promise<CommandReply<C>>((resolve, reject) => {
    setTimeout(() => reject(new Error(`${command} timed out after ${timeoutMs / 1000}s`)), timeoutMs);
    invoke(command, args).then(resolve, reject);
  });
}
