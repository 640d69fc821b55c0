import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useChatStore } from '../../chat';
import { ChainStateProvider } from '../../core/providers/ChainStateProvider';
import { useAuthStore } from '../../core/stores/authStore';
import { useNavigationStore } from '../../core/stores/navigationStore';
import { fake } from '../../core/testing/fakeIpc';
import type { Zorv } from '../../core/zorv';
import { ZORV_ORDER_STORAGE_KEY, useZorvOrderStore } from './order';
import { page } from './resetZorv';
import { ZorvManager, type ZorvManagerProps } from './ZorvManager';

vi.mock('../../core/ipc', async () => (await import('../../core/testing/fakeIpc')).ipcModule);

// jsdom has no PointerEvent; a mouse event carries every field the sensor reads.
if (typeof window.PointerEvent === 'undefined') {
  (window as unknown as { PointerEvent: typeof MouseEvent }).PointerEvent = class extends MouseEvent {};
}

const zorv = (zorv_id: string, name: string, ai_model = 'llama3.2', extra: Partial<Zorv> = {}): Zorv => ({
  zorv_id,
  name,
  ai_provider: 'ollama',
  ai_model,
  favorite_color: '#112233',
  status: 'active',
  ...extra,
});

const ROSTER = [zorv('a', 'Ada', 'gpt-4o'), zorv('b', 'Bo'), zorv('c', 'Cy', 'claude-sonnet-4')];

function mount(zorvs: Zorv[] = ROSTER, overrides: Partial<ZorvManagerProps> = {}) {
  const props: ZorvManagerProps = {
    zorvs,
    onCreateZorv: vi.fn(),
    onDeleteZorv: vi.fn(),
    onUpdateZorvConfig: vi.fn(async () => {}),
    ...overrides,
  };
  // The grid's cards read the chain-state cache.
  const host = (zorvs: Zorv[]) => (
    <ChainStateProvider>
      <ZorvManager {...props} zorvs={zorvs} />
    </ChainStateProvider>
  );
  const view = render(host(zorvs));
  return { ...view, props, rerender: (next: Zorv[]) => view.rerender(host(next)) };
}

const shownIds = () => [...document.querySelectorAll<HTMLElement>('[data-sortable-id]')].map((el) => el.dataset.sortableId);
const item = (id: string) => document.querySelector(`[data-sortable-id="${id}"]`) as HTMLElement;
const handle = (id: string) => item(id).querySelector('[aria-roledescription="sortable"]') as HTMLElement;
const stored = () => JSON.parse(localStorage.getItem(ZORV_ORDER_STORAGE_KEY) ?? 'null');
const search = (text: string) => fireEvent.change(screen.getByPlaceholderText('Search zorvs...'), { target: { value: text } });

/** Lays the items out as one column of 100-pixel slots, in document order. */
function stubColumnLayout() {
  return vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
    const index = [...document.querySelectorAll('[data-sortable-id]')].indexOf(this);
    const top = index < 0 ? 0 : index * 100;
    return { left: 0, top, width: 300, height: 80, x: 0, y: top, right: 300, bottom: top + 80, toJSON: () => ({}) } as DOMRect;
  });
}

/** Presses on one item's handle and lets go over another's centre. */
function pointerDrag(fromId: string, toId: string) {
  const from = item(fromId).getBoundingClientRect();
  const to = item(toId).getBoundingClientRect();
  fireEvent.pointerDown(handle(fromId), { button: 0, clientX: 20, clientY: from.top + 40 });
  fireEvent.pointerMove(window, { clientX: 20, clientY: from.top + 45 });
  fireEvent.pointerMove(window, { clientX: 20, clientY: to.top + 40 });
  fireEvent.pointerUp(window, { clientX: 20, clientY: to.top + 40 });
}

