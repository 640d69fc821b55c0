// The GPU Acceleration card: what the backend reports of the GPU and its
// PyTorch build, and the install of the CUDA build followed by polling.
import { useEffect, useRef, useState } from 'react';
import { formatBytes } from '../core/helpers';
import { invoke } from '../core/ipc';
import type { SettingsCardContext } from '../core/settings/cards';
import { GlassButton } from '../core/widgets';
import type { GpuStatus, GpuInstallProgress } from '../core/commands';

export type { GpuStatus, GpuInstallProgress } from '../core/commands';

/** The next progress query goes out this long after the previous reply. */
export const GPU_POLL_INTERVAL_MS = 1000;

export function gpuTitle(status: { cuda_available?: unknown } | null): string {
  return `${status?.cuda_available === true ? '⚡' : '🖥️'} GPU Acceleration`;
}

const PHASES: Record<string, string> = {
  torch: 'Downloading CUDA PyTorch...',
  torchaudio: 'Downloading CUDA torchaudio...',
  extracting: 'Extracting files...',
  verifying: 'Verifying installation...',
  'pip install': 'Installing via pip...',
};

export function phaseText(phase: string | undefined): string {
  if (phase === undefined) return 'Preparing...';
  return Object.prototype.hasOwnProperty.call(PHASES, phase) ? PHASES[phase] : '';
}

const known = (total: number | undefined): total is number => typeof total === 'number' && total !== 0;

/** The bar's fill in whole per cent, or null while the size is unknown. */
export function installPercent(progress: GpuInstallProgress): number | null {
  if (!known(progress.total_bytes)) return null;
  return Math.round(((progress.downloaded_bytes ?? 0) / progress.total_bytes) * 100);
}

export function sizeText(progress: GpuInstallProgress): string {
  if (known(progress.total_bytes)) return `${formatBytes(progress.downloaded_bytes ?? 0)} / ${formatBytes(progress.total_bytes)}`;
  return progress.phase === 'extracting' ? 'Extracting...' : 'Calculating...';
}

/** Speed and time left, each only when above 0. */
export function rateText({ speed_mbps: speed, eta_seconds: eta }: GpuInstallProgress): string {
  const parts: string[] = [];
  if (typeof speed === 'number' && speed > 0) parts.push(`${speed} MB/s`);
  if (typeof eta === 'number' && eta > 60) parts.push(`${Math.floor(eta / 60)}m left`);
  else if (typeof eta === 'number' && eta > 0) parts.push(`${Math.round(eta)}s left`);
  return parts.join(' • ');
}

