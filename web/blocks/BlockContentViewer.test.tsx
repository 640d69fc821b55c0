import { fireEvent, render, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { useAuthStore } from '../core/stores/authStore';
import { BlockContentViewer, genesisAvatarSrc } from './BlockContentViewer';

vi.mock('../core/ipc', async () => (await import('../core/testing/fakeIpc')).ipcModule);

const show = (blockType: string, content: unknown) => render(<BlockContentViewer blockType={blockType} content={content} />);

beforeEach(() => {
  useAuthStore.getState().login('ada', '/data', 'pw');
});

describe('notices', () => {
  it.each([
    ['an empty object', {}, '{}'],
    ['an empty array', [], '[]'],
    ['no content', undefined, 'null'],
  ])('%s shows the no-content notice', (_name, content, tail) => {
    show('MESSAGE', content);
    expect(screen.getByText('⚠️ No Content Available')).toBeInTheDocument();
    expect(screen.getByText(`This block appears to be empty or failed to load. Content: ${tail}`)).toBeInTheDocument();
  });

  it('shows sealed content as encrypted even beside other keys', () => {
    show('MESSAGE', { ciphertext: 'abc', nonce: 'n1', message: 'hidden?' });
    expect(screen.getByText('🔒 Content Still Encrypted')).toBeInTheDocument();
    expect(screen.getByText('Missing master key')).toBeInTheDocument();
    expect(screen.queryByText('hidden?')).toBeNull();
  });

  it('shows a decryption error', () => {
    show('THOUGHT', { error: 'bad key' });
    expect(screen.getByText('❌ Decryption Error')).toBeInTheDocument();
    expect(screen.getByText('bad key')).toBeInTheDocument();
  });

  it('turns an unexpected shape into the rendering-error notice and logs it', () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    show('SUMMARY', { summary_text: { nested: true } });
    expect(screen.getByText('❌ Rendering Error')).toBeInTheDocument();
    expect(screen.getByText(/^Failed to render block content: /)).toBeInTheDocument();
    expect(screen.getByText('Show raw content')).toBeInTheDocument();
    expect(log.mock.calls.some((call) => call[0] === 'BlockContentViewer rendering error:')).toBe(true);
  });

  it('shows a text where an ACTION object was expected as an invalid block', () => {
    show('ACTION', 'just text');
    expect(screen.getByText('⚠️ Invalid ACTION Block')).toBeInTheDocument();
    expect(screen.getByText('Content is not an object: "just text"')).toBeInTheDocument();
  });

  it.each(['MEMORY_ANCHOR', 'SOMETHING_NEW'])('shows a %s block as indented JSON', (type) => {
    const { container } = show(type, { a: 1 });
    expect(container.querySelector('pre')?.textContent).toBe('{\n  "a": 1\n}');
  });
});

