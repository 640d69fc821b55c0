import type { ChatMessage } from '../core/providers/Placeholders';
import type { Zorv } from '../core/zorv';

export interface RecallReply {
  success?: boolean;
  content?: string | null;
  block_type?: string | null;
  timestamp?: string | number | null;
}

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
    timestamp: stamp !== null && stamp !== undefined && stamp !== '' ? new Date(stamp) : new Date(now),
  };
}
