import { act, fireEvent, render, renderHook, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useAuthStore } from '../core/stores/authStore';
import { fake } from '../core/testing/fakeIpc';
import { LockScreen } from './LockScreen';
import { SecuritySettingsCard } from './SecuritySettingsCard';
import { useAutoLock } from './useAutoLock';

vi.mock('../core/ipc', async () => (await import('../core/testing/fakeIpc')).ipcModule);

const session = () => useAuthStore.getState();
const MINUTE = 60_000;
const pass = (ms: number) => act(() => vi.advanceTimersByTime(ms));
const input = (type: string) => act(() => void window.dispatchEvent(new Event(type)));

beforeEach(() => {
  fake.reset();
  localStorage.clear();
  act(() => {
    session().logout();
    session().setAutoLockSettings(false, 15);
    session().login('ada', '/data/ada', 'Secret pw');
  });
});

afterEach(() => {
  vi.useRealTimers();
});

describe('useAutoLock', () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });

  it('locks after the set minutes without input; steady input keeps it open', () => {
    act(() => session().setAutoLockSettings(true, 5));
    renderHook(() => useAutoLock());
    for (let i = 0; i < 20; i++) {
      pass(MINUTE);
      input('mousemove');
    }
    expect(session().isLocked).toBe(false);
    pass(5 * MINUTE - 1);
    expect(session().isLocked).toBe(false);
    pass(1);
    expect(session().isLocked).toBe(true);
  });

  it('input within 1000 ms of a handled one does not restart the timer', () => {
    act(() => session().setAutoLockSettings(true, 5));
    renderHook(() => useAutoLock());
    input('mousemove'); // the first input after arming always restarts
    pass(300);
    input('keydown');
    pass(5 * MINUTE - 300);
    expect(session().isLocked).toBe(true);
  });

  it('is disarmed while off, signed out or locked, and a settings change starts a full new period', () => {
    renderHook(() => useAutoLock());
    pass(60 * MINUTE);
    expect(session().isLocked).toBe(false);

    act(() => session().setAutoLockSettings(true, 30));
    pass(20 * MINUTE);
    act(() => session().setAutoLockSettings(true, 5));
    pass(5 * MINUTE - 1);
    expect(session().isLocked).toBe(false);
    act(() => session().setAutoLockSettings(false, 5));
    pass(60 * MINUTE);
    expect(session().isLocked).toBe(false);

    act(() => {
      session().setAutoLockSettings(true, 5);
      session().logout();
    });
    pass(60 * MINUTE);
    expect(session().isLocked).toBe(false);
  });

  it('counts again from the unlock', () => {
    act(() => session().setAutoLockSettings(true, 10));
    renderHook(() => useAutoLock());
    pass(10 * MINUTE);
    expect(session().isLocked).toBe(true);
    pass(3 * MINUTE);
    act(() => void session().unlock('Secret pw'));
    pass(10 * MINUTE - 1);
    expect(session().isLocked).toBe(false);
    pass(1);
    expect(session().isLocked).toBe(true);
  });
});

