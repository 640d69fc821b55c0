import { resetWalletClient, setClientSeams } from '../../wallet/walletConnectClient';
import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { useChatStore } from '../../chat';
import { ChainStateProvider } from '../../core/providers/ChainStateProvider';
import { AudioProvider } from '../../voice';
import { useAuthStore } from '../../core/stores/authStore';
import { useNavigationStore } from '../../core/stores/navigationStore';
import { fake } from '../../core/testing/fakeIpc';
import type { Zorv } from '../../core/zorv';
import { MainContent } from './MainContent';
import { SUMMARY_HEADING } from '../../agents';

vi.mock('../../core/ipc', async () => (await import('../../core/testing/fakeIpc')).ipcModule);

const zorv = (id: string, name: string): Zorv => ({ zorv_id: id, name, ai_provider: 'ollama', ai_model: 'llama3.2' });
const ZORVS = [zorv('a', 'Ada'), zorv('b', 'Bo'), zorv('c', 'Cy')];
const nav = () => useNavigationStore.getState();

function mount(zorvs: Zorv[] = ZORVS) {
  const onZorvsChange = vi.fn(async () => {});
  const setZorvs = vi.fn();
  render(
    <AudioProvider>
      <ChainStateProvider>
        <MainContent zorvs={zorvs} setZorvs={setZorvs} onZorvsChange={onZorvsChange} />
      </ChainStateProvider>
    </AudioProvider>,
  );
  return { onZorvsChange, setZorvs };
}

const layer = (tab: string) => document.querySelector(`section[data-tab="${tab}"]`) as HTMLElement;
const chatSelect = (...ids: string[]) =>
  act(() => useNavigationStore.setState((s) => ({ selectionByTab: { ...s.selectionByTab, dashboard: ids } })));
const recallButton = () => screen.queryByRole('button', { name: 'Recall Last' });

beforeEach(() => {
  fake.reset();
  useNavigationStore.setState(useNavigationStore.getInitialState(), true);
  useChatStore.setState({ messagesByZorv: {} });
  useAuthStore.getState().login('ada', '/data', 'master-pw');
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'log').mockImplementation(() => {});
});

describe('behind every tab', () => {
  /** A platform recogniser stand-in: counts starts. */
  class CountingRecogniser {
    static starts = 0;
    continuous = false;
    interimResults = false;
    lang = '';
    onresult = null;
    onerror = null;
    onend: (() => void) | null = null;
    onstart = null;
    private running = false;
    start() {
      if (this.running) throw new DOMException('already started', 'InvalidStateError');
      this.running = true;
      CountingRecogniser.starts += 1;
    }
    stop() {
      this.running = false;
    }
    abort() {
      this.running = false;
    }
  }

  it('backs up after anchoring while the Blocks tab is in front, before the Dashboard was ever opened', async () => {
    fake.handle('get_configured_api_keys', () => ({ providers: ['pinata_jwt'] }));
    fake.handle('get_block_preferences', () => ({ auto_sync_ipfs_on_anchor: true, auto_sync_ipfs_periodic: false }));
    fake.handle('export_account_backup_ipfs', () => ({ success: true, zorv_count: 3, ipfs_cid: 'bafy' }));
    act(() => nav().setCurrentTab('blocks'));
    mount();
    // The backups listen once the key and the settings are known.
    await waitFor(() => expect(fake.listening('anchor-complete')).toBe(1));
    for (const run of [1, 2]) {
      await act(async () => fake.emit('anchor-complete', { zorv_id: 'a' }));
      await waitFor(() => expect(fake.sent('export_account_backup_ipfs')).toHaveLength(run));
    }
    expect(fake.sent('export_account_backup_ipfs')[0].args).toMatchObject({ userId: 'ada', masterPassword: 'master-pw' });
  });

  it('listens for the wake phrase and takes Ctrl+M on the Dashboard tab, before the Chat tab was opened', async () => {
    CountingRecogniser.starts = 0;
    vi.stubGlobal('SpeechRecognition', CountingRecogniser);
    try {
      mount();
      expect(nav().currentTab).toBe('zorvs');
      // The wake recogniser starts once the screen knows its recogniser.
      await waitFor(() => expect(CountingRecogniser.starts).toBe(1));
      act(() => void window.dispatchEvent(new KeyboardEvent('keydown', { key: 'm', ctrlKey: true, bubbles: true, cancelable: true })));
      // Stream Mode starts the dictation recogniser.
      expect(CountingRecogniser.starts).toBe(2);
    } finally {
      vi.unstubAllGlobals();
    }
  });
});

