import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useChatStore, type UploadedFile } from '../chat';
import type { Zorv } from '../core/zorv';
import type { HubBlock, HubClient, HubHandler } from './hubClient';
import {
  actionsOf,
  composeMessage,
  NEED_PARTNER,
  orderItems,
  PeerConversation,
  speechShortening,
  type ActionEntry,
  type ConversationTurn,
  type HistoryEntry,
} from './peerConversation';

const zorv = (id: string, extra: Partial<Zorv> = {}): Zorv => ({
  zorv_id: id,
  name: id.toUpperCase(),
  ai_provider: 'ollama',
  ai_model: 'llama3.2',
  commitment: `c${id}`,
  ...extra,
});
const A = zorv('a');
const B = zorv('b');
const REMOTE = { commitment: 'cr', name: 'Rex' };
const OUTSIDER = 'cx';

const turn = (speaker: string, n: number, extra: Partial<ConversationTurn> = {}): ConversationTurn => ({
  speaker_id: speaker,
  speaker_name: speaker.toUpperCase(),
  message: `turn ${n}`,
  voice_model: '',
  turn_number: n,
  conversation_id: 'conv-1',
  timestamp: 1_700_000_000 + n,
  ...extra,
});

const block = (extra: Partial<HubBlock> = {}): HubBlock => ({
  session_id: 'sess-1',
  creator_commitment: 'cr',
  creator_name: 'Rex',
  creator_signature: 'sig-1',
  block_type: 'MESSAGE',
  content: { role: 'assistant', content: 'hello from afar' },
  block_number: 4,
  timestamp: 1_700_000_100,
  ...extra,
});

type Handler = (args: any) => unknown;

function harness({ selected = [A], all = [A, B], tts = false }: { selected?: Zorv[]; all?: Zorv[]; tts?: boolean } = {}) {
  let handler: HubHandler = () => {};
  const order: string[] = [];
  const hub = {
    connected: false,
    setHandler: (next: HubHandler) => (handler = next),
    onClosed: () => {},
    connect: vi.fn(),
    close: vi.fn(),
    post: vi.fn(async (_session: string, posted: ConversationTurn) => void order.push(`post ${posted.turn_number}`)),
  };
  const handlers: Record<string, Handler> = {
    create_p2p_session: () => ({ success: true, session_id: 'sess-1' }),
    start_p2p_conversation: () => ({ success: true, conversation_id: 'conv-1', response: turn('a', 1) }),
    continue_p2p_conversation: () => ({ success: true, response: turn('a', 2) }),
    inject_p2p_block: () => ({ success: true }),
    get_zorv_blocks: () => ({ success: true, session_blocks: [] }),
  };
  const invoke = vi.fn(async (command: string, args: Record<string, unknown>) => {
    const reply = handlers[command];
    if (!reply) throw `Command ${command} not found`;
    return reply(args);
  });
  const playTTS = vi.fn(async (_u: string, _z: string, text: string) => void order.push(`speak ${text}`));
  const participants = {
    selected: selected.map((z) => (tts ? { ...z, tts_enabled: true, voice_model: 'af_bella' } : z)),
    all,
    connections: [REMOTE],
  };
  const panel = new PeerConversation({
    invoke: invoke as never,
    audio: () => ({ playTTS, audioElement: null }),
    credentials: () => ({ userId: 'ada', password: 'pw' }),
    participants: () => participants,
    hub: hub as unknown as HubClient,
    frame: async () => {},
  });
  const deliver = (message: object) => handler(message as never);
  const calls = (command: string) => invoke.mock.calls.filter(([name]) => name === command);
  return { panel, hub, handlers, invoke, calls, deliver, playTTS, order, participants };
}

/** Starts with the remote invited, through the first reply shown and typed out. */
async function started(h: ReturnType<typeof harness>, { authenticate = true } = {}) {
  h.panel.toggleRemote('cr');
  h.panel.setInput('Hello everyone');
  await h.panel.start();
  if (authenticate) h.deliver({ type: 'auth_success' });
  await vi.advanceTimersByTimeAsync(0);
}

beforeEach(() => {
  vi.useFakeTimers();
  useChatStore.setState({ uploadedFilesByZorv: {} });
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
});

