// The card's model and voice options, and the rules that name an id and guess
// its provider. The built-in models serve only until the catalogue has
// loaded; the voice tables always, since no voice catalogue exists. Voice
// names and genders come from the shared voice-name tables.
import { BUILT_IN_MODELS, nameFromPattern } from '../../models';
import { getVoiceGenderSuffix, VOICE_DISPLAY_NAMES } from '../../voice';

export interface Choice {
  value: string;
  label: string;
}

interface ProviderRow {
  id: string;
  label: string;
  defaultModel: string;
  models: readonly Choice[];
}

const BUILT_IN_ROWS: readonly ProviderRow[] = BUILT_IN_MODELS.map(({ id, label, defaultModel, models }) => ({
  id,
  label,
  defaultModel,
  models: models.map((model) => ({ value: model.id, label: model.label })),
}));

/** Served by the private provider although their names look like another provider's. */
const VENICE_IDS: ReadonlySet<string> = new Set([
  'venice-uncensored',
  'llama-3.3-70b',
  'qwen3-235b-a22b-instruct-2507',
  'qwen3-4b',
  'mistral-31-24b',
  'claude-opus-46',
  'claude-sonnet-46',
  'openai-gpt-54',
  'qwen3.5-35b-a3b',
  'glm-5',
  'minimax-m25',
  'grok-41-fast',
]);

/** The provider a model id most likely belongs to; the first rule that matches wins. */
export function inferProviderFromModel(model: string): string {
  if (VENICE_IDS.has(model)) return 'venice';
  if (model.startsWith('nanogpt/')) return 'nanogpt';
  if (model.startsWith('venice/')) return 'venice';
  // A tag after a colon is the local server's naming; it must win over the
  // "o" prefix below, or "orca-mini:3b" and "gpt-oss:20b" go to the cloud.
  if (model.includes(':')) return 'ollama';
  if (model.startsWith('gpt-') || model.startsWith('o')) return 'openai';
  if (model.startsWith('claude-')) return 'anthropic';
  if (model.startsWith('gemini-')) return 'google';
  if (model.startsWith('sonar')) return 'perplexity';
  if (model.startsWith('deepseek-')) return 'deepseek';
  return 'openai';
}

const capitalise = (text: string) => (text ? text[0].toUpperCase() + text.slice(1) : text);

/** How the card names a model id. */
export function modelLabel(model: string): string {
  for (const row of BUILT_IN_ROWS) {
    const found = row.models.find((choice) => choice.value === model);
    if (found) return found.label;
  }
  return nameFromPattern(model, ['gemini-', 'sonar', 'deepseek-']) ?? model;
}

/** What the card needs of the model catalogue. */
export interface CatalogView {
  isLoaded: boolean;
  providers: readonly Choice[];
  getModelsForProvider(provider: string): readonly Choice[];
  getDefaultModel(provider: string): string;
}

export function providerChoices(catalog: CatalogView): readonly Choice[] {
  if (catalog.isLoaded && catalog.providers.length > 0) return catalog.providers;
  return BUILT_IN_ROWS.map((row) => ({ value: row.id, label: row.label }));
}

/** Once the catalogue has loaded it is the only source, even when it lists nothing. */
export function modelChoices(catalog: CatalogView, provider: string): readonly Choice[] {
  if (catalog.isLoaded) return catalog.getModelsForProvider(provider);
  return BUILT_IN_ROWS.find((row) => row.id === provider)?.models ?? [];
}

export function defaultModel(catalog: CatalogView, provider: string): string {
  if (catalog.isLoaded) return catalog.getDefaultModel(provider);
  return BUILT_IN_ROWS.find((row) => row.id === provider)?.defaultModel ?? '';
}

// ---- voices ----

/** A custom voice of the user's library. */
export interface LibraryVoice {
  name: string;
  voice_type: string;
}

export type VoiceLibrary = Readonly<Record<string, LibraryVoice>>;

interface VoiceRow {
  id: string;
  label: string;
  defaultVoice: string;
  /** Voice part of the id and its label when that differs from the capitalised part. */
  voices: readonly (readonly [string, string?])[];
}

const letters = (prefix: string, list: string) => [...list].map((letter): [string] => [`${prefix}${letter}`]);

const GOOGLE_VOICES: [string][] = [
  ...letters('en-US-Neural2-', 'ACDEFGHIJ'),
  ...letters('en-US-Wavenet-', 'ABCDEFGHIJ'),
  ['en-US-Studio-O'],
  ['en-US-Studio-Q'],
  ['en-US-Chirp-HD-D'],
  ['en-US-Chirp-HD-F'],
  ...letters('en-US-Standard-', 'ABCDEFGHIJ'),
];

const GEMINI_VOICES = (
  'achernar achird algenib algieba alnilam aoede autonoe callirrhoe charon despina enceladus erinome fenrir gacrux ' +
  'iapetus kore laomedeia leda orus puck pulcherrima rasalgethi sadachbia sadaltager schedar sulafat umbriel ' +
  'vindemiatrix zephyr zubenelgenubi'
)
  .split(' ')
  .map((voice): [string] => [voice]);