beforeEach(() => {
  fake.reset();
  useChatStore.getState().clearAll();
  localStorage.clear();
  useZorvOrderStore.setState({ orderByUser: {} });
  useNavigationStore.setState(useNavigationStore.getInitialState(), true);
  useAuthStore.getState().login('ada', '/data', 'master-pw');
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(async () => {
  vi.restoreAllMocks();
  // A drag's click guard lasts until the next task; let it lapse before the next test.
  await new Promise((resolve) => setTimeout(resolve, 0));
});

describe('search', () => {
  it('filters on name and model id ignoring case, and counts what it shows', () => {
    mount();
    expect(screen.getByTestId('zorv-count')).toHaveTextContent('3 of 3 zorvs');
    search('cY');
    expect(shownIds()).toEqual(['c']);
    search('LLAMA');
    expect(shownIds()).toEqual(['b']);
    expect(screen.getByTestId('zorv-count')).toHaveTextContent('1 of 3 zorvs');
    search('nobody');
    expect(shownIds()).toEqual([]);
    expect(screen.getByText('No zorvs match "nobody"')).toBeInTheDocument();
    expect(screen.getByTestId('zorv-count')).toHaveTextContent('0 of 3 zorvs');
  });

  it('offers creation when there are no Zorvs at all, from the header and the empty state', () => {
    const { props } = mount([]);
    fireEvent.click(screen.getByRole('button', { name: '+ Create Your First Zorv' }));
    fireEvent.click(screen.getByRole('button', { name: '+ New Zorv' }));
    expect(props.onCreateZorv).toHaveBeenCalledTimes(2);
    expect(screen.getByText('No Zorvs Yet')).toBeInTheDocument();
    expect(screen.queryByText(/No zorvs match/)).toBeNull();
  });
});

describe('order', () => {
  it('applies a stored order from storage, appends new Zorvs and drops vanished ids on the next drop', async () => {
    localStorage.setItem(ZORV_ORDER_STORAGE_KEY, JSON.stringify({ state: { orderByUser: { ada: ['b', 'x', 'a'] } }, version: 0 }));
    await useZorvOrderStore.persist.rehydrate();
    stubColumnLayout();
    mount();
    expect(shownIds()).toEqual(['b', 'a', 'c']);

    act(() => pointerDrag('c', 'b'));
    expect(shownIds()).toEqual(['c', 'b', 'a']);
    expect(stored()).toEqual({ state: { orderByUser: { ada: ['c', 'b', 'a'] } }, version: 0 });
  });

  it('seeds a new user with the roster order, and later arrivals show last without being stored', () => {
    const { rerender } = mount();
    expect(stored().state.orderByUser).toEqual({ ada: ['a', 'b', 'c'] });
    rerender([zorv('n', 'New'), ...ROSTER]);
    expect(shownIds()).toEqual(['a', 'b', 'c', 'n']);
    expect(stored().state.orderByUser.ada).toEqual(['a', 'b', 'c']);
  });

  it('keeps the order per user and across a re-mount from storage', async () => {
    stubColumnLayout();
    const first = mount();
    act(() => pointerDrag('a', 'c'));
    expect(shownIds()).toEqual(['b', 'c', 'a']);
    first.unmount();

    // Forget the store's memory; only what storage holds may bring the order back.
    const text = localStorage.getItem(ZORV_ORDER_STORAGE_KEY)!;
    useZorvOrderStore.setState({ orderByUser: {} });
    localStorage.setItem(ZORV_ORDER_STORAGE_KEY, text);
    await useZorvOrderStore.persist.rehydrate();
    const second = mount();
    expect(shownIds()).toEqual(['b', 'c', 'a']);
    second.unmount();

    useAuthStore.getState().login('bo', '/data', 'pw');
    mount();
    expect(shownIds()).toEqual(['a', 'b', 'c']);
  });

  it('moves a dragged Zorv to its target position in the full order while a search hides others', () => {
    const full = [zorv('A', 'Alpha'), zorv('h1', 'Hid1'), zorv('h2', 'Hid2'), zorv('B', 'Alpine'), zorv('h3', 'Hid3')];
    stubColumnLayout();
    mount(full);
    search('alp');
    expect(shownIds()).toEqual(['A', 'B']);
    act(() => pointerDrag('A', 'B'));
    expect(stored().state.orderByUser.ada).toEqual(['h1', 'h2', 'B', 'A', 'h3']);
  });

  it('treats a short press as a click, and swallows the click that ends a drag', () => {
    stubColumnLayout();
    mount();
    act(() => void fireEvent.pointerDown(handle('a'), { button: 0, clientX: 20, clientY: 40 }));
    act(() => void fireEvent.pointerMove(window, { clientX: 25, clientY: 45 }));
    act(() => void fireEvent.pointerUp(window, { clientX: 25, clientY: 45 }));
    fireEvent.click(handle('a'));
    expect(useNavigationStore.getState().selectionByTab.zorvs).toEqual(['a']);
    expect(shownIds()).toEqual(['a', 'b', 'c']);

    // Out over another item and back: a drop onto itself.
    act(() => void fireEvent.pointerDown(handle('a'), { button: 0, clientX: 20, clientY: 40 }));
    act(() => void fireEvent.pointerMove(window, { clientX: 20, clientY: 140 }));
    expect(item('b').style.transform).toBe('translate3d(0px, -100px, 0)');
    act(() => void fireEvent.pointerMove(window, { clientX: 20, clientY: 42 }));
    act(() => void fireEvent.pointerUp(window, { clientX: 20, clientY: 42 }));
    fireEvent.click(handle('a'));
    expect(useNavigationStore.getState().selectionByTab.zorvs).toEqual(['a']);
    expect(stored().state.orderByUser.ada).toEqual(['a', 'b', 'c']);
  });

  it('reorders from the keyboard, and Escape puts the item back', () => {
    stubColumnLayout();
    mount();
    const key = (id: string, k: string) => act(() => void fireEvent.keyDown(handle(id), { key: k }));
    key('a', ' ');
    expect(item('a')).toHaveStyle({ opacity: '0.5' });
    key('a', 'ArrowDown');
    key('a', 'ArrowDown');
    key('a', 'Escape');
    expect(shownIds()).toEqual(['a', 'b', 'c']);
    expect(item('a')).toHaveStyle({ opacity: '1' });

    key('a', 'Enter');
    key('a', 'ArrowDown');
    key('a', 'ArrowDown');
    key('a', 'ArrowUp');
    key('a', 'Enter');
    expect(shownIds()).toEqual(['b', 'a', 'c']);
  });
});

describe('reset confirmation', () => {
  const openReset = (id: string) => {
    fireEvent.click(within(item(id)).getByRole('button', { name: 'Reset' }));
    return screen.getByRole('dialog');
  };

  it('resets with the session password, tells the other windows and reloads the roster, not the page', async () => {
    let finish: (reply: unknown) => void = () => {};
    fake.handle('reset_zorv', () => new Promise((resolve) => (finish = resolve)));
    const heard: unknown[] = [];
    fake.listen('zorv-reset', (event) => heard.push(event.payload));
    const reload = vi.spyOn(page, 'reload').mockImplementation(() => {});
    const onZorvsChange = vi.fn(async () => {});
    useChatStore.getState().addMessage('b', { id: 'm1', sender: 'user', content: 'hi', timestamp: new Date() });
    useChatStore.getState().addMessage('a', { id: 'm2', sender: 'user', content: 'hi', timestamp: new Date() });
    mount(ROSTER, { onZorvsChange });

    const dialog = openReset('b');
    expect(within(dialog).getByRole('heading')).toHaveTextContent('Reset Bo?');
    expect(dialog).toHaveTextContent('All conversation blocks (except genesis)');
    fireEvent.click(within(dialog).getByRole('button', { name: 'Reset Zorv' }));
    expect(within(dialog).getByRole('button', { name: 'Resetting...' })).toBeDisabled();
    expect(within(dialog).getByRole('button', { name: 'Cancel' })).toBeDisabled();

    await act(async () => finish({ success: true }));
    await waitFor(() => expect(onZorvsChange).toHaveBeenCalledTimes(1));
    expect(reload).not.toHaveBeenCalled();
    expect(fake.sent('reset_zorv').map((c) => c.args)).toEqual([{ userId: 'ada', zorvId: 'b', password: 'master-pw' }]);
    expect(heard).toEqual([{ zorvId: 'b' }]);
    expect(console.log).toHaveBeenCalledWith('Zorv Bo reset to fresh state');
    expect(Object.keys(useChatStore.getState().messagesByZorv)).toEqual(['a']);
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
  });

  it('reloads the page after a reset when no roster reload is given', async () => {
    fake.handle('reset_zorv', () => ({ success: true }));
    const reload = vi.spyOn(page, 'reload').mockImplementation(() => {});
    mount();
    fireEvent.click(within(openReset('a')).getByRole('button', { name: 'Reset Zorv' }));
    await waitFor(() => expect(reload).toHaveBeenCalledTimes(1));
  });

  it.each([
    ['a refusal', () => ({ success: false, error: 'Zorv is busy' }), 'Failed to reset zorv: Zorv is busy'],
    ['a failed call', () => Promise.reject('Backend timed out'), 'Failed to reset zorv: Backend timed out'],
  ])('after %s alerts, closes and does not reload', async (_case, reply, alertText) => {
    fake.handle('reset_zorv', reply);
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => {});
    const reload = vi.spyOn(page, 'reload').mockImplementation(() => {});
    mount();
    fireEvent.click(within(openReset('c')).getByRole('button', { name: 'Reset Zorv' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(alert).toHaveBeenCalledWith(alertText);
    expect(reload).not.toHaveBeenCalled();
    expect(fake.listening('zorv-reset')).toBe(0);
  });

  it('closes on Cancel without a call', () => {
    mount();
    fireEvent.click(within(openReset('a')).getByRole('button', { name: 'Cancel' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(fake.sent('reset_zorv')).toHaveLength(0);
  });
});

describe('header', () => {
  it('offers the backup tools, the IPFS one only while a Pinata key may be stored', async () => {
    mount();
    // The key check is still pending: the IPFS backup may be tried.
    expect(screen.getByRole('button', { name: '☁ IPFS Backup' })).toBeEnabled();
    expect(screen.getByRole('button', { name: 'Backup' })).toHaveAttribute(
      'title',
      'Backup your entire account and all Zorvs to an encrypted file',
    );
    expect(screen.getByRole('button', { name: 'Restore' })).toBeEnabled();
    expect(screen.getByRole('button', { name: 'Scan Wallet' })).toBeEnabled();
    // Nothing selected: nothing to transfer.
    expect(screen.getByRole('button', { name: 'Transfer' })).toBeDisabled();
    expect(screen.getByRole('button', { name: '+ New Zorv' })).toBeEnabled();
  });

  it.each([
    ['no Pinata key', () => ({ providers: ['openai'] }), true],
    ['a Pinata key', () => ({ providers: ['openai', 'pinata_jwt'] }), false],
    ['a failed check', () => Promise.reject('locked'), true],
  ])('with %s shows the key banner accordingly', async (_case, reply, banner) => {
    let answer: () => void = () => {};
    fake.handle('get_configured_api_keys', () => new Promise<unknown>((resolve) => (answer = () => resolve(reply()))));
    mount();
    expect(screen.queryByText('Pinata API Key Required')).toBeNull();
    await act(async () => answer());
    expect(fake.sent('get_configured_api_keys')[0].args).toEqual({ userId: 'ada', password: 'master-pw' });
    await waitFor(() => expect(Boolean(screen.queryByText('Pinata API Key Required'))).toBe(banner));
  });
});

describe('views', () => {
  it('switches between the grid and the list, keeping the order', () => {
    mount();
    expect(screen.getByRole('button', { name: '🔲 Grid' })).toHaveAttribute('aria-pressed', 'true');
    expect(screen.getByTestId('zorv-grid')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: '☰ List' }));
    expect(screen.queryByTestId('zorv-grid')).toBeNull();
    expect(screen.getAllByTestId('zorv-list-row').map((row) => row.dataset.zorvId)).toEqual(['a', 'b', 'c']);
    expect(screen.getByRole('button', { name: '☰ List' })).toHaveAttribute('aria-pressed', 'true');
    fireEvent.click(screen.getByRole('button', { name: '🔲 Grid' }));
    expect(screen.getByTestId('zorv-grid')).toBeInTheDocument();
  });

  it("hands each item its actions: chat opens the Chat tab, delete the frame's confirmation", () => {
    const { props } = mount();
    fireEvent.click(screen.getByRole('button', { name: '☰ List' }));
    const row = within(item('b'));
    fireEvent.click(row.getByRole('button', { name: 'Delete' }));
    expect(props.onDeleteZorv).toHaveBeenCalledWith(ROSTER[1]);
    fireEvent.click(row.getByRole('button', { name: 'Chat' }));
    const nav = useNavigationStore.getState();
    expect(nav.currentTab).toBe('dashboard');
    expect(nav.selectionByTab.dashboard).toEqual(['b']);
    // The buttons' clicks do not reach the row's own selection.
    expect(nav.selectionByTab.zorvs).toEqual([]);
  });
});

describe('a large roster', () => {
  it('draws only the cards that have come on screen; the others hold their place with their name', () => {
    const observed = new Map<Element, IntersectionObserverCallback>();
    vi.stubGlobal(
      'IntersectionObserver',
      class {
        constructor(private readonly callback: IntersectionObserverCallback) {}
        observe(element: Element) {
          observed.set(element, this.callback);
        }
        disconnect() {}
      },
    );
    try {
      const roster = Array.from({ length: 100 }, (_, i) => zorv(`z${i}`, `Zorv ${i}`));
      mount(roster);
      expect(shownIds()).toHaveLength(100);
      expect(screen.queryAllByTestId('zorv-card')).toHaveLength(0);
      expect(screen.getAllByTestId('zorv-card-placeholder')).toHaveLength(100);
      expect(within(item('z57')).getByText('Zorv 57')).toBeInTheDocument();

      const comeOnScreen = (id: string) =>
        act(() => observed.get(item(id))?.([{ isIntersecting: true } as IntersectionObserverEntry], {} as IntersectionObserver));
      for (const id of ['z0', 'z1', 'z2']) comeOnScreen(id);
      expect(screen.getAllByTestId('zorv-card').map((card) => card.dataset.zorvId)).toEqual(['z0', 'z1', 'z2']);
      expect(screen.getAllByTestId('zorv-card-placeholder')).toHaveLength(97);
    } finally {
      vi.unstubAllGlobals();
    }
  });
});