describe('LockScreen', () => {
  const field = () => screen.getByLabelText('Enter your password to unlock');
  const unlock = () => fireEvent.click(screen.getByRole('button', { name: '🔓 Unlock' }));

  it('draws nothing while unlocked', () => {
    const { container } = render(<LockScreen />);
    expect(container).toBeEmptyDOMElement();
  });

  it('refuses blanks and wrong passwords, shaking; the exact password unlocks', async () => {
    fake.handle('authenticate', () => ({ success: true, user_id: 'ada', data_dir: '/data/ada' }));
    vi.useFakeTimers();
    render(<LockScreen />);
    act(() => session().lock());
    expect(screen.getByText('Welcome back, ada')).toBeInTheDocument();
    expect(field()).toHaveFocus();

    fireEvent.change(field(), { target: { value: '   ' } });
    unlock();
    expect(screen.getByRole('alert')).toHaveTextContent('Please enter your password');
    fireEvent.change(field(), { target: { value: 'x' } });
    expect(screen.queryByRole('alert')).toBeNull();

    for (const wrong of ['Secret pw ', 'secret pw']) {
      fireEvent.change(field(), { target: { value: wrong } });
      unlock();
      expect(screen.getByRole('alert')).toHaveTextContent('Incorrect password');
      expect(field()).toHaveValue('');
      expect(screen.getByTestId('lock-card')).toHaveClass('animate-shake');
      pass(500);
      expect(screen.getByTestId('lock-card')).not.toHaveClass('animate-shake');
    }
    fireEvent.change(field(), { target: { value: 'Secret pw' } });
    await act(async () => unlock());
    expect(session().isLocked).toBe(false);
    expect(screen.queryByText('Session Locked')).toBeNull();
    // A refused password is never sent anywhere.
    expect(fake.sent('authenticate').map((c) => c.args)).toEqual([{ username: 'ada', password: 'Secret pw' }]);
  });

  it('stays locked until the session is bound anew, and shows a failed binding with the password kept', async () => {
    let answer: (reply: unknown) => void = () => {};
    fake.handle('authenticate', () => new Promise((resolve) => (answer = resolve)));
    render(<LockScreen />);
    act(() => session().lock());
    fireEvent.change(field(), { target: { value: 'Secret pw' } });
    unlock();
    await act(async () => {});
    // Until the native side answers, the screens behind stay hidden and a second press does nothing.
    expect(session().isLocked).toBe(true);
    expect(screen.getByRole('button', { name: 'Unlocking...' })).toBeDisabled();
    fireEvent.submit(field().closest('form')!);
    await act(async () => answer({ success: false, error: 'Backend unavailable' }));
    expect(fake.sent('authenticate')).toHaveLength(1);
    expect(session().isLocked).toBe(true);
    expect(screen.getByRole('alert')).toHaveTextContent('Could not unlock: Backend unavailable');
    expect(field()).toHaveValue('Secret pw');

    // Trying again once the backend answers.
    unlock();
    await act(async () => {});
    expect(session().isLocked).toBe(true);
    await act(async () => answer({ success: true, user_id: 'ada', data_dir: '/data/ada' }));
    expect(session().isLocked).toBe(false);
    expect(fake.sent('authenticate')).toHaveLength(2);
  });

  it('a sign-out while the binding runs leaves it signed out', async () => {
    let answer: (reply: unknown) => void = () => {};
    fake.handle('authenticate', () => new Promise((resolve) => (answer = resolve)));
    render(<LockScreen />);
    act(() => session().lock());
    fireEvent.change(field(), { target: { value: 'Secret pw' } });
    unlock();
    await act(async () => {});
    act(() => session().logout());
    await act(async () => answer({ success: true, user_id: 'ada', data_dir: '/data/ada' }));
    expect(session()).toMatchObject({ isAuthenticated: false, isLocked: false, password: null });
  });

  it('"Sign out" signs out', () => {
    render(<LockScreen />);
    act(() => session().lock());
    fireEvent.click(screen.getByRole('button', { name: 'Not ada? Sign out' }));
    expect(session()).toMatchObject({ isAuthenticated: false, isLocked: false, password: null });
  });
});

