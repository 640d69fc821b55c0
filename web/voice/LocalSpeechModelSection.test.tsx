import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fake } from '../core/testing/fakeIpc';
import { LocalSpeechModelSection, timeLeft } from './LocalSpeechModelSection';

vi.mock('../core/ipc', async () => (await import('../core/testing/fakeIpc')).ipcModule);

let errors: string[] = [];
async function mount() {
  render(<LocalSpeechModelSection userId="u1" setError={(message) => errors.push(message)} />);
  await act(async () => {});
}
const advance = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));
const open = () => fireEvent.click(screen.getByText('📥 Download Qwen Voice Models'));

beforeEach(() => {
  vi.useFakeTimers();
  fake.reset();
  errors = [];
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => vi.useRealTimers());

describe('LocalSpeechModelSection', () => {
  it('stays hidden until a status reply succeeds, and preselects the stored size', async () => {
    fake.handle('check_qwen3_status', () => ({ success: false }));
    const { unmount } = render(<LocalSpeechModelSection userId="u1" setError={() => {}} />);
    await act(async () => {});
    expect(screen.queryByText('📥 Download Qwen Voice Models')).toBeNull();
    unmount();
    fake.handle('check_qwen3_status', () => ({ success: true, models_downloaded: ['0.6B-Base'], model_variant: '0.6B' }));
    await mount();
    open();
    expect(screen.getByRole('button', { name: /0.6B \(Faster\)/ })).toBeInTheDocument();
    expect(screen.getByText('✓ 0.6B-Base')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: '✓ 0.6B-Base (1.2 GB)' })).toBeDisabled();
  });

  it('polls a download one call at a time until it completes, showing each progress state', async () => {
    let statusCalls = 0;
    fake.handle('check_qwen3_status', () => ({ success: true, models_downloaded: statusCalls++ === 0 ? [] : ['1.7B-Base'] }));
    fake.handle('download_qwen3_model', () => ({ success: true, download_id: 'd-1' }));
    const replies = [
      { success: true, status: 'starting' },
      {
        success: true,
        status: 'downloading',
        percentage: 41.25,
        current_file: 'model.safetensors',
        speed_mbps: 12.34,
        eta_seconds: 125,
        files_completed: 1,
        files_total: 4,
        downloaded_bytes: 1536,
        total_bytes: 1048576,
      },
      { success: true, status: 'completed', percentage: 100 },
    ];
    fake.handle('get_qwen3_download_progress', () => replies.shift());
    await mount();
    open();
    await act(async () => fireEvent.click(screen.getByRole('button', { name: '⬇️ 1.7B-Base (3.4 GB)' })));
    expect(fake.sent('get_qwen3_download_progress')[0].args).toEqual({ userId: 'u1', downloadId: 'd-1' });
    const box = () => screen.getByTestId('download-progress');
    expect(box()).toHaveTextContent('Downloading 1.7B-Base');
    expect(box()).toHaveTextContent('Preparing...');
    expect(box()).toHaveTextContent('Calculating size...');
    await advance(499);
    expect(fake.sent('get_qwen3_download_progress')).toHaveLength(1);
    await advance(1);
    expect(box()).toHaveTextContent('1/4 files');
    expect(box()).toHaveTextContent('41.3% • 1.5 KB / 1.0 MB');
    expect(box()).toHaveTextContent('12.3 MB/s • 2m 5s left');
    expect(box()).toHaveTextContent('📄 model.safetensors');
    await advance(500);
    expect(screen.queryByTestId('download-progress')).toBeNull();
    expect(screen.getByText('✓ 1.7B-Base')).toBeInTheDocument();
    expect(errors).toEqual([]);
  });

  it('ends a download on failed, cancelled or refused replies with the right message', async () => {
    const cases: [unknown, string[]][] = [
      [{ success: true, status: 'failed' }, ['Download failed']],
      [{ success: true, status: 'failed', error: 'Checksum mismatch for model.safetensors' }, ['Checksum mismatch for model.safetensors']],
      [{ success: true, status: 'cancelled' }, []],
      [{ success: false }, []],
    ];
    fake.handle('check_qwen3_status', () => ({ success: true, models_downloaded: [] }));
    fake.handle('download_qwen3_model', () => ({ success: true, download_id: 'd-2' }));
    await mount();
    open();
    for (const [reply, expected] of cases) {
      errors = [];
      fake.handle('get_qwen3_download_progress', () => reply);
      await act(async () => fireEvent.click(screen.getByRole('button', { name: '⬇️ 0.6B-Base (1.2 GB)' })));
      expect(screen.queryByTestId('download-progress'), JSON.stringify(reply)).toBeNull();
      expect(errors).toEqual(expected);
    }
    fake.handle('download_qwen3_model', () => ({ success: false, error: 'No model source is configured' }));
    await act(async () => fireEvent.click(screen.getByRole('button', { name: '⬇️ 0.6B-Base (1.2 GB)' })));
    expect(errors).toEqual(['No model source is configured']);
    fake.handle('download_qwen3_model', () => {
      throw 'backend down';
    });
    await act(async () => fireEvent.click(screen.getByRole('button', { name: '⬇️ 0.6B-Base (1.2 GB)' })));
    expect(errors.at(-1)).toBe('Failed to download model');
  });

  it('deletes only after confirmation', async () => {
    fake.handle('check_qwen3_status', () => ({ success: true, models_downloaded: ['1.7B-Base'] }));
    fake.handle('delete_qwen3_model', () => ({ success: true }));
    const confirm = vi.spyOn(window, 'confirm').mockReturnValueOnce(false).mockReturnValueOnce(true);
    await mount();
    open();
    await act(async () => fireEvent.click(screen.getByTitle('Delete 1.7B-Base')));
    expect(fake.sent('delete_qwen3_model')).toHaveLength(0);
    await act(async () => fireEvent.click(screen.getByTitle('Delete 1.7B-Base')));
    expect(confirm).toHaveBeenLastCalledWith('Delete 1.7B-Base? This will remove the downloaded model files.');
    expect(fake.sent('delete_qwen3_model')[0].args).toEqual({ userId: 'u1', modelName: '1.7B-Base' });
    expect(fake.sent('check_qwen3_status')).toHaveLength(2);
  });

  it('reads the time left in minutes and seconds', () => {
    const cases: [number, string][] = [
      [125, '2m 5s left'],
      [59.6, '60s left'],
      [61, '1m 1s left'],
      [0, ''],
    ];
    for (const [seconds, text] of cases) expect(timeLeft(seconds), String(seconds)).toBe(text);
  });
});
