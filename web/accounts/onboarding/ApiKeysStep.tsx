import { useEffect, useRef, useState } from 'react';
import { invoke } from '../../core/ipc';
import type { StepProps } from './types';

type OllamaStatus = 'checking' | 'running' | 'not-running' | 'error';

const RECHECK_AFTER_START_MS = 3000;

export const CLOUD_PROVIDERS = [
  { id: 'openai', label: 'OpenAI ', hint: '(GPT-4, DALL-E)', placeholder: 'sk-...' },
  { id: 'anthropic', label: 'Anthropic ', hint: '(Claude)', placeholder: 'sk-ant-...' },
  { id: 'google', label: 'Google AI ', hint: '(Gemini)', placeholder: 'AIza...' },
  { id: 'deepseek', label: 'DeepSeek ', hint: '(R1, V3)', placeholder: 'sk-...' },
  { id: 'perplexity', label: 'Perplexity ', hint: '(Sonar)', placeholder: 'pplx-...' },
  { id: 'venice', label: 'Venice ', hint: '(Private AI)', placeholder: '...' },
  { id: 'nanogpt', label: 'NanoGPT ', hint: '(Pay-per-prompt)', placeholder: '...' },
] as const;

const BADGES: Record<OllamaStatus, string> = {
  checking: 'Checking...',
  running: 'Running',
  'not-running': 'Not Running',
  error: 'Error',
};

export function ApiKeysStep({ data, update, next, back }: Pick<StepProps, 'data' | 'update' | 'next' | 'back'>) {
  const [keys, setKeys] = useState<Record<string, string>>(() => ({ ...data.apiKeys }));
  const [status, setStatus] = useState<OllamaStatus>('checking');
  const [models, setModels] = useState<string[]>([]);
  const shown = useRef(true);

  const check = async () => {
    setStatus('checking');
    try {
      const reply = await invoke<{ running?: boolean; models?: string[] }>('check_ollama_status');
      if (!shown.current) return;
      if (reply?.running) {
        setModels(Array.isArray(reply.models) ? reply.models : []);
        setStatus('running');
      } else {
        setStatus('not-running');
      }
    } catch {
      if (shown.current) setStatus('error');
    }
  };

  const start = async () => {
    setStatus('checking');
    try {
      await invoke('start_ollama');
      // The server needs a moment before it answers; a late result after the step is left is dropped.
      setTimeout(() => void check(), RECHECK_AFTER_START_MS);
    } catch {
      if (shown.current) setStatus('error');
    }
  };

  useEffect(() => {
    shown.current = true;
    void check();
    return () => {
      shown.current = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const running = status === 'running';
  return (
    <div className="wizard-step">
      <h2 className="wizard-step-title">AI Provider Setup</h2>
      <p className="wizard-step-subtitle">
        Configure AI providers. Ollama (local) is included - cloud providers are optional.
      </p>
      <div
        className="wizard-ollama"
        style={{
          background: running ? 'rgba(16, 185, 129, 0.1)' : 'rgba(255, 255, 255, 0.03)',
          borderColor: running ? 'rgba(16, 185, 129, 0.3)' : 'rgba(255, 255, 255, 0.1)',
        }}
      >
        <div className="wizard-ollama-head">
          <span className="wizard-ollama-icon">🦙</span>
          <div className="wizard-ollama-text">
            <div className="wizard-ollama-title">
              Ollama (Local AI){' '}
              <span className="wizard-ollama-badge" style={{ background: running ? '#10b981' : '#6366f1' }}>
                {BADGES[status]}
              </span>
            </div>
            <div className="wizard-ollama-note">
              {running
                ? `Models available: ${models.length > 0 ? models.join(', ') : 'None (will download on first use)'}`
                : 'Run AI models locally without API keys. Included with Zorvs.'}
            </div>
          </div>
          {status === 'checking' ? (
            <div className="wizard-spinner wizard-spinner-small" aria-label="Checking" />
          ) : status === 'not-running' || status === 'error' ? (
            <button type="button" className="wizard-btn wizard-btn-secondary" onClick={() => void start()}>
              Start Ollama
            </button>
          ) : null}
        </div>
      </div>
      <div className="wizard-info">
        <span className="wizard-info-icon">💡</span>
        <strong>Tip:</strong> Ollama is already bundled and ready to use! On first chat, it will download the default
        models (Llama 3.2 ~2GB, Mistral 7B ~4GB). Add cloud API keys below for access to more models like GPT-4 and
        Claude.
      </div>
      <h3 className="wizard-section-title">
        Cloud Providers <span className="api-key-optional">(Optional)</span>
      </h3>
      <div className="api-keys-grid">
        {CLOUD_PROVIDERS.map((provider) => (
          <div key={provider.id} className="api-key-item">
            <label className="api-key-label" htmlFor={`api-key-${provider.id}`}>
              {provider.label}
              <span className="api-key-optional">{provider.hint}</span>
            </label>
            <input
              id={`api-key-${provider.id}`}
              className="wizard-input"
              type="password"
              placeholder={provider.placeholder}
              value={keys[provider.id] ?? ''}
              onChange={(e) => setKeys((current) => ({ ...current, [provider.id]: e.target.value }))}
              autoComplete="off"
            />
          </div>
        ))}
      </div>
      <div className="wizard-buttons">
        <button type="button" className="wizard-btn wizard-btn-secondary" onClick={back}>
          ← Back
        </button>
        <div className="wizard-buttons-right">
          <button
            type="button"
            className="wizard-btn wizard-btn-skip"
            onClick={() => {
              update({ apiKeys: {} });
              next();
            }}
          >
            Skip for now
          </button>
          <button
            type="button"
            className="wizard-btn wizard-btn-primary"
            onClick={() => {
              update({ apiKeys: keys });
              next();
            }}
          >
            Continue →
          </button>
        </div>
      </div>
    </div>
  );
}
