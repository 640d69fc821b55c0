import { useState } from 'react';

const FEATURES = [
  ['🧠', 'Persistent Memory', 'Your Zorv remembers everything in a cryptographically-secured chain'],
  ['🔗', 'NFT Identity', 'Each Zorv has a unique, blockchain-verified identity on Bitcoin Cash'],
  ['🤖', 'Local AI', 'Run AI models locally with Ollama - no API keys required'],
] as const;

export function WelcomeStep({ next, onBackToLogin }: { next: () => void; onBackToLogin?: () => void }) {
  const [logoFailed, setLogoFailed] = useState(false);
  return (
    <div className="wizard-step wizard-welcome">
      {logoFailed ? null : <img className="wizard-logo" src="/zorvs.ico" alt="Zorvs" onError={() => setLogoFailed(true)} />}
      <h2 className="wizard-step-title">Welcome to Zorvs AI</h2>
      <p className="wizard-step-subtitle">
        Create personal AI companions with persistent memory, verifiable identity, and genuine relationships.
      </p>
      <div className="wizard-features">
        {FEATURES.map(([icon, title, text]) => (
          <div key={title} className="wizard-feature">
            <div className="wizard-feature-icon">{icon}</div>
            <div className="wizard-feature-title">{title}</div>
            <div className="wizard-feature-desc">{text}</div>
          </div>
        ))}
      </div>
      <div className="wizard-info">
        <span className="wizard-info-icon">ℹ️</span>
        This setup wizard will guide you through creating your account, configuring AI providers, and creating your first Zorv. It only
        takes a few minutes!
      </div>
      <div className="wizard-welcome-actions">
        <button type="button" className="wizard-btn wizard-btn-primary" onClick={next}>
          Get Started <span aria-hidden="true">→</span>
        </button>
        {onBackToLogin ? (
          <button type="button" className="wizard-back-to-login" onClick={onBackToLogin}>
            Back to Sign In
          </button>
        ) : null}
      </div>
    </div>
  );
}
