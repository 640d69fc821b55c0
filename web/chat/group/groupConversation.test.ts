import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Zorv } from '../../core/zorv';
import {
  cleanTurnText,
  GroupConversation,
  openingPrompt,
  prepareSpeechText,
  statusLineOf,
  initialGroupChatState,
  type ConversationTurn,
  type GroupAudio,
} from './groupConversation';

const agent = (zorv_id: string, name: string, speaks = false): Zorv => ({
  zorv_id,
  name,
  ai_provider: 'ollama',
  ai_model: 'llama3.2',
  favorite_color: '#123456',
  tts_enabled: speaks,
  voice_model: speaks ? 'af_heart' : undefined,
});
const ADA = agent('ada', 'Ada', true);
const BO = agent('bo', 'Bo', true);

const turn = (turn_number: number, speaker: Zorv, next?: Zorv, extra: Partial<ConversationTurn> = {}): ConversationTurn => ({
  conversation_id: 'conv',
  turn_number,
  speaker_id: speaker.zorv_id,
  speaker_name: speaker.name,
  message: `turn ${turn_number}`,
  timestamp: 1000 + turn_number,
  next_speaker_id: next?.zorv_id ?? null,
  ...extra,
});

/** A backend whose next-turn replies are queued by the test; each call waits until answered. */
function harness(opening: ConversationTurn, { messagePlacedAt }: { messagePlacedAt?: number } = {}) {
  const calls: { command: string; args: any }[] = [];
  const pending: { resolve: (reply: unknown) => void; reject: (failure: unknown) => void }[] = [];
  const invoke = vi.fn(async (command: string, args: any) => {
    calls.push({ command, args });
    if (command === 'start_multi_zorv_conversation') return { conversation_id: 'conv', first_response: opening };
    if (command === 'inject_multi_zorv_user_message')
      return messagePlacedAt === undefined ? { success: true } : { success: true, user_message: { turn_number: messagePlacedAt } };
    return new Promise((resolve, reject) => pending.push({ resolve, reject }));
  });
  const audio: GroupAudio = {
    playTTS: vi.fn(async () => {}),
    prefetchTTS: vi.fn(async (_u: string, zorvId: string) => `/tmp/${zorvId}.wav`),
    playPrefetchedTTS: vi.fn(async () => {}),
    stopAudio: vi.fn(),
  };
  const conversation = new GroupConversation({
    invoke: invoke as any,
    audio: () => audio,
    credentials: () => ({ userId: 'sam', password: 'pw' }),
    participants: () => ({ selected: [ADA, BO], all: [ADA, BO] }),
  });
  const continues = () => calls.filter((c) => c.command === 'continue_multi_zorv_conversation');
  const settle = async (how: 'resolve' | 'reject', value: unknown) => {
    const waiting = pending.shift();
    if (!waiting) throw new Error('no next-turn request is waiting');
    waiting[how](value);
    await vi.advanceTimersByTimeAsync(0);
  };
  const answer = (reply: unknown) => settle('resolve', reply);
  const fail = (failure: unknown) => settle('reject', failure);
  const agentIds = () =>
    conversation
      .getState()
      .messages.filter((m) => !m.isUser)
      .map((m) => m.id);
  const open = async () => {
    conversation.setInput('Hello both');
    await conversation.startConversation();
  };
  return { conversation, audio, calls, continues, answer, fail, agentIds, open };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('pipeline', () => {
  it("asks for the predicted speaker's turn while the current one plays, then plays it prepared", async () => {
    const h = harness(turn(1, ADA, BO));
    await h.open();
    expect(h.conversation.getState().revealingId).toBe('conv-1');

    await vi.advanceTimersByTimeAsync(100);
    expect(h.continues()).toHaveLength(1);
    expect(h.continues()[0].args).toMatchObject({ conversationId: 'conv', skipTools: false, participantIds: '["ada","bo"]' });
    await h.answer(turn(2, BO, ADA));
    expect(h.audio.prefetchTTS).toHaveBeenCalledWith('sam', 'bo', 'turn 2', 'pw');
    expect(h.conversation.getState().pipelines.get('bo')).toMatchObject({ status: 'ready', prefetchedAudio: '/tmp/bo.wav' });
    expect(statusLineOf(h.conversation.getState())).toEqual({ speakerId: 'bo', name: 'Bo', label: 'ready' });

    // Still revealing turn 1: nothing more is played or requested.
    await vi.advanceTimersByTimeAsync(2000);
    expect(h.agentIds()).toEqual(['conv-1']);

    h.conversation.onTypewriterComplete();
    await vi.advanceTimersByTimeAsync(499);
    expect(h.agentIds()).toEqual(['conv-1']);
    await vi.advanceTimersByTimeAsync(1);
    expect(h.audio.playPrefetchedTTS).toHaveBeenCalledWith('/tmp/bo.wav', 'turn 2');
    expect(h.agentIds()).toEqual(['conv-1', 'conv-2']);
    expect(h.conversation.getState().pipelines.get('bo')?.status).toBe('idle');
  });

  it('a turn prepared before the user spoke is shown above the message, and the answer follows it directly', async () => {
    const h = harness(turn(1, ADA, BO), { messagePlacedAt: 3 });
    await h.open();
    await vi.advanceTimersByTimeAsync(100);
    await h.answer(turn(2, BO, ADA));
    // The backend had said turn 2 already when the message came in: it stands as turn 3.
    h.conversation.setInput('Ada, what about cats?');
    await h.conversation.sendUserMessage();
    h.conversation.onTypewriterComplete();
    await vi.advanceTimersByTimeAsync(500);
    expect(h.agentIds()).toEqual(['conv-1', 'conv-2']);
    await vi.advanceTimersByTimeAsync(100);
    await h.answer(turn(4, ADA));
    h.conversation.onTypewriterComplete();
    await vi.advanceTimersByTimeAsync(500);
    const order = h.conversation.getState().messages.map((m) => (m.isUser ? m.content : m.id));
    expect(order).toEqual(['Hello both', 'conv-1', 'conv-2', 'Ada, what about cats?', 'conv-4']);
  });

  it('resets the predicted pipeline when someone else speaks, and plays the actual speaker', async () => {
    const cy = agent('cy', 'Cy');
    const h = harness(turn(1, ADA, BO));
    await h.open();
    await vi.advanceTimersByTimeAsync(100);
    await h.answer(turn(2, cy));
    const { pipelines, predictedSpeaker } = h.conversation.getState();
    expect(pipelines.get('bo')).toMatchObject({ status: 'idle', pendingResponse: null });
    expect(pipelines.get('cy')).toMatchObject({ status: 'ready', zorvName: 'Cy', prefetchedAudio: null });
    expect(predictedSpeaker).toBe('cy');
    expect(h.audio.prefetchTTS).not.toHaveBeenCalled();

    h.conversation.onTypewriterComplete();
    await vi.advanceTimersByTimeAsync(500);
    expect(h.agentIds()).toEqual(['conv-1', 'conv-2']);
  });

  it('without a predicted speaker asks directly after the reveal; an empty reply ends the conversation', async () => {
    const h = harness(turn(1, ADA));
    await h.open();
    await vi.advanceTimersByTimeAsync(1000);
    expect(h.continues()).toHaveLength(0);
    h.conversation.onTypewriterComplete();
    await vi.advanceTimersByTimeAsync(500);
    expect(h.continues()).toHaveLength(1);
    expect(h.conversation.getState().isProcessing).toBe(true);
    await h.answer(null);
    expect(h.conversation.getState()).toMatchObject({ isStarted: false, isProcessing: false, stage: { stage: 'idle' } });
  });
});

describe('speech', () => {
  it('an agent with speech on but no voice is shown without audio', async () => {
    const mute = { ...ADA, voice_model: undefined };
    const invoke = vi.fn(async () => ({ conversation_id: 'conv', first_response: turn(1, mute) }));
    const audio = { playTTS: vi.fn(), prefetchTTS: vi.fn(), playPrefetchedTTS: vi.fn(), stopAudio: vi.fn() };
    const conversation = new GroupConversation({
      invoke: invoke as any,
      audio: () => audio as any,
      credentials: () => ({ userId: 'sam', password: 'pw' }),
      participants: () => ({ selected: [mute, BO], all: [] }),
    });
    conversation.setInput('hi');
    await conversation.startConversation();
    expect(audio.playTTS).not.toHaveBeenCalled();
    expect(conversation.getState().revealingId).toBe('conv-1');
  });

  it('a repeated text refused by the player is no error; another speech failure is shown and the turn still appears', async () => {
    for (const [failure, banner] of [
      ['TTS skipped: same text', null],
      ['no voice engine', 'TTS error: no voice engine'],
    ] as const) {
      const invoke = vi.fn(async () => ({ conversation_id: 'conv', first_response: turn(1, ADA) }));
      const audio = {
        playTTS: vi.fn(async () => Promise.reject(failure)),
        prefetchTTS: vi.fn(),
        playPrefetchedTTS: vi.fn(),
        stopAudio: vi.fn(),
      };
      const conversation = new GroupConversation({
        invoke: invoke as any,
        audio: () => audio as any,
        credentials: () => ({ userId: 'sam', password: 'pw' }),
        participants: () => ({ selected: [ADA, BO], all: [] }),
      });
      conversation.setInput('hi');
      await conversation.startConversation();
      expect(conversation.getState().error).toBe(banner);
      expect(conversation.getState().messages.map((m) => m.id)).toContain('conv-1');
    }
  });
});

describe('pause and resume', () => {
  it('Pause lets the current turn finish, then nothing more is requested or played until Resume', async () => {
    const h = harness(turn(1, ADA, BO));
    await h.open();
    await vi.advanceTimersByTimeAsync(100);
    h.conversation.pauseConversation();
    // The prefetch under way completes and its turn waits.
    await h.answer(turn(2, BO));
    expect(h.conversation.getState().pipelines.get('bo')?.status).toBe('ready');
    expect(h.conversation.getState().revealingId).toBe('conv-1');

    h.conversation.onTypewriterComplete();
    expect(h.conversation.getState().stage.stage).toBe('idle');
    await vi.advanceTimersByTimeAsync(5000);
    expect(h.agentIds()).toEqual(['conv-1']);
    expect(h.continues()).toHaveLength(1);

    h.conversation.resumeConversation();
    await vi.advanceTimersByTimeAsync(500);
    expect(h.agentIds()).toEqual(['conv-1', 'conv-2']);
  });

  it('a pause before the prefetch delay has run cancels the prefetch', async () => {
    const h = harness(turn(1, ADA, BO));
    await h.open();
    await vi.advanceTimersByTimeAsync(50);
    h.conversation.pauseConversation();
    await vi.advanceTimersByTimeAsync(5000);
    expect(h.continues()).toHaveLength(0);
  });

  it('a user message sent while paused is put in and resumes the conversation', async () => {
    const h = harness(turn(1, ADA));
    await h.open();
    h.conversation.onTypewriterComplete();
    h.conversation.pauseConversation();
    await vi.advanceTimersByTimeAsync(2000);
    expect(h.continues()).toHaveLength(0);

    h.conversation.setInput('What about cats?');
    await h.conversation.sendUserMessage();
    const inject = h.calls.find((c) => c.command === 'inject_multi_zorv_user_message');
    expect(inject?.args).toEqual({ userId: 'sam', conversationId: 'conv', message: 'What about cats?', password: 'pw' });
    const mine = h.conversation.getState().messages.at(-1);
    expect(mine).toMatchObject({ isUser: true, turnNumber: 2, content: 'What about cats?' });
    expect(h.conversation.getState().isPaused).toBe(false);

    await vi.advanceTimersByTimeAsync(500);
    expect(h.continues()).toHaveLength(1);
  });
});

describe('repeated turns', () => {
  it('a turn the backend returns twice is shown and spoken once, and the screen does not stay busy', async () => {
    const h = harness(turn(1, ADA));
    await h.open();
    expect(h.audio.playTTS).toHaveBeenCalledTimes(1);
    h.conversation.onTypewriterComplete();
    await vi.advanceTimersByTimeAsync(500);
    await h.answer(turn(1, ADA));
    expect(h.agentIds()).toEqual(['conv-1']);
    expect(h.audio.playTTS).toHaveBeenCalledTimes(1);
    expect(h.conversation.getState().isProcessing).toBe(false);

    // The watcher goes on asking, and a new turn still comes through.
    await vi.advanceTimersByTimeAsync(500);
    await h.answer(turn(2, BO));
    expect(h.agentIds()).toEqual(['conv-1', 'conv-2']);
  });

  it('a prepared turn that is already listed is dropped and its pipeline reset', async () => {
    const h = harness(turn(1, ADA, ADA));
    await h.open();
    await vi.advanceTimersByTimeAsync(100);
    await h.answer(turn(1, ADA));
    h.conversation.onTypewriterComplete();
    await vi.advanceTimersByTimeAsync(500);
    expect(h.agentIds()).toEqual(['conv-1']);
    expect(h.audio.playPrefetchedTTS).not.toHaveBeenCalled();
    expect(h.conversation.getState().pipelines.get('ada')).toMatchObject({ status: 'idle', pendingResponse: null });
  });
});

describe('tool calls', () => {
  it('an event and a turn reporting the same call make one entry, tied to the turn', async () => {
    const h = harness(turn(1, ADA));
    await h.open();
    h.conversation.onTypewriterComplete();
    h.conversation.onToolEvent({
      action_type: 'web_search',
      timestamp: 50,
      speaker_id: 'bo',
      status: 'in_progress',
      parameters: { q: 'cats' },
    });
    expect(statusLineOf(h.conversation.getState())).toBeNull();
    h.conversation.onToolEvent({ action_type: 'web_search', timestamp: 50, speaker_id: 'bo', status: 'success', result: 'ok' });
    await vi.advanceTimersByTimeAsync(500);
    await h.answer(
      turn(2, BO, undefined, {
        tool_calls: [
          { action_type: 'web_search', timestamp: 50, status: 'success', parameters: { q: 'cats' }, result: 'ok' },
          { action_type: 'calculator', timestamp: 40, status: 'failed', parameters: '1/0' },
        ],
      }),
    );
    const calls = h.conversation.getState().toolCalls;
    expect(calls.map((c) => [c.timestamp, c.action_type, c.messageId, c.status])).toEqual([
      [40, 'calculator', 'conv-2', 'failed'],
      [50, 'web_search', 'conv-2', 'success'],
    ]);
    expect(calls[1].input).toEqual({ q: 'cats' });
  });
});

describe('a turn shows only its own tool calls', () => {
  it("another chat's call, heard before the conversation starts, is none of its turns'", async () => {
    const h = harness(turn(1, ADA));
    h.conversation.onToolEvent({ action_type: 'get_current_time', timestamp: 30, speaker_id: 'ada', status: 'completed' });
    await h.open();
    expect(h.conversation.getState().toolCalls).toEqual([]);
    expect(statusLineOf(h.conversation.getState())?.label).not.toBe('processing response');
  });

  it("a call made for the speaker's next turn stays loose until that turn is shown", async () => {
    const h = harness(turn(1, ADA));
    await h.open();
    h.conversation.onTypewriterComplete();
    // Bo's next turn asks no tool; the call of the turn after it arrives meanwhile.
    h.conversation.onToolEvent({ action_type: 'get_current_time', timestamp: 60, speaker_id: 'bo', status: 'completed' });
    await vi.advanceTimersByTimeAsync(500);
    await h.answer(turn(2, BO, undefined, { tool_calls: [] }));
    expect(h.agentIds()).toEqual(['conv-1', 'conv-2']);
    expect(h.conversation.getState().toolCalls.map((c) => [c.action_type, c.messageId])).toEqual([['get_current_time', undefined]]);

    h.conversation.onTypewriterComplete();
    await vi.advanceTimersByTimeAsync(500);
    await h.answer(turn(3, BO, undefined, { tool_calls: [{ action_type: 'get_current_time', timestamp: 60, status: 'completed' }] }));
    expect(h.agentIds()).toEqual(['conv-1', 'conv-2', 'conv-3']);
    expect(h.conversation.getState().toolCalls.map((c) => [c.action_type, c.messageId])).toEqual([['get_current_time', 'conv-3']]);
  });
});

describe('stop', () => {
  it.each([
    ['a prepared turn', true],
    ['a direct request', false],
  ])('nothing answered after Stop is shown or spoken: %s', async (_name, predicted) => {
    const h = harness(turn(1, ADA, predicted ? BO : undefined));
    await h.open();
    if (!predicted) h.conversation.onTypewriterComplete();
    await vi.advanceTimersByTimeAsync(predicted ? 100 : 500);
    expect(h.continues()).toHaveLength(1);
    h.conversation.stopConversation();
    await h.answer(turn(2, BO, ADA));
    h.conversation.onTypewriterComplete();
    await vi.advanceTimersByTimeAsync(5000);
    expect(h.agentIds()).toEqual(['conv-1']);
    expect(h.continues()).toHaveLength(1);
    expect(h.audio.prefetchTTS).not.toHaveBeenCalled();
    expect(h.audio.playPrefetchedTTS).not.toHaveBeenCalled();
    expect(h.conversation.getState()).toMatchObject({ isStarted: false, isProcessing: false });
  });
});

describe('failures', () => {
  it('a failed direct request shows the error; the watcher tries once more and a second failure closes silently', async () => {
    const h = harness(turn(1, ADA));
    await h.open();
    h.conversation.onTypewriterComplete();
    h.conversation.setInput('hi');
    const sending = h.conversation.sendUserMessage();
    await vi.advanceTimersByTimeAsync(0);
    expect(h.continues()).toHaveLength(1);
    await h.fail('model offline');
    await sending;
    expect(h.conversation.getState()).toMatchObject({ error: 'Error: model offline', isStarted: true, isProcessing: false });

    h.conversation.setError(null);
    await vi.advanceTimersByTimeAsync(500);
    expect(h.continues()).toHaveLength(2);
    await h.fail('model offline');
    expect(h.conversation.getState()).toMatchObject({ error: null, isStarted: false });
    await vi.advanceTimersByTimeAsync(5000);
    expect(h.continues()).toHaveLength(2);
  });

  it('an opening that fails keeps the opening message and says why', async () => {
    const conversation = new GroupConversation({
      invoke: (async () => {
        throw 'backend down';
      }) as any,
      audio: () => ({ playTTS: vi.fn(), prefetchTTS: vi.fn(), playPrefetchedTTS: vi.fn(), stopAudio: vi.fn() }) as any,
      credentials: () => ({ userId: 'sam', password: 'pw' }),
      participants: () => ({ selected: [ADA, BO], all: [] }),
    });
    conversation.setInput('Hello');
    await conversation.startConversation();
    expect(conversation.getState()).toMatchObject({
      error: 'Failed to start conversation: backend down',
      isStarted: false,
      isProcessing: false,
    });
    expect(conversation.getState().messages.map((m) => m.content)).toEqual(['Hello']);
  });

  it('does not open with fewer than two participants', async () => {
    const invoke = vi.fn();
    const conversation = new GroupConversation({
      invoke,
      audio: () => ({}) as any,
      credentials: () => ({ userId: 'sam', password: 'pw' }),
      participants: () => ({ selected: [ADA], all: [ADA] }),
    });
    conversation.setInput('Hello');
    await conversation.startConversation();
    expect(invoke).not.toHaveBeenCalled();
    expect(conversation.getState().messages).toEqual([]);
  });
});

describe('text preparation', () => {
  it.each([
    ['before <THINK>hidden\nplan</think> after', 'before  after'],
    ['a [ACTION]do it[/ACTION] b', 'a  b'],
    ['one\n\n\n\ntwo', 'one\n\ntwo'],
  ])('cleanTurnText(%j)', (raw, shown) => expect(cleanTurnText(raw)).toBe(shown));

  it.each([
    ['*wow* nice', 'wow, nice'],
    ['***big*** **bold** __under__', 'big bold under'],
    ['run `rm` ```\ncode\n``` now', 'run now'],
    [`id ${'ab'.repeat(32)} end`, `id ${'abababab'}...${'abababab'} end`],
  ])('prepareSpeechText(%j)', (text, spoken) => expect(prepareSpeechText(text)).toBe(spoken));

  it('cuts long speech at the last blank within the limit', () => {
    expect(prepareSpeechText('aaa bbb ccc', 9)).toBe('aaa bbb');
    expect(prepareSpeechText('abcdefghij', 5)).toBe('');
  });

  it('appends attached texts to the opening prompt and leaves other kinds out', () => {
    const prompt = openingPrompt('', [
      { name: 'notes.txt', path: '/n', type: 'text', data: 'remember' },
      { name: 'pic.png', path: '/p', type: 'image', data: 'data:image/png;base64,AA' },
    ]);
    expect(prompt).toBe('\n\n[File: notes.txt]\nremember');
  });

  it('status line falls back to the stage', () => {
    const state = { ...initialGroupChatState(), stage: { stage: 'generating_tts' as const, speakerName: 'Bo', speakerId: 'bo' } };
    expect(statusLineOf(state)).toEqual({ speakerId: 'bo', name: 'Bo', label: 'generating audio' });
    expect(statusLineOf({ ...state, stage: { stage: 'playing' } })).toBeNull();
  });
});
