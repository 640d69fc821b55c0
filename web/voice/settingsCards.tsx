// The voice area's Settings cards, as the Settings tab reads them.
import { useState } from 'react';
import { invoke } from '../core/ipc';
import type { FramedSettingsCard, SettingsCardContext } from '../core/settings/cards';
import { GlassButton, GlassInput } from '../core/widgets';
import { SilenceTimeoutSlider } from './SilenceTimeoutSlider';
import { VoiceSettingsPanel } from './VoiceSettingsPanel';

// ---- Voices

export function useVoicesCard({ selectedZorv }: SettingsCardContext) {
  return {
    body: () => (
      <div className="flex flex-col gap-3">
        <h4 className="text-sm font-semibold text-text-primary">Stream Mode</h4>
        <SilenceTimeoutSlider />
        <hr className="border-glass-border" />
        <h4 className="text-sm font-semibold text-text-primary">Custom Voices</h4>
        <p className="text-xs text-text-tertiary">Create unique voices for your Zorvs using AI voice design, cloning, or presets.</p>
        <VoiceSettingsPanel selectedZorvId={selectedZorv.id} />
      </div>
    ),
  };
}

// ---- Google Cloud TTS

/** Where the card sends the user for a service-account key. */
export const GOOGLE_SERVICE_ACCOUNTS_URL = 'https://console.cloud.google.com/iam-admin/serviceaccounts';

export function useGoogleTtsCard({ userId, live, showToast }: SettingsCardContext) {
  const [googlePath, setGooglePath] = useState('');
  const [googleLoading, setGoogleLoading] = useState(true);
  const [googleSaving, setGoogleSaving] = useState(false);

  const load = () => {
    setGoogleLoading(true);
    invoke('get_google_tts_path', { userId })
      .then((reply) => live(setGooglePath)(reply?.path || ''))
      .catch((error) => console.error('Failed to load Google TTS path:', error))
      .finally(() => live(setGoogleLoading)(false));
  };

  const store = async (text: string) => {
    setGoogleSaving(true);
    try {
      const reply = await invoke('set_google_tts_path', { userId, path: text.trim() === '' ? 'none' : text });
      // A refusal is not a saved path.
      if (reply?.success === false) showToast('Error saving path: ' + (reply.error ?? ''), 'error');
      else showToast('Google TTS credentials path saved', 'success');
    } catch (error) {
      console.error('Failed to save Google TTS path:', error);
      showToast('Error saving path: ' + String(error), 'error');
    } finally {
      live(setGoogleSaving)(false);
    }
  };

  const body = () => (
    <div className="flex flex-col gap-2" data-testid="card-body-googleTTS">
      <p className="text-xs text-text-tertiary">
        Path to your Google Cloud service account JSON credentials file. Optional - only needed for Google Cloud TTS (30+ voices).
      </p>
      {googleLoading ? (
        <p className="text-xs text-text-tertiary">Loading...</p>
      ) : (
        <GlassInput
          placeholder="C:/path/to/your-service-account-key.json"
          value={googlePath}
          onChange={(e) => setGooglePath(e.target.value)}
        />
      )}
      <div className="flex gap-2">
        <GlassButton size="sm" disabled={googleSaving} onClick={() => void store(googlePath)}>
          {googleSaving ? 'Saving...' : 'Save Path'}
        </GlassButton>
        <GlassButton
          size="sm"
          variant="secondary"
          disabled={googleSaving || googlePath === ''}
          onClick={() => {
            setGooglePath('');
            void store('');
          }}
        >
          Clear
        </GlassButton>
      </div>
      <p className="text-xs text-text-tertiary">
        Get your service account JSON from:{' '}
        <a href={GOOGLE_SERVICE_ACCOUNTS_URL} target="_blank" rel="noopener noreferrer" className="text-accent-primary underline">
          Google Cloud Console
        </a>
      </p>
    </div>
  );

  return { googlePath, googleLoading, googleSaving, load, body };
}

// The mount loads start in `loadStep` order; step 6 is the tab's own agent list.
export const googleTtsCard: FramedSettingsCard = {
  key: 'googleTTS',
  column: 1,
  title: '🎙️ Google Cloud TTS',
  useCard: useGoogleTtsCard,
  loadStep: 4,
};
export const voicesCard: FramedSettingsCard = { key: 'voiceSettings', column: 1, title: '🎤 Voices', useCard: useVoicesCard };
