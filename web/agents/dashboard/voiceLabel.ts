// How a list row names a voice. The voice area owns these names; this copy
// serves the dashboard until that area offers them itself.

export const VOICE_DISPLAY_NAMES: Readonly<Record<string, string>> = {
  af_heart: 'Heart',
  af_bella: 'Bella',
  af_nova: 'Nova',
  af_sarah: 'Sarah',
  am_adam: 'Adam',
  am_michael: 'Michael',
  bf_emma: 'Emma',
  bf_lily: 'Lily',
  bm_george: 'George',
  bm_daniel: 'Daniel',
  jf_alpha: 'Alpha',
  jm_kumo: 'Kumo',
  zf_xiaoxiao: 'Xiaoxiao',
  zm_yunxi: 'Yunxi',
  ef_dora: 'Dora',
  ff_siwis: 'Siwis',
  Vivian: 'Vivian',
  Serena: 'Serena',
  Dylan: 'Dylan',
  Eric: 'Eric',
  Ryan: 'Ryan',
  Aiden: 'Aiden',
  Ono_Anna: 'Ono Anna',
  Uncle_Fu: 'Uncle Fu',
  Sohee: 'Sohee',
};

const capitalised = (text: string) => text.charAt(0).toUpperCase() + text.slice(1);

/** "provider:voice" as the list rows show it: "OpenAI: Alloy", "✨ Custom: key", "None". */
export function formatVoiceLabel(voiceModel: string | null | undefined): string {
  if (!voiceModel) return 'None';
  const colon = voiceModel.indexOf(':');
  if (colon < 0) return voiceModel;
  const provider = voiceModel.slice(0, colon);
  // Text after a second colon is not part of the voice id.
  const voice = voiceModel.slice(colon + 1).split(':')[0];
  if (provider === 'custom') return `✨ Custom: ${voice}`;
  const providerLabel = provider === 'openai' ? 'OpenAI' : capitalised(provider);
  const name = Object.prototype.hasOwnProperty.call(VOICE_DISPLAY_NAMES, voice) ? VOICE_DISPLAY_NAMES[voice] : capitalised(voice);
  return `${providerLabel}: ${name}`;
}