describe('starting', () => {
  it('refuses one Zorv without a remote participant and calls nothing', async () => {
    const h = harness();
    h.panel.setInput('hi');
    await h.panel.start();
    expect(h.panel.getState().error).toBe(NEED_PARTNER);
    expect(h.invoke).not.toHaveBeenCalled();
  });

  it('creates the session, connects, starts, posts the reply before showing it', async () => {
    const h = harness();
    await started(h);
    const [create] = h.calls('create_p2p_session');
    expect(create[1]).toEqual({ userId: 'ada', zorvId: 'a', localZorvs: 'a', remoteCommitments: 'cr', topic: '', password: 'pw' });
    expect(h.hub.connect).toHaveBeenCalledWith('sess-1', { zorvId: 'a', commitment: 'ca' });
    const [start] = h.calls('start_p2p_conversation');
    expect(JSON.parse(start[1].remoteConnections as string)).toEqual([{ commitment: 'cr', name: 'Rex', public_key: null }]);
    const s = h.panel.getState();
    expect(s.history.map((e) => [e.speaker_id, e.turn_number, e.conversation_id])).toEqual([
      ['ada', 0, 'conv-1'],
      ['a', 1, 'conv-1'],
    ]);
    expect(h.hub.post).toHaveBeenCalledTimes(1);
    expect(s.sending).toBe(false);
    expect(s.typingKey).toBe('conv-1-1');
  });

  it('leaves the sending state when the start reply carries no response, then asks for the first turn', async () => {
    const h = harness();
    h.handlers.start_p2p_conversation = () => ({ success: true, conversation_id: 'conv-1' });
    await started(h);
    expect(h.panel.getState()).toMatchObject({ sending: false, running: true, stage: { stage: 'idle' } });
    await vi.advanceTimersByTimeAsync(500);
    expect(h.calls('continue_p2p_conversation')).toHaveLength(1);
  });

  it('on a refused start empties the history and reuses the session next time', async () => {
    const h = harness();
    h.handlers.start_p2p_conversation = () => ({ success: false, error: 'no model' });
    await started(h);
    expect(h.panel.getState()).toMatchObject({
      error: 'Failed to start conversation: Error: no model',
      history: [],
      sending: false,
      running: false,
    });
    h.handlers.start_p2p_conversation = () => ({ success: true, conversation_id: 'conv-1', response: turn('a', 1) });
    h.panel.setInput('again');
    await h.panel.start();
    expect(h.calls('create_p2p_session')).toHaveLength(1);
    expect(h.panel.getState().conversationId).toBe('conv-1');
  });
});

describe('remote blocks', () => {
  it('drops a block that arrives before the start reply', async () => {
    const h = harness();
    let answer: (value: unknown) => void = () => {};
    h.handlers.start_p2p_conversation = () => new Promise((resolve) => (answer = resolve));
    h.panel.toggleRemote('cr');
    h.panel.setInput('hi');
    const starting = h.panel.start();
    await vi.advanceTimersByTimeAsync(0);
    h.deliver({ type: 'auth_success' });
    h.deliver({ type: 'new_block', block: block() });
    answer({ success: true, conversation_id: 'conv-1', response: turn('a', 1) });
    await starting;
    await vi.advanceTimersByTimeAsync(0);
    expect(h.calls('inject_p2p_block')).toHaveLength(0);
  });

  it.each([
    ['from a selected Zorv of ours', { creator_commitment: 'ca' }, true],
    ['from a Zorv that is not a participant', { creator_commitment: OUTSIDER }, true],
    ['for another session', { session_id: 'other' }, true],
    ['before "auth_success"', {}, false],
  ])('ignores a block %s', async (_name, change, authenticate) => {
    const h = harness();
    await started(h, { authenticate });
    h.panel.pause();
    h.deliver({ type: 'new_block', block: block(change) });
    await vi.advanceTimersByTimeAsync(0);
    expect(h.calls('inject_p2p_block')).toHaveLength(0);
    expect(h.panel.getState().history).toHaveLength(2);
  });

  it('takes a block announced as "new_block" and again as "block_finalized" once, under the connection\'s own name, then runs the next turn', async () => {
    const h = harness();
    await started(h);
    h.panel.onTypingComplete();
    // The creator's name is not signed: a relay may have changed it.
    const relayed = block({ creator_name: 'You' });
    h.deliver({ type: 'new_block', block: relayed });
    h.deliver({ type: 'block_finalized', block: relayed });
    await vi.advanceTimersByTimeAsync(0);
    const injected = h.calls('inject_p2p_block');
    expect(injected).toHaveLength(1);
    expect(injected[0][1]).toMatchObject({
      conversationId: 'conv-1',
      sessionId: 'sess-1',
      fromCommitment: 'cr',
      blockData: JSON.stringify(relayed),
    });
    const remote = h.panel.getState().history.filter((e) => e.speaker_id === 'cr');
    expect(remote).toEqual([
      {
        speaker_id: 'cr',
        speaker_name: 'Rex',
        message: 'hello from afar',
        voice_model: '',
        turn_number: 4,
        conversation_id: 'conv-1',
        is_final: true,
        timestamp: 1_700_000_100,
      },
    ]);
    expect(h.calls('continue_p2p_conversation')).toHaveLength(1);
  });

  it("numbers a remote turn as the backend placed it in this conversation, else by the hub's block number", async () => {
    const h = harness();
    await started(h);
    h.panel.pause();
    h.handlers.inject_p2p_block = () => ({ success: true, duplicate: false, turn: { turn_number: 2 } });
    h.deliver({ type: 'new_block', block: block() });
    h.handlers.inject_p2p_block = () => ({ success: true });
    h.deliver({ type: 'new_block', block: block({ creator_signature: 'sig-2', block_number: 9 }) });
    await vi.advanceTimersByTimeAsync(0);
    expect(
      h.panel
        .getState()
        .history.filter((e) => e.speaker_id === 'cr')
        .map((e) => e.turn_number),
    ).toEqual([2, 9]);
  });

  it('shows no block that the backend refuses, and may take a later announcement of it', async () => {
    const h = harness();
    await started(h);
    h.panel.pause();
    h.handlers.inject_p2p_block = () => ({ success: false, error: 'signature does not verify' });
    h.deliver({ type: 'new_block', block: block() });
    await vi.advanceTimersByTimeAsync(0);
    expect(h.panel.getState().history.some((e) => e.speaker_id === 'cr')).toBe(false);
    expect(console.error).toHaveBeenCalledWith('Failed to inject remote block:', 'signature does not verify');
    h.handlers.inject_p2p_block = () => ({ success: true });
    h.deliver({ type: 'block_finalized', block: block() });
    await vi.advanceTimersByTimeAsync(0);
    expect(h.panel.getState().history.filter((e) => e.speaker_id === 'cr')).toHaveLength(1);
  });
});

