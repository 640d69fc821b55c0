// The API Keys card of the Settings tab: enter, test, save and delete each
// provider's key. Keys go to the backend only; none is ever read back.
import { useState } from 'react';
import { invoke } from '../core/ipc';
import { createPacer, errorText } from '../core/helpers';
import type { SettingsCardContext } from '../core/settings/cards';
import { GlassButton } from '../core/widgets';

// The native side admits one key save a second for all callers together (the
// wizard's saves among them): a save refused for coming too soon is waited out
// and sent again, not shown as a failure.
const keySaves = createPacer(0);

/** The card's rows, in order. */
export const API_KEY_PROVIDERS = [
  'openai',
  'anthropic',
  'google',
  'deepseek',
  'perplexity',
  'venice',
  'nanogpt',
  'pinata_jwt',
  'elevenlabs',
  'deepgram',
] as const;
export type ApiKeyId = (typeof API_KEY_PROVIDERS)[number];

export const API_KEY_LABELS: Record<ApiKeyId, string> = {
  openai: 'OpenAI',
  anthropic: 'Anthropic (Claude)',
  google: 'Google AI (Gemini)',
  deepseek: 'DeepSeek',
  perplexity: 'Perplexity',
  venice: 'Venice (Private AI)',
  nanogpt: 'NanoGPT (Pay-per-prompt)',
  pinata_jwt: 'Pinata IPFS',
  elevenlabs: 'ElevenLabs (TTS)',
  deepgram: 'Deepgram (STT)',
};

export const API_KEY_PLACEHOLDERS: Record<ApiKeyId, string> = {
  openai: 'sk-...',
  anthropic: 'sk-ant-...',
  google: 'AIza...',
  deepseek: 'sk-...',
  perplexity: 'pplx-...',
  venice: '...',
  nanogpt: '...',
  pinata_jwt: 'eyJ...',
  elevenlabs: '...',
  deepgram: '...',
};

export const API_KEY_LINKS: readonly { label: string; url: string }[] = [
  { label: 'OpenAI', url: 'https://platform.openai.com/api-keys' },
  { label: 'Anthropic', url: 'https://console.anthropic.com/settings/keys' },
  { label: 'Google', url: 'https://aistudio.google.com/app/apikey' },
  { label: 'DeepSeek', url: 'https://platform.deepseek.com/api_keys' },
  { label: 'Perplexity', url: 'https://www.perplexity.ai/settings/api' },
  { label: 'Venice', url: 'https://venice.ai/settings/api' },
  { label: 'NanoGPT', url: 'https://nano-gpt.com/api' },
  { label: 'Pinata', url: 'https://app.pinata.cloud/developers/api-keys' },
];

/** Asks the backend test for the stored key instead of a typed one. */
export const SAVED_KEY = '__SAVED__';

export interface ProviderStatus {
  provider: string;
  configured: boolean;
  validated?: boolean;
  /** The last test could not ask the provider (unreachable, busy, or no check for this key): neither valid nor invalid. */
  unchecked?: boolean;
  validation_message?: string;
}

const emptyInputs = () => Object.fromEntries(API_KEY_PROVIDERS.map((id) => [id, ''])) as Record<ApiKeyId, string>;

function openLink(url: string) {
  invoke('open_external_url', { url }).catch(() => window.open(url, '_blank'));
}

