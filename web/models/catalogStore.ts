// The model catalogue, loaded from the backend once per page and shared by
// every model picker.
import { create } from 'zustand';
import { invoke } from '../core/ipc';
import { errorText } from '../core/helpers';
import { getModelDisplayName } from './displayNames';
import type { ProviderInfo, ModelInfo } from '../core/commands';

export type { ProviderInfo, ModelInfo, AvailableModelsResponse } from '../core/commands';

export interface ModelCatalogState {
  providers: ProviderInfo[];
  models: Record<string, ModelInfo[]>;
  defaults: Record<string, string>;
  isLoading: boolean;
  error: string | null;
  isLoaded: boolean;
  fetchModels(): Promise<void>;
  getModelsForProvider(provider: string): ModelInfo[];
  getDefaultModel(provider: string): string;
  formatModelName(modelId: string): string;
}

const own = <T>(map: Record<string, T>, key: string): T | undefined =>
  Object.prototype.hasOwnProperty.call(map, key) ? map[key] : undefined;

export const useModelCatalogStore = create<ModelCatalogState>()((set, get) => ({
  providers: [],
  models: {},
  defaults: {},
  isLoading: false,
  error: null,
  isLoaded: false,

  async fetchModels() {
    // Several screens ask on mount; one request serves them all.
    if (get().isLoaded || get().isLoading) return;
    set({ isLoading: true, error: null });
    try {
      const reply = await invoke('get_available_models');
      set({
        providers: Array.isArray(reply?.providers) ? reply.providers : [],
        models: reply?.models && typeof reply.models === 'object' ? reply.models : {},
        defaults: reply?.defaults && typeof reply.defaults === 'object' ? reply.defaults : {},
        isLoading: false,
        isLoaded: true,
      });
    } catch (error) {
      console.error('Failed to fetch models:', error);
      set({ isLoading: false, error: errorText(error) });
    }
  },

  getModelsForProvider(provider) {
    const list = own(get().models, provider);
    return Array.isArray(list) ? list : [];
  },

  getDefaultModel(provider) {
    const model = own(get().defaults, provider);
    return typeof model === 'string' ? model : '';
  },

  formatModelName(modelId) {
    const { isLoaded, models } = get();
    if (isLoaded) {
      for (const list of Object.values(models)) {
        const found = Array.isArray(list) ? list.find((model) => model.value === modelId) : undefined;
        if (found) return found.label;
      }
    }
    return getModelDisplayName(modelId);
  },
}));
