// What the chat shows of the tools an agent calls: the backend records each call
// as an ACTION block, and the screen learns of them only by reading blocks.
import type { ChatMessage } from './chatStore';
import type { MemoryBlock } from '../core/commands';

export type { MemoryBlock } from '../core/commands';

export const POLL_INTERVAL_MS = 500;
export const ACTIVE_AFTER_SEEN_MS = 1000;
export const BLOCKS_LIMIT = 50;

export interface BlocksReply {
  success?: boolean;
  session_blocks?: MemoryBlock[] | null;
  permanent_blocks?: MemoryBlock[] | null;
}

export interface ToolRecord {
  action_type: string;
  /** Milliseconds. */
  timestamp: number;
  blockNumber: number;
  parameters: Record<string, unknown>;
  result: unknown;
  status: string;
  fromSession: boolean;
}

export interface ActiveTool {
  action_type: string;
  /** Seconds, as in the block. */
  timestamp: number;
  target_model?: string;
}

export interface ModelSwitch {
  newModel: string;
  provider?: string;
}

/** What one poll has seen so far; kept by the screen between polls. */
export interface PollMemory {
  /** Block timestamp -> when a poll first saw the block (ms). */
  firstSeen: Map<number, number>;
  /** Block timestamps of model switches already announced. */
  announced: Set<number>;
}

export interface PollResult {
  records: ToolRecord[];
  active: ActiveTool[];
  switches: ModelSwitch[];
  /** A document was read since the last reply: the agent is answering now. */
  documentRead: boolean;
}

const isToolCall = (block: MemoryBlock) =>
  block.block_type === 'ACTION' && !!block.content?.action_type && block.content.action_type !== 'process_document';

const seconds = (block: MemoryBlock) => Number(block.timestamp ?? 0);

function recordOf(block: MemoryBlock, fromSession: boolean): ToolRecord {
  const content = block.content ?? {};
  return {
    action_type: content.action_type as string,
    timestamp: seconds(block) * 1000,
    blockNumber: Number(block.block_number ?? 0),
    parameters: content.parameters ?? {},
    result: content.result ?? null,
    status: content.status ?? 'completed',
    fromSession,
  };
}

/** The tool calls of both block lists that are not older than the last Escape, by block number. */
export function toolRecords(reply: BlocksReply | null | undefined, clearTime: number): ToolRecord[] {
  const session = (reply?.session_blocks ?? []).filter(isToolCall).map((block) => recordOf(block, true));
  const permanent = (reply?.permanent_blocks ?? []).filter(isToolCall).map((block) => recordOf(block, false));
  return [...session, ...permanent]
    .filter((record) => clearTime === 0 || record.timestamp > clearTime)
    .sort((a, b) => a.blockNumber - b.blockNumber);
}

/** One poll while a message is handled. */
export function pollToolActivity(reply: BlocksReply | null | undefined, memory: PollMemory, now: number, clearTime: number): PollResult {
  const session = reply?.session_blocks ?? [];
  const lastReply = session
    .filter((b) => b.block_type === 'MESSAGE' && b.content?.message_type === 'zorv_to_human')
    .reduce((newest, b) => Math.max(newest, seconds(b)), 0);

  const documentRead = session.some(
    (b) => b.block_type === 'ACTION' && b.content?.action_type === 'process_document' && seconds(b) > lastReply,
  );

  const fresh = session.filter((b) => isToolCall(b) && seconds(b) > lastReply).sort((a, b) => seconds(a) - seconds(b));
  const activeByType = new Map<string, ActiveTool>();
  const switches: ModelSwitch[] = [];
  for (const block of fresh) {
    const stamp = seconds(block);
    if (!memory.firstSeen.has(stamp)) memory.firstSeen.set(stamp, now);
    const content = block.content ?? {};
    const result = (content.result ?? {}) as Record<string, unknown>;
    const parameters = (content.parameters ?? {}) as Record<string, unknown>;
    const seenAt = memory.firstSeen.get(stamp) as number;
    if (content.status === 'in_progress' || now - seenAt < ACTIVE_AFTER_SEEN_MS) {
      const type = content.action_type as string;
      const target = (parameters.target_model ?? result.new_model) as string | undefined;
      // A later call of the same tool takes the earlier one's place in the order.
      activeByType.set(type, { action_type: type, timestamp: stamp, ...(target ? { target_model: target } : {}) });
    }
    const switched =
      (content.action_type === 'switch_model' || content.action_type === 'revolver_switch') &&
      content.status === 'completed' &&
      result.success === true &&
      !!result.new_model;
    if (switched && !memory.announced.has(stamp)) {
      memory.announced.add(stamp);
      switches.push({ newModel: String(result.new_model), ...(result.provider ? { provider: String(result.provider) } : {}) });
    }
  }

  for (const stamp of [...memory.firstSeen.keys()]) if (stamp <= lastReply) memory.firstSeen.delete(stamp);

  return { records: toolRecords(reply, clearTime), active: [...activeByType.values()], switches, documentRead };
}

