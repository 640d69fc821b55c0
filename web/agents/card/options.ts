// The card's own tables of models and voices, and the rules that name an id
// and guess its provider. The model tables serve only until the catalogue has
// loaded; the voice tables always, since no voice catalogue exists. Voice
// names and genders come from the shared voice-name tables.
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

const pairs = (rows: readonly [string, string][]): Choice[] => rows.map(([value, label]) => ({ value, label }));

export const BUILT_IN_MODELS: readonly ProviderRow[] = [
  {
    id: 'openai',
    label: 'OpenAI',
    defaultModel: 'gpt-5.4',
    models: pairs([
      ['gpt-5.4', 'GPT-5.4'],
      ['gpt-5.4-mini', 'GPT-5.4 Mini'],
      ['gpt-5.4-nano', 'GPT-5.4 Nano'],
      ['gpt-5.2', 'GPT-5.2'],
      ['gpt-5', 'GPT-5'],
      ['gpt-5-mini', 'GPT-5 Mini'],
      ['gpt-4.1', 'GPT-4.1'],
      ['gpt-4.1-mini', 'GPT-4.1 Mini'],
      ['gpt-4o', 'GPT-4o'],
      ['gpt-4o-mini', 'GPT-4o Mini'],
      ['o4-mini', 'O4 Mini (Reasoning)'],
      ['o3', 'O3 (Reasoning)'],
      ['o3-pro', 'O3 Pro (Reasoning)'],
      ['o3-mini', 'O3 Mini (Reasoning)'],
      ['o1', 'O1 (Reasoning)'],
    ]),
  },
  {
    id: 'anthropic',
    label: 'Anthropic',
    defaultModel: 'claude-sonnet-4-6-20260217',
    models: pairs([
      ['claude-opus-4-6-20260204', 'Claude Opus 4.6'],
      ['claude-sonnet-4-6-20260217', 'Claude Sonnet 4.6'],
      ['claude-haiku-4-5-20251001', 'Claude Haiku 4.5'],
      ['claude-sonnet-4-5-20250929', 'Claude Sonnet 4.5'],
      ['claude-opus-4-1-20250805', 'Claude Opus 4.1'],
      ['claude-sonnet-4-20250514', 'Claude Sonnet 4'],
      ['claude-3-5-haiku-20241022', 'Claude 3.5 Haiku'],
    ]),
  },
  {
    id: 'google',
    label: 'Google',
    defaultModel: 'gemini-3-flash-preview',
    models: pairs([
      ['gemini-3.1-pro-preview', 'Gemini 3.1 Pro'],
      ['gemini-3-flash-preview', 'Gemini 3 Flash'],
      ['gemini-2.5-pro', 'Gemini 2.5 Pro'],
      ['gemini-2.5-flash', 'Gemini 2.5 Flash'],
      ['gemini-2.5-flash-lite', 'Gemini 2.5 Flash Lite'],
      ['gemini-2.0-flash', 'Gemini 2.0 Flash'],
      ['gemini-1.5-pro', 'Gemini 1.5 Pro'],
    ]),
  },
  {
    id: 'perplexity',
    label: 'Perplexity',
    defaultModel: 'sonar',
    models: pairs([
      ['sonar-pro', 'Sonar Pro'],
      ['sonar', 'Sonar'],
      ['sonar-reasoning-pro', 'Sonar Reasoning Pro'],
      ['sonar-deep-research', 'Sonar Deep Research'],
    ]),
  },
  {
    id: 'deepseek',
    label: 'DeepSeek',
    defaultModel: 'deepseek-chat',
    models: pairs([
      ['deepseek-chat', 'DeepSeek Chat (V3.2)'],
      ['deepseek-reasoner', 'DeepSeek Reasoner (R1)'],
    ]),
  },
  {
    id: 'venice',
    label: 'Venice (Private)',
    defaultModel: 'openai-gpt-54',
    models: pairs([
      ['openai-gpt-54', 'GPT-5.4 (Venice)'],
      ['claude-opus-46', 'Claude Opus 4.6 (Venice)'],
      ['claude-sonnet-46', 'Claude Sonnet 4.6 (Venice)'],
      ['venice-uncensored', 'Venice Uncensored'],
      ['llama-3.3-70b', 'Llama 3.3 70B'],
      ['llama-3.2-3b', 'Llama 3.2 3B (Fast)'],
      ['qwen3-235b-a22b-instruct-2507', 'Qwen3 235B Instruct'],
      ['qwen3-235b-a22b-thinking-2507', 'Qwen3 235B Thinking'],
      ['qwen3-next-80b', 'Qwen3 Next 80B'],
      ['qwen3-coder-480b-a35b-instruct', 'Qwen3 Coder 480B'],
      ['qwen3.5-35b-a3b', 'Qwen 3.5 35B'],
      ['qwen3-4b', 'Venice Small (Fast)'],
      ['mistral-31-24b', 'Venice Medium'],
      ['grok-41-fast', 'Grok 4.1 Fast'],
      ['grok-code-fast-1', 'Grok Code Fast'],
      ['glm-5', 'GLM 5'],
      ['zai-org-glm-4.7', 'GLM 4.7'],
      ['kimi-k2-thinking', 'Kimi K2 Thinking'],
      ['minimax-m25', 'MiniMax M2.5'],
      ['minimax-m21', 'MiniMax M2.1'],
      ['deepseek-v3.2', 'DeepSeek V3.2 (Venice)'],
      ['google-gemma-3-27b-it', 'Gemma 3 27B'],
      ['hermes-3-llama-3.1-405b', 'Hermes 3 405B'],
    ]),
  },
  {
    id: 'nanogpt',
    label: 'NanoGPT (Pay-per-prompt)',
    defaultModel: 'nanogpt/gpt-4o-mini',
    models: pairs([
      ['nanogpt/gpt-4o', 'GPT-4o (NanoGPT)'],
      ['nanogpt/gpt-4o-mini', 'GPT-4o Mini (NanoGPT)'],
      ['nanogpt/claude-3-5-sonnet', 'Claude 3.5 Sonnet (NanoGPT)'],
      ['nanogpt/claude-3-haiku', 'Claude 3 Haiku (NanoGPT)'],
      ['nanogpt/llama-3.1-70b', 'Llama 3.1 70B (NanoGPT)'],
      ['nanogpt/llama-3.1-8b', 'Llama 3.1 8B (NanoGPT)'],
      ['nanogpt/mistral-large', 'Mistral Large (NanoGPT)'],
      ['nanogpt/mixtral-8x7b', 'Mixtral 8x7B (NanoGPT)'],
    ]),
  },
  {
    id: 'ollama',
    label: 'Ollama (Local)',
    defaultModel: 'deepseek-r1:8b',
    models: pairs([
      ['llama3.3:70b', 'Llama 3.3 70B'],
      ['llama3.2', 'Llama 3.2'],
      ['llama3.2:1b', 'Llama 3.2 1B'],
      ['llama3.2:3b', 'Llama 3.2 3B'],
      ['llama3.2-vision:11b', 'Llama 3.2 Vision 11B'],
      ['llama3.2-vision:90b', 'Llama 3.2 Vision 90B'],
      ['qwen3:235b', 'Qwen3 235B'],
      ['qwen3:30b', 'Qwen3 30B'],
      ['qwen2.5:7b', 'Qwen 2.5 7B'],
      ['deepseek-r1:8b', 'DeepSeek R1 8B'],
      ['phi4:14b', 'Phi-4 14B'],
      ['gemma2:9b', 'Gemma 2 9B'],
      ['mistral:7b', 'Mistral 7B'],
      ['codellama:7b', 'CodeLlama 7B'],
    ]),
  },
];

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
  for (const row of BUILT_IN_MODELS) {
    const found = row.models.find((choice) => choice.value === model);
    if (found) return found.label;
  }
  if (model.startsWith('gpt-')) return model.toUpperCase();
  if (model.startsWith('claude-')) {
    const parts = model.slice('claude-'.length).split('-');
    if (parts.length >= 3) return `Claude ${capitalise(parts[0])} ${parts[1]}.${parts[2]}`;
    return `Claude ${capitalise(parts[0])}`;
  }
  if (model.startsWith('gemini-') || model.startsWith('sonar') || model.startsWith('deepseek-')) {
    return model.split('-').map(capitalise).join(' ');
  }
  return model;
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
  return BUILT_IN_MODELS.map((row) => ({ value: row.id, label: row.label }));
}

/** Once the catalogue has loaded it is the only source, even when it lists nothing. */
export function modelChoices(catalog: CatalogView, provider: string): readonly Choice[] {
  if (catalog.isLoaded) return catalog.getModelsForProvider(provider);
  return BUILT_IN_MODELS.find((row) => row.id === provider)?.models ?? [];
}

export function defaultModel(catalog: CatalogView, provider: string): string {
  if (catalog.isLoaded) return catalog.getDefaultModel(provider);
  return BUILT_IN_MODELS.find((row) => row.id === provider)?.defaultModel ?? '';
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
    voices: [['Vivian'], ['Serena'], ['Dylan'], ['Eric'], ['Ryan'], ['Aiden'], ['Ono_Anna', 'Ono Anna'], ['Sohee'], ['Uncle_Fu', 'Uncle Fu']],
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
