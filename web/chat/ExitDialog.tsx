import { useEffect, useRef, useState } from 'react';
import { errorText } from '../core/helpers/errorText';
import { ModalOverlay } from '../core/widgets';
import type { Zorv } from '../core/zorv';
import { settleSessions, type SessionAction } from './settleSessions';

export interface ExitDialogProps {
  userId: string;
  password: string;
  zorvs: readonly Zorv[];
  onComplete: () => void;
  onCancel: () => void;
}

const LOG_TEXT: Record<SessionAction, string> = {
  anchor: 'Failed to anchor sessions:',
  discard: 'Failed to discard sessions:',
};

/** Asks whether the open sessions are saved or dropped before the application ends. */
export function ExitDialog({ userId, password, zorvs, onComplete, onCancel }: ExitDialogProps) {
  const [running, setRunning] = useState<SessionAction | null>(null);
  const [error, setError] = useState<string | null>(null);
  const dialogRef = useRef<HTMLDivElement>(null);

  // Keys typed now belong to the question, not to the chat input left behind it;
  // no button takes focus, so a stray Enter decides nothing.
  useEffect(() => dialogRef.current?.focus(), []);

  const run = async (action: SessionAction) => {
    setRunning(action);
    setError(null);
    try {
      await settleSessions(action, userId, password, zorvs);
      // The buttons stay disabled: the process ends from here. A Zorv whose
      // call failed keeps its session in the database for the next start.
      onComplete();
      return;
    } catch (failure) {
      console.error(LOG_TEXT[action], failure);
      setError(errorText(failure));
    }
    setRunning(null);
  };

  const busy = running !== null;
  const buttonBase = 'flex-1 px-4 py-2 rounded-lg font-medium transition-colors disabled:opacity-50 disabled:cursor-not-allowed';

  return (
    <ModalOverlay backdrop={70} zIndex={100} onEscape={busy ? undefined : onCancel}>
      <div
        ref={dialogRef}
        role="dialog"
        aria-modal="true"
        tabIndex={-1}
        aria-labelledby="exit-dialog-title"
        className="my-auto w-full max-w-md rounded-xl border border-glass-border bg-bg-secondary p-6 shadow-2xl outline-none"
      >
        <h2 id="exit-dialog-title" className="mb-3 font-display text-xl text-accent-primary">
          Save Your Conversation?
        </h2>
        <p className="mb-4 text-sm text-text-secondary">
          You have active session blocks. Would you like to save them to permanent memory or discard them?
        </p>
        <div className="mb-4 flex flex-col gap-3 text-sm">
          <div className="rounded-lg border border-glass-border bg-bg-tertiary p-3">
            <h3 className="mb-1 font-semibold text-accent-success">💾 Anchor (Save)</h3>
            <p className="text-text-secondary">
              Saves session blocks to permanent memory. Your conversation history will be encrypted and stored on the blockchain.
            </p>
          </div>
          <div className="rounded-lg border border-glass-border bg-bg-tertiary p-3">
            <h3 className="mb-1 font-semibold text-accent-danger">🗑️ Discard</h3>
            <p className="text-text-secondary">Deletes all session blocks. Your conversation will be lost permanently.</p>
          </div>
        </div>
        {error ? (
          <div
            role="alert"
            className="mb-4 whitespace-pre-line rounded-lg border border-accent-danger/40 bg-accent-danger/10 p-3 text-sm text-accent-danger"
          >
            {error}
          </div>
        ) : null}
        <div className="flex gap-3">
          <button
            type="button"
            disabled={busy}
            onClick={() => void run('anchor')}
            className={`${buttonBase} bg-accent-success/20 text-accent-success hover:bg-accent-success/30`}
          >
            {running === 'anchor' ? 'Saving...' : 'Anchor'}
          </button>
          <button
            type="button"
            disabled={busy}
            onClick={() => void run('discard')}
            className={`${buttonBase} bg-accent-danger/20 text-accent-danger hover:bg-accent-danger/30`}
          >
            {running === 'discard' ? 'Discarding...' : 'Discard'}
          </button>
          <button
            type="button"
            disabled={busy}
            onClick={onCancel}
            className={`${buttonBase} bg-bg-tertiary text-text-secondary hover:bg-bg-quaternary`}
          >
            Cancel
          </button>
        </div>
      </div>
    </ModalOverlay>
  );
}

/**
 * Shown from the moment the window is asked to close until the open sessions
 * have been looked up, so that the close is seen to have been taken. Escape
 * calls the close off.
 */
export function ExitClosingNotice({ onCancel }: { onCancel: () => void }) {
  return (
    <ModalOverlay backdrop={70} zIndex={100} onEscape={onCancel}>
      <div
        role="status"
        className="my-auto flex items-center gap-3 rounded-xl border border-glass-border bg-bg-secondary px-6 py-4 shadow-2xl"
      >
        <span aria-hidden="true" className="h-5 w-5 animate-spin rounded-full border-2 border-accent-primary border-t-transparent" />
        <span className="text-sm text-text-secondary">Closing...</span>
      </div>
    </ModalOverlay>
  );
}
