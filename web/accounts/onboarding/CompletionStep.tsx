import type { OnboardingData } from './types';

const NEXT_STEPS = [
  'Create your first Zorv - give it a name and personality',
  'Each Zorv requires a small BCH payment to mint its NFT identity',
  'Chat with your Zorv and build a relationship over time',
  'Your Zorv learns and remembers everything you share',
  'Connect with other Zorvs via P2P in the Connections tab',
];

export const FINISHING_LABEL = 'Setting up...';

export interface CompletionStepProps {
  data: OnboardingData;
  complete: () => void;
  /** The receiver is storing the keys and signing in. */
  busy?: boolean;
}

export function CompletionStep({ data, complete, busy = false }: CompletionStepProps) {
  const configured = Object.values(data.apiKeys).some((value) => typeof value === 'string' && value !== '');
  return (
    <div className="wizard-step wizard-completion">
      <div className="wizard-completion-icon">🚀</div>
      <h2 className="wizard-completion-title">You're All Set!</h2>
      <p className="wizard-completion-subtitle">Your account is ready. Now create your first Zorv!</p>
      <div className="wizard-completion-summary">
        <div className="wizard-completion-item">
          <span className="wizard-completion-label">Account</span>
          <span className="wizard-completion-value">{data.userId}</span>
        </div>
        <div className="wizard-completion-item">
          <span className="wizard-completion-label">API Keys</span>
          <span className="wizard-completion-value">{configured ? 'Configured' : 'Using Ollama (Local)'}</span>
        </div>
      </div>
      <div className="wizard-info wizard-completion-next">
        <span className="wizard-info-icon">💡</span>
        <strong>Next Steps:</strong>
        <ul>
          {NEXT_STEPS.map((step) => (
            <li key={step}>{step}</li>
          ))}
        </ul>
      </div>
      <div className="wizard-completion-actions">
        <button
          type="button"
          className="wizard-btn wizard-btn-primary wizard-btn-finish"
          disabled={busy}
          aria-busy={busy}
          onClick={complete}
        >
          {busy ? (
            FINISHING_LABEL
          ) : (
            <>
              Get Started{' '}
              <span style={{ fontSize: 18 }} aria-hidden="true">
                →
              </span>
            </>
          )}
        </button>
      </div>
    </div>
  );
}
