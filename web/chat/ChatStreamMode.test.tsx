import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ChainStateProvider } from '../core/providers/ChainStateProvider';
import { useAuthStore } from '../core/stores/authStore';
import { useNavigationStore } from '../core/stores/navigationStore';
import { fake } from '../core/testing/fakeIpc';
import type { Zorv } from '../core/zorv';
import { AudioProvider } from '../voice';
import { ChatInterface } from './ChatInterface';
import { useChatStore } from './chatStore';

vi.mock('../core/ipc', async () => (await import('../core/testing/fakeIpc')).ipcModule);

const NOVA: Zorv = {
  zorv_id: 'zorv-nova',
  name: 'Nova',
  ai_provider: 'ollama',
  ai_model: 'llama3.2',
  favorite_color: '#ff8800',
  tts_enabled: true,
  creator: 'sam',
  home_blockchain: 'bitcoincash',
  birth_timestamp: 1741132800,
};

/** The web view's recogniser, as the test speaks through it. */
class FakeRecognition {
  static made: FakeRecognition[] = [];
  continuous = false;
  interimResults = false;
  lang = '';
  running = false;
  onresult: ((event: unknown) => void) | null = null;
  onerror: ((event: unknown) => void) | null = null;
  onend: (() => void) | null = null;
  constructor() {
    FakeRecognition.made.push(this);
  }
  start() {
    this.running = true;
  }
  stop() {
    this.running = false;
  }
  abort() {
    this.running = false;
  }
  say(text: string) {
    act(() => this.onresult?.({ resultIndex: 0, results: [Object.assign([{ transcript: text, confidence: 1 }], { isFinal: true })] }));
  }
}

async function mount() {
  render(
    <AudioProvider>
      <ChainStateProvider>
        <ChatInterface selectedZorvs={[NOVA]} allZorvs={[NOVA]} />
      </ChainStateProvider>
    </AudioProvider>,
  );
  await act(async () => {});
}

beforeEach(() => {
  vi.useFakeTimers({ shouldAdvanceTime: true });
  FakeRecognition.made = [];
  fake.reset();
  localStorage.clear();
  useChatStore.setState(useChatStore.getInitialState(), true);
  useNavigationStore.setState({ ...useNavigationStore.getInitialState(), currentTab: 'dashboard' }, true);
  useAuthStore.getState().login('sam', '/data', 'pw');
  for (const command of ['get_zorv_blocks', 'start_event_watcher_cmd', 'stop_event_watcher_cmd', 'cancel_stream']) {
    fake.handle(command, () => ({ success: true, session_blocks: [], permanent_blocks: [] }));
  }
  fake.handle('get_visualizer_settings', () => ({}));
  fake.handle('stop_audio_native', () => null);
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'log').mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  delete (window as { webkitSpeechRecognition?: unknown }).webkitSpeechRecognition;
});

describe('speech input in the chat', () => {
  it('Stream Mode sends what was heard, first letter upper-cased in the transcript, as a streamed message', async () => {
    (window as { webkitSpeechRecognition?: unknown }).webkitSpeechRecognition = FakeRecognition;
    fake.handle('send_message_streaming', () => new Promise(() => {}));
    await mount();
    fireEvent.click(screen.getByTitle('Stream Mode — voice conversation (Ctrl+M)'));
    expect(screen.getByTestId('stream-mode-pill')).toHaveTextContent('Stream Mode — listening (Nova)Ctrl+M to stop');
    const recogniser = FakeRecognition.made[0];
    recogniser.say('hello there');
    expect(screen.getByTestId('interim-transcript')).toHaveTextContent('hello there...');
    await act(async () => void (await vi.advanceTimersByTimeAsync(1500)));
    expect(fake.sent('send_message_streaming').map((c) => c.args)).toEqual([
      { userId: 'sam', zorvId: NOVA.zorv_id, message: 'hello there', password: 'pw' },
    ]);
    expect(
      useChatStore
        .getState()
        .getMessages(NOVA.zorv_id)
        .map((m) => m.content),
    ).toEqual(['Hello there']);
    // The microphone pauses while the reply is on its way.
    expect(recogniser.running).toBe(false);
    expect(screen.getByTestId('stream-mode-pill')).toHaveTextContent('— mic paused');
  });

  it('without a recogniser no speech buttons are drawn and Ctrl+M says why', async () => {
    await mount();
    expect(screen.queryByTitle('Start voice input')).toBeNull();
    expect(screen.queryByTitle('Stream Mode — voice conversation (Ctrl+M)')).toBeNull();
    act(() => void fireEvent.keyDown(window, { key: 'm', ctrlKey: true }));
    expect(screen.getByRole('alert')).toHaveTextContent('Speech recognition not supported in this browser');
  });

  it('dictation fills the message field', async () => {
    (window as { webkitSpeechRecognition?: unknown }).webkitSpeechRecognition = FakeRecognition;
    await mount();
    fireEvent.click(screen.getByTitle('Start voice input'));
    FakeRecognition.made[0].say('tell me about zorbs');
    expect((screen.getByPlaceholderText('Message Nova...') as HTMLInputElement).value).toBe('tell me about zorvs');
    expect(screen.getByTitle('Stop recording')).toBeInTheDocument();
  });
});
