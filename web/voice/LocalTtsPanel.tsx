// The local speech server that the backend runs in WSL2; offered only where the web view reports Windows.
import { useCallback, useEffect, useRef, useState } from 'react';
import { invoke } from '../core/ipc';
import { useAuthStore } from '../core/stores/authStore';
import { GlassButton, GlassCard } from '../core/widgets';
import { ErrorBanner } from './ErrorBanner';
import { messageOr } from './failureText';
import type { Wsl2TtsStatus, Wsl2SetupProgress } from '../core/commands';

export type { Wsl2TtsStatus } from '../core/commands';

export const isWindowsPlatform = () => typeof navigator !== 'undefined' && navigator.platform === 'Win32';
export const PROGRESS_POLL_MS = 1000;
const INSTALL_REFRESH_MS = 2000;

function ReadinessPill({ ok, label }: { ok: boolean | undefined; label: string }) {
  return (
    <span className={`rounded-full px-2 py-0.5 text-xs ${ok ? 'bg-green-500/20 text-green-400' : 'bg-gray-500/20 text-text-tertiary'}`}>
      {(ok ? '✓' : '○') + ' ' + label}
    </span>
  );
}

export function statusLabel(status: Wsl2TtsStatus | null, starting: boolean): { label: string; tone: string } {
  if (!status) return { label: 'Loading...', tone: 'text-text-tertiary' };
  const running = status.server_ready || status.server_running;
  const tone = running
    ? 'text-green-400'
    : starting
      ? 'text-yellow-400'
      : status.setup_complete
        ? 'text-text-secondary'
        : 'text-yellow-400';
  if (!status.wsl2_installed || !status.ubuntu_installed) return { label: 'Setup Required', tone };
  if (status.setup_complete && running) return { label: 'Ready', tone };
  if (status.setup_complete && starting) return { label: 'Starting...', tone };
  if (status.setup_complete) return { label: 'Stopped', tone };
  return { label: 'Ready to Install', tone };
}

