import { describe, expect, it } from 'vitest';
import {
  defaultModel,
  inferProviderFromModel,
  modelChoices,
  modelLabel,
  providerChoices,
  voiceChoices,
  voiceLabel,
  voiceProviderChoices,
  type CatalogView,
} from './options';

describe('inferProviderFromModel', () => {
  it.each([
    // local tags: the colon wins over the "o" and "gpt-" prefixes
    ['orca-mini:3b', 'ollama'],
    ['gpt-oss:20b', 'ollama'],
    ['qwen3:30b', 'ollama'],
    ['deepseek-r1:8b', 'ollama'],
    // ids of the private provider that look like someone else's
    ['openai-gpt-54', 'venice'],
    ['claude-opus-46', 'venice'],
    ['venice/anything', 'venice'],
    ['nanogpt/claude-3-haiku', 'nanogpt'],
    ['o1', 'openai'],
    ['o3-mini', 'openai'],
    ['gpt-5.4', 'openai'],
    ['claude-sonnet-4-6-20260217', 'anthropic'],
    ['gemini-2.5-pro', 'google'],
    ['sonar-pro', 'perplexity'],
    ['deepseek-chat', 'deepseek'],
    ['grok-code-fast-1', 'openai'],
    ['llama3.2', 'openai'],
  ])('%s → %s', (model, provider) => {
    expect(inferProviderFromModel(model)).toBe(provider);
  });
});

describe('modelLabel', () => {
  it.each([
    ['claude-opus-4-6-20260204', 'Claude Opus 4.6'],
    ['claude-opus-5-1', 'Claude Opus 5.1'],
    ['claude-instant', 'Claude Instant'],
    ['gemini-4-ultra', 'Gemini 4 Ultra'],
    ['sonar-mega', 'Sonar Mega'],
    ['deepseek-coder', 'Deepseek Coder'],
    ['gpt-7-turbo', 'GPT-7-TURBO'],
    ['llama3.2', 'Llama 3.2'],
    ['o1', 'O1 (Reasoning)'],
    ['mystery-model', 'mystery-model'],
  ])('%s reads %s', (model, label) => {
    expect(modelLabel(model)).toBe(label);
  });
});

describe('voiceLabel', () => {
  const library = { v1: { name: 'Grandpa', voice_type: 'cloned' } };
  it.each([
    ['', 'None'],
    ['custom:v1', '✨ Grandpa'],
    ['custom:gone', 'Custom: Gone'],
    ['openai:alloy', 'OpenAI: Alloy'],
    ['kokoro:bf_emma', 'Kokoro: Emma'],
    ['elevenlabs:xyz', 'Elevenlabs: Xyz'],
    ['plain', 'plain'],
  ])('%j reads %s', (voice, label) => {
    expect(voiceLabel(voice, library)).toBe(label);
  });
});

const notLoaded: CatalogView = { isLoaded: false, providers: [], getModelsForProvider: () => [], getDefaultModel: () => '' };

describe('option sources', () => {
  it('use the built-in rows until the catalogue has loaded', () => {
    expect(providerChoices(notLoaded).map((c) => c.value)).toEqual([
      'openai',
      'anthropic',
      'google',
      'perplexity',
      'deepseek',
      'venice',
      'nanogpt',
      'ollama',
    ]);
    expect(defaultModel(notLoaded, 'ollama')).toBe('deepseek-r1:8b');
    expect(defaultModel(notLoaded, 'google')).toBe('gemini-3-flash-preview');
    expect(modelChoices(notLoaded, 'google')[0]).toEqual({ value: 'gemini-3.1-pro-preview', label: 'Gemini 3.1 Pro' });
    expect(modelChoices(notLoaded, 'deepseek').map((c) => c.label)).toEqual(['DeepSeek Chat (V3.2)', 'DeepSeek Reasoner (R1)']);
    expect(modelChoices(notLoaded, 'nobody')).toEqual([]);
  });

  it('trust a loaded catalogue even when it lists no models, but not an empty provider list', () => {
    const loaded: CatalogView = {
      isLoaded: true,
      providers: [],
      getModelsForProvider: () => [],
      getDefaultModel: (provider) => (provider === 'openai' ? 'gpt-4o' : ''),
    };
    expect(modelChoices(loaded, 'openai')).toEqual([]);
    expect(defaultModel(loaded, 'openai')).toBe('gpt-4o');
    expect(defaultModel(loaded, 'ollama')).toBe('');
    expect(providerChoices(loaded)).toHaveLength(8);
    const listed = { ...loaded, providers: [{ value: 'ollama', label: 'Local' }] };
    expect(providerChoices(listed)).toEqual([{ value: 'ollama', label: 'Local' }]);
  });

  it('offer custom voices only while the library holds one', () => {
    expect(voiceProviderChoices({})[0].label).toBe('Kokoro (local)');
    const library = { v9: { name: 'Ada', voice_type: 'design' } };
    expect(voiceProviderChoices(library)[0]).toEqual({ value: 'custom', label: 'Custom Voices (local)' });
    expect(voiceChoices(library, 'custom')).toEqual([{ value: 'custom:v9', label: 'Ada (design)' }]);
  });

  it('list every built-in voice of a provider with its own id', () => {
    const google = voiceChoices({}, 'google');
    expect(google).toHaveLength(33);
    expect(google[0]).toEqual({ value: 'google:en-US-Neural2-A', label: 'Neural2-A (male)' });
    expect(new Set(google.map((c) => c.value)).size).toBe(33);
    expect(voiceChoices({}, 'gemini')).toHaveLength(30);
    expect(voiceChoices({}, 'qwen3').find((c) => c.value === 'qwen3:Uncle_Fu')?.label).toBe('Uncle Fu (male)');
  });

  it.each([
    ['openai', 'openai:alloy', 'Alloy (female)'],
    ['openai', 'openai:onyx', 'Onyx (male)'],
    ['kokoro', 'kokoro:bf_emma', 'Emma (UK) (female)'],
    ['kokoro', 'kokoro:am_adam', 'Adam (male)'],
    ['gemini', 'gemini:kore', 'Kore (female)'],
    ['google', 'google:en-US-Studio-O', 'Studio-O (female)'],
    ['elevenlabs', 'elevenlabs:default', 'Default'],
  ])('name a %s row with its gender: %s', (provider, value, label) => {
    expect(voiceChoices({}, provider).find((c) => c.value === value)?.label).toBe(label);
  });
});