const ACTIVITY_LABELS: Record<string, string> = {
  web_search: 'searching the web',
  generate_image: 'generating image',
  browse_url: 'browsing URL',
  memory_search: 'searching memory',
  list_files: 'listing files',
  read_file: 'reading file',
  write_file: 'writing file',
  run_command: 'running command',
  calculate: 'calculating',
  get_system_state: 'checking system state',
  update_system_state: 'updating system state',
  switch_model: 'switching model',
  describe_my_avatar: 'looking in the mirror',
  think_step_by_step: 'thinking step by step',
  self_critique: 'self-critiquing',
  explore_alternatives: 'exploring alternatives',
  get_relationship_context: 'getting relationship context',
  recall_relationship_history: 'recalling relationship history',
  analyze_interaction_patterns: 'analyzing patterns',
  get_relationship_timeline: 'getting timeline',
  read_emotional_state: 'reading emotional state',
  track_emotional_patterns: 'tracking emotions',
  detect_mood_shift: 'detecting mood shift',
  adapt_communication_style: 'adapting style',
  match_communication_style: 'matching style',
  calibrate_tone: 'calibrating tone',
  steelman: 'steelmanning argument',
  devils_advocate: "playing devil's advocate",
  spot_fallacy: 'spotting fallacies',
  assess_trust_level: 'assessing trust',
  detect_social_manipulation: 'detecting manipulation',
  evaluate_request: 'evaluating request',
  debug_systematically: 'debugging',
  research_with_synthesis: 'researching deeply',
  validate_solution: 'validating solution',
  brainstorm_variants: 'brainstorming ideas',
  iterate_design: 'iterating on design',
  cross_pollinate_ideas: 'cross-pollinating ideas',
  deep_research: 'researching deeply',
  synthesize_knowledge: 'synthesizing knowledge',
  explain_like_im_five: 'simplifying explanation',
  assess_security_risks: 'assessing security',
  privacy_impact_analysis: 'analyzing privacy',
  verify_authenticity: 'verifying authenticity',
  analyze_game_state: 'analyzing game',
  plan_strategy: 'planning strategy',
  learn_from_game: 'learning from game',
};

/** What the activity bubble says the agent is doing. */
export function activityLabel(tool: ActiveTool): string {
  if (tool.action_type === 'revolver_switch' && tool.target_model) return `🎰 switching to ${tool.target_model}`;
  return ACTIVITY_LABELS[tool.action_type] ?? tool.action_type;
}

const timeOf = (message: ChatMessage) => new Date(message.timestamp).getTime();

/** The cards shown just above agent message `index` of the transcript. */
export function cardsForMessage(messages: readonly ChatMessage[], index: number, records: readonly ToolRecord[]): ToolRecord[] {
  const message = messages[index];
  // A reply that knows its own calls shows those and no other turn's.
  const own = message.toolBlocks;
  if (own) return records.filter((r) => own.includes(r.blockNumber)).sort((x, y) => y.blockNumber - x.blockNumber);
  const messageTime = timeOf(message);
  const before = index > 0 ? timeOf(messages[index - 1]) : undefined;
  const b = message.blockNumber;
  if (typeof b === 'number') {
    let p: number | undefined;
    for (let i = index - 1; i >= 0; i--) {
      const earlier = messages[i];
      if (earlier.sender === 'zorv' && typeof earlier.blockNumber === 'number') {
        p = earlier.blockNumber;
        break;
      }
    }
    let chosen: ToolRecord[];
    if (p !== undefined) {
      const low = Math.min(p, b);
      const high = Math.max(p, b);
      chosen = records.filter((r) => r.blockNumber > low && r.blockNumber < high);
    } else if (before !== undefined) {
      chosen = records.filter((r) => before < r.timestamp && r.timestamp <= messageTime);
    } else {
      chosen = records.filter((r) => r.fromSession && r.blockNumber > b);
    }
    return [...chosen].sort((x, y) => y.blockNumber - x.blockNumber);
  }
  const chosen =
    before !== undefined
      ? records.filter((r) => before < r.timestamp && r.timestamp <= messageTime)
      : records.filter((r) => r.fromSession && r.timestamp <= messageTime);
  return [...chosen].sort((x, y) => x.timestamp - y.timestamp);
}

/** The cards of the turn under way, after the transcript: none that a reply already shows. */
export function cardsForTurn(messages: readonly ChatMessage[], records: readonly ToolRecord[]): ToolRecord[] {
  const claimed = new Set(messages.flatMap((message) => message.toolBlocks ?? []));
  let b: number | undefined;
  for (let i = messages.length - 1; i >= 0; i--) {
    if (messages[i].sender === 'zorv' && typeof messages[i].blockNumber === 'number') {
      b = messages[i].blockNumber;
      break;
    }
  }
  return records
    .filter((r) => r.fromSession && !claimed.has(r.blockNumber) && (b === undefined || r.blockNumber < b))
    .sort((x, y) => y.blockNumber - x.blockNumber);
}

/** Block number for an interrupted reply: one below the session's lowest tool block. */
export function interruptedBlockNumber(records: readonly ToolRecord[]): number | undefined {
  const session = records.filter((r) => r.fromSession);
  if (session.length === 0) return undefined;
  return Math.min(...session.map((r) => r.blockNumber)) - 1;
}
