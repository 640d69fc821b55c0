import { useState } from 'react';
import { SettingsCardHeader } from '../core/settings/CardHeader';
import { GlassButton, GlassCard } from '../core/widgets';
import { useSoftwareUpdates, type SoftwareUpdates } from './useSoftwareUpdates';

export interface SoftwareUpdatesCardProps {
  /** Open state held by the settings tab; the card keeps its own when not given. */
  isOpen?: boolean;
  onToggle?: () => void;
}

function installLabel(u: SoftwareUpdates): string {
  if (!u.isDownloading) return 'Install Now';
  if (u.isHeavy && u.heavyStatus === 'verifying') return 'Verifying...';
  if (u.isHeavy && u.heavyStatus === 'installing') return 'Installing...';
  if (u.isHeavy && u.heavyStatus === 'restarting') return 'Restarting...';
  return 'Downloading...';
}

export function SoftwareUpdatesCard({ isOpen, onToggle }: SoftwareUpdatesCardProps) {
  const updates = useSoftwareUpdates(true);
  const [ownOpen, setOwnOpen] = useState(false);
  const open = isOpen ?? ownOpen;
  const toggle = onToggle ?? (() => setOwnOpen((o) => !o));
  const { updateStatus, downloadProgress } = updates;
  const showBar = updates.isDownloading && downloadProgress !== null && downloadProgress.total > 0;
  const fraction = showBar ? downloadProgress.downloaded / downloadProgress.total : 0;

  return (
    <GlassCard className="p-4">
      <SettingsCardHeader title="🔄 Software Updates" open={open} onToggle={toggle} />
      {open && (
        <div className="mt-4 space-y-4">
          <p className="text-sm text-text-secondary">Keep Zorvs up to date with the latest features and security fixes.</p>
          {updates.updateAvailable && updateStatus && (
            <div
              role="region"
              aria-label="Update Available!"
              className="rounded-lg border border-accent-primary/40 bg-accent-primary/10 p-4"
            >
              <h4 className="font-semibold text-accent-primary">Update Available!</h4>
              <p className="text-sm">
                {`Version ${updateStatus.newVersion ?? ''} is ready to install`}
                {updates.updateSize ? ` (${updates.updateSize} download)` : ''}
              </p>
              <div className="mt-3 flex gap-2">
                <GlassButton variant="secondary" size="sm" onClick={updates.dismissUpdate}>
                  Later
                </GlassButton>
                <GlassButton variant="primary" size="sm" disabled={updates.isDownloading} onClick={() => void updates.installUpdate()}>
                  {installLabel(updates)}
                </GlassButton>
              </div>
              {showBar && (
                <div className="mt-3">
                  <div className="h-1 w-full overflow-hidden rounded bg-white/10">
                    <div
                      role="progressbar"
                      aria-valuemin={0}
                      aria-valuemax={100}
                      aria-valuenow={Math.round(fraction * 100)}
                      className="h-full bg-accent-primary transition-all duration-300"
                      style={{ width: `${fraction * 100}%` }}
                    />
                  </div>
                  {updates.isHeavy && <p className="mt-1 text-right text-xs">{`${Math.round(fraction * 100)}%`}</p>}
                </div>
              )}
            </div>
          )}
          <div className="flex items-center justify-between">
            <div>
              <p className="text-xs text-text-secondary">Current Version</p>
              <p className="font-mono">{updateStatus?.currentVersion ?? 'Unknown'}</p>
            </div>
            <GlassButton variant="secondary" size="sm" disabled={updates.isChecking} onClick={() => void updates.checkForUpdates()}>
              {updates.isChecking ? 'Checking...' : 'Check for Updates'}
            </GlassButton>
          </div>
          {updates.error && <p className="text-sm text-accent-danger">{`Error: ${updates.error}`}</p>}
          {updateStatus && !updateStatus.available && !updates.error && !updates.isChecking && (
            <p className="text-sm text-accent-success">✓ You're running the latest version</p>
          )}
        </div>
      )}
    </GlassCard>
  );
}