export function useApiKeysCard({ userId, password, showToast, live }: SettingsCardContext) {
  const [apiKeys, setApiKeys] = useState(emptyInputs);
  const [shown, setShown] = useState<Partial<Record<ApiKeyId, boolean>>>({});
  const [savingId, setSavingId] = useState<ApiKeyId | null>(null);
  const [validatingId, setValidatingId] = useState<ApiKeyId | null>(null);
  const [apiKeyStatus, setApiKeyStatus] = useState<ProviderStatus[]>([]);

  const patchStatus = (id: ApiKeyId, patch: Partial<ProviderStatus>) =>
    live(setApiKeyStatus)((current: ProviderStatus[]) => {
      const known = current.some((s) => s.provider === id);
      const rows = known ? current : [...current, { provider: id, configured: false }];
      return rows.map((s) => (s.provider === id ? { ...s, ...patch } : s));
    });
  const statusOf = (id: ApiKeyId) => apiKeyStatus.find((s) => s.provider === id);

  const load = () => {
    invoke('get_configured_api_keys', { userId, password }).then(
      (reply) => {
        const providers = Array.isArray(reply?.providers) ? reply.providers : [];
        live(setApiKeyStatus)(
          API_KEY_PROVIDERS.map((provider) => ({ provider, configured: providers.includes(provider), validated: undefined })),
        );
      },
      (error) => console.error('Failed to load configured keys:', error),
    );
  };

  const change = (id: ApiKeyId, value: string) => {
    console.log(`[API Key] handleKeyChange called for ${id}, value length: ${value.length}`);
    setApiKeys((current) => ({ ...current, [id]: value }));
    patchStatus(id, { validated: undefined, unchecked: undefined, validation_message: undefined });
  };

  const save = async (id: ApiKeyId) => {
    const key = apiKeys[id];
    if (!key.trim()) {
      showToast('Please enter an API key', 'error');
      return;
    }
    setSavingId(id);
    try {
      const reply = await keySaves.run(() => invoke('save_api_key', { userId, provider: id, apiKey: key, password }));
      if (reply?.success === true) {
        patchStatus(id, { configured: true });
        live(setApiKeys)((current: Record<ApiKeyId, string>) => ({ ...current, [id]: '' }));
        showToast(`${API_KEY_LABELS[id]} API key saved successfully`);
      } else {
        showToast(`Failed to save API key: ${reply?.error}`, 'error');
      }
    } catch (error) {
      console.error('Failed to save API key:', error);
      showToast(`Error saving API key: ${errorText(error)}`, 'error');
    } finally {
      live(setSavingId)(null);
    }
  };

  const test = async (id: ApiKeyId) => {
    const typed = apiKeys[id].trim() !== '';
    if (!typed && !statusOf(id)?.configured) {
      showToast('Please enter an API key to validate', 'error');
      return;
    }
    setValidatingId(id);
    try {
      const args = { userId, provider: id, apiKey: apiKeys[id] || SAVED_KEY, ...(typed ? {} : { password }) };
      const reply = await invoke('validate_api_key', args);
      const valid = reply?.valid === true;
      if (!valid && reply?.details?.checked === false) {
        patchStatus(id, { validated: undefined, unchecked: true, validation_message: reply?.message });
        showToast(`${API_KEY_LABELS[id]}: ${reply?.message}`, 'error');
        return;
      }
      patchStatus(id, { validated: valid, unchecked: undefined, validation_message: reply?.message });
      showToast(`${API_KEY_LABELS[id]}: ${reply?.message}`, valid ? 'success' : 'error');
    } catch (error) {
      console.error('Failed to validate API key:', error);
      showToast(`Error validating API key: ${errorText(error)}`, 'error');
      patchStatus(id, { validated: false, unchecked: undefined, validation_message: errorText(error) });
    } finally {
      live(setValidatingId)(null);
    }
  };

  const remove = async (id: ApiKeyId) => {
    if (!window.confirm(`Are you sure you want to delete the ${API_KEY_LABELS[id]} API key?`)) return;
    try {
      const reply = await invoke('delete_api_key', { userId, provider: id, password });
      if (reply?.success === true) {
        patchStatus(id, { configured: false, validated: undefined, unchecked: undefined, validation_message: undefined });
        showToast(`${API_KEY_LABELS[id]} API key deleted`);
      } else {
        showToast(`Failed to delete API key: ${reply?.error}`, 'error');
      }
    } catch (error) {
      console.error('Failed to delete API key:', error);
      showToast(`Error deleting API key: ${errorText(error)}`, 'error');
    }
  };

  const body = () => (
    <div className="flex flex-col gap-3" data-testid="api-keys-card">
      <p className="text-sm text-text-secondary">Your API keys are encrypted with your master password and stored securely.</p>
      {API_KEY_PROVIDERS.map((id) => {
        const status = statusOf(id);
        const label = API_KEY_LABELS[id];
        const clear = shown[id] === true;
        const empty = apiKeys[id] === '';
        return (
          <div key={id} className="flex flex-col gap-1" data-testid={`api-key-row-${id}`}>
            <div className="flex items-center gap-2">
              <label htmlFor={`settings-api-key-${id}`} className="text-sm font-medium text-text-primary">
                {label}
              </label>
              {status?.configured ? <span className="text-xs text-accent-success">✓</span> : null}
              {status?.validated === true ? <span className="text-xs text-accent-success">Valid</span> : null}
              {status?.validated === false ? <span className="text-xs text-accent-danger">Invalid</span> : null}
              {status?.unchecked ? <span className="text-xs text-accent-warning">could not check</span> : null}
              {status?.configured ? (
                <button type="button" className="ml-auto text-xs text-accent-danger hover:underline" onClick={() => void remove(id)}>
                  Delete
                </button>
              ) : null}
            </div>
            <div className="flex items-center gap-2">
              <div className="relative flex-1">
                <input
                  id={`settings-api-key-${id}`}
                  type={clear ? 'text' : 'password'}
                  autoComplete="off"
                  placeholder={API_KEY_PLACEHOLDERS[id]}
                  value={apiKeys[id]}
                  onChange={(event) => change(id, event.target.value)}
                  className="glass-input w-full pr-10 text-sm"
                />
                <button
                  type="button"
                  title={clear ? 'Hide' : 'Show'}
                  className="absolute right-2 top-1/2 -translate-y-1/2 text-sm"
                  onClick={() => setShown((current) => ({ ...current, [id]: !clear }))}
                >
                  {clear ? '👁️' : '🔒'}
                </button>
              </div>
              <GlassButton
                variant="secondary"
                size="sm"
                disabled={(empty && !status?.configured) || validatingId === id}
                onClick={() => void test(id)}
              >
                {validatingId === id ? '...' : 'Test'}
              </GlassButton>
              <GlassButton size="sm" disabled={empty || savingId === id} onClick={() => void save(id)}>
                {savingId === id ? '...' : 'Save'}
              </GlassButton>
            </div>
            {status?.validation_message ? (
              <p
                className={`text-xs ${
                  status.unchecked ? 'text-accent-warning' : status.validated === false ? 'text-accent-danger' : 'text-accent-success'
                }`}
              >
                {status.validation_message}
              </p>
            ) : null}
          </div>
        );
      })}
      <div className="flex flex-wrap items-center gap-2 text-xs text-text-tertiary">
        <span>Get API keys:</span>
        {API_KEY_LINKS.map((link) => (
          <a
            key={link.label}
            href={link.url}
            target="_blank"
            rel="noreferrer"
            className="text-accent-primary hover:underline"
            onClick={(event) => {
              event.preventDefault();
              openLink(link.url);
            }}
          >
            {link.label}
          </a>
        ))}
      </div>
    </div>
  );

  return { apiKeys, apiKeyStatus, savingId, validatingId, load, save, test, remove, body };
}
