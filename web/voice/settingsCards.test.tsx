import { act, fireEvent, render, renderHook, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { SettingsCardContext } from '../core/settings/cards';
import { fake } from '../core/testing/fakeIpc';
import { useGoogleTtsCard } from './settingsCards';
import { SilenceTimeoutSlider } from './SilenceTimeoutSlider';

vi.mock('../core/ipc', async () => (await import('../core/testing/fakeIpc')).ipcModule);

function card() {
  const toasts: [string, string | undefined][] = [];
  const context = {
    userId: 'u1',
    password: 'pw',
    zorvOptions: [],
    selectedZorv: { id: null },
    showToast: (message: string, type?: string) => toasts.push([message, type]),
    live: <T,>(set: (value: T) => void) => set,
  } as unknown as SettingsCardContext;
  const hook = renderHook(() => useGoogleTtsCard(context));
  return { hook, toasts };
}

beforeEach(() => {
  fake.reset();
  localStorage.clear();
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

describe('Google Cloud TTS card', () => {
  it('stores an empty field as "none" and reports a refused save as an error', async () => {
    const replies: unknown[] = [
      { success: true, path: null },
      { success: false, error: 'Not a credentials file' },
    ];
    fake.handle('get_google_tts_path', () => ({ path: null }));
    fake.handle('set_google_tts_path', () => replies.shift());
    const { hook, toasts } = card();
    await act(async () => hook.result.current.load());
    render(<>{hook.result.current.body()}</>);
    const field = screen.getByPlaceholderText('C:/path/to/your-service-account-key.json');
    expect(screen.getByRole('button', { name: 'Clear' })).toBeDisabled();
    fireEvent.change(field, { target: { value: '   ' } });
    hook.rerender();
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Save Path' })));
    expect(fake.sent('set_google_tts_path')[0].args).toEqual({ userId: 'u1', path: 'none' });
    expect(toasts).toEqual([['Google TTS credentials path saved', 'success']]);
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Save Path' })));
    expect(toasts[1]).toEqual(['Error saving path: Not a credentials file', 'error']);
  });

  it('a failed call shows its text after "Error saving path: "', async () => {
    fake.handle('set_google_tts_path', () => {
      throw 'Failed to parse set-google-tts-path response: missing field `success`';
    });
    const { hook, toasts } = card();
    render(<>{hook.result.current.body()}</>);
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Save Path' })));
    expect(toasts).toEqual([['Error saving path: Failed to parse set-google-tts-path response: missing field `success`', 'error']]);
  });
});

describe('SilenceTimeoutSlider', () => {
  it('shows seconds with one decimal, stores the value and tells the chat screen', () => {
    const heard = vi.fn();
    window.addEventListener('stream-settings-changed', heard);
    render(<SilenceTimeoutSlider />);
    expect(screen.getByText('1.5s')).toBeInTheDocument();
    fireEvent.change(screen.getByLabelText('Silence timeout'), { target: { value: '10000' } });
    expect(screen.getByText('10.0s')).toBeInTheDocument();
    expect(localStorage.getItem('stream_silence_timeout_ms')).toBe('10000');
    expect(heard).toHaveBeenCalledTimes(1);
    window.removeEventListener('stream-settings-changed', heard);
  });
});
