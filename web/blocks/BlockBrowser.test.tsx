import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { ChainStateProvider } from '../core/providers/ChainStateProvider';
import { useAuthStore } from '../core/stores/authStore';
import { fake } from '../core/testing/fakeIpc';
import type { Zorv } from '../core/zorv';
import { BlockBrowser, filterPermanentRows, selectedNumbersText, sortSessionRows } from './BlockBrowser';
import type { BlockRecord } from './BlockDetailView';

vi.mock('../core/ipc', async () => (await import('../core/testing/fakeIpc')).ipcModule);

const ADA = { zorv_id: 'z1', name: 'Ada', ai_provider: 'ollama', ai_model: 'llama3', avatar_url: 'asset://localhost/a.png' } as Zorv;
const block = (n: number, type = 'MESSAGE', extra: Partial<BlockRecord> = {}): BlockRecord => ({
  block_number: n,
  block_type: type,
  timestamp: 1_700_000_000 + Math.abs(n),
  content: { message: `m${n}` },
  ...extra,
});
const session = (count: number) => Array.from({ length: count }, (_, i) => block(-(i + 1)));

let alerts: string[];
function answer(sessionBlocks: BlockRecord[], permanentBlocks: BlockRecord[] = [block(0, 'GENESIS'), block(1, 'SUMMARY')]) {
  fake
    .handle('get_zorv_blocks', () => ({ success: true, session_blocks: sessionBlocks, permanent_blocks: permanentBlocks }))
    .handle('get_context_preview', () => ({
      success: true,
      content_hash: 'c',
      active_context: { genesis_identity: { name: 'Ada' } },
      short_term_memory: { semantic_recalls: { count: 1, blocks: [{ block_number: 1, block_type: 'SUMMARY', relevance_score: 0.875 }] } },
    }));
}

async function mount(zorvs: Zorv[] = [ADA]) {
  const onZorvsChange = vi.fn(async () => {});
  render(
    <ChainStateProvider>
      <BlockBrowser selectedZorvs={zorvs} userId="ada" password="pw" isActive onZorvsChange={onZorvsChange} />
    </ChainStateProvider>,
  );
  if (zorvs.length === 1) await waitFor(() => expect(fake.sent('get_context_preview').length).toBeGreaterThan(0));
  return onZorvsChange;
}

const openShortTerm = () => {
  fireEvent.click(screen.getByRole('button', { name: /Short-term Memory/ }));
  fireEvent.click(screen.getByRole('button', { name: /Current Session/ }));
};
const rows = () => screen.getAllByTestId('session-row').map((r) => Number(r.dataset.block));
const rowOf = (n: number) => screen.getAllByTestId('session-row').find((r) => Number(r.dataset.block) === n)!;
const picked = () =>
  screen
    .queryAllByTestId('session-row')
    .filter((r) => r.dataset.multi)
    .map((r) => Number(r.dataset.block));

beforeEach(() => {
  fake.reset();
  alerts = [];
  vi.spyOn(window, 'alert').mockImplementation((text) => void alerts.push(String(text)));
  vi.spyOn(console, 'error').mockImplementation(() => {});
  useAuthStore.getState().login('ada', '/data', 'pw');
});

