import { useCallback, useEffect, useRef, useState } from 'react';
import type { ChatMessage } from './chatStore';
import { invoke, listenFn } from '../core/ipc';
import { estimateTokenCost, formatCostBch, formatCostUsd } from './tokenCost';
import {
  BLOCKS_LIMIT,
  pollToolActivity,
  POLL_INTERVAL_MS,
  toolRecords,
  type ActiveTool,
  type BlocksReply,
  type MemoryBlock,
  type PollMemory,
  type ToolRecord,
} from './toolActivity';
import type { MessageHandling } from './useMessageHandling';

export interface ToolActivityOptions {
  zorvId: string | null;
  userId: string | null;
  password: string | null;
  handling: MessageHandling;
  announceModel: (zorvId: string, newModel: string, newProvider?: string | null) => void;
}

const freshMemory = (): PollMemory => ({ firstSeen: new Map(), announced: new Set() });

/** The agent's tool calls and reply costs: polled while a message is handled, read once otherwise. */
export function useToolActivity({ zorvId, userId, password, handling, announceModel }: ToolActivityOptions) {
  const [records, setRecords] = useState<ToolRecord[]>([]);
  const [activeTools, setActiveTools] = useState<ActiveTool[]>([]);
  const [costs, setCosts] = useState<Map<number, string>>(new Map());
  const recordsRef = useRef(records);
  recordsRef.current = records;
  // Blocks older than the last clear belong to a transcript the user has wiped.
  const clearTime = useRef(0);
  const pollMemory = useRef<PollMemory>(freshMemory());
  // ACTION blocks the backend reported for the turn under way, in the events of its request.
  const turnTools = useRef<number[]>([]);
  const { loading, processingRef, setProcessingKind } = handling;

  useEffect(() => {
    turnTools.current = [];
    if (!zorvId) return;
    let stop: (() => void) | null = null;
    let released = false;
    listenFn<{ speaker_id?: string; block_number?: number }>('tool-call-event', ({ payload }) => {
      const number = payload?.block_number;
      if (payload?.speaker_id !== zorvId || typeof number !== 'number') return;
      if (!turnTools.current.includes(number)) turnTools.current = [...turnTools.current, number];
    }).then(
      (unlisten) => (released ? unlisten() : (stop = unlisten)),
      (e) => console.error('Failed to listen for tool calls:', e),
    );
    return () => {
      released = true;
      stop?.();
    };
  }, [zorvId]);

  /**
   * A transcript entry as it joins: a reply takes the tool calls of the turn that
   * made it; the user's message opens a new turn.
   */
  const withTurnTools = useCallback((message: ChatMessage): ChatMessage => {
    const made = turnTools.current;
    turnTools.current = [];
    return message.sender === 'zorv' ? { ...message, toolBlocks: made } : message;
  }, []);

  /** Forgets the calls shown so far, as when the transcript is cleared. */
  const clearActivity = useCallback(() => {
    setRecords([]);
    setActiveTools([]);
    turnTools.current = [];
    clearTime.current = Date.now();
  }, []);

  /** Forgets which calls were already seen and announced, as for a newly selected agent. */
  const forgetPolls = useCallback(() => {
    pollMemory.current = freshMemory();
  }, []);

  useEffect(() => {
    if (!zorvId || !userId || !password) {
      setRecords([]);
      setActiveTools([]);
      return;
    }
    const args = { userId, zorvId, password, limit: BLOCKS_LIMIT };
    let stopped = false;
    const noteCosts = (reply: BlocksReply) => {
      const found = new Map<number, string>();
      for (const block of [...(reply?.session_blocks ?? []), ...(reply?.permanent_blocks ?? [])] as MemoryBlock[]) {
        if (typeof block.block_number !== 'number' || !block.model_used) continue;
        const estimate = estimateTokenCost(block.model_used, Number(block.input_tokens ?? 0), Number(block.output_tokens ?? 0));
        if (estimate) found.set(block.block_number, `$${formatCostUsd(estimate.usd)} · ${formatCostBch(estimate.bch)} BCH`);
      }
      if (found.size > 0) setCosts((known) => new Map([...known, ...found]));
    };
    if (!loading) {
      setActiveTools([]);
      invoke('get_zorv_blocks', args).then(
        (reply) => {
          if (stopped) return;
          setRecords(toolRecords(reply, clearTime.current));
          noteCosts(reply);
        },
        (e) => console.error('Failed to load action blocks:', e),
      );
      return () => {
        stopped = true;
      };
    }
    const poll = async () => {
      try {
        const reply = await invoke('get_zorv_blocks', args);
        if (stopped) return;
        const result = pollToolActivity(reply, pollMemory.current, Date.now(), clearTime.current);
        if (result.documentRead && processingRef.current === 'document') setProcessingKind('response');
        for (const change of result.switches) announceModel(zorvId, change.newModel, change.provider);
        setRecords(result.records);
        setActiveTools(result.active);
      } catch (e) {
        console.error('Failed to poll for tool calls:', e);
      }
    };
    const timer = setInterval(() => void poll(), POLL_INTERVAL_MS);
    return () => {
      stopped = true;
      clearInterval(timer);
    };
  }, [loading, zorvId, userId, password, announceModel, processingRef, setProcessingKind]);

  return { records, recordsRef, activeTools, costs, clearActivity, forgetPolls, withTurnTools };
}
