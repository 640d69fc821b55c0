import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { useEffect, useEffectEvent, type ReactNode } from 'react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { SettingsCardContext } from '../core/settings/cards';
import { fake } from '../core/testing/fakeIpc';
import { DEFAULT_BLOCK_PREFERENCES, DEFAULT_MEMORY_CONFIG, useBlockRecallCard, useBlockSettingsCard } from './settingsCards';

vi.mock('../core/ipc', async () => (await import('../core/testing/fakeIpc')).ipcModule);

let toasts: Array<[string, string | undefined]>;
const context = (): SettingsCardContext => ({
  userId: 'ada',
  password: 'pw',
  showToast: (message, type) => void toasts.push([message, type]),
  zorvOptions: [],
  selectedZorv: { id: null },
  live: (set) => set,
});

function Card({ use }: { use: (c: SettingsCardContext) => { load?: () => void; body?: () => ReactNode } }) {
  const card = use(context());
  // Loads once, as the tab does at mount.
  const load = useEffectEvent(() => card.load?.());
  useEffect(() => load(), []);
  return <>{card.body?.()}</>;
}

beforeEach(() => {
  fake.reset();
  toasts = [];
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

describe('Anchor & Backup', () => {
  const updates = () => fake.sent('update_block_preferences').map((c) => c.args);
  async function mount(stored = DEFAULT_BLOCK_PREFERENCES) {
    let current = { ...stored };
    fake
      .handle('get_block_preferences', () => current)
      .handle('update_block_preferences', (args) => {
        if (args.individualAnchorThreshold !== undefined)
          current = { ...current, individual_anchor_threshold: args.individualAnchorThreshold };
        if (args.groupAnchorThreshold !== undefined) current = { ...current, group_anchor_threshold: args.groupAnchorThreshold };
        if (args.autoSyncIpfsPeriodic !== undefined) current = { ...current, auto_sync_ipfs_periodic: args.autoSyncIpfsPeriodic };
        return current;
      });
    render(<Card use={useBlockSettingsCard} />);
    await screen.findByText('⚓ Auto-Anchor');
  }
  const field = (name: string) => screen.getByRole('spinbutton', { name }) as HTMLInputElement;
  const commit = async (name: string, text: string) => {
    fireEvent.change(field(name), { target: { value: text } });
    fireEvent.blur(field(name));
    await waitFor(() => expect(field(name)).toBeEnabled());
  };

  it.each([
    ['80', 50],
    ['3', 5],
    ['0', 5],
    ['7.9', 7],
  ])('a threshold typed as %s sends %s, alone and with the password', async (text, sent) => {
    await mount();
    await commit('Individual anchor threshold', text);
    expect(updates()).toEqual([{ userId: 'ada', password: 'pw', individualAnchorThreshold: sent }]);
    expect(field('Individual anchor threshold').value).toBe(String(sent));
  });

  it('an emptied individual field hints 10 but sends 5', async () => {
    await mount();
    fireEvent.change(field('Individual anchor threshold'), { target: { value: '' } });
    expect(screen.getByText('blocks (~5 msgs)', { selector: 'span' })).toBeInTheDocument();
    fireEvent.blur(field('Individual anchor threshold'));
    await waitFor(() => expect(updates()).toEqual([{ userId: 'ada', password: 'pw', individualAnchorThreshold: 5 }]));
  });

  it('sends nothing for the stored value', async () => {
    await mount();
    await commit('Group anchor threshold', '5');
    await commit('Group anchor threshold', '');
    expect(updates()).toEqual([]);
  });

  it('disables the interval at once when periodic sync goes off', async () => {
    await mount();
    let answer: (value: unknown) => void = () => {};
    fake.handle('update_block_preferences', () => new Promise((resolve) => (answer = resolve)));
    fireEvent.click(screen.getByRole('checkbox', { name: 'Periodic background sync' }));
    expect(screen.getByRole('combobox', { name: 'Sync every' })).toBeDisabled();
    expect(updates()).toEqual([{ userId: 'ada', password: 'pw', autoSyncIpfsPeriodic: false }]);
    await act(async () => answer({ ...DEFAULT_BLOCK_PREFERENCES, auto_sync_ipfs_periodic: false }));
  });

  it('a failed update toasts its error and shows the stored value again', async () => {
    await mount();
    fake.handle('update_block_preferences', () => {
      throw 'backend down';
    });
    fireEvent.click(screen.getByRole('checkbox', { name: 'After each anchor' }));
    await waitFor(() => expect(toasts).toEqual([['Error updating preference: backend down', 'error']]));
    await waitFor(() => expect(screen.getByRole('checkbox', { name: 'After each anchor' })).toBeChecked());
  });
});

describe('Block Recall', () => {
  const sentConfigs = () => fake.sent('update_memory_config').map((c) => JSON.parse(c.args.configJson));
  async function mount(config: Record<string, number> = DEFAULT_MEMORY_CONFIG) {
    fake.handle('get_memory_config', () => ({ success: true, config })).handle('update_memory_config', () => ({ success: true }));
    render(<Card use={useBlockRecallCard} />);
    await screen.findByRole('slider', { name: 'Max Recalls' });
  }
  const slider = (name: string) => screen.getByRole('slider', { name });

  it('sends only the moved key on release, and nothing for a release without a move', async () => {
    await mount({ ...DEFAULT_MEMORY_CONFIG, extra_key: 3 });
    fireEvent.pointerUp(slider('Max Recalls'));
    expect(fake.sent('update_memory_config')).toHaveLength(0);
    fireEvent.change(slider('Max Recalls'), { target: { value: '8' } });
    expect(screen.getByTestId('value-max_recalls')).toHaveTextContent('8');
    fireEvent.pointerUp(slider('Max Recalls'));
    await waitFor(() => expect(sentConfigs()).toEqual([{ max_recalls: 8 }]));
    expect(fake.sent('update_memory_config')[0].args.userId).toBe('ada');
  });

  it('gathers changes made without a pointer into the next release', async () => {
    await mount();
    fireEvent.change(slider('Recall Threshold'), { target: { value: '40' } });
    fireEvent.change(slider('Temporal Decay Rate'), { target: { value: '0.8' } });
    expect(screen.getByText('Fast decay - strongly favors recent memories')).toBeInTheDocument();
    fireEvent.pointerUp(slider('Max Recalls'));
    await waitFor(() => expect(sentConfigs()).toEqual([{ recall_threshold: 40, decay_rate: 0.8 }]));
  });

  it('warns that the default weights sum to 0.95 and turns to success at 0.96', async () => {
    await mount();
    fireEvent.click(screen.getByRole('button', { name: /Advanced Recall Settings/ }));
    expect(screen.getByTestId('weight-sum')).toHaveTextContent('0.95');
    expect(screen.getByTestId('weight-sum')).toHaveClass('text-accent-warning');
    fireEvent.change(slider('Relationship Weight'), { target: { value: '0.11' } });
    expect(screen.getByTestId('weight-sum')).toHaveTextContent('0.96');
    expect(screen.getByTestId('weight-sum')).toHaveClass('text-accent-success');
  });

  it('toasts a failed save and reloads what the backend holds', async () => {
    await mount();
    fake.handle('update_memory_config', () => {
      throw 'disk full';
    });
    fireEvent.change(slider('Max Recalls'), { target: { value: '9' } });
    fireEvent.pointerUp(slider('Max Recalls'));
    await waitFor(() => expect(toasts).toEqual([['Error updating config: disk full', 'error']]));
    await waitFor(() => expect(screen.getByTestId('value-max_recalls')).toHaveTextContent('5'));
    expect(fake.sent('get_memory_config')).toHaveLength(2);
  });
});
