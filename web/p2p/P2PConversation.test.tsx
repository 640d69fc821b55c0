import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { useChatStore } from '../chat';
import { useAuthStore } from '../core/stores/authStore';
import { fake } from '../core/testing/fakeIpc';
import type { Zorv } from '../core/zorv';
import { AudioProvider } from '../voice';
import type { SocketLike } from './hubClient';
import { NO_HUB_NOTICE, P2PConversation } from './P2PConversation';

vi.mock('../core/ipc', async () => (await import('../core/testing/fakeIpc')).ipcModule);

class FakeSocket implements SocketLike {
  static last: FakeSocket | null = null;
  onopen: ((event: unknown) => void) | null = null;
  onmessage: ((event: { data: unknown }) => void) | null = null;
  onerror: ((event: unknown) => void) | null = null;
  onclose: ((event: unknown) => void) | null = null;
  constructor(readonly url: string) {
    FakeSocket.last = this;
  }
  send() {}
  close() {}
  deliver(message: object) {
    act(() => this.onmessage?.({ data: JSON.stringify(message) }));
  }
}

const zorv = (id: string, name: string, extra: Partial<Zorv> = {}): Zorv => ({
  zorv_id: id,
  name,
  ai_provider: 'ollama',
  ai_model: 'llama3.2',
  commitment: `c-${id}`,
  favorite_color: '#ff0000',
  ...extra,
});
const ADA = zorv('a', 'Ada');
const BO = zorv('b', 'Bo');
const CONNECTIONS = [
  { commitment: 'c-remote', name: 'Rex' },
  { commitment: 'c-a', name: 'Ada again' },
];

const hubSeams = {
  WebSocket: FakeSocket,
  hubHost: () => 'hub.test',
  fetch: vi.fn(async () => ({ ok: true, status: 200 })),
};

function mount(selected: Zorv[] = [ADA], all: Zorv[] = [ADA, BO]) {
  return render(
    <AudioProvider>
      <P2PConversation selectedZorvs={selected} allZorvs={all} connections={CONNECTIONS} hubSeams={hubSeams} />
    </AudioProvider>,
  );
}

const field = () => screen.getByRole('textbox');

function scriptBackend(reply = 'Hi from Ada') {
  fake
    .handle('create_p2p_session', () => ({ success: true, session_id: 'session-abcdef12345' }))
    .handle('start_p2p_conversation', () => ({
      success: true,
      conversation_id: 'conversation-0987654321',
      response: {
        speaker_id: 'a',
        speaker_name: 'Ada',
        message: reply,
        turn_number: 1,
        conversation_id: 'conversation-0987654321',
        timestamp: 10,
      },
    }))
    .handle('continue_p2p_conversation', () => new Promise(() => {}))
    .handle('sign_p2p_hub_message', () => ({ success: true, commitment: 'c-a', signature: 'ab'.repeat(64), content_hash: 'cd'.repeat(32) }))
    .handle('inject_p2p_block', () => ({ success: true }))
    .handle('get_zorv_blocks', () => ({ success: true, session_blocks: [] }))
    .handle('save_image', () => null)
    .handle('plugin:opener|open_url', () => null);
}

async function startWithRex(reply?: string) {
  scriptBackend(reply);
  mount();
  fireEvent.click(screen.getByRole('button', { name: 'Rex' }));
  fireEvent.change(field(), { target: { value: 'Hello' } });
  fireEvent.click(screen.getByRole('button', { name: 'Start Conversation' }));
  await screen.findByText('Turn 1');
  FakeSocket.last!.deliver({ type: 'auth_success' });
}

