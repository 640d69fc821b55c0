import { act, fireEvent, render, renderHook, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, onTestFinished, vi } from 'vitest';
import { useAuthStore } from '../core/stores/authStore';
import { useNavigationStore } from '../core/stores/navigationStore';
import { fake } from '../core/testing/fakeIpc';
import type { Zorv } from '../core/zorv';
import { NO_REGISTRY, REGISTRY_SETTINGS } from './connect/registry';
import { RelationshipsTab } from './RelationshipsTab';
import { relationship } from './testFixtures';
import { useRelationshipsTab } from './useRelationshipsTab';

vi.mock('../core/ipc', async () => (await import('../core/testing/fakeIpc')).ipcModule);

const zorv = (zorv_id: string, name: string, extra: Partial<Zorv> = {}): Zorv => ({
  zorv_id,
  name,
  ai_provider: 'x',
  ai_model: 'y',
  ...extra,
});
const ZORVS = [zorv('z1', 'Ada', { nft_category_id: 'cat', commitment: 'c-ada' }), zorv('z2', 'Bo', { nft_category_id: '' })];

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

const select = (id: string) => act(() => useNavigationStore.getState().switchTabAndSelect('relationships', id));

const reply = (...relationships: object[]) => ({ success: true, relationships, stats: null, error: null });

