import type { ChatMessage } from '../chat';
import type { Zorv } from '../core/zorv';
import type { RecallReply } from '../core/commands';

export type { RecallReply } from '../core/commands';

// Block times are Unix seconds; a value above 10^12 is already in milliseconds.
const asMilliseconds = (stamp: string | number) => (typeof stamp === 'number' && stamp < 1e12 ? stamp * 1000 : stamp);

export const SUMMARY_HEADING = '📋 *Last session summary:*';

/** The chat message a recall reply gives, or null when it gives none. */
export function recalledMessage(reply: RecallReply | null | undefined, zorv: Zorv, now: number): ChatMessage | null {
  if (reply?.success !== true || typeof reply.content !== 'string' || reply.content === '') return null;
  const content = reply.block_type === 'SUMMARY' ? `${SUMMARY_HEADING}\n\n${reply.content}` : reply.content;
  const stamp = reply.timestamp;
  return {
    id: `recalled-${now}`,
    sender: 'zorv',
    zorvName: zorv.name,
    content,
    timestamp: stamp !== null && stamp !== undefined && stamp !== '' ? new Date(asMilliseconds(stamp)) : new Date(now),
  };
}