export function LocalTtsPanel() {
  const userId = useAuthStore((s) => s.userId);
  const [status, setStatus] = useState<Wsl2TtsStatus | null>(null);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [settingUp, setSettingUp] = useState(false);
  const [progress, setProgress] = useState<Wsl2SetupProgress | null>(null);
  const [starting, setStarting] = useState(false);
  const [stopping, setStopping] = useState(false);
  const [uninstalling, setUninstalling] = useState(false);
  const [installingWsl, setInstallingWsl] = useState(false);
  const [confirmUninstall, setConfirmUninstall] = useState(false);
  const [installMessage, setInstallMessage] = useState<string | null>(null);
  const [expanded, setExpanded] = useState(false);
  const [hover, setHover] = useState(false);
  const gone = useRef(false);
  useEffect(() => () => void (gone.current = true), []);

  // After an action the refresh keeps the action's error: clearing it would hide the failure at once.
  const refreshStatus = useCallback(
    async (keepError = false) => {
      if (!userId) return;
      setLoading(true);
      if (!keepError) setError(null);
      try {
        const reply = await invoke('check_wsl2_tts_status', { userId });
        if (!gone.current) setStatus(reply);
      } catch (failure) {
        if (!gone.current) setError(messageOr(failure, 'Failed to check status'));
      } finally {
        if (!gone.current) setLoading(false);
      }
    },
    [userId],
  );

  useEffect(() => {
    void refreshStatus();
  }, [refreshStatus]);

  useEffect(() => {
    if (!settingUp || !userId) return;
    const timer = setInterval(() => {
      invoke('get_wsl2_tts_setup_progress', { userId }).then(
        (reply) => {
          if (gone.current) return;
          setProgress(reply);
          if (reply?.stage === 'complete' || reply?.error) {
            setSettingUp(false);
            void refreshStatus();
          }
        },
        (failure) => console.error('Failed to get setup progress:', failure),
      );
    }, PROGRESS_POLL_MS);
    return () => clearInterval(timer);
  }, [settingUp, userId, refreshStatus]);

  const setUp = async () => {
    setSettingUp(true);
    setProgress({ success: true, stage: 'starting', stage_name: 'Starting setup...', percentage: 0, message: 'Initializing...' });
    setError(null);
    try {
      const reply = await invoke('setup_wsl2_tts', { userId });
      if (reply?.success === false) setError(reply.error || 'Setup failed');
    } catch (failure) {
      setError(messageOr(failure, 'Setup failed'));
    }
    if (gone.current) return;
    setSettingUp(false);
    void refreshStatus(true);
  };

  const action = async (
    command: 'start_wsl2_tts_server' | 'stop_wsl2_tts_server' | 'uninstall_wsl2_tts',
    flag: (value: boolean) => void,
    fixed: string,
  ) => {
    flag(true);
    setError(null);
    try {
      const reply = await invoke(command, { userId });
      if (reply?.success === false) setError(reply.error || fixed);
    } catch (failure) {
      setError(messageOr(failure, fixed));
    }
    if (gone.current) return;
    flag(false);
    void refreshStatus(true);
  };

  const installWsl = async () => {
    setInstallingWsl(true);
    setError(null);
    setInstallMessage(null);
    try {
      const reply = await invoke('install_wsl2');
      if (reply?.success === true) {
        setInstallMessage(reply.message || 'WSL2 installation started. Please restart your computer when prompted, then return here.');
        setTimeout(() => !gone.current && void refreshStatus(), INSTALL_REFRESH_MS);
      } else {
        setError(reply?.error || 'Failed to install WSL2');
      }
    } catch (failure) {
      setError(messageOr(failure, 'Failed to install WSL2'));
    } finally {
      if (!gone.current) setInstallingWsl(false);
    }
  };

  if (loading) return <p className="text-sm text-text-tertiary">Checking local TTS status...</p>;
  const { label, tone } = statusLabel(status, starting);
  const running = status?.server_running === true;
  const missing = status !== null && (!status.wsl2_installed || !status.ubuntu_installed);
  return (
    <div className="flex flex-col gap-3" data-testid="local-tts-panel">
      <div
        role="button"
        tabIndex={0}
        className="flex cursor-pointer items-center gap-2"
        onClick={() => setExpanded((e) => !e)}
        onKeyDown={(event) => event.key === 'Enter' && setExpanded((e) => !e)}
        onMouseEnter={() => setHover(true)}
        onMouseLeave={() => setHover(false)}
      >
        <span className={`transition-transform ${expanded ? 'rotate-90' : ''}`}>▶</span>
        <span className="font-semibold text-text-primary">Local TTS (WSL2)</span>
        <span className={`text-sm ${tone}`}>{'• ' + label}</span>
        <span className="ml-auto flex items-center gap-2">
          {status?.server_ready ? (
            <span className="rounded-full bg-green-500/20 px-2 py-0.5 text-xs text-green-400">Server Running</span>
          ) : null}
          {hover ? (
            <span onClick={(event) => event.stopPropagation()}>
              <GlassButton size="sm" variant="secondary" title="Refresh" onClick={() => void refreshStatus()}>
                ↻
              </GlassButton>
            </span>
          ) : null}
        </span>
      </div>
      <ErrorBanner error={error} onDismiss={() => setError(null)} />
      {expanded ? (
        <div className="flex flex-col gap-3">
          {status?.gpu_detected ? (
            <div className="rounded-lg bg-green-500/10 p-2 text-sm text-green-400">
              <p>✓ GPU Ready</p>
              <p className="text-xs">{`${status.gpu_name ?? ''} ${status.cuda_version ? '• CUDA ' + status.cuda_version : ''}`}</p>
            </div>
          ) : null}
          {settingUp && progress ? (
            <GlassCard className="p-3">
              <div className="flex justify-between text-sm text-text-primary">
                <span>{progress.stage_name}</span>
                <span>{`${progress.percentage ?? 0}%`}</span>
              </div>
              <div className="mt-1 h-2 w-full overflow-hidden rounded bg-bg-quaternary">
                <div className="h-full bg-accent-primary transition-all duration-500" style={{ width: `${progress.percentage ?? 0}%` }} />
              </div>
              {progress.message ? <p className="mt-1 text-xs text-text-secondary">{progress.message}</p> : null}
              {progress.error ? <p className="mt-1 text-xs text-red-400">{'Error: ' + progress.error}</p> : null}
            </GlassCard>
          ) : null}
          {status && !settingUp ? (
            missing ? (
              <GlassCard className="flex flex-col gap-2 p-3 text-sm">
                <p className="text-text-primary">⚠️ Prerequisites Required</p>
                <p className="text-red-400">{status.wsl2_installed ? '✗ Ubuntu not installed in WSL2' : '✗ WSL2 not installed'}</p>
                {installMessage ? <p className="rounded bg-green-500/10 p-2 text-green-400">{installMessage}</p> : null}
                {!status.wsl2_installed ? (
                  <GlassButton className="w-full" disabled={installingWsl} onClick={() => void installWsl()}>
                    {installingWsl ? 'Installing WSL2...' : '🚀 Install WSL2 with Ubuntu (Requires Admin)'}
                  </GlassButton>
                ) : null}
                <p className="text-text-secondary">{status.wsl2_installed ? 'To install Ubuntu in WSL2:' : 'Or install manually:'}</p>
                <ol className="list-decimal pl-5 text-xs text-text-tertiary">
                  <li>Open PowerShell as Administrator</li>
                  <li>
                    Run: <code>wsl --install -d Ubuntu-22.04</code>
                  </li>
                  <li>Restart your computer when prompted</li>
                  <li>After restart, Ubuntu will finish installing (create a username/password)</li>
                  <li>Come back here and click Refresh</li>
                </ol>
              </GlassCard>
            ) : status.setup_complete ? (
              <GlassCard className="flex flex-col gap-2 p-3 text-sm">
                <p className="flex items-center gap-2 text-green-400">
                  ✓ Local TTS Ready
                  {status.server_ready || status.server_running ? (
                    <span className="rounded-full bg-green-500/20 px-2 text-xs">Server Ready</span>
                  ) : null}
                </p>
                {status.gpu_detected ? (
                  <p className="text-xs text-text-secondary">{`GPU: ${status.gpu_name ?? ''} ${status.cuda_version ? '• CUDA ' + status.cuda_version : ''}`}</p>
                ) : null}
                <div className="flex flex-wrap gap-1">
                  <ReadinessPill ok={status.pytorch_installed} label="PyTorch" />
                  <ReadinessPill ok={status.qwen_tts_installed} label="qwen-tts" />
                  <ReadinessPill ok={status.model_downloaded} label="Model" />
                  <ReadinessPill ok={status.gpu_detected} label="GPU" />
                  <ReadinessPill ok={status.server_running} label="Server" />
                </div>
                {running ? (
                  <GlassButton
                    variant="secondary"
                    size="sm"
                    disabled={stopping}
                    onClick={() => void action('stop_wsl2_tts_server', setStopping, 'Failed to stop server')}
                  >
                    {stopping ? 'Stopping...' : 'Stop Server'}
                  </GlassButton>
                ) : (
                  <GlassButton
                    size="sm"
                    disabled={starting}
                    onClick={() => void action('start_wsl2_tts_server', setStarting, 'Failed to start server')}
                  >
                    {starting ? 'Starting...' : 'Start Server'}
                  </GlassButton>
                )}
                <p className="text-xs text-text-tertiary">
                  {running
                    ? 'Server ready. Model loads on first TTS request (~45s). Subsequent requests are fast.'
                    : 'Start the server to enable local TTS generation.'}
                </p>
                <hr className="border-glass-border" />
                {confirmUninstall ? (
                  <div className="flex flex-col gap-2">
                    <p className="text-xs text-text-secondary">
                      This will remove all WSL2 TTS files including the downloaded model (~4GB). Are you sure?
                    </p>
                    <div className="flex gap-2">
                      <GlassButton
                        variant="danger"
                        size="sm"
                        disabled={uninstalling}
                        onClick={() => {
                          setConfirmUninstall(false);
                          void action('uninstall_wsl2_tts', setUninstalling, 'Failed to uninstall');
                        }}
                      >
                        {uninstalling ? 'Uninstalling...' : 'Yes, Uninstall'}
                      </GlassButton>
                      <GlassButton variant="secondary" size="sm" onClick={() => setConfirmUninstall(false)}>
                        Cancel
                      </GlassButton>
                    </div>
                  </div>
                ) : (
                  <button
                    type="button"
                    className="self-start text-xs text-text-tertiary hover:text-red-400"
                    onClick={() => setConfirmUninstall(true)}
                  >
                    Uninstall Local TTS
                  </button>
                )}
              </GlassCard>
            ) : (
              <GlassCard className="flex flex-col gap-2 p-3 text-sm">
                <p className="text-text-primary">🚀 Ready to Set Up</p>
                <div className="flex flex-wrap gap-1">
                  <ReadinessPill ok={status.wsl2_installed} label="WSL2" />
                  <ReadinessPill ok={status.ubuntu_installed} label="Ubuntu" />
                  <ReadinessPill ok={status.venv_exists} label="Python venv" />
                  <ReadinessPill ok={status.pytorch_installed} label="PyTorch" />
                  <ReadinessPill ok={status.qwen_tts_installed} label="qwen-tts" />
                  <ReadinessPill ok={status.model_downloaded} label="Model" />
                </div>
                <p className="text-xs text-text-tertiary">
                  This will set up Qwen3-TTS in WSL2 for high-quality local voice synthesis. The setup downloads about 4GB of model files
                  and may take 10-20 minutes.
                </p>
                <GlassButton className="w-full" disabled={settingUp} onClick={() => void setUp()}>
                  {settingUp ? 'Setting up...' : 'Set Up Local TTS'}
                </GlassButton>
              </GlassCard>
            )
          ) : null}
          <div className="text-xs text-text-tertiary">
            <p className="text-text-secondary">About Local TTS:</p>
            <ul className="list-disc pl-5">
              <li>Uses Qwen3-TTS 1.7B model for high-quality voice synthesis</li>
              <li>Runs entirely on your GPU via WSL2 Ubuntu</li>
              <li>No internet required after setup</li>
              <li>Supports 9 preset voices and 10 languages</li>
              <li>Requires ~6GB VRAM and ~10GB disk space</li>
            </ul>
          </div>
        </div>
      ) : null}
    </div>
  );
}