const VOICE_ROWS: readonly VoiceRow[] = [
  {
    id: 'kokoro',
    label: 'Kokoro (local)',
    defaultVoice: 'kokoro:af_heart',
    voices: [
      ['af_heart', 'Heart'],
      ['af_bella', 'Bella'],
      ['af_nova', 'Nova'],
      ['af_sarah', 'Sarah'],
      ['am_adam', 'Adam'],
      ['am_michael', 'Michael'],
      ['bf_emma', 'Emma (UK)'],
      ['bf_lily', 'Lily (UK)'],
      ['bm_george', 'George (UK)'],
      ['bm_daniel', 'Daniel (UK)'],
      ['jf_alpha', 'Alpha (JP)'],
      ['jm_kumo', 'Kumo (JP)'],
      ['zf_xiaoxiao', 'Xiaoxiao (ZH)'],
      ['zm_yunxi', 'Yunxi (ZH)'],
      ['ef_dora', 'Dora (ES)'],
      ['ff_siwis', 'Siwis (FR)'],
    ],
  },
  {
    id: 'qwen3',
    label: 'Qwen3 (local)',
    defaultVoice: 'qwen3:Vivian',
    voices: [
      ['Vivian'],
      ['Serena'],
      ['Dylan'],
      ['Eric'],
      ['Ryan'],
      ['Aiden'],
      ['Ono_Anna', 'Ono Anna'],
      ['Sohee'],
      ['Uncle_Fu', 'Uncle Fu'],
    ],
  },
  {
    id: 'google',
    label: 'Google Cloud (API)',
    defaultVoice: 'google:en-US-Neural2-A',
    voices: GOOGLE_VOICES.map(([voice]) => [voice, voice.slice('en-US-'.length)] as const),
  },
  { id: 'gemini', label: 'Google Gemini (API)', defaultVoice: 'gemini:puck', voices: GEMINI_VOICES },
  {
    id: 'openai',
    label: 'OpenAI (API)',
    defaultVoice: 'openai:alloy',
    voices: ['alloy', 'ash', 'coral', 'echo', 'fable', 'nova', 'onyx', 'sage', 'shimmer'].map((voice): [string] => [voice]),
  },
  { id: 'elevenlabs', label: 'ElevenLabs (API)', defaultVoice: 'elevenlabs:default', voices: [['default', 'Default']] },
];

/** The gender suffix of a voice, from the one voice-name table every screen uses. */
export function voiceGenderSuffix(voiceId: string): string {
  return getVoiceGenderSuffix(voiceId);
}

const CUSTOM = 'custom';

/** How the card names a voice id. */
export function voiceLabel(voice: string, library: VoiceLibrary): string {
  if (voice === '') return 'None';
  const colon = voice.indexOf(':');
  if (colon < 0) return voice;
  const provider = voice.slice(0, colon);
  const part = voice.slice(colon + 1);
  if (provider === CUSTOM && Object.prototype.hasOwnProperty.call(library, part)) return `✨ ${library[part].name}`;
  const name = Object.prototype.hasOwnProperty.call(VOICE_DISPLAY_NAMES, part) ? VOICE_DISPLAY_NAMES[part] : capitalise(part);
  const word = provider === 'openai' ? 'OpenAI' : capitalise(provider);
  return `${word}: ${name}`;
}

/** The provider part of a voice id; voices without one count as OpenAI's. */
export function voiceProviderOf(voice: string): string {
  const colon = voice.indexOf(':');
  return colon >= 0 ? voice.slice(0, colon) : 'openai';
}

export function voiceProviderChoices(library: VoiceLibrary): Choice[] {
  const rows = VOICE_ROWS.map((row) => ({ value: row.id, label: row.label }));
  return Object.keys(library).length > 0 ? [{ value: CUSTOM, label: 'Custom Voices (local)' }, ...rows] : rows;
}

export function voiceChoices(library: VoiceLibrary, provider: string): Choice[] {
  if (provider === CUSTOM) {
    return Object.entries(library).map(([id, entry]) => ({ value: `${CUSTOM}:${id}`, label: `${entry.name} (${entry.voice_type})` }));
  }
  const row = VOICE_ROWS.find((candidate) => candidate.id === provider);
  if (!row) return [];
  return row.voices.map(([voice, label]) => {
    const value = `${row.id}:${voice}`;
    const shown = label ?? capitalise(voice);
    if (row.id === 'elevenlabs') return { value, label: shown };
    const suffixOf = row.id === 'google' ? `google:${shown}` : value;
    return { value, label: `${shown}${voiceGenderSuffix(suffixOf)}` };
  });
}

export function defaultVoice(library: VoiceLibrary, provider: string): string {
  if (provider === CUSTOM) {
    const first = Object.keys(library)[0];
    return first === undefined ? '' : `${CUSTOM}:${first}`;
  }
  return VOICE_ROWS.find((row) => row.id === provider)?.defaultVoice ?? '';
}
