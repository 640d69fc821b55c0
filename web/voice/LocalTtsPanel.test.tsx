import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useAuthStore } from '../core/stores/authStore';
import { fake } from '../core/testing/fakeIpc';
import { LocalTtsPanel, statusLabel } from './LocalTtsPanel';

vi.mock('../core/ipc', async () => (await import('../core/testing/fakeIpc')).ipcModule);

const advance = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));

async function mount() {
  render(<LocalTtsPanel />);
  await act(async () => {});
  fireEvent.click(screen.getByText('Local TTS (WSL2)'));
}

beforeEach(() => {
  vi.useFakeTimers();
  fake.reset();
  useAuthStore.getState().login('u1', '/d', 'pw');
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => vi.useRealTimers());

describe('LocalTtsPanel', () => {
  it('labels the status by its first matching row', () => {
    const ready = { wsl2_installed: true, ubuntu_installed: true, setup_complete: true };
    const cases: [object | null, boolean, string][] = [
      [null, false, 'Loading...'],
      [{ wsl2_installed: true, ubuntu_installed: false }, false, 'Setup Required'],
      [{ ...ready, server_ready: true }, false, 'Ready'],
      [ready, true, 'Starting...'],
      [ready, false, 'Stopped'],
      [{ wsl2_installed: true, ubuntu_installed: true }, false, 'Ready to Install'],
    ];
    for (const [status, starting, label] of cases) expect(statusLabel(status, starting).label).toBe(label);
  });

  it('Ubuntu missing: no install button and the Ubuntu heading', async () => {
    fake.handle('check_wsl2_tts_status', () => ({ wsl2_installed: true, ubuntu_installed: false }));
    await mount();
    expect(screen.getByText('• Setup Required')).toBeInTheDocument();
    expect(screen.getByText('✗ Ubuntu not installed in WSL2')).toBeInTheDocument();
    expect(screen.getByText('To install Ubuntu in WSL2:')).toBeInTheDocument();
    expect(screen.queryByText('🚀 Install WSL2 with Ubuntu (Requires Admin)')).toBeNull();
  });

  it('a ready server that is not running offers Start, and a failed start shows the fixed text', async () => {
    fake.handle('check_wsl2_tts_status', () => ({
      wsl2_installed: true,
      ubuntu_installed: true,
      setup_complete: true,
      server_ready: true,
    }));
    fake.handle('start_wsl2_tts_server', () => {
      throw 'WSL is not available';
    });
    await mount();
    expect(screen.getByText('• Ready')).toBeInTheDocument();
    expect(screen.getByText('Server Running')).toBeInTheDocument();
    expect(screen.getByText('Server Ready')).toBeInTheDocument();
    expect(screen.getByText('Start the server to enable local TTS generation.')).toBeInTheDocument();
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Start Server' })));
    expect(screen.getByRole('alert')).toHaveTextContent('Failed to start server');
  });

  it('polls the set-up every second until the progress reports its end, even with the set-up call pending', async () => {
    fake.handle('check_wsl2_tts_status', () => ({ wsl2_installed: true, ubuntu_installed: true }));
    fake.handle('setup_wsl2_tts', () => new Promise(() => {}));
    const progress = [
      { stage: 'venv', stage_name: 'Creating environment', percentage: 30, message: 'pip install' },
      { stage: 'complete', stage_name: 'Done', percentage: 100 },
    ];
    fake.handle('get_wsl2_tts_setup_progress', () => progress.shift());
    await mount();
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Set Up Local TTS' })));
    expect(screen.getByText('Starting setup...')).toBeInTheDocument();
    await advance(999);
    expect(fake.sent('get_wsl2_tts_setup_progress')).toHaveLength(0);
    await advance(1);
    expect(screen.getByText('Creating environment')).toBeInTheDocument();
    expect(screen.getByText('30%')).toBeInTheDocument();
    await advance(1000);
    await advance(3000);
    expect(fake.sent('get_wsl2_tts_setup_progress')).toHaveLength(2);
    expect(fake.sent('check_wsl2_tts_status').length).toBeGreaterThanOrEqual(2);
  });

  it('a started WSL2 install shows its note and refreshes two seconds later', async () => {
    fake.handle('check_wsl2_tts_status', () => ({ wsl2_installed: false, ubuntu_installed: false }));
    fake.handle('install_wsl2', () => ({ success: true }));
    await mount();
    await act(async () => fireEvent.click(screen.getByRole('button', { name: '🚀 Install WSL2 with Ubuntu (Requires Admin)' })));
    expect(fake.sent('install_wsl2')[0].args).toBeUndefined();
    expect(
      screen.getByText('WSL2 installation started. Please restart your computer when prompted, then return here.'),
    ).toBeInTheDocument();
    const before = fake.sent('check_wsl2_tts_status').length;
    await advance(2000);
    expect(fake.sent('check_wsl2_tts_status').length).toBe(before + 1);
  });
});