describe('panels', () => {
  it('draws the Chat tab from the start and every other tab from its first visit, keeps it, and shows only the current one', () => {
    mount();
    const tabs = ['dashboard', 'blocks', 'zorvs', 'relationships', 'skills', 'games', 'economy', 'settings'];
    const visible = () => tabs.filter((t) => layer(t).dataset.visible === 'true');
    expect(visible()).toEqual(['zorvs']);
    expect(layer('settings')).toHaveClass('pointer-events-none', 'opacity-0');
    // The chat screen's speech input listens behind every tab.
    expect(within(layer('dashboard')).getByTestId('chat-interface')).toBeInTheDocument();
    // Not yet visited: nothing of them is drawn.
    for (const tab of tabs.filter((t) => t !== 'zorvs' && t !== 'dashboard')) expect(layer(tab)).toBeEmptyDOMElement();
    expect(screen.queryByTestId('block-browser')).toBeNull();
    act(() => nav().setCurrentTab('blocks'));
    expect(visible()).toEqual(['blocks']);
    expect(screen.getByTestId('block-browser')).toHaveAttribute('data-active', 'true');
    act(() => nav().setCurrentTab('settings'));
    expect(screen.getByTestId('block-browser')).toHaveAttribute('data-active', 'false');
    expect(layer('settings')).toHaveClass('z-10', 'opacity-100');
  });

  it('makes every hidden panel inert, the inner chat layers included, so focus cannot reach them', () => {
    mount();
    const tabs = ['dashboard', 'blocks', 'zorvs', 'relationships', 'skills', 'games', 'economy', 'settings'];
    const inert = () => tabs.filter((t) => layer(t).hasAttribute('inert'));
    expect(inert()).toEqual(tabs.filter((t) => t !== 'zorvs'));
    act(() => nav().setCurrentTab('dashboard'));
    expect(inert()).toEqual(tabs.filter((t) => t !== 'dashboard'));

    const chatLayer = (testId: string) => screen.getByTestId(testId).parentElement as HTMLElement;
    expect(chatLayer('chat-interface')).not.toHaveAttribute('inert');
    expect(chatLayer('group-chat')).toHaveAttribute('inert');
    chatSelect('a', 'b');
    expect(chatLayer('chat-interface')).toHaveAttribute('inert');
    expect(chatLayer('group-chat')).not.toHaveAttribute('inert');
  });

  it('hands the Chat agents over in roster order and switches single and group chat', () => {
    mount();
    act(() => nav().setCurrentTab('dashboard'));
    expect(screen.getByTestId('chat-interface')).toHaveAttribute('data-zorv-ids', '');
    expect(screen.queryByTestId('model-mode-badge')).toBeNull();
    expect(recallButton()).toBeNull();

    chatSelect('c', 'a');
    expect(screen.getByTestId('group-chat')).toHaveAttribute('data-zorv-ids', 'a,c');
    expect(screen.getByTestId('group-chat').parentElement).toHaveAttribute('data-visible', 'true');
    expect(screen.queryByTestId('model-mode-badge')).toBeNull();
    expect(recallButton()).toBeNull();

    // One existing and one deleted agent: single chat, but no single agent.
    chatSelect('b', 'gone');
    expect(screen.getByTestId('chat-interface').parentElement).toHaveAttribute('data-visible', 'true');
    expect(screen.getByTestId('chat-interface')).toHaveAttribute('data-zorv-ids', 'b');
    expect(screen.queryByTestId('model-mode-badge')).toBeNull();
    expect(recallButton()).toBeNull();

    chatSelect('b');
    expect(screen.getByTestId('model-mode-badge')).toHaveAttribute('data-zorv-id', 'b');
    expect(recallButton()).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'P2P Network' }));
    expect(recallButton()).toBeNull();
    expect(screen.getByTestId('chat-local')).toHaveClass('hidden');
    expect(screen.getByTestId('chat-p2p')).not.toHaveClass('hidden');
  });
});