describe('lists', () => {
  it('asks for one agent and calls nothing without one', async () => {
    await mount([]);
    expect(screen.getByText('Select a single zorv from the roster to view its memory blocks')).toBeInTheDocument();
    expect(fake.names()).not.toContain('get_zorv_blocks');
  });

  it('loads with the password and pages newest-first session rows by ten', async () => {
    answer(session(12));
    await mount();
    expect(fake.sent('get_zorv_blocks')[0].args).toEqual({ userId: 'ada', zorvId: 'z1', password: 'pw' });
    openShortTerm();
    expect(rows()).toEqual([-12, -11, -10, -9, -8, -7, -6, -5, -4, -3]);
    expect(screen.queryByRole('button', { name: 'Minimize' })).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Show More (2 remaining)' }));
    expect(rows()).toHaveLength(12);
    fireEvent.click(screen.getByRole('button', { name: 'Minimize' }));
    expect(rows()).toHaveLength(10);
    fireEvent.click(screen.getByRole('button', { name: '↓ New' }));
    expect(rows().slice(0, 3)).toEqual([-1, -2, -3]);
  });

  it('alerts a failed load and keeps the earlier rows', async () => {
    answer(session(2));
    await mount();
    openShortTerm();
    fake.handle('get_zorv_blocks', () => ({ success: false, error: 'locked' }));
    fireEvent.click(screen.getByRole('button', { name: 'Refresh blocks' }));
    await waitFor(() => expect(alerts).toEqual(['Failed to load blocks: locked']));
    expect(rows()).toEqual([-2, -1]);
  });

  it('shows a recalled match and opens the permanent block it names', async () => {
    answer([], [block(1, 'SUMMARY', { content: { summary_text: 'We talked.' } })]);
    await mount();
    fireEvent.click(screen.getByRole('button', { name: /Short-term Memory/ }));
    fireEvent.click(await screen.findByRole('button', { name: /Recalled Memories/ }));
    const recalled = screen.getByTestId('recalled-row');
    expect(recalled).toHaveTextContent('88% match');
    fireEvent.click(recalled);
    expect(screen.getByText('We talked.')).toBeInTheDocument();
  });

  it('searches the whole record in any case and filters by type', () => {
    const blocks = [block(1, 'MESSAGE', { content: { message: 'A Summary of things' } }), block(2, 'SUMMARY'), block(3, 'GAME')];
    expect(filterPermanentRows(blocks, 'SUMMARY', 'all', true).map((b) => b.block_number)).toEqual([2, 1]);
    expect(filterPermanentRows(blocks, '', 'GAME', true).map((b) => b.block_number)).toEqual([3]);
    expect(filterPermanentRows(blocks, '', 'all', false).map((b) => b.block_number)).toEqual([1, 2, 3]);
  });

  it.each([
    [true, [-1, -3, -2], [-3, -2, -1]],
    [false, [-1, -3, -2], [-1, -2, -3]],
  ])('session rows with newest first %s', (newestFirst, numbers, sorted) => {
    expect(
      sortSessionRows(
        numbers.map((n) => block(n)),
        newestFirst,
      ).map((b) => b.block_number),
    ).toEqual(sorted);
  });

  it('names at most five selected numbers, highest first', () => {
    expect(selectedNumbersText([-5, -2, -9])).toBe('#-2, #-5, #-9');
    expect(selectedNumbersText([-1, -2, -3, -4, -5, -6, -7])).toBe('#-1, #-2, #-3, #-4, #-5 +2 more');
  });
});

describe('multi-selection', () => {
  it('adds a Shift range after a click and toggles with Ctrl', async () => {
    answer(session(8));
    await mount();
    openShortTerm();
    fireEvent.click(rowOf(-3));
    fireEvent.click(rowOf(-6), { shiftKey: true });
    expect(picked().sort()).toEqual([-3, -4, -5, -6].sort());
    fireEvent.click(rowOf(-4), { ctrlKey: true });
    expect(picked().sort()).toEqual([-3, -5, -6].sort());
  });

  it('takes the anchor along on the first Ctrl click', async () => {
    answer(session(8));
    await mount();
    openShortTerm();
    fireEvent.click(rowOf(-5));
    fireEvent.click(rowOf(-2), { ctrlKey: true });
    expect(picked().sort()).toEqual([-5, -2].sort());
  });
});

