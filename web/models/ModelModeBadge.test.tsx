import { act, render, screen, waitFor } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { fake } from '../core/testing/fakeIpc';
import { badgeMode, ModelModeBadge } from './ModelModeBadge';
import { getModelMode } from './providers';

vi.mock('../core/ipc', async () => (await import('../core/testing/fakeIpc')).ipcModule);

beforeEach(() => {
  fake.reset();
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

const shown = () => screen.getByTestId('model-mode-badge').getAttribute('data-mode');

describe('mode precedence', () => {
  it('gives revolver the badge and autonomous the mode name when both are on', () => {
    const cases: [boolean, boolean, string, string][] = [
      // autonomous, revolver, getModelMode, badge
      [true, true, 'autonomous', 'revolver'],
      [true, false, 'autonomous', 'autonomous'],
      [false, true, 'revolver', 'revolver'],
      [false, false, 'manual', 'manual'],
    ];
    for (const [autonomous, revolver, mode, badge] of cases) {
      expect(getModelMode(autonomous, revolver), `${autonomous}/${revolver}`).toBe(mode);
      expect(badgeMode({ success: true, autonomous_mode: autonomous, revolver_mode: revolver })).toBe(badge);
    }
  });
});

describe('ModelModeBadge', () => {
  it('shows nothing without a Zorv, and Manual without asking when the password is missing', () => {
    const { container, rerender } = render(<ModelModeBadge zorvId={null} userId="ada" password="pw" />);
    expect(container).toBeEmptyDOMElement();
    rerender(<ModelModeBadge zorvId="z1" userId="ada" password={null} />);
    expect(screen.getByText('Manual')).toBeInTheDocument();
    expect(screen.getByText('Model Mode:')).toBeInTheDocument();
    expect(fake.sent('get_model_preferences')).toHaveLength(0);
  });

  it('reads the mode from the preferences, keeps it on success false and falls back to Manual on failure', async () => {
    fake.handle('get_model_preferences', () => ({ success: true, revolver_mode: true, autonomous_mode: true }));
    const { rerender } = render(<ModelModeBadge zorvId="z1" userId="ada" password="pw" />);
    await waitFor(() => expect(screen.getByText('Revolver')).toBeInTheDocument());
    expect(fake.sent('get_model_preferences')[0].args).toEqual({ userId: 'ada', zorvId: 'z1', password: 'pw' });

    fake.handle('get_model_preferences', () => ({ success: false, autonomous_mode: true }));
    rerender(<ModelModeBadge zorvId="z2" userId="ada" password="pw" />);
    await waitFor(() => expect(fake.sent('get_model_preferences')).toHaveLength(2));
    expect(shown()).toBe('revolver');

    fake.handle('get_model_preferences', () => {
      throw 'Backend not running';
    });
    rerender(<ModelModeBadge zorvId="z3" userId="ada" password="pw" />);
    await waitFor(() => expect(shown()).toBe('manual'));
    expect(console.error).toHaveBeenCalledWith('Failed to fetch model mode:', 'Backend not running');
  });

  it('drops a reply that arrives after another Zorv was selected', async () => {
    const answers: Record<string, (reply: unknown) => void> = {};
    fake.handle('get_model_preferences', ({ zorvId }) => new Promise((resolve) => (answers[zorvId] = resolve)));
    const { rerender } = render(<ModelModeBadge zorvId="z1" userId="ada" password="pw" />);
    rerender(<ModelModeBadge zorvId="z2" userId="ada" password="pw" />);
    await waitFor(() => expect(Object.keys(answers)).toEqual(['z1', 'z2']));
    await act(async () => answers.z2({ success: true, autonomous_mode: true }));
    await act(async () => answers.z1({ success: true, revolver_mode: true }));
    expect(shown()).toBe('autonomous');
  });

  it('follows model-mode-changed for its own Zorv only, without a request', async () => {
    fake.handle('get_model_preferences', () => ({ success: true }));
    const { rerender, unmount } = render(<ModelModeBadge zorvId="z1" userId="ada" password="pw" />);
    await waitFor(() => expect(fake.listening('model-mode-changed')).toBe(1));
    act(() => fake.emit('model-mode-changed', { zorvId: 'z9', modelMode: 'revolver' }));
    expect(shown()).toBe('manual');
    act(() => fake.emit('model-mode-changed', { zorvId: 'z1', modelMode: 'autonomous' }));
    expect(shown()).toBe('autonomous');
    expect(screen.getByText('Autonomous').parentElement).toHaveStyle({ color: '#c084fc' });
    expect(fake.sent('get_model_preferences')).toHaveLength(1);

    rerender(<ModelModeBadge zorvId="z2" userId="ada" password="pw" />);
    await waitFor(() => expect(fake.sent('get_model_preferences')).toHaveLength(2));
    expect(fake.listening('model-mode-changed')).toBe(1);
    unmount();
    expect(fake.listening('model-mode-changed')).toBe(0);
  });
});
