import { useState, type FormEvent } from 'react';
import { SignInRestoreLinks } from '../backups';
import { PulsingBackdrop } from '../core/widgets';
import { GlassButton, GlassCard, GlassInput } from '../core/widgets';
import { describeLoginError } from './loginErrors';
import { isBlankPassword } from './passwordRules';

export interface LoginScreenProps {
  onLogin: (username: string, password: string) => Promise<void>;
  onCreateAccount: () => void;
  // The password typed here goes along, so the backend can verify who asks.
  onResetAccount: (userId: string, password: string) => void;
  error?: string | null;
}

export function LoginScreen({ onLogin, onCreateAccount, onResetAccount, error }: LoginScreenProps) {
  const [username, setUsername] = useState('');
  const [password, setPassword] = useState('');
  const [running, setRunning] = useState(false);

  const blank = username.trim() === '' || isBlankPassword(password);
  const shown = error ? describeLoginError(error) : null;

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (blank || running) return;
    setRunning(true);
    try {
      // The password goes as typed: blanks in it are part of it.
      await onLogin(username.trim(), password);
    } catch {
      // The handler reports through `error`; nothing to add here.
    }
    setRunning(false);
  };

  return (
    <div className="relative flex h-full w-full items-center justify-center overflow-hidden bg-bg-primary p-4">
      <PulsingBackdrop first="bg-accent-primary/20" second="bg-accent-secondary/20" />
      <GlassCard variant="elevated" className="relative z-10 w-full max-w-md p-8">
        <div className="mb-8 text-center">
          <h1 className="mb-2 font-display text-4xl font-bold text-accent-primary">ZORVS</h1>
          <p className="text-text-secondary">Sign in to your account</p>
        </div>
        <form className="flex flex-col gap-5" onSubmit={submit} noValidate>
          <GlassInput
            label="Username"
            placeholder="Enter your username"
            value={username}
            onChange={(e) => setUsername(e.target.value)}
            disabled={running}
            autoFocus
          />
          <GlassInput
            label="Master Password"
            type="password"
            placeholder="Enter your master password"
            value={password}
            onChange={(e) => setPassword(e.target.value)}
            disabled={running}
          />
          {shown ? (
            <div role="alert" className="rounded-lg border border-accent-danger/30 bg-accent-danger/10 p-3 text-sm text-accent-danger">
              <p>{shown.text}</p>
              {shown.offerReset && username.trim() !== '' ? (
                <button
                  type="button"
                  className="mt-2 font-medium underline hover:text-text-primary"
                  onClick={() => onResetAccount(username.trim(), password)}
                >
                  Reset Account &amp; Start Over
                </button>
              ) : null}
            </div>
          ) : null}
          <GlassButton type="submit" size="lg" className="w-full" disabled={blank} loading={running}>
            Sign In
          </GlassButton>
        </form>
        <div className="mt-6 text-center text-sm text-text-tertiary">
          <p className="mb-3">Secured with end-to-end encryption</p>
          <div className="flex flex-wrap items-center justify-center gap-2">
            <button type="button" className="text-accent-primary hover:underline" onClick={onCreateAccount}>
              Create New Account
            </button>
            <span aria-hidden="true">|</span>
            <SignInRestoreLinks
              onFill={(userId, masterPassword) => {
                setUsername(userId);
                setPassword(masterPassword);
              }}
            />
          </div>
        </div>
      </GlassCard>
    </div>
  );
}