describe('discarding and anchoring', () => {
  it('deletes the selected blocks one by one, lowest number first', async () => {
    answer(session(10));
    await mount();
    openShortTerm();
    const order: number[] = [];
    fake.handle('delete_session_block', (args) => {
      order.push(args.blockNumber);
      return { success: true };
    });
    fireEvent.click(rowOf(-5));
    fireEvent.click(rowOf(-2), { ctrlKey: true });
    fireEvent.click(rowOf(-9), { ctrlKey: true });
    fireEvent.click(screen.getByRole('button', { name: '🗑️ Discard' }));
    const dialog = screen.getByRole('dialog');
    expect(dialog).toHaveTextContent('3 blocks selected');
    expect(dialog).toHaveTextContent('#-2, #-5, #-9');
    fireEvent.click(within(dialog).getByRole('button', { name: 'Discard 3 Selected' }));
    await waitFor(() => expect(order).toEqual([-9, -5, -2]));
    expect(fake.sent('delete_session_block')[0].args).toEqual({
      userId: 'ada',
      zorvId: 'z1',
      password: 'pw',
      blockNumber: -9,
      timestamp: 1_700_000_009,
    });
  });

  it('refuses to discard a permanent block on its own', async () => {
    answer(session(2));
    await mount();
    fireEvent.click(screen.getByRole('button', { name: /Long-term Memory/ }));
    fireEvent.click(screen.getAllByTestId('permanent-row')[0]);
    openShortTerm();
    fireEvent.click(screen.getByRole('button', { name: '🗑️ Discard' }));
    expect(within(screen.getByRole('dialog')).queryByRole('button', { name: /Selected/ })).toBeNull();
  });

  it('stops at a delete that reports no success and alerts its error', async () => {
    answer(session(4));
    await mount();
    openShortTerm();
    fake.handle('delete_session_block', (args) =>
      args.blockNumber === -4 ? { success: false, error: 'block is sealed' } : { success: true },
    );
    fireEvent.click(rowOf(-4));
    fireEvent.click(rowOf(-3), { ctrlKey: true });
    fireEvent.click(screen.getByRole('button', { name: '🗑️ Discard' }));
    fireEvent.click(screen.getByRole('button', { name: 'Discard 2 Selected' }));
    await waitFor(() => expect(alerts).toEqual(['Failed to discard block(s): block is sealed']));
    expect(fake.sent('delete_session_block')).toHaveLength(1);
  });

  it.each([
    ['anchor_session', '⚓ Anchor Session', '⚓ Anchor to Chain', 'Failed to anchor session: chain busy'],
    ['discard_session', '🗑️ Discard', 'Discard All', 'Failed to discard session: chain busy'],
  ])('a %s reply with success false alerts its error', async (command, open, confirm, text) => {
    answer(session(2));
    await mount();
    openShortTerm();
    fake.handle(command, () => ({ success: false, error: 'chain busy' }));
    const loadsBefore = fake.sent('get_zorv_blocks').length;
    fireEvent.click(screen.getByRole('button', { name: open }));
    fireEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: confirm }));
    await waitFor(() => expect(alerts).toEqual([text]));
    expect(fake.sent('get_zorv_blocks')).toHaveLength(loadsBefore);
    expect(screen.queryByText('Anchoring Blocks...')).toBeNull();
  });

  it('anchors with the overlay, then reloads and asks for the roster', async () => {
    answer(session(2));
    const onZorvsChange = await mount();
    openShortTerm();
    let finish: (value: unknown) => void = () => {};
    fake.handle('anchor_session', () => new Promise((resolve) => (finish = resolve)));
    fireEvent.click(screen.getByRole('button', { name: '⚓ Anchor Session' }));
    expect(screen.getByRole('dialog')).toHaveTextContent('This will permanently commit 2 session blocks to Ada');
    fireEvent.click(screen.getByRole('button', { name: '⚓ Anchor to Chain' }));
    expect(await screen.findByText('Anchoring Blocks...')).toBeInTheDocument();
    await act(async () => finish({ success: true }));
    await waitFor(() => expect(onZorvsChange).toHaveBeenCalled());
    expect(screen.queryByText('Anchoring Blocks...')).toBeNull();
    expect(fake.sent('anchor_session')[0].args).toEqual({ userId: 'ada', zorvId: 'z1', password: 'pw' });
  });

  it('announces the model a discard switched back to', async () => {
    answer(session(1));
    await mount();
    const changed: unknown[] = [];
    fake.listen('zorv-model-changed', (event) => changed.push(event.payload));
    openShortTerm();
    fake.handle('discard_session', () => ({ success: true, current_model: 'llama3' }));
    fireEvent.click(screen.getByRole('button', { name: '🗑️ Discard' }));
    fireEvent.click(screen.getByRole('button', { name: 'Discard All' }));
    await waitFor(() => expect(changed).toEqual([{ zorvId: 'z1', newModel: 'llama3' }]));
  });
});
