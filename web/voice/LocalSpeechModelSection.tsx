// Download, delete and size choice of the local speech models.
import { useCallback, useEffect, useRef, useState } from 'react';
import { formatBytes } from '../core/helpers';
import { invoke } from '../core/ipc';
import { GlassCard, SelectDropdown } from '../core/widgets';
import { messageOr } from './failureText';
import type { LocalSpeechModelStatus } from '../core/commands';

export const QWEN3_MODEL_SIZES: readonly (readonly [string, string])[] = [
  ['1.7B-CustomVoice', '3.5 GB'],
  ['1.7B-VoiceDesign', '3.5 GB'],
  ['1.7B-Base', '3.4 GB'],
  ['0.6B-CustomVoice', '1.3 GB'],
  ['0.6B-Base', '1.2 GB'],
];
const SIZE_OPTIONS = [
  { value: '1.7B', label: '1.7B (Best Quality)' },
  { value: '0.6B', label: '0.6B (Faster)' },
];
export const POLL_DELAY_MS = 500;

interface Progress {
  percentage: number;
  currentFile: string;
  speed: number;
  eta: number;
  filesDone: number;
  filesTotal: number;
  bytesDone: number;
  bytesTotal: number;
}

const NO_PROGRESS: Progress = {
  percentage: 0,
  currentFile: '',
  speed: 0,
  eta: 0,
  filesDone: 0,
  filesTotal: 0,
  bytesDone: 0,
  bytesTotal: 0,
};
const num = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) ? value : 0);

/** "2m 5s left" above a minute, "60s left" above zero, nothing otherwise. */
export function timeLeft(seconds: number): string {
  if (seconds > 60) return `${Math.floor(seconds / 60)}m ${Math.round(seconds % 60)}s left`;
  if (seconds > 0) return `${Math.round(seconds)}s left`;
  return '';
}