export function useGpuCard({ userId, live }: SettingsCardContext) {
  const [gpuStatus, setGpuStatus] = useState<GpuStatus | null>(null);
  const [gpuInstalling, setGpuInstalling] = useState(false);
  const [gpuInstallProgress, setGpuInstallProgress] = useState<GpuInstallProgress>({});
  const [gpuUninstalling, setGpuUninstalling] = useState(false);
  const [gpuError, setGpuError] = useState<string | null>(null);
  const pollTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const gone = useRef(false);

  useEffect(() => {
    gone.current = false;
    return () => {
      gone.current = true;
      if (pollTimer.current) clearTimeout(pollTimer.current);
    };
  }, []);

  const checkGpu = () => {
    if (!userId) return;
    invoke('check_gpu_acceleration', { userId })
      .then((reply) => {
        if (reply?.success === true) live(setGpuStatus)(reply);
      })
      .catch((error) => console.error('Failed to check GPU acceleration:', error));
  };

  const pollGpuInstall = async (installId: string) => {
    if (gone.current) return;
    try {
      const reply = await invoke('get_gpu_install_progress', { userId, installId });
      if (reply?.success !== true) {
        live(setGpuInstalling)(false);
        return;
      }
      live(setGpuInstallProgress)(reply);
      if (reply.status === 'completed') {
        live(setGpuInstalling)(false);
        checkGpu();
      } else if (reply.status === 'failed') {
        live(setGpuError)(reply.error || 'GPU installation failed');
        live(setGpuInstalling)(false);
      } else if (!gone.current) {
        pollTimer.current = setTimeout(() => void pollGpuInstall(installId), GPU_POLL_INTERVAL_MS);
      }
    } catch {
      live(setGpuInstalling)(false);
    }
  };

  const installGpu = async () => {
    setGpuInstalling(true);
    setGpuInstallProgress({});
    setGpuError(null);
    try {
      const reply = await invoke('install_gpu_acceleration', { userId });
      if (reply?.success === true && typeof reply.install_id === 'string' && reply.install_id !== '') {
        void pollGpuInstall(reply.install_id);
      } else {
        live(setGpuError)(reply?.error || 'Failed to start GPU installation');
        live(setGpuInstalling)(false);
      }
    } catch (error) {
      live(setGpuError)(error instanceof Error ? error.message : 'Failed to install GPU acceleration');
      live(setGpuInstalling)(false);
    }
  };

  const uninstallGpu = async () => {
    if (!window.confirm('Revert to CPU-only PyTorch? You can re-install GPU acceleration later.')) return;
    setGpuUninstalling(true);
    try {
      const reply = await invoke('uninstall_gpu_acceleration', { userId });
      if (reply?.success === true) checkGpu();
      else live(setGpuError)(reply?.error || 'Failed to uninstall GPU acceleration');
    } catch (error) {
      live(setGpuError)(error instanceof Error ? error.message : 'Failed to uninstall');
    } finally {
      live(setGpuUninstalling)(false);
    }
  };

  const panels = (status: GpuStatus) => {
    const percent = installPercent(gpuInstallProgress);
    const rate = rateText(gpuInstallProgress);
    return (
      <>
        <div className="rounded border border-glass-border p-3" data-testid="gpu-hardware">
          <div className="flex items-center justify-between">
            <span className="text-sm font-semibold text-text-primary">GPU Hardware</span>
            {status.gpu_detected ? (
              <span className="rounded bg-green-500/20 px-2 text-xs text-green-400">Detected</span>
            ) : (
              <span className="rounded bg-gray-500/20 px-2 text-xs text-gray-400">Not Found</span>
            )}
          </div>
          {status.gpu_detected ? (
            <dl className="mt-2 grid grid-cols-[auto_1fr] gap-x-3 text-xs">
              <dt className="text-text-tertiary">Name</dt>
              <dd className="text-text-primary">{status.gpu_name}</dd>
              {status.gpu_vram_gb !== undefined && status.gpu_vram_gb !== null ? (
                <>
                  <dt className="text-text-tertiary">VRAM</dt>
                  <dd className="text-text-primary">{`${status.gpu_vram_gb} GB`}</dd>
                </>
              ) : null}
              {status.driver_version ? (
                <>
                  <dt className="text-text-tertiary">Driver</dt>
                  <dd className="text-text-primary">{`v${status.driver_version}`}</dd>
                </>
              ) : null}
            </dl>
          ) : null}
        </div>
        <div className="rounded border border-glass-border p-3" data-testid="gpu-torch">
          <div className="flex items-center justify-between">
            <span className="text-sm font-semibold text-text-primary">PyTorch</span>
            {status.cuda_available ? (
              <span className="rounded bg-green-500/20 px-2 text-xs text-green-400">GPU (CUDA)</span>
            ) : (
              <span className="rounded bg-yellow-500/20 px-2 text-xs text-yellow-400">CPU Only</span>
            )}
          </div>
          <dl className="mt-2 grid grid-cols-[auto_1fr] gap-x-3 text-xs">
            {status.torch_version ? (
              <>
                <dt className="text-text-tertiary">Version</dt>
                <dd className="text-text-primary">{status.torch_version}</dd>
              </>
            ) : null}
            {status.torch_cuda_version ? (
              <>
                <dt className="text-text-tertiary">CUDA Version</dt>
                <dd className="text-text-primary">{status.torch_cuda_version}</dd>
              </>
            ) : null}
          </dl>
        </div>
        {status.upgrade_available && !gpuInstalling ? (
          <div className="flex flex-col gap-2">
            <p className="text-xs text-text-secondary">
              Your NVIDIA GPU can accelerate Kokoro TTS and Qwen3 voice generation. Download CUDA PyTorch (~2 GB) to enable GPU
              acceleration.
            </p>
            <GlassButton size="sm" className="w-full" onClick={() => void installGpu()}>
              Download GPU Acceleration (~2 GB)
            </GlassButton>
          </div>
        ) : null}
        {gpuInstalling ? (
          <div className="flex flex-col gap-1" data-testid="gpu-progress">
            <p className="text-xs text-text-primary">{phaseText(gpuInstallProgress.phase)}</p>
            <div className="h-2 w-full overflow-hidden rounded bg-white/10">
              {percent !== null ? (
                <div
                  role="progressbar"
                  aria-valuenow={percent}
                  aria-valuemin={0}
                  aria-valuemax={100}
                  className="h-full bg-accent-primary transition-all duration-300"
                  style={{ width: `${percent}%` }}
                />
              ) : (
                <div className="h-full w-full animate-pulse bg-accent-primary/50" data-testid="gpu-progress-pulse" />
              )}
            </div>
            <div className="flex justify-between text-xs text-text-tertiary">
              <span>{sizeText(gpuInstallProgress)}</span>
              <span>{rate}</span>
            </div>
          </div>
        ) : null}
        {status.cuda_available && !gpuInstalling ? (
          <div className="flex flex-col gap-2">
            <p className="text-xs text-green-400">
              {`GPU acceleration is active. Kokoro TTS and Qwen3 voice generation will use your ${status.gpu_name} for faster processing.`}
            </p>
            {status.is_frozen ? (
              <GlassButton variant="secondary" size="sm" disabled={gpuUninstalling} onClick={() => void uninstallGpu()}>
                {gpuUninstalling ? 'Reverting...' : 'Revert to CPU Only'}
              </GlassButton>
            ) : null}
          </div>
        ) : null}
        {!status.gpu_detected ? (
          <p className="text-xs text-text-tertiary">
            No NVIDIA GPU detected. TTS runs on CPU which works well for Kokoro&apos;s lightweight 82M model. An NVIDIA GPU with 4+ GB VRAM
            is recommended for Qwen3 voice design and cloning.
          </p>
        ) : null}
        {gpuInstallProgress.status === 'completed' ? (
          <div className="rounded border border-green-500/40 bg-green-500/10 p-3 text-xs text-green-400">
            <p className="font-semibold">GPU acceleration installed!</p>
            <p>Restart Zorvs to activate.</p>
          </div>
        ) : null}
      </>
    );
  };

  const body = () => (
    <div className="flex flex-col gap-3" data-testid="gpu-card">
      <p className="text-sm text-text-secondary">Use your NVIDIA GPU to accelerate local TTS and voice generation.</p>
      {gpuError ? (
        <div role="alert" className="flex items-start justify-between gap-2 rounded bg-red-500/15 p-2 text-xs text-red-400">
          <span>{gpuError}</span>
          <button type="button" className="underline" onClick={() => setGpuError(null)}>
            Dismiss
          </button>
        </div>
      ) : null}
      {gpuStatus === null ? <p className="text-xs text-text-tertiary">Checking GPU status...</p> : panels(gpuStatus)}
    </div>
  );

  return {
    gpuStatus,
    gpuInstalling,
    gpuInstallProgress,
    gpuUninstalling,
    gpuError,
    load: checkGpu,
    installGpu,
    uninstallGpu,
    title: gpuTitle(gpuStatus),
    body,
  };
}
