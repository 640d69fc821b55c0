import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { ApiKeysStep } from './ApiKeysStep';
import { CompletionStep } from './CompletionStep';
import { CreateAccountStep } from './CreateAccountStep';
import { PinataStep } from './PinataStep';
import { EMPTY_ONBOARDING_DATA, ONBOARDING_STEPS, type OnboardingData, type OnboardingStepId } from './types';
import { WelcomeStep } from './WelcomeStep';
import './wizard.css';

export interface OnboardingWizardProps {
  /** Receives everything collected; the wizard waits while it stores the keys. */
  onComplete: (data: OnboardingData) => void | Promise<void>;
  onBackToLogin?: () => void;
}

/** "create-account" -> "Create Account". */
export function stepLabel(id: string): string {
  return id
    .split('-')
    .map((word) => word.charAt(0).toUpperCase() + word.slice(1))
    .join(' ');
}

/** The button that moves a step on: the last primary button among its own buttons. */
function forwardButton(root: HTMLElement | null): HTMLButtonElement | null {
  const buttons = root?.querySelectorAll<HTMLButtonElement>(
    '.wizard-buttons .wizard-btn-primary, .wizard-welcome-actions .wizard-btn-primary, .wizard-completion-actions .wizard-btn-primary',
  );
  return buttons && buttons.length > 0 ? buttons[buttons.length - 1] : null;
}

export function OnboardingWizard({ onComplete, onBackToLogin }: OnboardingWizardProps) {
  const [step, setStep] = useState<OnboardingStepId>('welcome');
  const [data, setData] = useState<OnboardingData>(EMPTY_ONBOARDING_DATA);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [finishing, setFinishing] = useState(false);
  // Set at once, not at the next render: a second press in the same tick must see it.
  const finishRun = useRef(false);
  const content = useRef<HTMLDivElement>(null);

  // Each step takes the focus: its first field, else its forward button.
  useEffect(() => {
    const root = content.current;
    const first = root?.querySelector<HTMLElement>('input:not([disabled])') ?? forwardButton(root);
    first?.focus();
  }, [step]);

  // Enter in a field presses the step's forward button (which refuses in words when it must).
  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key !== 'Enter' || !(event.target instanceof HTMLInputElement)) return;
    const forward = forwardButton(content.current);
    if (!forward) return;
    event.preventDefault();
    forward.click();
  };

  const index = ONBOARDING_STEPS.indexOf(step);
  const next = () => {
    if (index < ONBOARDING_STEPS.length - 1) setStep(ONBOARDING_STEPS[index + 1]);
    setError(null);
  };
  const back = () => {
    if (index > 0) setStep(ONBOARDING_STEPS[index - 1]);
    setError(null);
  };
  const update = (partial: Partial<OnboardingData>) => setData((current) => ({ ...current, ...partial }));

  const complete = async () => {
    // The receiver spaces its key saves a second apart; a second run would
    // have its saves refused by the rate limit, so there is only one.
    if (finishRun.current) return;
    finishRun.current = true;
    setFinishing(true);
    setLoading(true);
    try {
      await onComplete(data);
    } catch (failure) {
      console.error('Failed to finish the setup:', failure);
      setError(failure instanceof Error && failure.message ? failure.message : String(failure));
    } finally {
      finishRun.current = false;
      setFinishing(false);
      setLoading(false);
    }
  };

  const stepProps = { data, update, next, back, setLoading, setError };
  return (
    <div className="wizard-overlay">
      <div className="wizard-container">
        <ol className="wizard-progress" aria-label="Setup progress">
          {ONBOARDING_STEPS.map((id, i) => {
            const completed = i < index;
            const active = i <= index;
            return (
              <li
                key={id}
                className={`wizard-progress-step${completed ? ' completed' : ''}${active ? ' active' : ''}`}
                aria-current={i === index ? 'step' : undefined}
              >
                <div className={`wizard-progress-dot${completed ? ' completed' : ''}${active ? ' active' : ''}`}>
                  {completed ? '✓' : i + 1}
                </div>
                <div className="wizard-progress-label">{stepLabel(id)}</div>
              </li>
            );
          })}
        </ol>
        {error ? (
          <div className="wizard-error" role="alert">
            <span className="wizard-error-icon">⚠</span>
            <span>{error}</span>
            <button type="button" className="wizard-error-dismiss" aria-label="Dismiss" onClick={() => setError(null)}>
              ×
            </button>
          </div>
        ) : null}
        <div className="wizard-content" ref={content} onKeyDown={onKeyDown}>
          {step === 'welcome' ? <WelcomeStep next={next} onBackToLogin={onBackToLogin} /> : null}
          {step === 'create-account' ? <CreateAccountStep {...stepProps} /> : null}
          {step === 'api-keys' ? <ApiKeysStep {...stepProps} /> : null}
          {step === 'pinata' ? <PinataStep {...stepProps} /> : null}
          {step === 'completion' ? <CompletionStep data={data} complete={() => void complete()} busy={finishing} /> : null}
        </div>
        {loading ? (
          <div className="wizard-loading" role="status">
            <div className="wizard-spinner" />
            <div className="wizard-loading-text">Processing...</div>
          </div>
        ) : null}
      </div>
    </div>
  );
}