describe('SecuritySettingsCard', () => {
  function openCard() {
    render(<SecuritySettingsCard />);
    fireEvent.click(screen.getByRole('button', { name: /Security/ }));
  }
  const change = (current: string, next: string, confirmation: string) => {
    fireEvent.change(screen.getByLabelText('Current password'), { target: { value: current } });
    fireEvent.change(screen.getByLabelText('New password (min 8 characters)'), { target: { value: next } });
    fireEvent.change(screen.getByLabelText('Confirm new password'), { target: { value: confirmation } });
    fireEvent.click(screen.getByRole('button', { name: 'Change Password' }));
  };

  it('switches auto-lock and picks its minutes; a stored value outside the four highlights none', () => {
    act(() => session().setAutoLockSettings(false, 20));
    openCard();
    expect(screen.queryByText('Lock after inactivity:')).toBeNull();
    fireEvent.click(screen.getByRole('switch', { name: 'Auto-Lock' }));
    expect(session()).toMatchObject({ autoLockEnabled: true, autoLockTimeout: 20 });
    expect(screen.queryAllByRole('button', { pressed: true })).toHaveLength(0);
    fireEvent.click(screen.getByRole('button', { name: '10 min' }));
    expect(screen.getByRole('button', { name: '10 min' })).toHaveAttribute('aria-pressed', 'true');
    expect(JSON.parse(localStorage.getItem('zorvs-autolock-settings')!)).toEqual({ autoLockEnabled: true, autoLockTimeout: 10 });
  });

  it('draws the switch as its state: knob at the left when off, at the right when on', () => {
    openCard();
    const toggle = screen.getByRole('switch', { name: 'Auto-Lock' });
    const knob = screen.getByTestId('auto-lock-knob');
    // Without an explicit left edge a button centres its absolute child, which put the knob right when off.
    expect(knob).toHaveClass('absolute', 'left-0.5');
    expect(toggle).toHaveAttribute('aria-checked', 'false');
    expect(knob).toHaveClass('translate-x-0');
    expect(knob).not.toHaveClass('translate-x-5');
    expect(toggle).toHaveClass('bg-bg-quaternary');

    fireEvent.click(toggle);
    expect(toggle).toHaveAttribute('aria-checked', 'true');
    expect(knob).toHaveClass('left-0.5', 'translate-x-5');
    expect(toggle).toHaveClass('bg-accent-primary');

    fireEvent.click(toggle);
    expect(toggle).toHaveAttribute('aria-checked', 'false');
    expect(session().autoLockEnabled).toBe(false);
  });

  it.each([
    ['Secret pw', 'newpassword', 'newpassworX', 'New passwords do not match.'],
    ['Secret pw', 'short', 'short', 'New password must be at least 8 characters.'],
    // The lock screen would refuse it as empty: the session could never be unlocked again.
    ['Secret pw', '        ', '        ', 'New password cannot be only spaces.'],
    ['Secret pw', '  \t  ', '  \t  ', 'New password cannot be only spaces.'],
    ['Secret pw', 'Secret pw', 'Secret pw', 'New password must be different from current password.'],
  ])('refuses %j -> %j / %j locally', (current, next, confirmation, text) => {
    openCard();
    change(current, next, confirmation);
    expect(screen.getByRole('alert')).toHaveTextContent(text);
    expect(fake.calls).toEqual([]);
  });

  it('a successful change makes the new password the one the lock screen accepts', async () => {
    fake.handle('change_master_password', () => ({ success: true, re_encrypted_count: 7 }));
    openCard();
    change('Secret pw', 'brand new pw', 'brand new pw');
    expect(await screen.findByRole('status')).toHaveTextContent('Password changed successfully. 7 items re-encrypted.');
    expect(fake.sent('change_master_password')[0].args).toEqual({
      userId: 'ada',
      oldPassword: 'Secret pw',
      newPassword: 'brand new pw',
    });
    expect(screen.getByLabelText('Current password')).toHaveValue('');
    expect(session()).toMatchObject({ userId: 'ada', dataDir: '/data/ada', password: 'brand new pw' });
    session().lock();
    expect(session().unlock('Secret pw')).toBe(false);
    expect(session().unlock('brand new pw')).toBe(true);
  });

  it.each([
    ['an unsuccessful reply', () => ({ success: false, error: 'Wrong current password' }), 'Wrong current password'],
    ['a reply without error', () => ({ success: false }), 'Password change failed.'],
    ['a failed call', () => Promise.reject('Request timed out'), 'Request timed out'],
  ])('%s shows "%s" and keeps the password', async (_name, reply, text) => {
    fake.handle('change_master_password', reply);
    openCard();
    change('Secret pw', 'brand new pw', 'brand new pw');
    expect(await screen.findByRole('alert')).toHaveTextContent(text);
    expect(session().password).toBe('Secret pw');
  });
});
