// The memory-session commands as the screens call them. The backend reports a
// refused action as a reply with `success` false, not as a failed command;
// these turn such a reply into a failure so that no screen shows it as done.
import { invoke } from '../core/ipc';

interface SessionReply {
  success?: unknown;
  error?: unknown;
  [field: string]: unknown;
}

export interface SessionArgs {
  userId: string;
  zorvId: string;
  password: string;
}

/** Resolves with the reply when it does not say `success` false; otherwise fails with its error. */
export async function requireSuccess<T extends SessionReply>(command: string, args: Record<string, unknown>): Promise<T> {
  const reply = await invoke<T>(command, args);
  if (reply && typeof reply === 'object' && reply.success === false) {
    throw typeof reply.error === 'string' && reply.error !== '' ? reply.error : `${command} reported no success`;
  }
  return reply;
}

export const anchorSession = (args: SessionArgs) => requireSuccess('anchor_session', { ...args });

export const discardSession = (args: SessionArgs) =>
  requireSuccess<{ current_model?: string | null }>('discard_session', { ...args });

export const deleteSessionBlock = (args: SessionArgs & { blockNumber: number; timestamp?: number | null }) =>
  requireSuccess('delete_session_block', { ...args });
