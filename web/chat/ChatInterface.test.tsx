import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { ChainStateProvider } from '../core/providers/ChainStateProvider';
import { useAuthStore } from '../core/stores/authStore';
import { useNavigationStore } from '../core/stores/navigationStore';
import { fake } from '../core/testing/fakeIpc';
import type { Zorv } from '../core/zorv';
import { AudioProvider } from '../voice';
import { ChatInterface } from './ChatInterface';
import { ExitDialog } from './ExitDialog';
import { useChatStore, type UploadedFile } from './chatStore';
import { BINARY_REFUSAL } from './attachments';

vi.mock('../core/ipc', async () => (await import('../core/testing/fakeIpc')).ipcModule);

const ADA: Zorv = {
  zorv_id: 'zorv-ada-1234',
  name: 'Ada',
  ai_provider: 'ollama',
  ai_model: 'llama3.2',
  favorite_color: '#ff8800',
  tts_enabled: false,
  creator: 'sam',
  home_blockchain: 'bitcoincash',
  birth_timestamp: 1741132800,
};
const SPEAKER: Zorv = { ...ADA, tts_enabled: true };

const transcript = () => useChatStore.getState().getMessages(ADA.zorv_id);
const box = () => screen.getByPlaceholderText('Message Ada...') as HTMLInputElement;
const list = () => screen.getByTestId('message-list');

async function mount(agent: Zorv | null = ADA) {
  const view = render(
    <AudioProvider>
      <ChainStateProvider>
        <ChatInterface selectedZorvs={agent ? [agent] : []} allZorvs={agent ? [agent] : []} />
      </ChainStateProvider>
    </AudioProvider>,
  );
  await act(async () => {});
  return view;
}

async function type(text: string) {
  fireEvent.change(box(), { target: { value: text } });
  await act(async () => {
    fireEvent.keyDown(box(), { key: 'Enter' });
  });
}

function attach(...files: UploadedFile[]) {
  act(() => {
    for (const file of files) useChatStore.getState().addUploadedFile(ADA.zorv_id, file);
  });
}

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
  fake.handle('cancel_stream', () => ({ success: true }));
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