export function LocalSpeechModelSection({ userId, setError }: { userId: string | null; setError(message: string): void }) {
  const [status, setStatus] = useState<LocalSpeechModelStatus | null>(null);
  const [size, setSize] = useState('1.7B');
  const [changingSize, setChangingSize] = useState(false);
  const [open, setOpen] = useState(false);
  const [downloading, setDownloading] = useState<string | null>(null);
  const [progress, setProgress] = useState<Progress>(NO_PROGRESS);
  const gone = useRef(false);
  const pollTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(
    () => () => {
      gone.current = true;
      if (pollTimer.current !== null) clearTimeout(pollTimer.current);
    },
    [],
  );

  const checkStatus = useCallback(async () => {
    if (!userId) return;
    try {
      const reply = await invoke('check_qwen3_status', { userId });
      if (gone.current || reply?.success !== true) return;
      setStatus(reply);
      if (reply.model_variant) setSize(reply.model_variant);
    } catch (error) {
      console.error('Failed to check Qwen3 status:', error);
    }
  }, [userId]);

  useEffect(() => {
    void checkStatus();
  }, [checkStatus]);

  const poll = useCallback(
    async (downloadId: string) => {
      try {
        const reply = await invoke('get_qwen3_download_progress', { userId, downloadId });
        if (gone.current) return;
        if (reply?.success !== true) {
          setDownloading(null);
          return;
        }
        setProgress({
          percentage: num(reply.percentage),
          currentFile: typeof reply.current_file === 'string' ? reply.current_file : '',
          speed: num(reply.speed_mbps),
          eta: num(reply.eta_seconds),
          filesDone: num(reply.files_completed),
          filesTotal: num(reply.files_total),
          bytesDone: num(reply.downloaded_bytes),
          bytesTotal: num(reply.total_bytes),
        });
        switch (reply.status) {
          case 'completed':
            setDownloading(null);
            void checkStatus();
            return;
          case 'failed':
            setError(typeof reply.error === 'string' && reply.error ? reply.error : 'Download failed');
            setDownloading(null);
            return;
          case 'cancelled':
            setDownloading(null);
            return;
          default:
            pollTimer.current = setTimeout(() => void poll(downloadId), POLL_DELAY_MS);
        }
      } catch {
        if (!gone.current) setDownloading(null);
      }
    },
    [userId, checkStatus, setError],
  );

  const download = async (model: string) => {
    setDownloading(model);
    setProgress({ ...NO_PROGRESS });
    try {
      const reply = await invoke('download_qwen3_model', { userId, modelName: model });
      if (reply?.success === true && typeof reply.download_id === 'string' && reply.download_id !== '') {
        void poll(reply.download_id);
        return;
      }
      setError(reply?.error || 'Failed to start download');
      setDownloading(null);
    } catch (failure) {
      setError(messageOr(failure, 'Failed to download model'));
      setDownloading(null);
    }
  };

  const remove = async (model: string) => {
    if (!window.confirm(`Delete ${model}? This will remove the downloaded model files.`)) return;
    try {
      const reply = await invoke('delete_qwen3_model', { userId, modelName: model });
      if (reply?.success === true) void checkStatus();
      else setError(reply?.error || 'Failed to delete model');
    } catch (failure) {
      setError(messageOr(failure, 'Failed to delete model'));
    }
  };

  const changeSize = async (variant: string) => {
    setChangingSize(true);
    try {
      const reply = await invoke('update_qwen3_preferences', { userId, modelVariant: variant });
      if (reply?.success === true) setSize(variant);
      else setError(reply?.error || 'Failed to update model variant');
    } catch (failure) {
      setError(messageOr(failure, 'Failed to update model variant'));
    } finally {
      setChangingSize(false);
    }
  };

  if (!status) return null;
  const downloaded = status.models_downloaded;
  const speedText = progress.speed > 0 ? `${progress.speed.toFixed(1)} MB/s` : '';
  const etaText = timeLeft(progress.eta);
  return (
    <GlassCard className="p-4">
      <button type="button" className="flex w-full items-center justify-between text-left" onClick={() => setOpen((o) => !o)}>
        <span>
          <span className="block font-semibold text-text-primary">📥 Download Qwen Voice Models</span>
          <span className="block text-xs text-text-tertiary">Download AI models to enable voice design, cloning, and presets</span>
        </span>
        <span className={`transition-transform ${open ? 'rotate-180' : ''}`}>▼</span>
      </button>
      {open ? (
        <div className="mt-3 flex flex-col gap-3 border-t border-glass-border pt-3">
          <div className="rounded-lg bg-bg-tertiary p-3">
            <p className="text-sm text-text-primary">Model Size</p>
            <p className="text-xs text-text-tertiary">Larger = better quality, Smaller = faster</p>
            <SelectDropdown value={size} options={SIZE_OPTIONS} disabled={changingSize} onChange={(v) => void changeSize(v)} />
          </div>
          <div className="flex flex-wrap gap-2">
            {downloaded.length === 0 ? (
              <span className="text-xs text-text-tertiary">No models downloaded yet</span>
            ) : (
              downloaded.map((model) => (
                <span key={model} className="rounded-full bg-green-500/20 px-2 py-0.5 text-xs text-green-400">
                  {'✓ ' + model}
                </span>
              ))
            )}
          </div>
          {downloading !== null ? (
            <div data-testid="download-progress" className="flex flex-col gap-1 rounded-lg bg-bg-tertiary p-3 text-xs">
              <div className="flex justify-between text-text-primary">
                <span>{'Downloading ' + downloading}</span>
                <span>{progress.filesTotal > 0 ? `${progress.filesDone}/${progress.filesTotal} files` : 'Preparing...'}</span>
              </div>
              <div className="h-2 overflow-hidden rounded bg-bg-quaternary">
                <div
                  className={`h-full bg-accent-primary ${progress.bytesTotal === 0 ? 'animate-pulse' : ''}`}
                  style={{ width: progress.bytesTotal === 0 ? '100%' : `${progress.percentage}%` }}
                />
              </div>
              <div className="flex justify-between text-text-secondary">
                <span>
                  {progress.bytesTotal > 0
                    ? `${progress.percentage.toFixed(1)}% • ${formatBytes(progress.bytesDone)} / ${formatBytes(progress.bytesTotal)}`
                    : 'Calculating size...'}
                </span>
                <span>{speedText + (speedText && etaText ? ' • ' : '') + etaText}</span>
              </div>
              {progress.currentFile ? (
                <span className="truncate text-text-tertiary" title={progress.currentFile}>
                  {'📄 ' + progress.currentFile}
                </span>
              ) : null}
            </div>
          ) : (
            <div className="grid grid-cols-2 gap-2">
              {QWEN3_MODEL_SIZES.map(([model, shown]) =>
                downloaded.includes(model) ? (
                  <div key={model} className="flex gap-1">
                    <button type="button" disabled className="flex-1 rounded-lg bg-green-500/10 px-2 py-1 text-xs text-green-400">
                      {`✓ ${model} (${shown})`}
                    </button>
                    <button
                      type="button"
                      title={`Delete ${model}`}
                      onClick={() => void remove(model)}
                      className="rounded-lg px-2 text-xs hover:bg-accent-danger/20"
                    >
                      🗑️
                    </button>
                  </div>
                ) : (
                  <button
                    key={model}
                    type="button"
                    onClick={() => void download(model)}
                    className="rounded-lg border border-glass-border px-2 py-1 text-xs text-text-primary hover:bg-bg-tertiary"
                  >
                    {`⬇️ ${model} (${shown})`}
                  </button>
                ),
              )}
            </div>
          )}
        </div>
      ) : null}
    </GlassCard>
  );
}