describe('recall', () => {
  it('adds the summary as one message, then stops offering the button', async () => {
    fake.handle('recall_last_context', () => ({
      success: true,
      content: 'We talked.',
      block_type: 'SUMMARY',
      timestamp: '2024-05-01T10:00:00Z',
    }));
    mount();
    act(() => nav().setCurrentTab('dashboard'));
    chatSelect('a');
    fireEvent.click(recallButton()!);
    await waitFor(() => expect(useChatStore.getState().messagesByZorv.a).toHaveLength(1));
    expect(fake.sent('recall_last_context')[0].args).toEqual({ userId: 'ada', zorvId: 'a', password: 'master-pw' });
    const [message] = useChatStore.getState().messagesByZorv.a;
    expect(message).toMatchObject({ sender: 'zorv', zorvName: 'Ada', content: `${SUMMARY_HEADING}\n\nWe talked.` });
    expect(message.id).toMatch(/^recalled-\d+$/);
    expect(message.timestamp.toISOString()).toBe('2024-05-01T10:00:00.000Z');
    await waitFor(() => expect(recallButton()).toBeNull());
  });

  it('adds nothing for an empty or failed recall and offers the button again', async () => {
    let reply: () => unknown = () => ({ success: true, content: '' });
    fake.handle('recall_last_context', () => reply());
    mount();
    act(() => nav().setCurrentTab('dashboard'));
    chatSelect('a');
    fireEvent.click(recallButton()!);
    await waitFor(() => expect(recallButton()).toBeEnabled());
    reply = () => {
      throw 'backend down';
    };
    fireEvent.click(recallButton()!);
    await waitFor(() => expect(console.error).toHaveBeenCalledWith('Failed to recall last context:', 'backend down'));
    expect(recallButton()).toBeEnabled();
    expect(useChatStore.getState().messagesByZorv.a).toBeUndefined();
  });
});

describe('peer connections', () => {
  it('fetches for the first Chat agent, else the first of the roster, and keeps the list on a bad reply', async () => {
    const replies: Record<string, unknown> = { a: { success: true, connections: [{}, {}] }, c: { success: false } };
    fake.handle('get_connections', ({ zorvId }) => replies[zorvId]);
    mount();
    act(() => nav().setCurrentTab('dashboard'));
    expect(fake.sent('get_connections')).toHaveLength(0);
    fireEvent.click(screen.getByRole('button', { name: 'P2P Network' }));
    await waitFor(() => expect(screen.getByTestId('p2p-conversation')).toHaveAttribute('data-connections', '2'));
    expect(fake.sent('get_connections')[0].args).toEqual({ userId: 'ada', zorvId: 'a' });
    chatSelect('c');
    await waitFor(() => expect(fake.sent('get_connections')).toHaveLength(2));
    expect(fake.sent('get_connections')[1].args.zorvId).toBe('c');
    expect(screen.getByTestId('p2p-conversation')).toHaveAttribute('data-connections', '2');
  });
});