describe('ChatInterface', () => {
  it('asks for a Zorv when none is selected', async () => {
    await mount(null);
    expect(screen.getByText('No zorv selected')).toBeInTheDocument();
    expect(screen.getByText('Select a zorv from the roster to start chatting')).toBeInTheDocument();
  });

  it('sends with Enter, shows the reply and follows a reported model everywhere', async () => {
    fake.handle('send_message', () => ({
      success: true,
      zorv_name: 'Ada',
      response: 'Hi! See https://example.org/a-rather-long-page-name-for-links',
      timestamp: 1700000000,
      block_number: -1,
      current_model: 'gpt-4o',
      current_provider: 'openai',
    }));
    const emitted: unknown[] = [];
    fake.listen('zorv-model-changed', ({ payload }) => emitted.push(payload));
    await mount();
    expect(screen.getByText('Start a conversation with Ada')).toBeInTheDocument();
    expect(screen.getByText('🆔 zorv-ada')).toBeInTheDocument();
    expect(screen.getByText('Bitcoin Cash')).toBeInTheDocument();
    expect(screen.getByText('🎂 Mar 5, 2025')).toBeInTheDocument();
    await type('Hello');
    expect(fake.sent('send_message')[0].args).toEqual({ userId: 'ada-user', zorvId: ADA.zorv_id, message: 'Hello', password: 'pw' });
    await waitFor(() => expect(transcript()).toHaveLength(2));
    expect(transcript()[1]).toMatchObject({ sender: 'zorv', zorvName: 'Ada', blockNumber: -1 });
    expect(emitted).toEqual([{ zorvId: ADA.zorv_id, newModel: 'gpt-4o', newProvider: 'openai' }]);
    expect(screen.getByText('🤖 GPT-4o')).toBeInTheDocument();
    // Links go to the desktop's opener, labelled short.
    fake.handle('plugin:opener|open_url', () => null);
    const link = screen.getByRole('link', { name: 'https://example.org/a-rather-long-page-n...' });
    fireEvent.click(link);
    expect(fake.sent('plugin:opener|open_url')[0].args).toEqual({ url: 'https://example.org/a-rather-long-page-name-for-links' });
    expect(box().value).toBe('');
  });

  it('sends again a message the native send limit refused, instead of dropping it', async () => {
    let calls = 0;
    fake.handle('send_message', () => {
      calls += 1;
      if (calls === 1) throw new Error('Please wait 17 ms before retrying this action');
      return { success: true, zorv_name: 'Ada', response: 'Stopping.', timestamp: 1700000000, block_number: -1 };
    });
    await mount();
    await type('Stop, please.');
    await waitFor(() => expect(transcript()).toHaveLength(2));
    expect(fake.sent('send_message')).toHaveLength(2);
  });

  it('gives the input its focus back after a message sent with the button, unless the user went elsewhere', async () => {
    let replies = 0;
    fake.handle('send_message', () => ({ success: true, zorv_name: 'Ada', response: `Noted ${++replies}.`, block_number: -replies }));
    await mount();
    // The screen's own focus on opening, 100 ms after it shows, comes first: later it would take the focus from
    // where the user put it. A timer of the same delay set after the screen's fires after it.
    await act(() => new Promise((resolve) => setTimeout(resolve, 100)));
    expect(document.activeElement).toBe(box());
    const send = screen.getByRole('button', { name: 'Send' });
    fireEvent.change(box(), { target: { value: 'One' } });
    send.focus();
    await act(async () => fireEvent.click(send));
    await waitFor(() => expect(transcript()).toHaveLength(2));
    await waitFor(() => expect(document.activeElement).toBe(box()));

    // Elsewhere in the window: a control the handled message does not disable (the composer's own are disabled
    // while it is handled, and could not take the focus then).
    const elsewhere = document.body.appendChild(document.createElement('button'));
    fireEvent.change(box(), { target: { value: 'Two' } });
    await act(async () => fireEvent.keyDown(box(), { key: 'Enter' }));
    elsewhere.focus();
    await waitFor(() => expect(transcript()).toHaveLength(4));
    expect(document.activeElement).toBe(elsewhere);
    elsewhere.remove();
  });

  it('Retry discards the newest block only when the failed reply made one, trims the transcript and resends', async () => {
    const replies = [
      { success: false, error: 'model offline', block_number: -2 },
      { success: false, error: 'still offline' },
      { success: true, response: 'back' },
    ];
    fake.handle('send_message', () => replies.shift());
    fake.handle('discard_last_block', () => ({ success: true }));
    await mount();
    await type('Ping');
    const alert = await screen.findByRole('alert');
    expect(alert).toHaveTextContent('Error: model offline');
    fireEvent.click(within(alert).getByRole('button', { name: 'Retry' }));
    await waitFor(() => expect(fake.sent('send_message')).toHaveLength(2));
    expect(fake.sent('discard_last_block')[0].args).toEqual({ userId: 'ada-user', zorvId: ADA.zorv_id, password: 'pw' });
    expect(fake.sent('send_message')[1].args.message).toBe('Ping');
    await screen.findByText('Error: still offline');
    fireEvent.click(screen.getByRole('button', { name: 'Retry' }));
    await waitFor(() => expect(fake.sent('send_message')).toHaveLength(3));
    expect(fake.sent('discard_last_block')).toHaveLength(1);
    await waitFor(() => expect(transcript().map((m) => m.content)).toEqual(['Ping', 'back']));
  });

  it('Discard keeps the previous good exchange: it discards a block only when the failed reply made one', async () => {
    const replies: unknown[] = [
      { success: true, response: 'ok', block_number: -2 },
      { success: false, error: 'model offline' },
      { success: false, error: 'broken', block_number: -4 },
      { success: false, error: 'broken', block_number: -4 },
    ];
    fake.handle('send_message', () => replies.shift());
    let discarded = { success: false, error: 'nothing to discard' };
    fake.handle('discard_last_block', () => discarded);
    await mount();
    await type('One');
    await waitFor(() => expect(transcript().map((m) => m.content)).toEqual(['One', 'ok']));
    await type('Two');
    fireEvent.click(await screen.findByRole('button', { name: 'Discard' }));
    await waitFor(() => expect(screen.queryByRole('alert')).toBeNull());
    expect(fake.sent('discard_last_block')).toHaveLength(0);
    expect(transcript().map((m) => m.content)).toEqual(['One', 'ok']);

    // A failed reply with a block: the block goes, and the transcript only when the backend confirms.
    await type('Three');
    fireEvent.click(await screen.findByRole('button', { name: 'Discard' }));
    await waitFor(() => expect(screen.queryByRole('alert')).toBeNull());
    expect(fake.sent('discard_last_block')).toHaveLength(1);
    expect(transcript().map((m) => m.content)).toEqual(['One', 'ok', 'Three']);
    expect(console.error).toHaveBeenCalledWith('Failed to discard block:', 'nothing to discard');
    await type('Four');
    discarded = { success: true, error: '' };
    fireEvent.click(await screen.findByRole('button', { name: 'Discard' }));
    await waitFor(() => expect(transcript().map((m) => m.content)).toEqual(['One', 'ok', 'Three']));
    expect(fake.sent('discard_last_block')).toHaveLength(2);

    act(() => useAuthStore.setState({ password: null }));
    await type('Five');
    expect(await screen.findByRole('alert')).toHaveTextContent('Session expired. Please log out and log back in.');
    expect(fake.sent('send_message')).toHaveLength(4);
  });

  it('describes a lone image without sending a message', async () => {
    fake.handle('analyze_image', () => ({ success: true, description: 'A red kite.' }));
    await mount();
    attach({ name: 'kite.png', path: '/p/kite.png', type: 'image', data: 'data:image/png;base64,QUJD' });
    fireEvent.click(screen.getByRole('button', { name: 'Send' }));
    await waitFor(() => expect(transcript()).toHaveLength(2));
    expect(fake.sent('analyze_image')[0].args).toEqual({
      userId: 'ada-user',
      zorvId: ADA.zorv_id,
      imageBase64: 'QUJD',
      userMessage: 'Please describe this image.',
      password: 'pw',
    });
    expect(fake.sent('send_message')).toHaveLength(0);
    expect(transcript().map((m) => m.content)).toEqual(['\n[1 image(s) attached]', 'A red kite.']);
    expect(useChatStore.getState().getUploadedFiles(ADA.zorv_id)).toEqual([]);
  });

  it('reads two images and a text file, then sends one message and shows the numbered descriptions first', async () => {
    let number = 0;
    fake.handle('analyze_image', () => ({ success: true, description: `picture ${++number}` }));
    fake.handle('send_message', () => ({ success: true, response: 'Both match the notes.' }));
    await mount();
    const image = (name: string): UploadedFile => ({ name, path: `/p/${name}`, type: 'image', data: 'data:image/png;base64,AA' });
    attach(image('a.png'), image('b.png'), { name: 'notes.txt', path: '/p/notes.txt', type: 'text', data: 'kites' });
    fireEvent.click(screen.getByRole('button', { name: 'Send' }));
    await waitFor(() => expect(transcript()).toHaveLength(2));
    expect(fake.sent('analyze_image').map((c) => c.args.userMessage)).toEqual([
      'Please describe image 1 of 2.',
      'Please describe image 2 of 2.',
    ]);
    expect(fake.sent('send_message')[0].args.message).toBe('\n\n[Attached file: notes.txt]\nkites');
    expect(transcript()[0].content).toBe('\n[2 image(s) and 1 document(s) attached]');
    expect(transcript()[1].content).toBe('**Image 1:**\npicture 1\n\n**Image 2:**\npicture 2\n\nBoth match the notes.');
  });

  it('refuses binary files after showing the note, sending nothing', async () => {
    await mount();
    attach({ name: 'tool.exe', path: '/p/tool.exe', type: 'binary', data: 'AA' });
    fireEvent.change(box(), { target: { value: 'run it' } });
    fireEvent.click(screen.getByRole('button', { name: 'Send' }));
    expect(await screen.findByRole('alert')).toHaveTextContent(BINARY_REFUSAL);
    expect(transcript().map((m) => m.content)).toEqual(['run it']);
    expect(fake.names().filter((n) => n.startsWith('send_message') || n === 'analyze_image')).toEqual([]);
  });

  it('attaches chosen files through the dialog, and the chip removes them', async () => {
    fake.handle('plugin:dialog|open', () => ['/home/u/notes-from-meeting.md', '/home/u/x.png']);
    fake.handle('plugin:fs|read_file', ({ path }) => [...new TextEncoder().encode(path.endsWith('.md') ? 'hi' : 'img')]);
    await mount();
    fireEvent.click(screen.getByTitle('Upload file or image'));
    await waitFor(() => expect(screen.getAllByTestId('attachment')).toHaveLength(2));
    expect(fake.sent('plugin:dialog|open')[0].args.options).toEqual({
      multiple: true,
      filters: [{ name: 'Images and Documents', extensions: ['png', 'jpg', 'jpeg', 'gif', 'webp', 'txt', 'md', 'json', 'pdf'] }],
    });
    expect(screen.getByText('notes-from-m...')).toBeInTheDocument();
    expect(useChatStore.getState().getUploadedFiles(ADA.zorv_id)[0]).toMatchObject({ type: 'text', data: 'hi' });
    fireEvent.click(screen.getAllByTitle('Remove file')[0]);
    expect(screen.getAllByTestId('attachment')).toHaveLength(1);
  });

  it('saves only web images of a message once they have loaded', async () => {
    fake.handle('save_image', () => ({ success: true }));
    await mount();
    act(() =>
      useChatStore.getState().addMessage(ADA.zorv_id, {
        id: '1',
        sender: 'zorv',
        zorvName: 'Ada',
        timestamp: new Date(),
        content: 'Made https://img.example.org/kite.png and /home/u/kite.webp',
      }),
    );
    const [web, local] = within(list()).getAllByAltText('Generated image');
    fireEvent.load(web);
    fireEvent.load(local);
    expect(fake.sent('save_image').map((c) => c.args)).toEqual([
      { userId: 'ada-user', zorvId: ADA.zorv_id, imageUrl: 'https://img.example.org/kite.png' },
    ]);
    fireEvent.error(local);
    expect(screen.getByText(/\[Image failed to load: asset:\/\/localhost\//)).toBeInTheDocument();
  });

  it('cuts a streamed reply when a new message is sent, keeping what was heard as interrupted', async () => {
    let answer: (reply: unknown) => void = () => {};
    fake.handle('send_message_streaming', () => new Promise((resolve) => (answer = resolve)));
    await mount(SPEAKER);
    await type('Tell me a story');
    expect(fake.sent('send_message_streaming')).toHaveLength(1);
    await act(async () => {
      fake.emit('tts-text-token', { token: 'Once upon a time. ' });
      fake.emit('tts-text-token', { token: 'There was a kite.' });
      fake.emit('tts-audio-ready', { chunk_index: 1, audio_path: '/s/1.wav', sentence_text: 'Once upon a time.', is_final: false });
    });
    await waitFor(() => expect(screen.getByTestId('stream-bubble')).toHaveTextContent(/^Once/));
    await act(async () => {
      fake.emit('tts-stream-end', { full_text: 'Once upon a time. There was a kite.' });
      answer({ success: true, response: 'Once upon a time. There was a kite.', streaming: true, block_number: -4 });
    });
    fake.handle('send_message_streaming', () => new Promise(() => {}));
    let stopped: (reply: unknown) => void = () => {};
    fake.handle('cancel_stream', () => new Promise((resolve) => (stopped = resolve)));
    await type('Stop');
    expect(fake.sent('cancel_stream')[0].args).toEqual({ userId: 'ada-user', zorvId: ADA.zorv_id, password: 'pw', spokenChars: 17 });
    expect(fake.sent('stop_audio_native').length).toBeGreaterThan(0);
    expect(transcript().map((m) => m.content)).toEqual(['Tell me a story', 'Once upon a time.\n\n*[interrupted]*']);
    // The backend stops every reply of the Zorv it holds: the next message waits for the stop to land.
    expect(fake.sent('send_message_streaming')).toHaveLength(1);
    await act(async () => stopped({ success: true, cancelled: false }));
    await waitFor(() => expect(fake.sent('send_message_streaming')).toHaveLength(2));
    const contents = transcript().map((m) => m.content);
    expect(contents).toEqual(['Tell me a story', 'Once upon a time.\n\n*[interrupted]*', 'Stop']);
  });

  // A difference on purpose: a typed message cuts a reply whose send is still unanswered.
  it('cuts a streamed reply whose send is still unanswered, and its late answer leaves the next send alone', async () => {
    const answers: Array<(reply: unknown) => void> = [];
    fake.handle('send_message_streaming', () => new Promise((resolve) => answers.push(resolve)));
    fake.handle('cancel_stream', () => ({ success: true, cancelled: true }));
    await mount(SPEAKER);
    await type('Tell me a story');
    await act(async () => {
      fake.emit('tts-text-token', { token: 'Once upon a time. ' });
      fake.emit('tts-audio-ready', { chunk_index: 1, audio_path: '/s/1.wav', sentence_text: 'Once upon a time.', is_final: false });
    });
    await waitFor(() => expect(screen.getByTestId('stream-bubble')).toHaveTextContent(/^Once/));
    // The story is still being written when the next message goes.
    await type('Stop');
    await waitFor(() => expect(fake.sent('send_message_streaming')).toHaveLength(2));
    expect(fake.sent('cancel_stream')).toHaveLength(1);
    const cut = ['Tell me a story', 'Once upon a time.\n\n*[interrupted]*', 'Stop'];
    expect(transcript().map((m) => m.content)).toEqual(cut);
    // The cut send's own answer comes late: nothing is added and the next send still waits.
    await act(async () =>
      answers[0]({ success: true, response: 'Once upon a time.', interrupted: true, streaming: true, block_number: -2 }),
    );
    expect(transcript().map((m) => m.content)).toEqual(cut);
    expect(box()).toBeDisabled();
    expect(screen.getByTestId('processing')).toBeInTheDocument();
  });

  it('closes a streamed reply once playback has been idle for a second', async () => {
    fake.handle('send_message_streaming', async () => {
      fake.emit('tts-text-token', { token: 'All done.' });
      fake.emit('tts-audio-ready', { chunk_index: 1, audio_path: '/s/1.wav', sentence_text: 'All done.', is_final: true });
      fake.emit('tts-stream-end', { full_text: 'All done.' });
      return { success: true, response: 'All done.', streaming: true, block_number: -1 };
    });
    await mount(SPEAKER);
    await type('Finish');
    await act(async () => fake.emit('audio-playback-ended', { success: true }));
    expect(transcript()).toHaveLength(1);
    await waitFor(() => expect(transcript()).toHaveLength(2), { timeout: 3000 });
    expect(transcript()[1]).toMatchObject({ sender: 'zorv', content: 'All done.', blockNumber: -1 });
    expect(screen.queryByTestId('stream-bubble')).toBeNull();
  });

  it('a failed streamed send drops its stream, so a later reply is not held back', async () => {
    fake.handle('send_message_streaming', async () => {
      fake.emit('tts-text-token', { token: 'Half a' });
      return { success: false, error: 'model crashed' };
    });
    await mount(SPEAKER);
    await type('Hello');
    expect(await screen.findByRole('alert')).toHaveTextContent('Error: model crashed');
    expect(screen.queryByTestId('stream-bubble')).toBeNull();
    fake.handle('send_message_streaming', () => new Promise(() => {}));
    await type('Again');
    // Not cut as an interrupted reply: the failed stream was already gone.
    expect(fake.sent('cancel_stream')).toHaveLength(0);
    expect(transcript().map((m) => m.content)).toEqual(['Hello', 'Again']);
  });

  it('Space outside the input cuts a playing stream at what was heard', async () => {
    // Shorter than the clock's lead: the sentence reads as fully played.
    fake.handle('play_audio_native', () => ({ duration: 0.5, player: 'aplay' }));
    fake.handle('send_message_streaming', () => new Promise(() => {}));
    await mount(SPEAKER);
    await type('Talk');
    await act(async () => {
      fake.emit('tts-text-token', { token: 'First part. Second part.' });
      fake.emit('tts-audio-ready', { chunk_index: 1, audio_path: '/s/1.wav', sentence_text: 'First part.', is_final: false });
    });
    await waitFor(() => expect(screen.getByTestId('stream-bubble')).toHaveTextContent('First part.'));
    fireEvent.keyDown(box(), { key: ' ' });
    expect(fake.sent('cancel_stream')).toHaveLength(0);
    await act(async () => {
      fireEvent.keyDown(document.body, { key: ' ' });
    });
    expect(fake.sent('cancel_stream')[0].args.spokenChars).toBe(11);
    expect(transcript().map((m) => m.content)).toEqual(['Talk', 'First part.\n\n*[interrupted]*']);
    expect(box()).not.toBeDisabled();
  });

  it('Escape clears the transcript and stops the stream under way', async () => {
    fake.handle('send_message_streaming', () => new Promise(() => {}));
    await mount(SPEAKER);
    act(() => useChatStore.getState().addMessage(ADA.zorv_id, { id: '1', sender: 'user', content: 'old', timestamp: new Date() }));
    await type('Go on');
    await act(async () => {
      fake.emit('tts-text-token', { token: 'Well.' });
      fireEvent.keyDown(window, { key: 'Escape' });
    });
    expect(transcript()).toEqual([]);
    expect(fake.sent('cancel_stream')).toHaveLength(1);
    expect(box()).not.toBeDisabled();
    expect(screen.getByText('Start a conversation with Ada')).toBeInTheDocument();
  });

  it('leaves the transcript alone while the exit dialog is in front: Escape closes the dialog', async () => {
    await mount();
    act(() => useChatStore.getState().addMessage(ADA.zorv_id, { id: '1', sender: 'user', content: 'kept', timestamp: new Date() }));
    const onCancel = vi.fn();
    const dialog = render(<ExitDialog userId="ada-user" password="pw" zorvs={[ADA]} onComplete={vi.fn()} onCancel={onCancel} />);
    fireEvent.keyDown(screen.getByRole('dialog'), { key: 'Escape' });
    // Straight at the window too, as a key with the focus nowhere would arrive.
    fireEvent.keyDown(window, { key: 'Escape' });
    fireEvent.keyDown(window, { key: ' ' });
    expect(onCancel).toHaveBeenCalledTimes(1);
    expect(transcript()).toHaveLength(1);
    dialog.unmount();
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(transcript()).toHaveLength(0);
  });

  it('inserts a picked emoji at the caret; Escape first closes the picker, then clears', async () => {
    await mount();
    act(() => useChatStore.getState().addMessage(ADA.zorv_id, { id: '1', sender: 'user', content: 'kept', timestamp: new Date() }));
    fireEvent.change(box(), { target: { value: 'ab' } });
    box().setSelectionRange(1, 1);
    fireEvent.click(screen.getByTitle('Insert emoji'));
    fireEvent.change(screen.getByPlaceholderText('Search emoji...'), { target: { value: 'rocket' } });
    fireEvent.click(screen.getByRole('button', { name: '🚀' }));
    expect(box().value).toBe('a🚀b');
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(screen.queryByRole('dialog', { name: 'Emoji picker' })).toBeNull();
    expect(transcript()).toHaveLength(1);
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(transcript()).toHaveLength(0);
  });

  it('speaks a plain reply, then reveals it with the typewriter', async () => {
    const agent = { ...SPEAKER, streaming_tts_enabled: false };
    fake.handle('send_message', () => ({ success: true, response: '**Hello** there' }));
    fake.handle('generate_speech', () => ({ success: true, audio_path: '/s/r.wav', total_chunks: 1 }));
    await mount(agent);
    await type('Hi');
    await waitFor(() => expect(transcript()).toHaveLength(2));
    expect(fake.sent('generate_speech')[0].args.text).toBe('Hello there');
    expect(fake.sent('play_audio_native')[0].args).toEqual({ filePath: '/s/r.wav' });
  });

  it('a reply spoken while the screen let go of it, the agent chosen again, is still in the transcript', async () => {
    const agent = { ...SPEAKER, streaming_tts_enabled: false };
    let speak: (reply: unknown) => void = () => {};
    fake.handle('send_message', () => ({ success: true, response: 'A long story.' }));
    fake.handle('generate_speech', () => new Promise((resolve) => (speak = resolve)));
    const view = await mount(agent);
    await type('Tell me a story');
    await waitFor(() => expect(fake.sent('generate_speech')).toHaveLength(1));
    const again = (selected: Zorv[]) => (
      <AudioProvider>
        <ChainStateProvider>
          <ChatInterface selectedZorvs={selected} allZorvs={[agent]} />
        </ChainStateProvider>
      </AudioProvider>
    );
    // The roster reloads under the chat: for a moment no agent, then the same one.
    view.rerender(again([]));
    view.rerender(again([agent]));
    await act(async () => speak({ success: true, audio_path: '/s/story.wav', total_chunks: 1 }));
    await waitFor(() => expect(fake.sent('play_audio_native')).toHaveLength(1));
    await waitFor(() => expect(transcript().map((m) => m.content)).toEqual(['Tell me a story', 'A long story.']));
  });

  it('shows the estimated cost under a reply whose block names a priced model', async () => {
    fake.handle('get_zorv_blocks', () => ({
      success: true,
      session_blocks: [],
      permanent_blocks: [
        { block_type: 'MESSAGE', block_number: 7, timestamp: 1, model_used: 'gpt-4o', input_tokens: 1000, output_tokens: 500 },
        { block_type: 'MESSAGE', block_number: 8, timestamp: 2, model_used: 'llama3.2', input_tokens: 10, output_tokens: 5 },
      ],
    }));
    act(() => {
      const chat = useChatStore.getState();
      chat.addMessage(ADA.zorv_id, { id: '1', sender: 'zorv', zorvName: 'Ada', content: 'priced', timestamp: new Date(), blockNumber: 7 });
      chat.addMessage(ADA.zorv_id, { id: '2', sender: 'zorv', zorvName: 'Ada', content: 'local', timestamp: new Date(), blockNumber: 8 });
    });
    await mount();
    expect(await screen.findByTestId('reply-cost')).toHaveTextContent('$0.00750000 · 0.00002143 BCH');
    expect(screen.getAllByTestId('reply-cost')).toHaveLength(1);
  });

  it('shows what the agent is doing while it works, and its finished calls as cards above the reply', async () => {
    let answer: (reply: unknown) => void = () => {};
    fake.handle('send_message', () => new Promise((resolve) => (answer = resolve)));
    const now = Math.floor(Date.now() / 1000) + 5;
    const search = {
      block_type: 'ACTION',
      timestamp: now,
      block_number: -2,
      content: { action_type: 'web_search', status: 'in_progress', parameters: { query: 'kites' } },
    };
    fake.handle('get_zorv_blocks', () => ({ success: true, session_blocks: [search], permanent_blocks: [] }));
    await mount();
    await type('Search');
    expect(await screen.findByTestId('tool-activity', {}, { timeout: 2000 })).toHaveTextContent('searching the web...');
    search.content.status = 'completed';
    // The backend reports the call among its request's events as it makes it.
    act(() => fake.emit('tool-call-event', { speaker_id: ADA.zorv_id, action_type: 'web_search', block_number: -2, timestamp: now }));
    await act(async () => answer({ success: true, response: 'Found them.', block_number: -3, timestamp: now + 1 }));
    await waitFor(() => expect(transcript()).toHaveLength(2));
    const cards = await screen.findAllByTestId('tool-call-card');
    expect(cards).toHaveLength(1);
    expect(cards[0]).toHaveTextContent('Web Search');
    expect(screen.queryByTestId('tool-activity')).toBeNull();

    // The next reply made no call: it shows none, though the earlier call is newer than its question's block.
    fake.handle('send_message', () => ({ success: true, response: 'Nothing to look up.', block_number: -5, timestamp: now + 2 }));
    act(() => fake.emit('tool-call-event', { speaker_id: 'zorv-other', action_type: 'web_search', block_number: -4, timestamp: now }));
    await type('Thanks');
    await waitFor(() => expect(transcript()).toHaveLength(4));
    expect(screen.getAllByTestId('tool-call-card')).toHaveLength(1);
    expect(transcript()[3].toolBlocks).toEqual([]);
  });
});
