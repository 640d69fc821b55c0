import { errorText } from '../core/helpers/errorText';
import { invoke } from '../core/ipc';

export type { DeleteZorvReply as DeleteReply } from '../core/commands';

const SATS_PER_BCH = 100_000_000;

export function sweepAlert(sweptSats: number): string {
  return `Swept ${(sweptSats / SATS_PER_BCH).toFixed(8)} BCH before deletion.`;
}

export interface DeleteRequest {
  userId: string | null;
  zorvId: string;
  password: string;
  sweepAddress: string;
}

/**
 * Sends the deletion and returns the alert to show, or null for none. An
 * empty address means "no sweep"; anything else goes exactly as typed.
 */
export async function deleteZorv({ userId, zorvId, password, sweepAddress }: DeleteRequest): Promise<string | null> {
  try {
    const reply = await invoke('delete_zorv', {
      userId,
      zorvId,
      password,
      sweepAddress: sweepAddress === '' ? null : sweepAddress,
    });
    if (reply?.success === true) {
      const swept = reply.swept_sats;
      return typeof swept === 'number' && swept > 0 ? sweepAlert(swept) : null;
    }
    console.error('Failed to delete zorv:', reply?.error);
    return `Failed to delete zorv: ${reply?.error}`;
  } catch (error) {
    console.error('Error deleting zorv:', error);
    return `Error deleting zorv: ${errorText(error)}`;
  }
}