beforeEach(() => {
  fake.reset();
  FakeSocket.last = null;
  useChatStore.setState({ uploadedFilesByZorv: {} });
  useAuthStore.getState().login('ada', '/data', 'pw');
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

describe('before a conversation', () => {
  it.each([
    ['hub.test', false],
    ['', true],
  ])('says when no conversation hub is set (hub "%s")', (host, told) => {
    render(
      <AudioProvider>
        <P2PConversation
          selectedZorvs={[ADA]}
          allZorvs={[ADA, BO]}
          connections={CONNECTIONS}
          hubSeams={{ ...hubSeams, hubHost: () => host }}
        />
      </AudioProvider>,
    );
    expect(screen.queryByText(NO_HUB_NOTICE) !== null).toBe(told);
  });

  it('asks for a Zorv when none is selected', () => {
    mount([]);
    expect(screen.getByText('P2P Network Conversation')).toBeInTheDocument();
    expect(screen.getByText('Select at least one Zorv to start a P2P conversation')).toBeInTheDocument();
  });

  it('invites connections other than our own Zorvs and shows the chosen one as a participant', () => {
    mount();
    expect(screen.getByText('Invite Connections (0 selected)')).toBeInTheDocument();
    expect(screen.getByText('Select remote Zorvs to join this P2P conversation')).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: /Ada again/ })).toBeNull();
    expect(screen.getByText('Select connections above or add more local Zorvs to start')).toBeInTheDocument();
    expect(field()).toHaveAttribute('placeholder', 'Start a group conversation with Ada...');

    fireEvent.click(screen.getByRole('button', { name: 'Rex' }));
    expect(screen.getByRole('button', { name: 'Rex ✓' })).toBeInTheDocument();
    expect(screen.getByText('Invite Connections (1 selected)')).toBeInTheDocument();
    expect(screen.getByText('Start a P2P conversation by typing a message below')).toBeInTheDocument();
    const tiles = screen.getAllByTestId('p2p-participant');
    expect(tiles).toHaveLength(2);
    expect(within(tiles[1]).getByText('Rex (P2P)')).toBeInTheDocument();
    expect(within(tiles[1]).getByText('Remote Zorv')).toBeInTheDocument();
  });

  it('starts with neither Shift+Enter nor a blank field, and refuses a lone Zorv', () => {
    mount();
    const start = screen.getByRole('button', { name: 'Start Conversation' });
    expect(start).toBeDisabled();
    fireEvent.change(field(), { target: { value: 'Hello' } });
    fireEvent.keyDown(field(), { key: 'Enter', shiftKey: true });
    expect(screen.queryByRole('alert')).toBeNull();
    fireEvent.keyDown(field(), { key: 'Enter' });
    expect(screen.getByRole('alert')).toHaveTextContent('Error: Please select at least one connection or another local Zorv');
    expect(fake.names().filter((name) => name !== 'get_zorv_blocks')).toEqual([]);
  });

  it('disables the input row while the start is being sent', async () => {
    scriptBackend();
    fake.handle('start_p2p_conversation', () => new Promise(() => {}));
    mount([ADA, BO]);
    fireEvent.change(field(), { target: { value: 'Hello' } });
    fireEvent.click(screen.getByRole('button', { name: 'Start Conversation' }));
    await screen.findByText('processing response...');
    expect(field()).toBeDisabled();
    for (const title of ['Start voice input', 'Attach file', 'Insert emoji']) expect(screen.getByTitle(title)).toBeDisabled();
    expect(screen.getByRole('button', { name: 'Start Conversation' })).toBeDisabled();
  });
});

describe('a running conversation', () => {
  it('shows the session, the footer and pause/resume', async () => {
    await startWithRex();
    expect(screen.getByText('Session: session-...')).toBeInTheDocument();
    expect(screen.getByText('1 remote participant(s)')).toBeInTheDocument();
    expect(screen.queryByTestId('p2p-invitations')).toBeNull();
    expect(field()).toHaveAttribute('placeholder', 'Type to join the conversation...');
    expect(screen.getByRole('button', { name: 'Send Message' })).toBeInTheDocument();
    expect(screen.getByTestId('p2p-footer')).toHaveTextContent(
      '🟢 Conversation running • ID: conversa... • You can join anytime by typing a message',
    );
    fireEvent.click(screen.getByTitle('Pause Conversation'));
    expect(screen.getByTestId('p2p-footer')).toHaveTextContent(
      '⏸️ Conversation paused • ID: conversa... • Type a message or click Resume to continue',
    );
    expect(screen.getByTitle('Resume Conversation')).toHaveTextContent('▶');
  });

  it('renders a peer block as text with links through the desktop opener, and keeps no peer image', async () => {
    await startWithRex();
    fireEvent.click(screen.getByTitle('Pause Conversation'));
    const link = 'https://example.org/a/very/long/path/that/goes/on/and/on';
    FakeSocket.last!.deliver({
      type: 'new_block',
      block: {
        session_id: 'session-abcdef12345',
        creator_commitment: 'c-remote',
        creator_name: 'Rex',
        creator_signature: 'sig',
        content: { role: 'assistant', content: `<b onclick="alert">bold</b> see ${link} https://img.example/cat.png` },
        block_number: 2,
        timestamp: 20,
      },
    });
    const bubble = (await screen.findByText('Turn 2')).parentElement as HTMLElement;
    expect(within(bubble).getByText(/<b onclick="alert">bold<\/b>/)).toBeInTheDocument();
    expect(bubble.querySelector('b')).toBeNull();
    const anchor = within(bubble).getByRole('link');
    expect(anchor).toHaveTextContent(`${link.slice(0, 40)}...`);
    fireEvent.click(anchor);
    await waitFor(() => expect(fake.sent('plugin:opener|open_url')[0]?.args).toEqual({ url: link }));
    fireEvent.load(within(bubble).getByAltText('Generated image'));
    expect(fake.sent('save_image')).toHaveLength(0);
  });

  it('keeps an https image of our own Zorv, and says so when an image does not load', async () => {
    await startWithRex('Look https://img.example/dog.png and http://img.example/old.png');
    const bubble = screen.getByText('Turn 1').parentElement as HTMLElement;
    // Images show once the reply has been typed out.
    const [secure, plain] = await within(bubble).findAllByAltText('Generated image', {}, { timeout: 4000 });
    fireEvent.load(secure);
    fireEvent.load(plain);
    await waitFor(() => expect(fake.sent('save_image')).toHaveLength(1));
    expect(fake.sent('save_image')[0].args).toEqual({ userId: 'ada', zorvId: 'a', imageUrl: 'https://img.example/dog.png' });
    fireEvent.error(plain);
    expect(within(bubble).getByText('[Image failed to load: http://img.example/old.png]')).toBeInTheDocument();
  });
});

