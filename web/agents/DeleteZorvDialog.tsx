import { useState } from 'react';
import { GlassButton, GlassCard, ModalOverlay } from '../core/widgets';
import type { Zorv } from '../core/zorv';

export interface DeleteZorvDialogProps {
  zorv: Zorv;
  password: string;
  sweepAddress: string;
  deleting: boolean;
  /** The signed-in user's master password; the typed one must match it. */
  sessionPassword: string | null;
  onPasswordChange: (value: string) => void;
  onSweepAddressChange: (value: string) => void;
  onCancel: () => void;
  onConfirm: () => void;
}

const FIELD =
  'w-full rounded-lg border border-glass-border bg-bg-primary px-3 py-2 text-text-primary placeholder:text-text-disabled outline-none';

export function DeleteZorvDialog(props: DeleteZorvDialogProps) {
  const { zorv, password, sweepAddress, deleting, sessionPassword } = props;
  const canDelete = !deleting && sessionPassword !== null && password === sessionPassword;
  // Said once the user tries a password (Enter, or leaving the field), not while each letter is still being typed.
  const [tried, setTried] = useState(false);
  const refused = tried && !deleting && password !== '' && password !== sessionPassword;
  const tryPassword = () => setTried(true);
  return (
    <ModalOverlay backdrop={70} blur zIndex={50} onEscape={deleting ? undefined : props.onCancel}>
      <div
        role="dialog"
        aria-modal="true"
        aria-labelledby="delete-zorv-title"
        className="mx-4 w-full max-w-md"
        onKeyDown={(event) => {
          // Enter in either field confirms, as the button would once the password matches.
          if (event.key === 'Enter' && event.target instanceof HTMLInputElement) {
            event.preventDefault();
            if (canDelete) props.onConfirm();
            else tryPassword();
          }
        }}
      >
        <GlassCard className="p-6">
          <h2 id="delete-zorv-title" className="mb-4 font-display text-xl text-accent-danger">
            ⚠️ Delete Zorv?
          </h2>
          <p className="mb-4 text-text-primary">
            Are you sure you want to delete <strong className="text-accent-danger">{zorv.name}</strong>? This will permanently delete all of
            its data, including memory blocks, relationships, and cryptographic keys. This action cannot be undone.
          </p>
          <label className="mb-4 block text-sm text-text-secondary">
            BCH address to sweep remaining funds to (optional):
            <input
              type="text"
              value={sweepAddress}
              onChange={(e) => props.onSweepAddressChange(e.target.value)}
              placeholder="bitcoincash:q... (leave empty if no funds)"
              className={`${FIELD} mt-1 font-mono text-sm`}
            />
          </label>
          <label className={`${refused ? 'mb-2' : 'mb-6'} block text-sm text-text-secondary`}>
            Enter your master password to confirm:
            <input
              type="password"
              value={password}
              onChange={(e) => {
                setTried(false);
                props.onPasswordChange(e.target.value);
              }}
              onBlur={(event) => {
                // What the field holds as it is left (a field cleared on the way out has nothing to refuse).
                if (event.currentTarget.value !== '') tryPassword();
              }}
              placeholder="Master password"
              autoFocus
              aria-invalid={refused}
              aria-describedby={refused ? 'delete-zorv-refusal' : undefined}
              className={`${FIELD} mt-1 focus:border-accent-danger`}
            />
          </label>
          {refused && (
            <p id="delete-zorv-refusal" role="alert" className="mb-4 text-sm text-accent-danger">
              {sessionPassword === null
                ? 'Sign in again to delete a Zorv: the master password of this session is not known.'
                : 'That is not your master password.'}
            </p>
          )}
          <div className="flex justify-end gap-3">
            <GlassButton variant="secondary" onClick={props.onCancel}>
              Cancel
            </GlassButton>
            <GlassButton variant="danger" disabled={!canDelete} onClick={props.onConfirm}>
              {deleting ? 'Deleting...' : 'Delete Zorv'}
            </GlassButton>
          </div>
        </GlassCard>
      </div>
    </ModalOverlay>
  );
}
