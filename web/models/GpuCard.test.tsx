import { act, fireEvent, render, screen } from '@testing-library/react';
import { useEffect } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { SettingsCardContext } from '../core/settings/cards';
import { fake } from '../core/testing/fakeIpc';
import { installPercent, phaseText, rateText, sizeText, useGpuCard, type GpuStatus } from './GpuCard';

vi.mock('../core/ipc', async () => (await import('../core/testing/fakeIpc')).ipcModule);

function Host() {
  const context: SettingsCardContext = {
    userId: 'ada',
    password: 'pw',
    showToast: () => {},
    zorvOptions: [],
    selectedZorv: { id: null },
    live: (set) => set,
  };
  const card = useGpuCard(context);
  useEffect(() => card.load?.(), []); // eslint-disable-line react-hooks/exhaustive-deps
  return (
    <>
      <h3>{card.title}</h3>
      {card.body()}
    </>
  );
}

const NVIDIA: GpuStatus = {
  success: true,
  gpu_detected: true,
  gpu_name: 'RTX 4070',
  gpu_vram_gb: 12,
  driver_version: '550.1',
  cuda_available: false,
  torch_version: '2.5.0+cpu',
  torch_cuda_version: '',
  upgrade_available: true,
  is_frozen: true,
};
const button = (name: string | RegExp) => screen.getByRole('button', { name });
const flush = () => act(() => vi.advanceTimersByTimeAsync(0));