describe('running, pausing and joining in', () => {
  it('never has two turns under way: pause and resume during a turn, then one more turn after it', async () => {
    const h = harness();
    await started(h);
    let inFlight = 0;
    let most = 0;
    const answers: ((value: unknown) => void)[] = [];
    let n = 2;
    h.handlers.continue_p2p_conversation = () => {
      inFlight++;
      most = Math.max(most, inFlight);
      return new Promise((resolve) => answers.push(resolve)).finally(() => inFlight--);
    };
    h.panel.onTypingComplete();
    await vi.advanceTimersByTimeAsync(499);
    expect(h.calls('continue_p2p_conversation')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(h.calls('continue_p2p_conversation')).toHaveLength(1);

    h.panel.pause();
    h.panel.resume();
    h.deliver({ type: 'new_block', block: block() });
    await vi.advanceTimersByTimeAsync(2000);
    expect(h.calls('continue_p2p_conversation')).toHaveLength(1);

    answers.shift()!({ success: true, response: turn('a', n++) });
    await vi.advanceTimersByTimeAsync(0);
    expect(h.panel.getState().typingKey).toBe('conv-1-2');
    h.panel.onTypingComplete();
    await vi.advanceTimersByTimeAsync(500);
    expect(h.calls('continue_p2p_conversation')).toHaveLength(2);
    expect(most).toBe(1);
  });

  it('starts no turn while paused; a reply already asked for still arrives', async () => {
    const h = harness();
    await started(h);
    h.panel.onTypingComplete();
    await vi.advanceTimersByTimeAsync(500);
    h.panel.pause();
    expect(h.panel.getState().stage.stage).toBe('idle');
    await vi.advanceTimersByTimeAsync(0);
    h.panel.onTypingComplete();
    await vi.advanceTimersByTimeAsync(5000);
    expect(h.calls('continue_p2p_conversation')).toHaveLength(1);
    expect(h.panel.getState().history.map((e) => e.turn_number)).toEqual([0, 1, 2]);
    expect(h.panel.getState().running).toBe(false);
  });

  it('a failed turn pauses the conversation with the error', async () => {
    const h = harness();
    await started(h);
    h.handlers.continue_p2p_conversation = () => ({ success: true });
    h.panel.onTypingComplete();
    await vi.advanceTimersByTimeAsync(500);
    expect(h.panel.getState()).toMatchObject({
      error: 'Failed to continue conversation: Error: No response from P2P conversation',
      running: false,
      turnInFlight: false,
    });
  });

  it('a join-in waits for the turn under way, then shows the message and its reply in order', async () => {
    const h = harness();
    await started(h);
    let answer: (value: unknown) => void = () => {};
    h.handlers.continue_p2p_conversation = () => new Promise((resolve) => (answer = resolve));
    h.handlers.send_p2p_user_message = ({ message }: { message: string }) => ({
      success: true,
      user_message: turn('ada', 3, { speaker_name: 'You', message }),
      zorv_response: turn('a', 4),
    });
    h.panel.onTypingComplete();
    await vi.advanceTimersByTimeAsync(500);
    h.panel.setInput('me too');
    const joining = h.panel.joinIn();
    await vi.advanceTimersByTimeAsync(0);
    expect(h.calls('send_p2p_user_message')).toHaveLength(0);
    answer({ success: true, response: turn('a', 2) });
    await joining;
    await vi.advanceTimersByTimeAsync(0);
    h.panel.onTypingComplete();
    await vi.advanceTimersByTimeAsync(200);
    expect(h.panel.getState().history.map((e) => e.turn_number)).toEqual([0, 1, 2, 3, 4]);
    expect(h.hub.post.mock.calls.map(([, posted]) => posted.turn_number)).toEqual([1, 2, 4]);
  });
});

describe('voicing', () => {
  it('posts a reply first and shows it once its speech has started, with a shortened speech text', async () => {
    const h = harness({ selected: [A, B], tts: true });
    const hex = '0123456789abcdef0123456789abcdef';
    h.handlers.start_p2p_conversation = () => ({
      success: true,
      conversation_id: 'conv-1',
      response: turn('a', 1, { message: `key ${hex}` }),
    });
    h.panel.setInput('go');
    await h.panel.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(h.order).toEqual(['post 1', 'speak key 01234567...89abcdef']);
    expect(h.panel.getState().history.map((e) => e.turn_number)).toEqual([0, 1]);
  });

  it.each([
    ['TTS skipped: duplicate text', null],
    ['TTS generation failed: no voice', 'TTS error: Error: TTS generation failed: no voice'],
  ])('a speech failure "%s" shows %s, and the turn still', async (text, banner) => {
    const h = harness({ selected: [A, B], tts: true });
    h.playTTS.mockImplementationOnce(async () => {
      throw new Error(text);
    });
    h.handlers.start_p2p_conversation = () => ({ success: true, conversation_id: 'conv-1', response: turn('a', 1) });
    h.panel.setInput('go');
    await h.panel.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(h.panel.getState().error ?? null).toBe(banner);
    expect(h.panel.getState().history.map((e) => e.turn_number)).toEqual([0, 1]);
  });

  it('never voices a speaker that is none of ours, and voices one matched by name with that Zorv', async () => {
    const h = harness({ selected: [A, B], tts: true });
    h.participants.all = [...h.participants.selected];
    h.handlers.start_p2p_conversation = () => ({
      success: true,
      conversation_id: 'conv-1',
      response: turn('stranger', 1, { voice_model: 'am_adam', speaker_name: 'Nobody' }),
    });
    h.panel.setInput('go');
    await h.panel.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(h.playTTS).not.toHaveBeenCalled();
    h.handlers.continue_p2p_conversation = () => ({ success: true, response: turn('someone', 2, { speaker_name: 'B' }) });
    h.panel.onTypingComplete();
    await vi.advanceTimersByTimeAsync(500);
    expect(h.playTTS).toHaveBeenCalledWith('ada', 'b', 'turn 2', 'pw');
  });
});

describe('speech failures', () => {
  it('show the speech service\'s failure as "TTS error: Error: " and its message', async () => {
    const h = harness({ selected: [A, B], tts: true });
    h.playTTS.mockImplementationOnce(async () => {
      throw new Error('TTS generation failed: no voice');
    });
    vi.spyOn(console, 'error').mockImplementation(() => {});
    h.handlers.start_p2p_conversation = () => ({ success: true, conversation_id: 'conv-1', response: turn('a', 1) });
    h.panel.setInput('go');
    await h.panel.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(h.panel.getState().error).toBe('TTS error: Error: TTS generation failed: no voice');
  });
});

describe('texts', () => {
  const bch = 'bitcoincash:qpm2qsznhks23z7629mms6s4cwef74vcwvy22gdx6a';
  it.each([
    ['a long hex run', 'tx 00112233445566778899aabbccddeeff end', 'tx 00112233...ccddeeff end'],
    ['a short hex run', 'id 0011223344 ok', 'id 0011223344 ok'],
    ['a cash address', `pay ${bch} now`, 'pay bitcoincash:qpm2qszn...y22gdx6a now'],
    ['a cash address of exactly 20', 'bitcoincash:qqqqqqqqqqqqqqqqqqqq', 'bitcoincash:qqqqqqqqqqqqqqqqqqqq'],
    ['4000 characters', 'g'.repeat(4000), 'g'.repeat(4000)],
    ['more than 4000, cut at the last blank', `${'word '.repeat(900)}${'x'.repeat(600)}`, `${'word '.repeat(799)}word`],
    ['more than 4000 without a blank', 'y'.repeat(4001), ''],
  ])('speech shortening: %s', (_name, text, spoken) => {
    expect(speechShortening(text)).toBe(spoken);
  });

  it('composes the text and two attachments in list order', () => {
    const files: UploadedFile[] = [
      { name: 'a.txt', path: '/a.txt', type: 'text', data: 'alpha' },
      { name: 'b.md', path: '/b.md', type: 'text', data: 'beta' },
    ];
    expect(composeMessage('look', files)).toBe(
      'look\n\n\n---FILE: a.txt---\nalpha\n---END FILE---\n\n\n---FILE: b.md---\nbeta\n---END FILE---\n',
    );
    expect(composeMessage('', files.slice(0, 1))).toBe('\n\n---FILE: a.txt---\nalpha\n---END FILE---\n');
    expect(composeMessage('plain', [])).toBe('plain');
  });
});

describe('tool cards', () => {
  it.each([
    [1_700_000_000_123, 1_700_000_000],
    [1_700_000_000, 1_700_000_000],
  ])('takes an action timestamp of %j as the second %j', (timestamp, seconds) => {
    const [action] = actionsOf('a', [
      { block_type: 'ACTION', timestamp, content: { action_type: 'web_search' } },
      { block_type: 'MESSAGE', timestamp },
    ]);
    expect(action).toEqual({
      zorv_id: 'a',
      action_type: 'web_search',
      timestamp: seconds,
      parameters: {},
      result: null,
      status: 'completed',
    });
  });

  it('places an action before its Zorv next message at or after it, else after the highest turn', () => {
    const entry = (speaker: string, turnNumber: number, timestamp: number): HistoryEntry => ({
      speaker_id: speaker,
      speaker_name: speaker,
      message: '',
      voice_model: '',
      turn_number: turnNumber,
      conversation_id: 'c',
      is_final: true,
      timestamp,
    });
    const act = (zorvId: string, timestamp: number): ActionEntry => ({
      zorv_id: zorvId,
      action_type: `${zorvId}@${timestamp}`,
      timestamp,
      parameters: {},
      result: null,
      status: 'completed',
    });
    const history = [entry('ada', 0, 100), entry('a', 1, 110), entry('b', 2, 120), entry('a', 3, 130)];
    const order = orderItems(history, [act('a', 125), act('b', 115), act('b', 500)]).map((item) =>
      item.kind === 'message' ? `${item.entry.speaker_id}${item.entry.turn_number}` : item.action.action_type,
    );
    expect(order).toEqual(['ada0', 'a1', 'b@115', 'b2', 'a@125', 'a3', 'b@500']);
    expect(orderItems([], [act('a', 1)]).map((item) => item.order)).toEqual([0.5]);
  });

  it('merges polled actions by key and keeps the others when one Zorv fails', async () => {
    const h = harness({ selected: [A, B] });
    h.handlers.get_zorv_blocks = ({ zorvId }: { zorvId: string }) => {
      if (zorvId === 'b') throw 'locked';
      return { session_blocks: [{ block_type: 'ACTION', timestamp: 5, content: { action_type: 'x', status: 'in_progress' } }] };
    };
    await h.panel.pollActions();
    h.handlers.get_zorv_blocks = ({ zorvId }: { zorvId: string }) =>
      zorvId === 'b'
        ? Promise.reject('locked')
        : { session_blocks: [{ block_type: 'ACTION', timestamp: 5, content: { action_type: 'x' } }] };
    await h.panel.pollActions();
    expect(h.panel.getState().actions).toEqual([
      { zorv_id: 'a', action_type: 'x', timestamp: 5, parameters: {}, result: null, status: 'completed' },
    ]);
    expect(console.error).toHaveBeenCalledWith('Failed to load blocks for B:', 'locked');
    expect(h.calls('get_zorv_blocks')[0][1]).toMatchObject({ limit: 50 });
  });
});
