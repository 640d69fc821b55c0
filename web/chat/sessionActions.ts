// The memory-session commands as the screens call them. The backend reports a
// refused action as a reply with `success` false, not as a failed command;
// these turn such a reply into a failure so that no screen shows it as done.
import type { CommandArgs, CommandName, CommandReply } from '../core/commands';
import { invoke } from '../core/ipc';

export interface SessionArgs {
  userId: string;
  zorvId: string;
  password: string;
}

/** Resolves with the reply when it does not say `success` false; otherwise fails with its error. */
export async function requireSuccess<C extends CommandName>(command: C, args: CommandArgs<C>): Promise<CommandReply<C>> {
  const reply = await invoke(command, args);
  if (reply && typeof reply === 'object' && 'success' in reply && reply.success === false) {
    const error = 'error' in reply ? reply.error : null;
    throw typeof error === 'string' && error !== '' ? error : `${command} reported no success`;
  }
  return reply;
}

export const anchorSession = (args: SessionArgs) => requireSuccess('anchor_session', { ...args });

export const discardSession = (args: SessionArgs) => requireSuccess('discard_session', { ...args });

export const deleteSessionBlock = (args: SessionArgs & { blockNumber: number; timestamp?: number | null }) =>
  requireSuccess('delete_session_block', { ...args });