beforeEach(() => {
  fake.reset();
  vi.useFakeTimers();
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => vi.useRealTimers());

describe('install progress figures', () => {
  it('words speed and time left', () => {
    const cases: [number | undefined, number | undefined, string][] = [
      [12.5, 61, '12.5 MB/s • 1m left'],
      [12.5, 60, '12.5 MB/s • 60s left'],
      [3, 0.4, '3 MB/s • 0s left'],
      [0, 125, '2m left'],
      [0, 0, ''],
      [4, undefined, '4 MB/s'],
      [undefined, 0.5, '1s left'],
    ];
    for (const [speed_mbps, eta_seconds, text] of cases) {
      expect(rateText({ speed_mbps, eta_seconds }), `${speed_mbps}/${eta_seconds}`).toBe(text);
    }
  });

  it('fills the bar in whole per cent only once the size is known', () => {
    expect(installPercent({ downloaded_bytes: 1, total_bytes: 8 })).toBe(13);
    expect(installPercent({ total_bytes: 8 })).toBe(0);
    expect(installPercent({ downloaded_bytes: 5, total_bytes: 0 })).toBeNull();
    expect(installPercent({})).toBeNull();
    expect(sizeText({ downloaded_bytes: 1536, total_bytes: 1048576 })).toBe('1.5 KB / 1.0 MB');
    expect(sizeText({ phase: 'extracting' })).toBe('Extracting...');
    expect(sizeText({ phase: 'torch', total_bytes: 0 })).toBe('Calculating...');
    expect([undefined, 'torch', 'torchaudio', 'extracting', 'verifying', 'pip install', 'unpacking'].map(phaseText)).toEqual([
      'Preparing...',
      'Downloading CUDA PyTorch...',
      'Downloading CUDA torchaudio...',
      'Extracting files...',
      'Verifying installation...',
      'Installing via pip...',
      '',
    ]);
  });
});

describe('GPU Acceleration card', () => {
  it('shows the hardware and the build, with VRAM 0 shown and null hidden', async () => {
    fake.handle('check_gpu_acceleration', () => ({ ...NVIDIA, gpu_vram_gb: 0 }));
    const { unmount } = render(<Host />);
    expect(screen.getByText('Checking GPU status...')).toBeInTheDocument();
    await flush();
    expect(screen.getByRole('heading')).toHaveTextContent('🖥️ GPU Acceleration');
    expect(screen.getByText('Detected')).toBeInTheDocument();
    expect(screen.getByText('0 GB')).toBeInTheDocument();
    expect(screen.getByText('v550.1')).toBeInTheDocument();
    expect(screen.getByText('CPU Only')).toBeInTheDocument();
    expect(screen.queryByText('CUDA Version')).toBeNull();
    expect(fake.sent('check_gpu_acceleration')[0].args).toEqual({ userId: 'ada' });
    unmount();

    fake.handle('check_gpu_acceleration', () => ({ ...NVIDIA, gpu_vram_gb: null }));
    render(<Host />);
    await flush();
    expect(screen.queryByText('VRAM')).toBeNull();
  });

  it('polls a second after each reply until completed, then checks the status once', async () => {
    fake.handle('check_gpu_acceleration', () => NVIDIA);
    fake.handle('install_gpu_acceleration', () => ({ success: true, install_id: 'i1' }));
    const replies = [
      { success: true, status: 'downloading', phase: 'torch', downloaded_bytes: 512, total_bytes: 2048, speed_mbps: 8, eta_seconds: 90 },
      { success: true, status: 'installing', phase: 'extracting' },
      { success: true, status: 'completed' },
    ];
    fake.handle('get_gpu_install_progress', () => replies.shift());
    render(<Host />);
    await flush();
    fireEvent.click(button('Download GPU Acceleration (~2 GB)'));
    await flush();
    expect(fake.sent('get_gpu_install_progress')).toHaveLength(1);
    expect(fake.sent('get_gpu_install_progress')[0].args).toEqual({ userId: 'ada', installId: 'i1' });
    expect(screen.getByRole('progressbar')).toHaveStyle({ width: '25%' });
    expect(screen.getByText('8 MB/s • 1m left')).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: /Download GPU/ })).toBeNull();

    await act(() => vi.advanceTimersByTimeAsync(999));
    expect(fake.sent('get_gpu_install_progress')).toHaveLength(1);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(screen.getByTestId('gpu-progress-pulse')).toBeInTheDocument();
    expect(screen.getByText('Extracting...')).toBeInTheDocument();
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(fake.sent('get_gpu_install_progress')).toHaveLength(3);
    expect(screen.getByText('GPU acceleration installed!')).toBeInTheDocument();
    expect(screen.getByText('Restart Zorvs to activate.')).toBeInTheDocument();
    expect(fake.sent('check_gpu_acceleration')).toHaveLength(2);
    await act(() => vi.advanceTimersByTimeAsync(5000));
    expect(fake.sent('get_gpu_install_progress')).toHaveLength(3);
  });

  it('puts each install failure into the banner, which Dismiss clears', async () => {
    fake.handle('check_gpu_acceleration', () => NVIDIA);
    render(<Host />);
    await flush();
    const cases: [Record<string, () => unknown>, string][] = [
      [{ install_gpu_acceleration: () => ({ success: true, install_id: '' }) }, 'Failed to start GPU installation'],
      [
        { install_gpu_acceleration: () => ({ success: false, error: 'Nothing to accelerate in this backend' }) },
        'Nothing to accelerate in this backend',
      ],
      [
        {
          install_gpu_acceleration: () => {
            throw 'Backend not running';
          },
        },
        'Failed to install GPU acceleration',
      ],
      [
        {
          install_gpu_acceleration: () => ({ success: true, install_id: 'i2' }),
          get_gpu_install_progress: () => ({ success: true, status: 'failed' }),
        },
        'GPU installation failed',
      ],
    ];
    for (const [handlers, text] of cases) {
      for (const [command, handler] of Object.entries(handlers)) fake.handle(command, handler);
      fireEvent.click(button('Download GPU Acceleration (~2 GB)'));
      await flush();
      expect(screen.getByRole('alert')).toHaveTextContent(text);
    }
    expect(fake.sent('get_gpu_install_progress')).toHaveLength(1);
    fireEvent.click(button('Dismiss'));
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('offers the revert only with CUDA and a frozen build, and sends nothing when refused', async () => {
    const confirm = vi.spyOn(window, 'confirm').mockReturnValue(false);
    fake.handle('check_gpu_acceleration', () => ({ ...NVIDIA, cuda_available: true, upgrade_available: false, is_frozen: false }));
    const { unmount } = render(<Host />);
    await flush();
    expect(screen.getByRole('heading')).toHaveTextContent('⚡ GPU Acceleration');
    expect(screen.getByText(/will use your RTX 4070 for faster processing/)).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: 'Revert to CPU Only' })).toBeNull();
    unmount();

    fake.handle('check_gpu_acceleration', () => ({ ...NVIDIA, cuda_available: true, upgrade_available: false }));
    fake.handle('uninstall_gpu_acceleration', () => ({ success: false }));
    render(<Host />);
    await flush();
    fireEvent.click(button('Revert to CPU Only'));
    expect(confirm).toHaveBeenCalledWith('Revert to CPU-only PyTorch? You can re-install GPU acceleration later.');
    expect(fake.sent('uninstall_gpu_acceleration')).toHaveLength(0);
    confirm.mockReturnValue(true);
    fireEvent.click(button('Revert to CPU Only'));
    await flush();
    expect(screen.getByRole('alert')).toHaveTextContent('Failed to uninstall GPU acceleration');
    expect(button('Revert to CPU Only')).toBeEnabled();
  });

  it('says so when no GPU is detected', async () => {
    fake.handle('check_gpu_acceleration', () => ({ success: true, gpu_detected: false, cuda_available: false }));
    render(<Host />);
    await flush();
    expect(screen.getByText('Not Found')).toBeInTheDocument();
    expect(screen.getByText(/^No NVIDIA GPU detected\./)).toBeInTheDocument();
    expect(screen.queryByText('Name')).toBeNull();
  });
});
