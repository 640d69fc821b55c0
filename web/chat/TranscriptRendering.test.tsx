import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { beforeEach, expect, it, vi } from 'vitest';
import { ChainStateProvider } from '../core/providers/ChainStateProvider';
import { useAuthStore } from '../core/stores/authStore';
import { useNavigationStore } from '../core/stores/navigationStore';
import { fake } from '../core/testing/fakeIpc';
import type { Zorv } from '../core/zorv';
import { AudioProvider } from '../voice';
import { ChatInterface } from './ChatInterface';
import { useChatStore } from './chatStore';
import * as toolActivity from './toolActivity';

vi.mock('../core/ipc', async () => (await import('../core/testing/fakeIpc')).ipcModule);
// Counts how often the transcript's rows are built: once per finished message per redraw.
vi.mock('./toolActivity', async (original) => {
  const actual = await original<typeof import('./toolActivity')>();
  return { ...actual, cardsForMessage: vi.fn(actual.cardsForMessage) };
});

const ADA: Zorv = {
  zorv_id: 'zorv-ada-1234',
  name: 'Ada',
  ai_provider: 'ollama',
  ai_model: 'llama3.2',
  favorite_color: '#ff8800',
  tts_enabled: true,
  creator: 'sam',
  home_blockchain: 'bitcoincash',
  birth_timestamp: 1741132800,
};

beforeEach(() => {
  fake.reset();
  useChatStore.setState(useChatStore.getInitialState(), true);
  useNavigationStore.setState({ ...useNavigationStore.getInitialState(), currentTab: 'dashboard' }, true);
  useAuthStore.getState().login('ada-user', '/data', 'pw');
  fake.handle('get_zorv_blocks', () => ({ success: true, session_blocks: [], permanent_blocks: [] }));
  fake.handle('start_event_watcher_cmd', () => ({ success: true }));
  fake.handle('stop_event_watcher_cmd', () => ({ success: true }));
  fake.handle('play_audio_native', () => ({ duration: 1, player: 'aplay' }));
  fake.handle('stop_audio_native', () => null);
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

const message = (i: number) => ({
  id: `m${i}`,
  sender: i % 2 === 0 ? ('user' as const) : ('zorv' as const),
  zorvName: 'Ada',
  content: `message ${i}`,
  timestamp: new Date(1e12 + i),
});

// Ada's chat with a transcript of `count` finished messages.
function renderTranscriptOf(count: number) {
  for (let i = 0; i < count; i += 1) useChatStore.getState().addMessage(ADA.zorv_id, message(i));
  render(
    <AudioProvider>
      <ChainStateProvider>
        <ChatInterface selectedZorvs={[ADA]} allZorvs={[ADA]} />
      </ChainStateProvider>
    </AudioProvider>,
  );
}

it('a streamed token or a typed letter redraws the screen without building the finished messages again', async () => {
  fake.handle('send_message_streaming', () => new Promise(() => {}));
  renderTranscriptOf(40);
  const box = screen.getByPlaceholderText('Message Ada...') as HTMLInputElement;
  fireEvent.change(box, { target: { value: 'Tell me a story' } });
  await act(async () => {
    fireEvent.keyDown(box, { key: 'Enter' });
  });
  await act(async () => {
    fake.emit('tts-text-token', { token: 'Once upon a time. ' });
    fake.emit('tts-audio-ready', { chunk_index: 1, audio_path: '/s/1.wav', sentence_text: 'Once upon a time.', is_final: false });
  });
  await waitFor(() => expect(screen.getByTestId('stream-bubble')).toHaveTextContent(/^Once/));
  const rows = vi.mocked(toolActivity.cardsForMessage);
  rows.mockClear();
  await act(async () => fake.emit('tts-text-token', { token: 'There was a kite.' }));
  // Typing redraws the screen too, and leaves the finished messages alone as well.
  fireEvent.change(box, { target: { value: 'And then' } });
  expect(box.value).toBe('And then');
  expect(rows).not.toHaveBeenCalled();
  expect(screen.getAllByTestId('chat-message')).toHaveLength(41);
});

it('a new message draws its own row, not every finished row before it', async () => {
  renderTranscriptOf(40);
  expect(screen.getAllByTestId('chat-message')).toHaveLength(40);
  // Each row that is drawn formats its time of day once.
  // The format is an accessor of the prototype, read on every call.
  const formats = vi.spyOn(Intl.DateTimeFormat.prototype as unknown as { format: number }, 'format', 'get');
  await act(async () => useChatStore.getState().addMessage(ADA.zorv_id, message(40)));
  expect(screen.getAllByTestId('chat-message')).toHaveLength(41);
  expect(screen.getAllByTestId('chat-message')[40]).toHaveTextContent('message 40');
  expect(formats.mock.calls.length).toBeGreaterThan(0);
  expect(formats.mock.calls.length).toBeLessThan(5);
  formats.mockRestore();
});
