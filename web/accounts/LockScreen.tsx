import { useEffect, useRef, useState, type FormEvent } from 'react';
import { useAuthStore } from '../core/stores/authStore';
import { GlassButton, GlassCard } from '../core/widgets';
import { isBlankPassword } from './passwordRules';
import { unlockSession } from './unlockSession';

const SHAKE_MS = 500;

/** Covers the window while the session is locked, until the master password is entered again. */
export function LockScreen() {
  const isLocked = useAuthStore((s) => s.isLocked);
  const userId = useAuthStore((s) => s.userId);
  const [value, setValue] = useState('');
  const [message, setMessage] = useState<string | null>(null);
  const [shaking, setShaking] = useState(false);
  const [unlocking, setUnlocking] = useState(false);
  const field = useRef<HTMLInputElement>(null);

  useEffect(() => {
    if (!isLocked) return;
    setValue('');
    setMessage(null);
    field.current?.focus();
  }, [isLocked]);

  useEffect(() => {
    if (!shaking) return;
    const timer = setTimeout(() => setShaking(false), SHAKE_MS);
    return () => clearTimeout(timer);
  }, [shaking]);

  if (!isLocked) return null;

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (unlocking) return;
    if (isBlankPassword(value)) {
      setMessage('Please enter your password');
      return;
    }
    const refuse = () => {
      setMessage('Incorrect password');
      setShaking(true);
      setValue('');
    };
    if (value !== useAuthStore.getState().password) return refuse();
    setUnlocking(true);
    const outcome = await unlockSession(value);
    setUnlocking(false);
    if (outcome.kind === 'refused') return refuse();
    if (outcome.kind === 'failed') {
      // The password was right; the field keeps it for another try.
      setMessage(outcome.message);
      return;
    }
    setValue('');
    setMessage(null);
  };

  return (
    <div className="fixed inset-0 z-100 flex items-center justify-center bg-bg-primary/95 backdrop-blur-xl">
      <div className="pointer-events-none absolute inset-0 overflow-hidden" aria-hidden="true">
        <div className="absolute left-1/4 top-1/4 h-80 w-80 rounded-full bg-accent-primary/10 blur-3xl" />
        <div className="absolute bottom-1/4 right-1/4 h-80 w-80 rounded-full bg-accent-secondary/10 blur-3xl" />
      </div>
      <div className={shaking ? 'relative animate-shake' : 'relative'} data-testid="lock-card">
        <GlassCard variant="elevated" className="w-full max-w-sm p-8 text-center">
          <div className="mx-auto mb-4 flex h-16 w-16 items-center justify-center rounded-full bg-accent-primary/20 text-3xl">🔒</div>
          <h2 className="mb-1 font-display text-2xl text-accent-primary">Session Locked</h2>
          <p className="mb-6 text-sm text-text-secondary">Welcome back, {userId}</p>
          <form onSubmit={(event) => void submit(event)} className="flex flex-col gap-3 text-left" noValidate>
            <label htmlFor="lock-password" className="text-sm text-text-secondary">
              Enter your password to unlock
            </label>
            <input
              id="lock-password"
              ref={field}
              type="password"
              className="glass-input"
              placeholder="Master password"
              value={value}
              onChange={(e) => {
                setValue(e.target.value);
                setMessage(null);
              }}
            />
            {message ? (
              <p role="alert" className="text-sm text-accent-danger">
                {message}
              </p>
            ) : null}
            <GlassButton type="submit" className="w-full" disabled={unlocking}>
              {unlocking ? 'Unlocking...' : '🔓 Unlock'}
            </GlassButton>
          </form>
          <div className="mt-6 border-t border-glass-border pt-4 text-sm text-text-tertiary">
            <button type="button" className="hover:text-accent-danger" onClick={() => useAuthStore.getState().logout()}>
              Not {userId}? Sign out
            </button>
          </div>
        </GlassCard>
      </div>
    </div>
  );
}
