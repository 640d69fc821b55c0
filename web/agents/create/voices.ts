// Voice choices of the creation dialog: the providers with their default
// voice and hint, the voices of each, and how a voice id is named.
// A voice id is "<provider>:<voice>", e.g. "kokoro:af_heart".
import { customVoiceName, formatVoiceName, getVoiceGenderSuffix } from '../../voice';

// The names are the voice area's; the creation dialog's tests and callers reach them here too.
export { formatVoiceName, getVoiceGenderSuffix };

export interface VoiceProvider {
  value: string;
  label: string;
  /** Empty for "custom": its default is the library's first voice. */
  defaultVoice: string;
  hint: string;
}

export const VOICE_PROVIDERS: readonly VoiceProvider[] = [
  {
    value: 'kokoro',
    label: 'Kokoro (local)',
    defaultVoice: 'kokoro:af_heart',
    hint: 'Kokoro runs locally (CPU/GPU) - FREE and fast! 82M params, no WSL2 setup required.',
  },
  {
    value: 'qwen3',
    label: 'Qwen3 (local)',
    defaultVoice: 'qwen3:Vivian',
    hint: 'Qwen3-TTS runs locally on your GPU - FREE with voice cloning! Requires WSL2 setup.',
  },
  {
    value: 'custom',
    label: 'Custom Voices (local)',
    defaultVoice: '',
    hint: 'Your custom voices created with voice cloning or voice design. Runs locally on GPU.',
  },
  {
    value: 'google',
    label: 'Google Cloud',
    defaultVoice: 'google:en-US-Neural2-A',
    hint: 'Google Cloud TTS requires service account credentials. 1M free chars/month for Neural2/WaveNet!',
  },
  {
    value: 'gemini',
    label: 'Google Gemini',
    defaultVoice: 'gemini:puck',
    hint: 'Gemini voices use your Google API key - FREE during preview!',
  },
  { value: 'openai', label: 'OpenAI', defaultVoice: 'openai:alloy', hint: 'OpenAI voices use your OpenAI API key.' },
  {
    value: 'elevenlabs',
    label: 'ElevenLabs',
    defaultVoice: 'elevenlabs:default',
    hint: 'ElevenLabs uses your ElevenLabs API key.',
  },
];

export const DEFAULT_VOICE_PROVIDER = 'kokoro';
export const NO_CUSTOM_VOICES = 'No custom voices yet. Create one in Settings → Custom Voices.';

export interface VoiceLibraryEntry {
  name: string;
  voice_type?: string | null;
  [field: string]: unknown;
}

export type VoiceLibrary = Readonly<Record<string, VoiceLibraryEntry>>;

const capitalised = (text: string) => text.charAt(0).toUpperCase() + text.slice(1);

/**
 * The text of the voice button: a custom voice by its library name, as its
 * row in the list reads; any other voice by its formatted name and gender.
 */
export function voiceButtonText(voiceId: string, library: VoiceLibrary): string {
  return customVoiceName(voiceId, library) ?? formatVoiceName(voiceId) + getVoiceGenderSuffix(voiceId);
}

export interface VoiceRow {
  value: string;
  label: string;
  /** Shown on the right of the row (a custom voice's type). */
  detail?: string;
}

export interface VoiceGroup {
  caption?: string;
  rows: VoiceRow[];
}

const KOKORO_GROUPS: readonly (readonly [string, readonly (readonly [string, string])[]])[] = [
  [
    'American English',
    [
      ['af_heart', 'Heart'],
      ['af_bella', 'Bella'],
      ['af_nova', 'Nova'],
      ['af_sarah', 'Sarah'],
      ['am_adam', 'Adam'],
      ['am_michael', 'Michael'],
    ],
  ],
  [
    'British English',
    [
      ['bf_emma', 'Emma'],
      ['bf_lily', 'Lily'],
      ['bm_george', 'George'],
      ['bm_daniel', 'Daniel'],
    ],
  ],
  [
    'Japanese',
    [
      ['jf_alpha', 'Alpha'],
      ['jm_kumo', 'Kumo'],
    ],
  ],
  [
    'Mandarin Chinese',
    [
      ['zf_xiaoxiao', 'Xiaoxiao'],
      ['zm_yunxi', 'Yunxi'],
    ],
  ],
  [
    'Spanish / French',
    [
      ['ef_dora', 'Dora (ES)'],
      ['ff_siwis', 'Siwis (FR)'],
    ],
  ],
];

