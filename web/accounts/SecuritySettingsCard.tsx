import { useState, type FormEvent } from 'react';
import { errorText } from '../core/helpers/errorText';
import { invoke } from '../core/ipc';
import { useAuthStore } from '../core/stores/authStore';
import { SettingsCardHeader } from '../core/settings/CardHeader';
import { GlassButton, GlassCard } from '../core/widgets';
import { isBlankPassword } from './passwordRules';

export const AUTO_LOCK_MINUTES = [5, 10, 15, 30] as const;

/** The first rule a new master password breaks, or null when it may be sent. */
export function passwordChangeProblem(current: string, next: string, confirmation: string): string | null {
  if (next !== confirmation) return 'New passwords do not match.';
  if (isBlankPassword(next)) return 'New password cannot be only spaces.';
  if (next.length < 8) return 'New password must be at least 8 characters.';
  if (next === current) return 'New password must be different from current password.';
  return null;
}

/** The settings tab's "Security" card: idle auto-lock and the master-password change. */
export function SecuritySettingsCard() {
  const autoLockEnabled = useAuthStore((s) => s.autoLockEnabled);
  const autoLockTimeout = useAuthStore((s) => s.autoLockTimeout);
  const setAutoLockSettings = useAuthStore((s) => s.setAutoLockSettings);

  const [open, setOpen] = useState(false);
  const [current, setCurrent] = useState('');
  const [next, setNext] = useState('');
  const [confirmation, setConfirmation] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [success, setSuccess] = useState<string | null>(null);
  const [running, setRunning] = useState(false);

  const changePassword = async (event: FormEvent) => {
    event.preventDefault();
    setError(null);
    setSuccess(null);
    const problem = passwordChangeProblem(current, next, confirmation);
    if (problem) {
      setError(problem);
      return;
    }
    setRunning(true);
    try {
      const { userId } = useAuthStore.getState();
      const reply = await invoke('change_master_password', {
        userId,
        oldPassword: current,
        newPassword: next,
      });
      if (reply?.success) {
        setSuccess(`Password changed successfully. ${reply.re_encrypted_count} items re-encrypted.`);
        setCurrent('');
        setNext('');
        setConfirmation('');
        // Later commands and the lock screen must use the new password.
        const session = useAuthStore.getState();
        if (session.userId !== null) session.login(session.userId, session.dataDir, next);
      } else {
        setError(reply?.error || 'Password change failed.');
      }
    } catch (failure) {
      setError(errorText(failure));
    }
    setRunning(false);
  };

  const field = (placeholder: string, value: string, set: (v: string) => void) => (
    <input
      type="password"
      className="glass-input text-sm"
      placeholder={placeholder}
      aria-label={placeholder}
      value={value}
      onChange={(e) => set(e.target.value)}
      disabled={running}
    />
  );

  return (
    <GlassCard className="p-4">
      <SettingsCardHeader title="🔐 Security" open={open} onToggle={() => setOpen((o) => !o)} />
      {open ? (
        <div className="mt-4 flex flex-col gap-4 text-sm">
          <p className="text-text-secondary">Configure security features to protect your Zorvs and data.</p>
          <div className="flex items-center justify-between gap-4">
            <div>
              <div className="font-medium text-text-primary">Auto-Lock</div>
              <div className="text-xs text-text-tertiary">Lock the app after a period of inactivity</div>
            </div>
            <button
              type="button"
              role="switch"
              aria-checked={autoLockEnabled === true}
              aria-label="Auto-Lock"
              data-testid="auto-lock-switch"
              onClick={() => setAutoLockSettings(!autoLockEnabled, autoLockTimeout)}
              className={`relative inline-block h-6 w-11 shrink-0 rounded-full p-0 transition-colors ${
                autoLockEnabled ? 'bg-accent-primary' : 'bg-bg-quaternary'
              }`}
            >
              {/* Anchored at the left edge: left unset, a button centres its absolute child. */}
              <span
                aria-hidden="true"
                data-testid="auto-lock-knob"
                className={`absolute left-0.5 top-0.5 h-5 w-5 rounded-full bg-white shadow transition-transform ${
                  autoLockEnabled ? 'translate-x-5' : 'translate-x-0'
                }`}
              />
            </button>
          </div>
          {autoLockEnabled ? (
            <div>
              <div className="mb-2 text-text-secondary">Lock after inactivity:</div>
              <div className="flex gap-2">
                {AUTO_LOCK_MINUTES.map((minutes) => (
                  <button
                    key={minutes}
                    type="button"
                    aria-pressed={autoLockTimeout === minutes}
                    onClick={() => setAutoLockSettings(true, minutes)}
                    className={`flex-1 rounded-lg border px-2 py-1.5 text-xs transition-colors ${
                      autoLockTimeout === minutes
                        ? 'border-accent-primary bg-accent-primary/20 text-accent-primary'
                        : 'border-glass-border text-text-secondary hover:border-accent-primary/40'
                    }`}
                  >
                    {minutes} min
                  </button>
                ))}
              </div>
              <p className="mt-2 text-xs text-text-tertiary">You'll need to enter your password to unlock</p>
            </div>
          ) : null}
          <form className="flex flex-col gap-2 border-t border-glass-border pt-4" onSubmit={changePassword} noValidate>
            <div className="font-medium text-text-primary">Change Master Password</div>
            <p className="text-xs text-text-tertiary">Re-encrypts all account data and Zorv keys with the new password.</p>
            {field('Current password', current, setCurrent)}
            {field('New password (min 8 characters)', next, setNext)}
            {field('Confirm new password', confirmation, setConfirmation)}
            {error ? (
              <p role="alert" className="text-xs text-accent-danger">
                {error}
              </p>
            ) : null}
            {success ? (
              <p role="status" className="text-xs text-green-400">
                {success}
              </p>
            ) : null}
            <div>
              <GlassButton type="submit" size="sm" loading={running} disabled={current === '' || next === '' || confirmation === ''}>
                {running ? 'Changing...' : 'Change Password'}
              </GlassButton>
            </div>
          </form>
        </div>
      ) : null}
    </GlassCard>
  );
}