describe('delete dialog', () => {
  const openFor = (name: string) => {
    const id = ZORVS.find((z) => z.name === name)!.zorv_id;
    const row = document.querySelector(`[data-sortable-id="${id}"]`) as HTMLElement;
    fireEvent.click(within(row).getByRole('button', { name: 'Delete' }));
    return screen.getByRole('dialog');
  };
  const type = (placeholder: string, value: string) => fireEvent.change(screen.getByPlaceholderText(placeholder), { target: { value } });
  const confirm = () => screen.getByRole('button', { name: 'Delete Zorv' });

  it('enables deletion only for the signed-in password, and cancelling sends nothing', () => {
    mount();
    const dialog = openFor('Bo');
    expect(dialog).toHaveTextContent('Are you sure you want to delete Bo? This will permanently delete');
    expect(screen.getByPlaceholderText('Master password')).toHaveFocus();
    expect(confirm()).toBeDisabled();
    type('Master password', 'master-p');
    expect(confirm()).toBeDisabled();
    type('Master password', 'master-pw');
    expect(confirm()).toBeEnabled();
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(fake.sent('delete_zorv')).toHaveLength(0);
    openFor('Bo');
    expect(screen.getByPlaceholderText('Master password')).toHaveValue('');
  });

  it('never enables deletion while the session holds no password', () => {
    useAuthStore.setState({ password: null });
    mount();
    openFor('Ada');
    for (const typed of ['', 'null', 'master-pw']) {
      type('Master password', typed);
      expect(confirm()).toBeDisabled();
    }
  });

  it.each([
    ['a sweep', '', { success: true, swept_sats: 250000 }, 'Swept 0.00250000 BCH before deletion.', null],
    ['nothing swept', 'bitcoincash:qz9', { success: true, swept_sats: 0 }, null, 'bitcoincash:qz9'],
    ['a refusal', '   ', { success: false, error: 'Zorv not found' }, 'Failed to delete zorv: Zorv not found', '   '],
  ])('after %s shows the right alert, closes and reloads the roster', async (_case, address, reply, alertText, sent) => {
    fake.handle('delete_zorv', () => reply);
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => {});
    const { onZorvsChange } = mount();
    openFor('Cy');
    type('bitcoincash:q... (leave empty if no funds)', address);
    type('Master password', 'master-pw');
    fireEvent.click(confirm());
    await waitFor(() => expect(onZorvsChange).toHaveBeenCalledTimes(1));
    expect(fake.sent('delete_zorv')[0].args).toEqual({ userId: 'ada', zorvId: 'c', password: 'master-pw', sweepAddress: sent });
    if (alertText) expect(alert).toHaveBeenCalledWith(alertText);
    else expect(alert).not.toHaveBeenCalled();
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('reports a failed call, ignores a second press while deleting, and reloads after the alert', async () => {
    let fail: (reason: string) => void = () => {};
    fake.handle('delete_zorv', () => new Promise((_resolve, reject) => (fail = reject)));
    const order: string[] = [];
    vi.spyOn(window, 'alert').mockImplementation((text) => void order.push(`alert ${text}`));
    const onZorvsChange = vi.fn(async () => void order.push('reload'));
    render(
      <AudioProvider>
        <ChainStateProvider>
          <MainContent zorvs={ZORVS} setZorvs={vi.fn()} onZorvsChange={onZorvsChange} />
        </ChainStateProvider>
      </AudioProvider>,
    );
    openFor('Ada');
    type('Master password', 'master-pw');
    fireEvent.click(confirm());
    const busy = await screen.findByRole('button', { name: 'Deleting...' });
    expect(busy).toBeDisabled();
    fireEvent.click(busy);
    await act(async () => fail('Backend timed out'));
    await waitFor(() => expect(order).toEqual(['alert Error deleting zorv: Backend timed out', 'reload']));
    expect(fake.sent('delete_zorv')).toHaveLength(1);
  });
});

describe('creation dialog', () => {
  const dialog = () => screen.queryByRole('dialog', { name: 'Create New Zorv' });

  it('creates without minting in a build that cannot pair a wallet', async () => {
    fake.handle('get_configured_api_keys', () => ({ providers: [] }));
    mount();
    fireEvent.click(screen.getByRole('button', { name: '+ New Zorv' }));
    const opened = within(dialog() as HTMLElement);
    fireEvent.change(opened.getByLabelText('Zorv Name *'), { target: { value: 'Di' } });
    fireEvent.change(opened.getByLabelText('Genesis Prompt *'), { target: { value: 'Counts things' } });
    for (let step = 0; step < 4; step++) fireEvent.click(opened.getByRole('button', { name: 'Next' }));
    expect(opened.queryByText('Please connect your wallet first')).toBeNull();
    expect(opened.getByRole('button', { name: 'Create Zorv' })).toBeEnabled();
    fireEvent.click(opened.getByRole('button', { name: 'Cancel' }));
  });

  it('opens from the Dashboard on the page wallet connection, which must be connected to mint', async () => {
    fake.handle('get_configured_api_keys', () => ({ providers: [] }));
    // A stand-in client makes pairing possible, as a relay id would.
    setClientSeams({
      signClientFactory: async () => {
        throw new Error('no relay in tests');
      },
    });
    const { onZorvsChange } = mount();
    expect(dialog()).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: '+ New Zorv' }));
    const opened = within(dialog() as HTMLElement);
    fireEvent.change(opened.getByLabelText('Zorv Name *'), { target: { value: 'Di' } });
    fireEvent.change(opened.getByLabelText('Genesis Prompt *'), { target: { value: 'Counts things' } });
    fireEvent.click(opened.getByRole('button', { name: 'Next' }));
    fireEvent.click(opened.getByRole('button', { name: 'Next' }));
    expect(opened.getByRole('button', { name: 'Connect Wallet' })).toBeInTheDocument();
    fireEvent.click(opened.getByRole('button', { name: 'Next' }));
    expect(opened.getByText('Please connect your wallet first')).toBeInTheDocument();
    fireEvent.click(opened.getByRole('button', { name: 'Cancel' }));
    expect(dialog()).toBeNull();
    expect(onZorvsChange).not.toHaveBeenCalled();
    resetWalletClient();
  });
});
