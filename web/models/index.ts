// What the models area offers the rest of the front end.
export { getModelDisplayName, getModelDisplayNameWithLocal } from './displayNames';
export { BUILT_IN_MODELS, nameFromPattern, type BuiltInModel, type BuiltInProvider } from './builtInModels';
export {
  useModelCatalogStore,
  type AvailableModelsResponse,
  type ModelCatalogState,
  type ModelInfo,
  type ProviderInfo,
} from './catalogStore';
export { getModelMode, NON_AI_KEY_IDS, PROVIDER_DISPLAY_NAMES, providerDisplayName, aiProviders, type ModelMode } from './providers';
export { ModelModeBadge, MODEL_MODE_CHANGED, type ModelModeBadgeProps, type ModelModeChangedPayload } from './ModelModeBadge';
export { OllamaWizardBox, RECHECK_AFTER_START_MS, type OllamaState } from './OllamaWizardBox';
export { ModelSettingsModal, ZORV_SETTINGS_CHANGED, type ModelSettingsModalProps, type ModelSettingsUpdate } from './ModelSettingsModal';
