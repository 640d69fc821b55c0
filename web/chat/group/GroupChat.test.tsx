import { act, fireEvent, render, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { useAuthStore } from '../../core/stores/authStore';
import { fake } from '../../core/testing/fakeIpc';
import type { Zorv } from '../../core/zorv';
import { AudioProvider } from '../../voice';
import { GroupChat, splitTurnContent } from './GroupChat';

vi.mock('../../core/ipc', async () => (await import('../../core/testing/fakeIpc')).ipcModule);

const agent = (zorv_id: string, name: string): Zorv => ({
  zorv_id,
  name,
  ai_provider: 'ollama',
  ai_model: 'llama3.2',
  favorite_color: '#22aa44',
  tts_enabled: false,
});
const ADA = agent('ada', 'Ada');
const BO = agent('bo', 'Bo');
const CY = agent('cy', 'Cy');

const bytes = (text: string) => Array.from(new TextEncoder().encode(text));

async function mount(selected: Zorv[] = [ADA, BO]) {
  const view = render(
    <AudioProvider>
      <GroupChat selectedZorvs={selected} allZorvs={selected} />
    </AudioProvider>,
  );
  await act(async () => {});
  return view;
}

beforeEach(() => {
  fake.reset();
  useAuthStore.getState().login('sam', '/data', 'pw');
  fake.handle('stop_audio_native', () => null);
});

describe('GroupChat', () => {
  it('names the participants in selection order and shows no controls before a conversation', async () => {
    await mount([ADA, BO, CY]);
    expect(screen.getByText('Start a conversation with Ada & Bo & Cy')).toBeTruthy();
    expect(screen.getByPlaceholderText('Message Ada & Bo & Cy...')).toBeTruthy();
    expect(screen.queryByText('Pause')).toBeNull();
    expect(screen.getByText('Send').closest('button')?.disabled).toBe(true);
  });

  it("shows each participant's picture, the one whose address fails from its local file", async () => {
    await mount([
      { ...ADA, avatar_local_path: '/data/ada.png' },
      { ...BO, avatar_url: 'https://gateway.test/ipfs/bo', avatar_local_path: '/data/bo.png' },
    ]);
    fireEvent.error(screen.getByAltText('Bo avatar'));
    expect(screen.getByAltText('Ada avatar').getAttribute('src')).toMatch(/^asset:\/\/localhost\/%2Fdata%2Fada\.png\?v=/);
    expect(screen.getByAltText('Bo avatar').getAttribute('src')).toMatch(/^asset:\/\/localhost\/%2Fdata%2Fbo\.png\?v=/);
  });

  it('lists images, PDFs and text files, skips the rest, and sends only the text files in the opening prompt', async () => {
    const files: Record<string, string> = {
      '/d/photo.JPG': 'jpeg',
      '/d/notes.csv': 'a,b',
      '/d/report.pdf': '%PDF',
      '/d/notes.md': '# hi',
      '/d/a-long-name.json': '{}',
    };
    fake.handle('plugin:dialog|open', () => Object.keys(files));
    fake.handle('plugin:fs|read_file', ({ path }) => bytes(files[path]));
    fake.handle('start_multi_zorv_conversation', () => new Promise(() => {}));
    await mount();

    await act(async () => fireEvent.click(screen.getByTitle('Upload file or image')));
    expect(fake.sent('plugin:dialog|open')[0].args.options.filters).toEqual([
      { name: 'Images and Documents', extensions: ['png', 'jpg', 'jpeg', 'gif', 'webp', 'txt', 'md', 'json', 'pdf'] },
    ]);
    const tray = screen.getByTestId('group-attachments');
    for (const name of ['photo.JPG', 'report.pdf', 'notes.md', 'a-long-name....']) expect(tray.textContent).toContain(name);
    expect(tray.textContent).not.toContain('csv');
    expect(tray.querySelector('img')?.getAttribute('src')).toBe(`data:image/jpg;base64,${btoa('jpeg')}`);

    await act(async () => fireEvent.click(screen.getByText('Send')));
    expect(fake.sent('start_multi_zorv_conversation')[0].args).toEqual({
      userId: 'sam',
      zorvIdsStr: 'ada,bo',
      password: 'pw',
      conversationMode: 'discussion',
      initialPrompt: '\n\n[File: notes.md]\n# hi\n\n[File: a-long-name.json]\n{}',
    });
    expect(screen.queryByTestId('group-attachments')).toBeNull();
  });

  it('shows one card for a tool event and the turn that reports the same call', async () => {
    let answerStart: (reply: unknown) => void = () => {};
    fake.handle('start_multi_zorv_conversation', () => new Promise((resolve) => (answerStart = resolve)));
    await mount();
    fireEvent.change(screen.getByPlaceholderText('Message Ada & Bo...'), { target: { value: 'Find cats' } });
    await act(async () => fireEvent.keyDown(screen.getByPlaceholderText('Message Ada & Bo...'), { key: 'Enter' }));

    act(() =>
      fake.emit('tool-call-event', {
        action_type: 'web_search',
        timestamp: 77,
        speaker_id: 'ada',
        status: 'in_progress',
        parameters: { q: 'cats' },
      }),
    );
    expect(screen.getAllByTestId('tool-call-card')).toHaveLength(1);
    expect(screen.queryByTestId('group-status')).toBeNull();

    await act(async () =>
      answerStart({
        conversation_id: 'c1',
        first_response: {
          conversation_id: 'c1',
          turn_number: 1,
          speaker_id: 'ada',
          speaker_name: 'Ada',
          message: 'Cats found',
          timestamp: 80,
          tool_calls: [{ action_type: 'web_search', timestamp: 77, status: 'success', parameters: { q: 'cats' }, result: 'ok' }],
        },
      }),
    );
    expect(screen.getAllByTestId('tool-call-card')).toHaveLength(1);
    expect(screen.getByText('Pause')).toBeTruthy();
    expect(screen.getByText('Stop')).toBeTruthy();

    await act(async () => fireEvent.click(screen.getByText('Pause')));
    expect(screen.getByText('Resume')).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByText('Stop')));
    expect(screen.queryByText('Resume')).toBeNull();
    expect(screen.getAllByTestId('group-message')).toHaveLength(2);
  });

  it('says when speech input is not available', async () => {
    await mount();
    await act(async () => fireEvent.click(screen.getByTitle('Start voice input')));
    expect(screen.getByRole('alert').textContent).toContain('Speech recognition not supported in this browser');
    await act(async () => fireEvent.click(screen.getByLabelText('Dismiss error')));
    expect(screen.queryByRole('alert')).toBeNull();
  });
});

describe('splitTurnContent', () => {
  it.each([
    ['see https://x.io/a.PNG?size=2 ok', ['https://x.io/a.PNG'], 'see ?size=2 ok'],
    ['art https://img.blob.core.windows.net/p/abc?sig=1 done', ['https://img.blob.core.windows.net/p/abc?sig=1'], 'art  done'],
    ['<think>x</think>plain https://x.io/page', [], 'plain https://x.io/page'],
  ])('%j', (content, images, text) => expect(splitTurnContent(content)).toEqual({ images, text }));
});
