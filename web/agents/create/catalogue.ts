// The model choices the creation dialog offers before (or without) the
// backend's catalogue: the built-in models, with the local server first and
// its default model at the top of its list, and bigger defaults for two
// providers.
import type { SelectOption } from '../../core/widgets';
import { BUILT_IN_MODELS, type BuiltInProvider } from '../../models';

const LOCAL = 'ollama';
const localFirst = (providers: readonly BuiltInProvider[]) => [
  ...providers.filter((provider) => provider.id === LOCAL),
  ...providers.filter((provider) => provider.id !== LOCAL),
];

export const FALLBACK_PROVIDERS: readonly SelectOption[] = localFirst(BUILT_IN_MODELS).map(({ id, label }) => ({
  value: id,
  label,
}));

export const FALLBACK_DEFAULT_MODELS: Readonly<Record<string, string>> = {
  ...Object.fromEntries(BUILT_IN_MODELS.map((provider) => [provider.id, provider.defaultModel])),
  google: 'gemini-3.1-pro-preview',
  perplexity: 'sonar-pro',
};

function optionsOf({ id, defaultModel, models }: BuiltInProvider): SelectOption[] {
  const options = models.map((model) => ({ value: model.id, label: model.label }));
  if (id !== LOCAL) return options;
  // Neither the local server nor its default model ships with Zorvs here, so
  // the label names it without "(bundled)".
  return [...options.filter((option) => option.value === defaultModel), ...options.filter((option) => option.value !== defaultModel)];
}

export const FALLBACK_MODELS: Readonly<Record<string, readonly SelectOption[]>> = Object.fromEntries(
  BUILT_IN_MODELS.map((provider) => [provider.id, optionsOf(provider)]),
);

/** What the dialog reads of the model catalogue store. */
export interface CatalogueView {
  isLoaded: boolean;
  providers: readonly SelectOption[];
  getModelsForProvider(provider: string): readonly SelectOption[];
  getDefaultModel(provider: string): string;
}

const own = <T>(map: Readonly<Record<string, T>>, key: string): T | undefined =>
  Object.prototype.hasOwnProperty.call(map, key) ? map[key] : undefined;

export function providerOptions(catalogue: CatalogueView): readonly SelectOption[] {
  return catalogue.isLoaded && catalogue.providers.length > 0 ? catalogue.providers : FALLBACK_PROVIDERS;
}

export function modelOptions(catalogue: CatalogueView, provider: string): readonly SelectOption[] {
  if (catalogue.isLoaded) {
    const loaded = catalogue.getModelsForProvider(provider);
    if (loaded.length > 0) return loaded;
  }
  return own(FALLBACK_MODELS, provider) ?? [];
}

/** The catalogue's default when it has one, else the fallback one, else "". */
export function defaultModel(catalogue: CatalogueView, provider: string): string {
  const loaded = catalogue.isLoaded ? catalogue.getDefaultModel(provider) : '';
  return loaded || (own(FALLBACK_DEFAULT_MODELS, provider) ?? '');
}
