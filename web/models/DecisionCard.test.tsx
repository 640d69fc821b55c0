import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { useEffect } from 'react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { SettingsCardContext } from '../core/settings/cards';
import { fake } from '../core/testing/fakeIpc';
import { DEFAULT_DECISION_CONFIG, strictnessLabel, useDecisionCard } from './DecisionCard';

vi.mock('../core/ipc', async () => (await import('../core/testing/fakeIpc')).ipcModule);

const showToast = vi.fn();

function Host() {
  const context: SettingsCardContext = {
    userId: 'ada',
    password: 'pw',
    showToast,
    zorvOptions: [],
    selectedZorv: { id: null },
    live: (set) => set,
  };
  const card = useDecisionCard(context);
  useEffect(() => card.load(), []); // eslint-disable-line react-hooks/exhaustive-deps
  return <>{card.body()}</>;
}

const slider = (name: RegExp) => screen.getByRole('slider', { name }) as HTMLInputElement;
const sentConfigs = () => fake.sent('update_decision_config').map((c) => JSON.parse(c.args.configJson));

beforeEach(() => {
  fake.reset();
  showToast.mockReset();
  vi.spyOn(console, 'error').mockImplementation(() => {});
  fake.handle('get_decision_config', () => ({ success: true, config: { ...DEFAULT_DECISION_CONFIG } }));
});

describe('strictness labels', () => {
  it('changes wording at 40 and 80', () => {
    const cases: [number, string][] = [
      [0, 'Soft: Warnings only'],
      [39, 'Soft: Warnings only'],
      [40, 'Medium: Warnings + confidence reduction'],
      [79, 'Medium: Warnings + confidence reduction'],
      [80, 'Hard: Can block actions'],
      [100, 'Hard: Can block actions'],
    ];
    for (const [value, label] of cases) expect(strictnessLabel(value), String(value)).toBe(label);
  });
});

describe('Decision Intelligence card', () => {
  it('sends only the changed key as a number and shows it before the reply', async () => {
    let answer: (reply: unknown) => void = () => {};
    fake.handle('update_decision_config', () => new Promise((resolve) => (answer = resolve)));
    render(<Host />);
    await screen.findByText('Decision Thresholds (0-100)');
    fireEvent.change(slider(/^Trust:/), { target: { value: '72' } });
    expect(sentConfigs()).toEqual([{ trust_threshold: 72 }]);
    expect(fake.sent('update_decision_config')[0].args.userId).toBe('ada');
    expect(screen.getByText('Trust: 72')).toBeInTheDocument();
    // One change at a time: everything waits for the reply.
    expect(slider(/^Metric Influence:/)).toBeDisabled();
    expect(screen.getByRole('checkbox', { name: /Validation Layer/ })).toBeDisabled();
    await act(async () => answer({ success: true }));
    expect(slider(/^Metric Influence:/)).toBeEnabled();
    expect(screen.getByText('Metric Influence: 70%')).toBeInTheDocument();
    expect(screen.getByText('Medium: Warnings + confidence reduction')).toBeInTheDocument();
  });

  it('ticking auto thresholds shows the mode and locks only the four threshold sliders', async () => {
    fake.handle('update_decision_config', () => ({ success: true }));
    render(<Host />);
    await screen.findByText('Feature Toggles');
    const toggles = screen.getAllByRole('checkbox').map((box) => box.parentElement?.textContent);
    expect(toggles).toEqual([
      'Enable Validation Layer (pre-flight checks)',
      'Enable Metric Tools (decision context, capability check)',
      'Enable Auto Temperature Adjustment',
      'Auto-Adjust Thresholds (from self-evaluation)',
    ]);
    await act(async () => fireEvent.click(screen.getByRole('checkbox', { name: /Auto-Adjust Thresholds/ })));
    expect(sentConfigs()).toEqual([{ auto_thresholds: true }]);
    expect(screen.getByText('AUTO MODE')).toBeInTheDocument();
    expect(screen.getByText(/Thresholds are auto-calculated/)).toBeInTheDocument();
    for (const name of [/^Trust:/, /^Expertise:/, /^Collaboration:/, /^Confidence:/]) expect(slider(name)).toBeDisabled();
    for (const name of [/^Metric Influence:/, /^Validation Strictness:/, /^Max Antagonism:/, /^Max Distrust:/, /^Max Betrayal:/]) {
      expect(slider(name)).toBeEnabled();
    }
    expect(sentConfigs().some((config) => 'humility_threshold' in config)).toBe(false);
  });

  it('falls back to the backend values after a failed save', async () => {
    fake.handle('update_decision_config', () => {
      throw 'Invalid user_id';
    });
    render(<Host />);
    await screen.findByText('Max Betrayal: 10');
    fake.handle('get_decision_config', () => ({ success: true, config: { ...DEFAULT_DECISION_CONFIG, max_betrayal: 15 } }));
    fireEvent.change(slider(/^Max Betrayal:/), { target: { value: '55' } });
    await waitFor(() => expect(screen.getByText('Max Betrayal: 15')).toBeInTheDocument());
    expect(showToast).toHaveBeenCalledWith('Error updating config: Invalid user_id', 'error');
    expect(console.error).toHaveBeenCalledWith('Failed to update decision config:', 'Invalid user_id');
    expect(fake.sent('get_decision_config')).toHaveLength(2);
  });

  it('leaves a control without a value when the loaded config lacks its key', async () => {
    const { trust_threshold: _dropped, ...rest } = DEFAULT_DECISION_CONFIG;
    fake.handle('get_decision_config', () => ({ success: true, config: rest }));
    render(<Host />);
    await screen.findByText('Expertise: 60');
    expect(screen.getByText('Trust:')).toBeInTheDocument();
  });
});