describe('views', () => {
  it('labels a human message and its reply, keeping the footer', () => {
    show('MESSAGE', { message_body: 'Hi', zorv_response: 'Hello', message_type: 'human_to_zorv', conversation_id: 'c1' });
    expect(screen.getByText('User')).toBeInTheDocument();
    expect(screen.getByText('Zorv')).toBeInTheDocument();
    expect(screen.getByText('Type: human_to_zorv | Conversation: c1')).toBeInTheDocument();
  });

  it.each([
    [0, null],
    [0.456, 'Confidence: 46%'],
  ])('a thought with confidence %s shows %s', (confidence, text) => {
    show('THOUGHT', { thought: 'hmm', confidence });
    if (text) expect(screen.getByText(text)).toBeInTheDocument();
    else expect(screen.queryByText(/Confidence:/)).toBeNull();
  });

  it('reports an empty search without a status line, and a failed one as an error card', () => {
    const { unmount } = show('ACTION', { action_type: 'web_search', result: { query: 'cats', results: [] } });
    expect(screen.getByText('Search query: "cats"')).toBeInTheDocument();
    expect(screen.getByText('Search completed but no results were returned.')).toBeInTheDocument();
    expect(screen.queryByText(/^Status:/)).toBeNull();
    unmount();
    show('ACTION', { action_type: 'web_search', result: { query: 'cats', results: [], success: false } });
    expect(screen.getByTestId('action-result')).toHaveAttribute('data-failed', 'true');
    expect(screen.getByText('❌ Error')).toBeInTheDocument();
    expect(screen.getByText('Status: ❌ Failed')).toBeInTheDocument();
  });

  it('names a result item that is not an object', () => {
    show('ACTION', { action_type: 'web_search', result: { query: 'q', results: [5, { title: 'T', url: 'http://127.0.0.1/x' }] } });
    expect(screen.getByText('Invalid result item: 5')).toBeInTheDocument();
    expect(screen.getByRole('link', { name: 'http://127.0.0.1/x' })).toHaveAttribute('target', '_blank');
  });

  it.each([
    [{ summarized_blocks: [12, 7, 9] }, 'Blocks #7-12', '3'],
    [{ summarized_blocks: [4] }, 'Block #4', '1'],
    [{ summarized_blocks: [], block_count: 6 }, 'Unknown', '6'],
  ])('summary %j covers %s', (content, covers, count) => {
    show('SUMMARY', { summary_text: 's', ...content });
    expect(screen.getByTestId('summary-covers')).toHaveTextContent(covers);
    expect(screen.getByTestId('summary-count')).toHaveTextContent(count);
  });

  it('reads a drawn game as a draw with no winner', () => {
    show('GAME', {
      game_type: 'chess',
      result: '1/2-1/2',
      termination: 'stalemate',
      duration_seconds: 3725,
      white_player: { id: 'w', type: 'zorv' },
      black_player: { id: 'b', type: 'human' },
    });
    expect(screen.getByText('Draw by stalemate')).toBeInTheDocument();
    expect(screen.getByTestId('game-duration')).toHaveTextContent('1h 2m 5s');
    expect(screen.getAllByTestId('game-player').map((row) => row.dataset.winner)).toEqual(['false', 'false']);
  });

  it('crowns the winner of a decided game', () => {
    show('GAME', { result: '0-1', white_player: { id: 'w' }, black_player: { id: 'b' } });
    expect(screen.getByText('b wins by unknown')).toBeInTheDocument();
    expect(screen.getAllByTestId('game-player').map((row) => row.dataset.winner)).toEqual(['false', 'true']);
  });

  it('shows a pending mint without the minted badge and lists all seventeen tools', () => {
    show('GENESIS', { zorv_name: 'Ada', nft_category_id: 'pending_minting', home_blockchain: 'bitcoin_cash', voice_model: 'openai:alloy' });
    expect(screen.queryByText('NFT Minted')).toBeNull();
    expect(screen.getByText('pending_minting')).toBeInTheDocument();
    expect(screen.getByText('Bitcoin Cash')).toBeInTheDocument();
    expect(screen.getByText('OpenAI: Alloy')).toBeInTheDocument();
    expect(screen.getByText('(17 available)')).toBeInTheDocument();
  });
});

describe('genesis avatar', () => {
  const root = '/data/users/ada/';
  it.each([
    [
      'a file of the user',
      { local_path: `${root}zorvs/a/avatar.png` },
      `asset://localhost/${encodeURIComponent(`${root}zorvs/a/avatar.png`)}`,
    ],
    ['a file path without local_path', { path: `${root}a.png` }, `asset://localhost/${encodeURIComponent(`${root}a.png`)}`],
    ['an ipfs cid, through the gateway of the settings', { ipfs_cid: 'bafkreiabcdef123' }, 'https://gateway.test/ipfs/bafkreiabcdef123'],
    [
      'the cid before the url',
      { ipfs_cid: 'bafkreiabcdef123', url: 'https://example.test/a.png' },
      'https://gateway.test/ipfs/bafkreiabcdef123',
    ],
    ['a remote url, unchanged', { url: 'https://example.test/a.png?v=2' }, 'https://example.test/a.png?v=2'],
    ['the url before a local file', { url: 'https://example.test/a.png', local_path: `${root}a.png` }, 'https://example.test/a.png'],
    ['a cid that could change the path', { ipfs_cid: '../../x/y' }, undefined],
    ['a url that is not https', { url: 'javascript:alert(1)' }, undefined],
    ['a remote path', { path: 'http://127.0.0.1/a.png' }, undefined],
    ['another user', { local_path: '/data/users/bob/a.png' }, undefined],
    ['a climb out', { local_path: `${root}../bob/a.png` }, undefined],
    ['a file elsewhere', { local_path: '/etc/passwd' }, undefined],
  ])('%s', (_name, avatar, src) => expect(genesisAvatarSrc(avatar, 'ada', '/data', 'https://gateway.test/')).toBe(src));

  it('draws the IPFS avatar the backend filled, the placeholder when it fails, and the image of a local one', () => {
    const { unmount } = show('GENESIS', { zorv_name: 'Ada', avatar: { ipfs_cid: 'bafkreiabcdef123' } });
    const image = screen.getByRole('img', { name: 'avatar' });
    expect(image.getAttribute('src')).toBe('https://ipfs.io/ipfs/bafkreiabcdef123');
    fireEvent.error(image);
    expect(screen.getByTestId('genesis-avatar-placeholder')).toBeInTheDocument();
    unmount();
    show('GENESIS', { zorv_name: 'Ada', avatar: { local_path: `${root}x.png` } });
    expect(screen.getByRole('img', { name: 'avatar' }).getAttribute('src')).toMatch(/^asset:\/\/localhost\//);
  });
});
