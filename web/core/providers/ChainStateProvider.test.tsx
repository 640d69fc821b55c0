import { act, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useAuthStore } from '../stores/authStore';
import { useNavigationStore } from '../stores/navigationStore';
import { fake } from '../testing/fakeIpc';
import { ChainStateProvider, useChainActions, useChainState, type ChainActions, type ChainStateValue } from './ChainStateProvider';

vi.mock('../ipc', async () => (await import('../testing/fakeIpc')).ipcModule);

let chain: ChainStateValue;
function Probe() {
  chain = useChainState();
  return null;
}

// A screen that only calls the cache: counts its renders.
const actionsSeen: ChainActions[] = [];
function ActionsProbe() {
  actionsSeen.push(useChainActions());
  return null;
}

async function mount() {
  const view = render(
    <ChainStateProvider>
      <Probe />
      <ActionsProbe />
    </ChainStateProvider>,
  );
  await act(async () => {});
  return view;
}

let hash = 'h1';
// The Blocks tab shown with these agents selected: their previews are on screen.
const showBlocksOf = (ids: string[], tab = 'blocks') =>
  useNavigationStore.setState((state) => ({ currentTab: tab, selectionByTab: { ...state.selectionByTab, blocks: ids } }));
const previews = () => fake.sent('get_context_preview');
const chainEvent = (payload: object) => act(async () => fake.emit('chain-state-event', payload));