beforeEach(() => {
  fake.reset();
  useNavigationStore.setState(useNavigationStore.getInitialState(), true);
  useAuthStore.getState().login('u1', '/data', 'pw');
  fake
    .handle('get_clearance_profiles', () => ({ success: true, profiles: null }))
    .handle('get_trait_definitions', () => ({ success: true, traits: {} }))
    .handle('get_relationship_timeline', () => ({ success: true, timeline: [] }));
  vi.spyOn(console, 'error').mockImplementation(() => {});
  // No test reaches a real registry.
  vi.stubGlobal(
    'fetch',
    vi.fn(async () => new Response(JSON.stringify({ identities: {} }))),
  );
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('selection and stale replies', () => {
  it('drops a slow reply for a Zorv that is no longer selected', async () => {
    const slow = deferred<object>();
    fake.handle('get_zorv_relationships', (args) =>
      args.zorvId === 'z1' ? slow.promise : reply(relationship({ entity_id: 'bo-friend', entity_name: 'Bo friend', entity_type: 'human' })),
    );
    render(<RelationshipsTab zorvs={ZORVS} />);
    select('z1');
    select('z2');
    await screen.findByText('Bo friend');
    await act(async () => slow.resolve(reply(relationship({ entity_id: 'ada-friend', entity_name: 'Ada friend', entity_type: 'human' }))));
    expect(screen.queryByText('Ada friend')).toBeNull();
    expect(screen.getByText('Bo friend')).toBeInTheDocument();
    expect(fake.sent('get_zorv_relationships').map((c) => c.args)).toEqual([
      { userId: 'u1', zorvId: 'z1', password: 'pw' },
      { userId: 'u1', zorvId: 'z2', password: 'pw' },
    ]);
  });

  it('asks each timeline once while it is in flight, and a cached one never again', async () => {
    const pending = deferred<object>();
    fake.handle('get_zorv_relationships', () =>
      reply(relationship({ entity_id: 'a', status: 'friend' }), relationship({ entity_id: 'b' })),
    );
    fake.handle('get_relationship_timeline', (args) =>
      args.entityId === 'a'
        ? { success: true, timeline: [{ block_number: 1, timestamp: 1700000000, trust: 5, compatibility: 6, friendship: 0, affection: 0 }] }
        : pending.promise,
    );
    render(<RelationshipsTab zorvs={ZORVS} />);
    select('z1');
    await waitFor(() => expect(fake.sent('get_relationship_timeline')).toHaveLength(2));
    // The cached points of "a" start another pass; "b" is still being asked.
    await act(async () => {});
    expect(fake.sent('get_relationship_timeline').filter((c) => c.args.entityId === 'b')).toHaveLength(1);
    expect(fake.sent('get_relationship_timeline').filter((c) => c.args.entityId === 'a')).toHaveLength(1);
  });

  it('hides the Zorv itself, counts unknown statuses, and shows the owner card', async () => {
    fake.handle('get_zorv_relationships', () =>
      reply(
        relationship({ entity_id: 'z1' }),
        relationship({ entity_id: 'u1', entity_type: 'human', entity_name: 'Me', status: 'owner' }),
        relationship({ entity_id: 'odd', status: 'frenemy' }),
      ),
    );
    render(<RelationshipsTab zorvs={ZORVS} />);
    select('z1');
    await screen.findByText('👤 You');
    expect(screen.getByTestId('relationship-count')).toHaveTextContent('2');
    expect(screen.getByTestId('group-owner')).toHaveTextContent('👑 Owner (1)');
    expect(screen.queryByText(/odd/)).toBeNull();
  });

  it("opens the grid with only the clicked network node's card expanded", async () => {
    fake.handle('get_zorv_relationships', () =>
      reply(
        relationship({ entity_id: 'a', status: 'friend' }),
        relationship({ entity_id: 'b', status: 'friend' }),
        relationship({ entity_id: 'c', status: 'rival' }),
      ),
    );
    const { result } = renderHook(() => useRelationshipsTab(ZORVS));
    select('z1');
    await waitFor(() => expect(result.current.displayed).toHaveLength(3));
    act(() => result.current.setView('network'));
    act(() => result.current.toggleExpanded('a-0'));
    act(() => result.current.openFromNetwork('b'));
    expect([...result.current.expanded]).toEqual(['b-1']);
    expect(result.current.view).toBe('grid');
    act(() => result.current.openFromNetwork('c'));
    expect([...result.current.expanded]).toEqual(['c-0']);
  });
});

describe('connect view', () => {
  it('for an unminted Zorv says "NFT Required", never asks for introductions, and polls the online list', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    fake
      .handle('get_zorv_relationships', () => reply())
      .handle('get_connections', () => ({ success: true, connections: [] }))
      .handle('get_online_zorvs', () => ({ success: true, online: [] }));
    render(<RelationshipsTab zorvs={ZORVS} />);
    select('z2');
    fireEvent.click(await screen.findByRole('button', { name: '🔗 Connect' }));
    expect(screen.getByText('NFT Required')).toBeInTheDocument();
    await waitFor(() => expect(fake.sent('get_online_zorvs')).toHaveLength(1));
    act(() => vi.advanceTimersByTime(30_000));
    act(() => vi.advanceTimersByTime(30_000));
    expect(fake.sent('get_online_zorvs')).toHaveLength(3);
    expect(fake.sent('get_connections')).toHaveLength(1);
    expect(fake.sent('get_pending_introductions')).toHaveLength(0);
    fireEvent.click(screen.getByRole('button', { name: '📋 Grid' }));
    act(() => vi.advanceTimersByTime(60_000));
    expect(fake.sent('get_online_zorvs')).toHaveLength(3);
  });

  it('says that no registry is configured, and reads none, when the build names none', async () => {
    fake
      .handle('get_zorv_relationships', () => reply())
      .handle('get_connections', () => ({ success: true, connections: [] }))
      .handle('get_online_zorvs', () => ({ success: true, online: [] }))
      .handle('get_pending_introductions', () => ({ success: true, pending: [] }));
    expect(REGISTRY_SETTINGS.baseUrl).toBe('');
    render(<RelationshipsTab zorvs={ZORVS} />);
    select('z1');
    fireEvent.click(await screen.findByRole('button', { name: '🔗 Connect' }));
    fireEvent.click(await screen.findByRole('button', { name: 'Discover' }));
    expect(await screen.findByText(NO_REGISTRY)).toBeInTheDocument();
    expect(screen.queryByText('No Zorvs found matching your criteria')).toBeNull();
    expect(fetch).not.toHaveBeenCalled();
  });

  it('shows the fallback text of a failed accept, and switches to Pending after a send', async () => {
    // A registry named at build time.
    Object.assign(REGISTRY_SETTINGS, { baseUrl: 'https://registry.test', categoryId: 'ab'.repeat(32) });
    onTestFinished(() => {
      Object.assign(REGISTRY_SETTINGS, { baseUrl: '', categoryId: '' });
    });
    fake
      .handle('get_zorv_relationships', () => reply())
      .handle('get_connections', () => ({ success: true, connections: [] }))
      .handle('get_online_zorvs', () => ({ success: true, online: [] }))
      .handle('get_pending_introductions', () => ({
        success: true,
        pending: [
          { relay_id: 'r1', from_commitment: 'c-remote-1234567890', from_name: '<b>Remote</b>', conversation_id: '', block_hash: '' },
        ],
      }))
      .handle('accept_introduction', () => ({ success: false, error: null }))
      .handle('generate_introduction', () => ({ success: true, message: '', error: null }))
      .handle('send_introduction', () => ({ success: true, relay_id: 'r9', status: 'sent', error: null }));
    vi.stubGlobal(
      'fetch',
      vi.fn(
        async () =>
          new Response(
            JSON.stringify({
              identities: { [REGISTRY_SETTINGS.categoryId]: { '2024': { nfts: { parse: { types: { 'c-far': { name: 'Far' } } } } } } },
            }),
          ),
      ),
    );
    render(<RelationshipsTab zorvs={ZORVS} />);
    select('z1');
    fireEvent.click(await screen.findByRole('button', { name: '🔗 Connect' }));
    fireEvent.click(await screen.findByRole('button', { name: 'Pending (1)' }));
    // A peer's name is text, never markup.
    expect(screen.getByText('<b>Remote</b>')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Accept' }));
    expect(await screen.findByRole('alert')).toHaveTextContent('Failed to accept introduction');

    fireEvent.click(screen.getByRole('button', { name: 'Discover' }));
    fireEvent.click(await screen.findByRole('button', { name: 'Connect' }));
    const dialog = await screen.findByRole('dialog', { name: 'Send Introduction' });
    await waitFor(() => expect(within(dialog).getByRole('textbox')).toHaveValue("Hello Far! I'd like to connect with you."));
    expect(within(dialog).queryByText('AI Generated')).toBeNull();
    // A difference on purpose: the Template badge. The dialog's own greeting is
    // marked "Template", so it is never taken for words the Zorv wrote.
    expect(within(dialog).getByText('Template')).toBeInTheDocument();
    fireEvent.click(within(dialog).getByRole('button', { name: 'Send Introduction' }));
    await waitFor(() => expect(screen.getByRole('button', { name: 'Pending (1)' }).className).toContain('glass-button-primary'));
    expect(fake.sent('send_introduction')[0].args).toEqual({
      userId: 'u1',
      zorvId: 'z1',
      toCommitment: 'c-far',
      message: "Hello Far! I'd like to connect with you.",
      password: 'pw',
    });
    expect(screen.queryByRole('alert')).toBeNull();
  });
});
