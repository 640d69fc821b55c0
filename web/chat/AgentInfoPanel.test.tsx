import { act, fireEvent, render, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it } from 'vitest';
import { useAuthStore } from '../core/stores/authStore';
import { AgentInfoPanel, type ChatAgent } from './AgentInfoPanel';

const ADA: ChatAgent = { zorv_id: 'zorv-ada-1234', name: 'Ada', ai_provider: 'ollama', ai_model: 'llama3.2', favorite_color: '#ff8800' };
const picture = () => screen.queryByAltText('Ada avatar');
const panel = (agent: ChatAgent) => <AgentInfoPanel agent={agent} model="llama3.2" userId="sam" />;

beforeEach(() => useAuthStore.getState().login('sam', '/data', 'pw'));

describe('AgentInfoPanel avatar', () => {
  it('falls back to the letter for a picture that failed, and shows the next address the roster brings', () => {
    const view = render(panel({ ...ADA, avatar_url: 'https://example.test/old.png' }));
    fireEvent.error(picture()!);
    fireEvent.error(picture()!); // the conventional file below the data root is missing too
    expect(screen.getByTestId('avatar-fallback')).toHaveTextContent('A');
    view.rerender(panel({ ...ADA, avatar_url: 'https://example.test/new.png' }));
    expect(picture()?.getAttribute('src')).toMatch(/^https:\/\/example\.test\/new\.png\?v=\d+$/);
    expect(screen.queryByTestId('avatar-fallback')).toBeNull();
  });

  it('tries the local file when the picture address fails, then the letter', () => {
    render(panel({ ...ADA, avatar_url: 'https://gateway.test/ipfs/cid', avatar_local_path: '/data/zorvs/ada/avatar.png' }));
    expect(picture()?.getAttribute('src')).toMatch(/^https:\/\/gateway\.test\/ipfs\/cid\?v=/);
    fireEvent.error(picture()!);
    expect(picture()?.getAttribute('src')).toMatch(/^asset:\/\/localhost\/%2Fdata%2Fzorvs%2Fada%2Favatar\.png\?v=/);
    fireEvent.error(picture()!);
    fireEvent.error(picture()!);
    expect(picture()).toBeNull();
    expect(screen.getByTestId('avatar-fallback')).toBeInTheDocument();
  });

  it('a reloaded roster tries the same address again, under a fresh one, while a plain re-render does not', () => {
    const record = { ...ADA, avatar_local_path: '/data/zorvs/ada/avatar.png' };
    const view = render(panel(record));
    const first = picture()!.getAttribute('src');
    fireEvent.error(picture()!);
    fireEvent.error(picture()!);
    view.rerender(panel(record));
    expect(picture()).toBeNull();
    // The reload brings equal fields in a new record.
    view.rerender(panel({ ...record }));
    expect(picture()).not.toBeNull();
    expect(picture()!.getAttribute('src')).not.toBe(first);
  });

  it('finds the conventional file once the data root is known', () => {
    useAuthStore.setState({ dataDir: null });
    render(panel(ADA));
    expect(picture()).toBeNull();
    act(() => useAuthStore.setState({ dataDir: '/data' }));
    expect(picture()?.getAttribute('src')).toMatch(
      /^asset:\/\/localhost\/%2Fdata%2Fusers%2Fsam%2Fzorvs%2FAda_zorv-ada-1234%2Fchain%2Fzorv-ada-1234_avatar\.png\?v=/,
    );
  });
});
