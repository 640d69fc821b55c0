import { describe, expect, it } from 'vitest';
import type { ChatMessage } from './chatStore';
import {
  activityLabel,
  cardsForMessage,
  cardsForTurn,
  pollToolActivity,
  toolRecords,
  type MemoryBlock,
  type PollMemory,
  type ToolRecord,
} from './toolActivity';

const action = (timestamp: number, block_number: number, action_type: string, extra: object = {}): MemoryBlock => ({
  block_type: 'ACTION',
  timestamp,
  block_number,
  content: { action_type, status: 'completed', ...extra },
});
const reply = (timestamp: number, block_number: number): MemoryBlock => ({
  block_type: 'MESSAGE',
  timestamp,
  block_number,
  content: { message_type: 'zorv_to_human' },
});
const memory = (): PollMemory => ({ firstSeen: new Map(), announced: new Set() });

describe('pollToolActivity', () => {
  it('keeps a call active for 1000 ms after it was first seen, one entry per tool from the later call', () => {
    const blocks = {
      session_blocks: [
        reply(100, -1),
        action(90, -2, 'web_search'),
        action(101, -2, 'web_search', { parameters: { query: 'a' } }),
        action(102, -3, 'calculate'),
        action(103, -4, 'web_search', { parameters: { query: 'b' } }),
      ],
    };
    const seen = memory();
    const first = pollToolActivity(blocks, seen, 10_000, 0);
    expect(first.active.map((t) => [t.action_type, t.timestamp])).toEqual([
      ['web_search', 103],
      ['calculate', 102],
    ]);
    expect(pollToolActivity(blocks, seen, 10_900, 0).active).toHaveLength(2);
    expect(pollToolActivity(blocks, seen, 11_000, 0).active).toEqual([]);
    const running = { session_blocks: [action(104, -5, 'browse_url', { status: 'in_progress' })] };
    expect(pollToolActivity(running, seen, 99_000, 0).active.map((t) => t.action_type)).toEqual(['browse_url']);
  });

  it('announces a completed model switch once, and tells when a document has been read', () => {
    const switched = action(200, -2, 'revolver_switch', { result: { success: true, new_model: 'gpt-4o', provider: 'openai' } });
    const failed = action(201, -3, 'switch_model', { result: { success: false, new_model: 'x' } });
    const blocks = { session_blocks: [switched, failed, action(199, -1, 'process_document')] };
    const seen = memory();
    const first = pollToolActivity(blocks, seen, 0, 0);
    expect(first.switches).toEqual([{ newModel: 'gpt-4o', provider: 'openai' }]);
    expect(first.documentRead).toBe(true);
    expect(first.active[0]).toMatchObject({ action_type: 'revolver_switch', target_model: 'gpt-4o' });
    expect(pollToolActivity(blocks, seen, 100, 0).switches).toEqual([]);
    expect(first.records.map((r) => r.action_type)).toEqual(['switch_model', 'revolver_switch']);
  });
});

describe('toolRecords', () => {
  it('leaves out documents and calls older than the last Escape', () => {
    const records = toolRecords(
      {
        session_blocks: [action(50, -1, 'calculate'), action(60, -2, 'process_document')],
        permanent_blocks: [action(40, 7, 'web_search', { status: undefined })],
      },
      45_000,
    );
    expect(records).toEqual([
      {
        action_type: 'calculate',
        timestamp: 50_000,
        blockNumber: -1,
        parameters: {},
        result: null,
        status: 'completed',
        fromSession: true,
      },
    ]);
    expect(toolRecords({ permanent_blocks: [action(40, 7, 'web_search', { status: undefined })] }, 0)[0].status).toBe('completed');
  });
});

describe('activityLabel', () => {
  it('names the activity, a revolver switch by its target', () => {
    expect(activityLabel({ action_type: 'web_search', timestamp: 0 })).toBe('searching the web');
    expect(activityLabel({ action_type: 'revolver_switch', timestamp: 0, target_model: 'o1' })).toBe('🎰 switching to o1');
    expect(activityLabel({ action_type: 'revolver_switch', timestamp: 0 })).toBe('revolver_switch');
    expect(activityLabel({ action_type: 'fetch_weather', timestamp: 0 })).toBe('fetch_weather');
  });
});

describe('card placement', () => {
  const record = (blockNumber: number, seconds: number, fromSession = true): ToolRecord => ({
    action_type: `t${blockNumber}`,
    timestamp: seconds * 1000,
    blockNumber,
    parameters: {},
    result: null,
    status: 'completed',
    fromSession,
  });
  const message = (sender: string, seconds: number, blockNumber?: number): ChatMessage => ({
    id: String(seconds),
    sender,
    content: '',
    timestamp: new Date(seconds * 1000),
    ...(blockNumber !== undefined ? { blockNumber } : {}),
  });
  const records = [record(-1, 10), record(-2, 11), record(-4, 21), record(-5, 22), record(-7, 31)];
  const names = (list: ToolRecord[]) => list.map((r) => r.blockNumber);

  it('puts each call above the reply it belongs to', () => {
    const transcript = [message('user', 9), message('zorv', 12, -3), message('user', 20), message('zorv', 23, -6), message('zorv', 32)];
    // No earlier numbered reply: by time since the message before.
    expect(names(cardsForMessage(transcript, 1, records))).toEqual([-1, -2]);
    // Between the two numbered replies, newest first.
    expect(names(cardsForMessage(transcript, 3, records))).toEqual([-4, -5]);
    // Unnumbered: by time, oldest first.
    expect(names(cardsForMessage(transcript, 4, records))).toEqual([-7]);
    // The first message of a transcript: older session calls than its block.
    expect(names(cardsForMessage([message('zorv', 12, -3)], 0, records))).toEqual([-1, -2]);
    expect(names(cardsForTurn(transcript, records))).toEqual([-7]);
    expect(names(cardsForTurn([], [...records, record(5, 1, false)]))).toEqual([-1, -2, -4, -5, -7]);
  });

  it('a reply that knows its own calls shows only those, and the turn under way none of them', () => {
    // An interrupted story (no tool) stamped in the same second as the next turn's tool call.
    const time = record(-3, 40);
    const all = [...records, time];
    const story = { ...message('zorv', 40.5, -2), toolBlocks: [] };
    const answer = { ...message('zorv', 41, -5), toolBlocks: [-3] };
    const transcript = [message('user', 39), story, message('user', 40.6)];
    expect(names(cardsForMessage(transcript, 1, all))).toEqual([]);
    // While the next turn runs its call shows after the transcript, not on the story.
    expect(names(cardsForTurn(transcript, all))).toContain(-3);
    const answered = [...transcript, answer];
    expect(names(cardsForMessage(answered, 3, all))).toEqual([-3]);
    expect(names(cardsForTurn(answered, all))).not.toContain(-3);
  });
});
