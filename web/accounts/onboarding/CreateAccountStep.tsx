import { useState } from 'react';
import { invoke } from '../../core/ipc';
import {
  accountFormProblem,
  BLANK_PASSWORD,
  diagnosticsNoteForFailure,
  diagnosticsNoteForReply,
  passwordProblem,
  passwordStrength,
  sanitizeUsername,
  STRENGTH_LABELS,
  strengthLevel,
  USERNAME_MAX_LENGTH,
} from './rules';
import type { StepProps } from './types';

export function CreateAccountStep({ data, update, next, back, setLoading, setError }: StepProps) {
  const [username, setUsername] = useState(data.userId);
  const [password, setPassword] = useState(data.password);
  const [confirmation, setConfirmation] = useState('');
  const [visible, setVisible] = useState(false);

  const score = passwordStrength(password);
  const level = strengthLevel(score);
  const formProblem = accountFormProblem(username, password, confirmation);
  const valid = formProblem === null;
  // Once both passwords are typed, a disabled "Create Account" says why in one line.
  const refusal = confirmation !== '' && formProblem !== null && confirmation === password ? formProblem : null;
  // Only the blank case is said at once; a short password is still being typed.
  const blank = passwordProblem(password) === BLANK_PASSWORD;

  const create = async () => {
    const problem = accountFormProblem(username, password, confirmation);
    if (problem) {
      setError(problem);
      return;
    }
    // Back from the next step with the account already made: making it again
    // would only meet the account that exists. A new password there is the
    // account's new password.
    if (data.userId !== '' && username === data.userId) {
      if (password === data.password) {
        next();
        return;
      }
      setLoading(true);
      setError(null);
      try {
        const reply = await invoke('change_master_password', {
          userId: username,
          oldPassword: data.password,
          newPassword: password,
        });
        if (reply?.success === true) {
          update({ password });
          next();
        } else {
          setError(reply?.error || 'Failed to change the password');
        }
      } catch (failure) {
        setError(failure instanceof Error && failure.message ? failure.message : String(failure));
      } finally {
        setLoading(false);
      }
      return;
    }
    setLoading(true);
    setError(null);
    try {
      const reply = await invoke('create_user_account', { userId: username, password });
      if (reply?.success === true) {
        update({ userId: username, password, dataDir: reply.data_dir ?? '' });
        next();
      } else {
        let text = reply?.error || 'Failed to create account';
        try {
          const diagnostics = await invoke('get_backend_diagnostics');
          console.log('[CreateAccount] Backend diagnostics:', diagnostics);
          text += diagnosticsNoteForReply(diagnostics);
        } catch (error) {
          console.error('[CreateAccount] Failed to get diagnostics:', error);
        }
        setError(text);
      }
    } catch (failure) {
      let text = failure instanceof Error && failure.message ? failure.message : 'Failed to create account';
      try {
        const diagnostics = await invoke('get_backend_diagnostics');
        console.log('[CreateAccount] Backend diagnostics on error:', diagnostics);
        text += diagnosticsNoteForFailure(diagnostics);
      } catch {
        // The note is only a hint; the creation's own failure is what matters.
      }
      setError(text);
    } finally {
      setLoading(false);
    }
  };

  const inputType = visible ? 'text' : 'password';
  return (
    <div className="wizard-step">
      <h2 className="wizard-step-title">Create Your Account</h2>
      <p className="wizard-step-subtitle">Your account secures all your Zorvs and their memories with encryption.</p>
      <div className="wizard-form">
        <div className="wizard-field">
          <label className="wizard-label" htmlFor="wizard-username">
            Username
          </label>
          <input
            id="wizard-username"
            className="wizard-input"
            type="text"
            placeholder="Enter a username"
            maxLength={USERNAME_MAX_LENGTH}
            value={username}
            onChange={(e) => setUsername(sanitizeUsername(e.target.value))}
            autoComplete="off"
          />
          <span className="wizard-hint">3-30 characters, letters, numbers, - and _ only</span>
        </div>
        <div className="wizard-field">
          <label className="wizard-label" htmlFor="wizard-password">
            Master Password
          </label>
          <div className="wizard-input-wrap">
            <input
              id="wizard-password"
              className="wizard-input"
              type={inputType}
              placeholder="Enter a strong password"
              value={password}
              onChange={(e) => setPassword(e.target.value)}
              autoComplete="new-password"
              aria-invalid={blank || undefined}
              aria-describedby={blank ? 'wizard-password-blank' : undefined}
            />
            <button
              type="button"
              className="wizard-input-toggle"
              aria-label={visible ? 'Hide passwords' : 'Show passwords'}
              onClick={() => setVisible((v) => !v)}
            >
              {visible ? '🙈' : '👁️'}
            </button>
          </div>
          <div className="password-strength" aria-hidden="true">
            {[0, 1, 2, 3].map((index) => (
              <div key={index} className={`password-strength-bar ${index < score && level ? level : ''}`} />
            ))}
          </div>
          <span className="password-strength-text">Password strength: {STRENGTH_LABELS[score]}</span>
          {blank ? (
            <span id="wizard-password-blank" className="wizard-mismatch" role="alert">
              {BLANK_PASSWORD}
            </span>
          ) : null}
        </div>
        <div className="wizard-field">
          <label className="wizard-label" htmlFor="wizard-confirm">
            Confirm Password
          </label>
          <input
            id="wizard-confirm"
            className="wizard-input"
            type={inputType}
            placeholder="Confirm your password"
            value={confirmation}
            onChange={(e) => setConfirmation(e.target.value)}
            autoComplete="new-password"
          />
          {confirmation !== '' && confirmation !== password ? <span className="wizard-mismatch">Passwords do not match</span> : null}
        </div>
        <div className="wizard-info">
          <span className="wizard-info-icon">🔐</span>
          <strong>Important:</strong> Your master password encrypts all your data using AES-256. There is no password recovery - if you
          forget it, your data cannot be recovered. Please store it securely!
        </div>
      </div>
      <div className="wizard-buttons">
        <button type="button" className="wizard-btn wizard-btn-secondary" onClick={back}>
          ← Back
        </button>
        {/* Beside the button it explains, so that it is in sight however the body is scrolled. */}
        {refusal && !blank ? (
          <span id="wizard-account-refusal" className="wizard-mismatch" role="status">
            {refusal}
          </span>
        ) : null}
        <button
          type="button"
          className="wizard-btn wizard-btn-primary"
          disabled={!valid}
          aria-describedby={refusal ? 'wizard-account-refusal' : undefined}
          onClick={() => void create()}
        >
          Create Account <span aria-hidden="true">→</span>
        </button>
      </div>
    </div>
  );
}