beforeEach(() => {
  fake.reset();
  actionsSeen.length = 0;
  hash = 'h1';
  fake.handle('get_context_preview', ({ zorvId }) => ({
    success: true,
    active_context: { zorvId, hash },
    short_term_memory: {},
    content_hash: hash,
  }));
  fake.handle('start_event_watcher_cmd', () => ({ success: true }));
  fake.handle('stop_event_watcher_cmd', () => ({ success: true }));
  useAuthStore.getState().login('ada', '/data', 'pw');
  showBlocksOf(['z', 'y', 'untracked', 'never-read']);
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => vi.useRealTimers());

describe('ChainStateProvider', () => {
  it('refuses use outside the provider', () => {
    expect(() => render(<Probe />)).toThrow('useChainState must be used within ChainStateProvider');
  });

  it('serves a fresh entry from the cache and re-fetches only when forced or stale', async () => {
    vi.useFakeTimers({ toFake: ['Date', 'setInterval', 'clearInterval'] });
    await mount();
    expect(chain.getChainState('z')).toBeNull();
    await act(() => chain.loadChainState('z'));
    expect(previews()[0].args).toEqual({ userId: 'ada', zorvId: 'z', password: 'pw' });
    const version = chain.cacheVersion;
    vi.advanceTimersByTime(30_000);
    await act(() => chain.loadChainState('z'));
    expect(previews()).toHaveLength(1);
    // Same hash, but forced: replaced and redrawn.
    await act(() => chain.loadChainState('z', true));
    expect(previews()).toHaveLength(2);
    expect(chain.cacheVersion).toBe(version + 1);
    // Stale with the same hash: confirmed, not redrawn.
    vi.advanceTimersByTime(56_000);
    await act(() => chain.loadChainState('z'));
    expect(previews()).toHaveLength(3);
    expect(chain.cacheVersion).toBe(version + 1);
  });

  it('sends one request per agent at a time and nothing without a password', async () => {
    let answer: (reply: unknown) => void = () => {};
    fake.handle('get_context_preview', () => new Promise((resolve) => (answer = resolve)));
    await mount();
    let first: Promise<unknown> = Promise.resolve();
    act(() => {
      first = chain.loadChainState('z');
    });
    expect(chain.isLoading('z')).toBe(true);
    await expect(chain.loadChainState('z')).resolves.toBeNull();
    expect(previews()).toHaveLength(1);
    await act(async () => {
      answer({ success: true, active_context: { a: 1 }, short_term_memory: {} });
      await first;
    });
    expect(chain.isLoading('z')).toBe(false);
    expect(chain.getChainState('z')).toEqual({ active_context: { a: 1 }, short_term_memory: {} });

    act(() => useAuthStore.setState({ password: null }));
    await expect(chain.loadChainState('y')).resolves.toBeNull();
    await act(() => chain.startWatching('y'));
    expect(fake.names().filter((n) => n !== 'get_context_preview')).toEqual([]);
  });

  it('drops the named agent on a chain event and re-fetches it only when tracked', async () => {
    await mount();
    await chainEvent({ event_type: 'xp_gained' });
    expect(chain.lastEvent).toEqual({ event_type: 'xp_gained' });
    const version = chain.cacheVersion;
    await act(() => chain.loadChainState('z'));
    hash = 'h1';
    await chainEvent({ event_type: 'block_added', zorv_id: 'z' });
    expect(previews()).toHaveLength(2);
    expect(chain.cacheVersion).toBe(version + 3);
    expect(chain.getChainState('z')).not.toBeNull();
    await chainEvent({ event_type: 'block_added', zorv_id: 'never-read' });
    expect(previews()).toHaveLength(2);
  });

  it('refreshes tracked agents once a minute', async () => {
    vi.useFakeTimers({ toFake: ['Date', 'setInterval', 'clearInterval'] });
    await mount();
    await act(() => chain.loadChainState('z'));
    chain.getChainState('untracked');
    hash = 'h2';
    await act(async () => vi.advanceTimersByTime(60_000));
    expect(previews().map((c) => c.args.zorvId)).toEqual(['z', 'z']);
    expect(chain.getChainState('z')?.active_context).toEqual({ zorvId: 'z', hash: 'h2' });
  });

  it('asks for no preview off screen, and for one when the agent shows again', async () => {
    vi.useFakeTimers({ toFake: ['Date', 'setInterval', 'clearInterval'] });
    await mount();
    await act(() => chain.loadChainState('z'));
    act(() => showBlocksOf(['z'], 'dashboard'));
    hash = 'h2';
    // A chat turn's forced reload, chain events and the timer: none is sent while the tab is hidden.
    await act(() => chain.loadChainState('z', true));
    await chainEvent({ event_type: 'block_added', zorv_id: 'z' });
    await chainEvent({ event_type: 'block_added', zorv_id: 'z' });
    await act(async () => vi.advanceTimersByTime(60_000));
    expect(previews()).toHaveLength(1);
    act(() => showBlocksOf(['z']));
    await act(async () => {});
    expect(previews()).toHaveLength(2);
    expect(chain.getChainState('z')?.active_context).toEqual({ zorvId: 'z', hash: 'h2' });
  });

  it('coalesces refreshes asked for while one is under way', async () => {
    await mount();
    await act(() => chain.loadChainState('z'));
    let answer: (reply: unknown) => void = () => {};
    fake.handle('get_context_preview', () => new Promise((resolve) => (answer = resolve)));
    for (let i = 0; i < 5; i += 1) await chainEvent({ event_type: 'block_added', zorv_id: 'z' });
    expect(previews()).toHaveLength(2);
    fake.handle('get_context_preview', () => ({ success: true, active_context: { n: 3 }, short_term_memory: {}, content_hash: 'h3' }));
    await act(async () => {
      answer({ success: true, active_context: { n: 2 }, short_term_memory: {}, content_hash: 'h2' });
    });
    await vi.waitFor(() => expect(chain.getChainState('z')?.active_context).toEqual({ n: 3 }));
    expect(previews()).toHaveLength(3);
  });

  it('watches an agent once, and on sign-out stops every watcher one after another with the old user', async () => {
    const order: string[] = [];
    let release: () => void = () => {};
    fake.handle('stop_event_watcher_cmd', ({ zorvId }) => {
      order.push(`stop ${zorvId}`);
      return zorvId === 'a' ? new Promise((resolve) => (release = () => resolve({ success: true }))) : { success: true };
    });
    const view = await mount();
    await act(() => chain.startWatching('a'));
    await act(() => chain.startWatching('a'));
    await act(() => chain.startWatching('b'));
    expect(fake.sent('start_event_watcher_cmd').map((c) => c.args)).toEqual([
      { userId: 'ada', zorvId: 'a', password: 'pw' },
      { userId: 'ada', zorvId: 'b', password: 'pw' },
    ]);
    act(() => useAuthStore.getState().logout());
    view.unmount();
    await act(async () => {});
    expect(order).toEqual(['stop a']);
    await act(async () => release());
    expect(fake.sent('stop_event_watcher_cmd').map((c) => c.args)).toEqual([
      { userId: 'ada', zorvId: 'a' },
      { userId: 'ada', zorvId: 'b' },
    ]);
  });

  it('leaves a screen that only calls the cache alone through chain events and refreshes', async () => {
    await mount();
    const first = actionsSeen.length;
    await act(() => chain.loadChainState('z'));
    await chainEvent({ event_type: 'block_added', zorv_id: 'z' });
    await act(() => chain.loadChainState('z', true));
    expect(chain.cacheVersion).toBeGreaterThan(0);
    expect(actionsSeen).toHaveLength(first);
    expect(actionsSeen.every((actions) => actions === actionsSeen[0])).toBe(true);
  });
});
