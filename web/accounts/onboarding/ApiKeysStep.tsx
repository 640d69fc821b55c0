import { useState } from 'react';
import { OllamaWizardBox } from '../../models';
import type { StepProps } from './types';

export const CLOUD_PROVIDERS = [
  { id: 'openai', label: 'OpenAI ', hint: '(GPT-4, DALL-E)', placeholder: 'sk-...' },
  { id: 'anthropic', label: 'Anthropic ', hint: '(Claude)', placeholder: 'sk-ant-...' },
  { id: 'google', label: 'Google AI ', hint: '(Gemini)', placeholder: 'AIza...' },
  { id: 'deepseek', label: 'DeepSeek ', hint: '(R1, V3)', placeholder: 'sk-...' },
  { id: 'perplexity', label: 'Perplexity ', hint: '(Sonar)', placeholder: 'pplx-...' },
  { id: 'venice', label: 'Venice ', hint: '(Private AI)', placeholder: '...' },
  { id: 'nanogpt', label: 'NanoGPT ', hint: '(Pay-per-prompt)', placeholder: '...' },
] as const;

export function ApiKeysStep({ data, update, next, back }: Pick<StepProps, 'data' | 'update' | 'next' | 'back'>) {
  const [keys, setKeys] = useState<Record<string, string>>(() => ({ ...data.apiKeys }));
  return (
    <div className="wizard-step">
      <h2 className="wizard-step-title">AI Provider Setup</h2>
      <p className="wizard-step-subtitle">
        Configure AI providers. Ollama (local) runs models on this computer once installed - cloud providers are optional.
      </p>
      <OllamaWizardBox />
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