const QWEN3_VOICES: readonly (readonly [string, string])[] = [
  ['Vivian', 'Vivian'],
  ['Serena', 'Serena'],
  ['Dylan', 'Dylan'],
  ['Eric', 'Eric'],
  ['Ryan', 'Ryan'],
  ['Aiden', 'Aiden'],
  ['Ono_Anna', 'Ono Anna'],
  ['Sohee', 'Sohee'],
  ['Uncle_Fu', 'Uncle Fu'],
];

const GEMINI_VOICES = [
  'achernar',
  'achird',
  'algenib',
  'algieba',
  'alnilam',
  'aoede',
  'autonoe',
  'callirrhoe',
  'charon',
  'despina',
  'enceladus',
  'erinome',
  'fenrir',
  'gacrux',
  'iapetus',
  'kore',
  'laomedeia',
  'leda',
  'orus',
  'puck',
  'pulcherrima',
  'rasalgethi',
  'sadachbia',
  'sadaltager',
  'schedar',
  'sulafat',
  'umbriel',
  'vindemiatrix',
  'zephyr',
  'zubenelgenubi',
];
const OPENAI_VOICES = ['alloy', 'ash', 'ballad', 'cedar', 'coral', 'echo', 'fable', 'marin', 'nova', 'onyx', 'sage', 'shimmer', 'verse'];

const GOOGLE_FAMILIES: readonly (readonly [string, string, string])[] = [
  ['Neural2', 'ACDEFGHIJ', 'Neural2 (High Quality - $16/1M chars)'],
  ['Wavenet', 'ABCDEFGHIJ', 'WaveNet (High Quality - $16/1M chars)'],
  ['Studio', 'OQ', 'Studio (Premium - $160/1M chars)'],
  ['Chirp-HD', 'DF', 'Chirp-HD (High Quality - $16/1M chars)'],
  ['Standard', 'ABCDEFGHIJ', 'Standard (Budget - $4/1M chars)'],
];

const withSuffix = (value: string, label: string, suffixOf = value): VoiceRow => ({
  value,
  label: label + getVoiceGenderSuffix(suffixOf),
});

/** The rows of the voice list for a provider, in groups where the provider has them. */
export function voiceGroups(provider: string, library: VoiceLibrary): VoiceGroup[] {
  switch (provider) {
    case 'custom':
      return [
        {
          rows: Object.entries(library).map(([id, entry]) => ({
            value: `custom:${id}`,
            label: entry?.name ?? id,
            detail: entry?.voice_type ? capitalised(String(entry.voice_type)) : undefined,
          })),
        },
      ];
    case 'kokoro':
      return KOKORO_GROUPS.map(([caption, voices]) => ({
        caption,
        rows: voices.map(([id, label]) => withSuffix(`kokoro:${id}`, label)),
      }));
    case 'qwen3':
      return [{ rows: QWEN3_VOICES.map(([id, label]) => withSuffix(`qwen3:${id}`, label)) }];
    case 'gemini':
      return [{ rows: GEMINI_VOICES.map((id) => withSuffix(`gemini:${id}`, capitalised(id))) }];
    case 'openai':
      return [{ rows: OPENAI_VOICES.map((id) => withSuffix(`openai:${id}`, capitalised(id))) }];
    case 'google':
      return GOOGLE_FAMILIES.map(([family, letters, caption]) => ({
        caption,
        rows: [...letters].map((letter) => {
          const short = `${family}-${letter}`;
          // The suffix lists know the short form only.
          return withSuffix(`google:en-US-${short}`, short, `google:${short}`);
        }),
      }));
    case 'elevenlabs':
      return [{ rows: [{ value: 'elevenlabs:default', label: 'Default' }] }];
    default:
      return [];
  }
}

/** The voice a provider starts on; null leaves the current voice as it is. */
export function defaultVoiceFor(provider: string, library: VoiceLibrary): string | null {
  if (provider === 'custom') {
    const first = Object.keys(library)[0];
    return first === undefined ? null : `custom:${first}`;
  }
  return VOICE_PROVIDERS.find((entry) => entry.value === provider)?.defaultVoice ?? null;
}

/** Providers offered now: "custom" only while the library holds a voice. */
export function voiceProviderOptions(library: VoiceLibrary): VoiceProvider[] {
  const hasCustom = Object.keys(library).length > 0;
  return VOICE_PROVIDERS.filter((entry) => entry.value !== 'custom' || hasCustom);
}
