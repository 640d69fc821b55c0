import { beforeEach, describe, expect, it, vi } from 'vitest';
import { fake } from '../core/testing/fakeIpc';
import { useModelCatalogStore } from './catalogStore';

vi.mock('../core/ipc', async () => (await import('../core/testing/fakeIpc')).ipcModule);

const CATALOGUE = {
  providers: [
    { value: 'anthropic', label: 'Anthropic' },
    { value: 'ollama', label: 'Ollama' },
  ],
  models: {
    anthropic: [{ value: 'claude-opus-4-6', label: 'Opus (catalogue)', description: null }],
    ollama: [
      { value: 'qwen2.5:7b', label: 'Qwen local' },
      { value: 'claude-opus-4-6', label: 'Second listing' },
    ],
  },
  defaults: { anthropic: 'claude-opus-4-6' },
};

beforeEach(() => {
  fake.reset();
  useModelCatalogStore.setState(useModelCatalogStore.getInitialState(), true);
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

describe('useModelCatalogStore', () => {
  it('sends one request for three concurrent fetches, and none once loaded', async () => {
    let answer: (value: unknown) => void = () => {};
    fake.handle('get_available_models', () => new Promise((resolve) => (answer = resolve)));
    const { fetchModels } = useModelCatalogStore.getState();
    const all = Promise.all([fetchModels(), fetchModels(), fetchModels()]);
    expect(useModelCatalogStore.getState().isLoading).toBe(true);
    answer(CATALOGUE);
    await all;
    await useModelCatalogStore.getState().fetchModels();
    expect(fake.sent('get_available_models')).toHaveLength(1);
    expect(fake.sent('get_available_models')[0].args).toBeUndefined();
    expect(useModelCatalogStore.getState()).toMatchObject({ isLoaded: true, isLoading: false, error: null });
  });

  it('records a failure and tries again at the next fetch', async () => {
    fake.handle('get_available_models', () => {
      throw 'Backend not running';
    });
    await useModelCatalogStore.getState().fetchModels();
    expect(useModelCatalogStore.getState()).toMatchObject({ isLoaded: false, isLoading: false, error: 'Backend not running' });
    expect(console.error).toHaveBeenCalledWith('Failed to fetch models:', 'Backend not running');
    fake.handle('get_available_models', () => CATALOGUE);
    await useModelCatalogStore.getState().fetchModels();
    expect(fake.sent('get_available_models')).toHaveLength(2);
    expect(useModelCatalogStore.getState()).toMatchObject({ isLoaded: true, error: null });
  });

  it('answers lookups for unknown providers with empty values', async () => {
    fake.handle('get_available_models', () => ({ ...CATALOGUE, providers: [...CATALOGUE.providers, { value: 'venice', label: 'V' }] }));
    await useModelCatalogStore.getState().fetchModels();
    const store = useModelCatalogStore.getState();
    expect(store.getModelsForProvider('venice')).toEqual([]);
    expect(store.getModelsForProvider('')).toEqual([]);
    expect(store.getModelsForProvider('constructor')).toEqual([]);
    expect(store.getDefaultModel('ollama')).toBe('');
    expect(store.getDefaultModel('toString')).toBe('');
    expect(store.getDefaultModel('anthropic')).toBe('claude-opus-4-6');
  });

  it('names a model by the display table until loaded, then by the first catalogue label', async () => {
    expect(useModelCatalogStore.getState().formatModelName('claude-opus-4-6')).toBe('Claude Opus 4.6');
    fake.handle('get_available_models', () => CATALOGUE);
    await useModelCatalogStore.getState().fetchModels();
    const { formatModelName } = useModelCatalogStore.getState();
    expect(formatModelName('claude-opus-4-6')).toBe('Opus (catalogue)');
    expect(formatModelName('qwen2.5:7b')).toBe('Qwen local');
    expect(formatModelName('gpt-4o')).toBe('GPT-4o');
  });
});