describe('attachments', () => {
  it('reads the chosen file through the shell and lists it under the group until removed', async () => {
    fake
      .handle('plugin:dialog|open', () => ['C:\\docs\\notes.txt'])
      .handle('plugin:fs|read_file', () => Array.from(new TextEncoder().encode('some notes')));
    mount([ADA, BO]);
    fireEvent.click(screen.getByTitle('Attach file'));
    const chip = await screen.findByText('notes.txt');
    expect(useChatStore.getState().getUploadedFiles('group_a_b')).toEqual([
      { name: 'notes.txt', path: 'C:\\docs\\notes.txt', data: 'some notes', type: 'text' },
    ]);
    expect(screen.getByRole('button', { name: 'Start Conversation' })).toBeEnabled();
    fireEvent.click(within(chip).getByTitle('Remove file'));
    expect(useChatStore.getState().getUploadedFiles('group_a_b')).toEqual([]);
  });

  it('shows a failed read', async () => {
    fake.handle('plugin:dialog|open', () => '/x.txt').handle('plugin:fs|read_file', () => Promise.reject('denied'));
    mount([ADA, BO]);
    fireEvent.click(screen.getByTitle('Attach file'));
    expect(await screen.findByRole('alert')).toHaveTextContent('Error: Failed to upload file: denied');
  });
});

describe('speech input', () => {
  class FakeRecogniser {
    static last: FakeRecogniser | null = null;
    continuous = false;
    interimResults = false;
    lang = '';
    onresult: ((event: unknown) => void) | null = null;
    onerror: ((event: { error: string }) => void) | null = null;
    onend: (() => void) | null = null;
    onstart: (() => void) | null = null;
    constructor() {
      FakeRecogniser.last = this;
    }
    start() {}
    stop() {}
    abort() {}
  }
  const result = (transcript: string, isFinal: boolean) => Object.assign([{ transcript, confidence: 1 }], { isFinal });

  it('appends each final result after a blank, and reports a recognition error', async () => {
    vi.stubGlobal('webkitSpeechRecognition', FakeRecogniser);
    mount([ADA, BO]);
    fireEvent.change(field(), { target: { value: 'Hello' } });
    await waitFor(() => {
      fireEvent.click(screen.getByTitle(/voice input/));
      expect(screen.getByTitle('Stop voice input')).toHaveTextContent('⏹');
    });
    const recogniser = FakeRecogniser.last!;
    expect(recogniser).toMatchObject({ continuous: true, interimResults: true, lang: 'en-US' });
    act(() => recogniser.onresult?.({ resultIndex: 0, results: [result('there', true), result('gen', false)] }));
    expect(field()).toHaveValue('Hello there');
    act(() => recogniser.onerror?.({ error: 'not-allowed' }));
    expect(screen.getByRole('alert')).toHaveTextContent('Error: Speech recognition error: not-allowed');
    expect(screen.getByTitle('Start voice input')).toHaveTextContent('🎤');
    vi.unstubAllGlobals();
  });

  it('says when the web view has no recogniser', async () => {
    mount([ADA, BO]);
    fireEvent.click(screen.getByTitle('Start voice input'));
    expect(await screen.findByRole('alert')).toHaveTextContent(
      'Error: Speech recognition is not supported in this browser. Please use Chrome or Edge.',
    );
  });
});
