// The model choices the creation dialog offers before (or without) the
// backend's catalogue: the providers, each one's default model and its models.
import type { SelectOption } from '../../core/widgets';

export const FALLBACK_PROVIDERS: readonly SelectOption[] = [
  { value: 'ollama', label: 'Ollama (Local)' },
  { value: 'openai', label: 'OpenAI' },
  { value: 'anthropic', label: 'Anthropic' },
  { value: 'google', label: 'Google' },
  { value: 'perplexity', label: 'Perplexity' },
  { value: 'deepseek', label: 'DeepSeek' },
  { value: 'venice', label: 'Venice (Private)' },
  { value: 'nanogpt', label: 'NanoGPT (Pay-per-prompt)' },
];

export const FALLBACK_DEFAULT_MODELS: Readonly<Record<string, string>> = {
  openai: 'gpt-5.4',
  anthropic: 'claude-sonnet-4-6-20260217',
  google: 'gemini-3.1-pro-preview',
  perplexity: 'sonar-pro',
  deepseek: 'deepseek-chat',
  venice: 'openai-gpt-54',
  nanogpt: 'nanogpt/gpt-4o-mini',
  ollama: 'deepseek-r1:8b',
};

const rows = (pairs: readonly (readonly [string, string])[]): SelectOption[] =>
  pairs.map(([value, label]) => ({ value, label }));

export const FALLBACK_MODELS: Readonly<Record<string, readonly SelectOption[]>> = {
  openai: rows([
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
  anthropic: rows([
    ['claude-opus-4-6-20260204', 'Claude Opus 4.6'],
    ['claude-sonnet-4-6-20260217', 'Claude Sonnet 4.6'],
    ['claude-haiku-4-5-20251001', 'Claude Haiku 4.5'],
    ['claude-sonnet-4-5-20250929', 'Claude Sonnet 4.5'],
    ['claude-opus-4-1-20250805', 'Claude Opus 4.1'],
    ['claude-sonnet-4-20250514', 'Claude Sonnet 4'],
    ['claude-3-5-haiku-20241022', 'Claude 3.5 Haiku'],
  ]),
  google: rows([
    ['gemini-3.1-pro-preview', 'Gemini 3.1 Pro (Preview)'],
    ['gemini-3-flash-preview', 'Gemini 3 Flash (Preview)'],
    ['gemini-2.5-pro', 'Gemini 2.5 Pro'],
    ['gemini-2.5-flash', 'Gemini 2.5 Flash'],
    ['gemini-2.5-flash-lite', 'Gemini 2.5 Flash Lite'],
    ['gemini-2.0-flash', 'Gemini 2.0 Flash'],
    ['gemini-1.5-pro', 'Gemini 1.5 Pro'],
  ]),
  perplexity: rows([
    ['sonar-pro', 'Sonar Pro'],
    ['sonar', 'Sonar'],
    ['sonar-reasoning-pro', 'Sonar Reasoning Pro'],
    ['sonar-deep-research', 'Sonar Deep Research'],
  ]),
  deepseek: rows([
    ['deepseek-chat', 'DeepSeek Chat (V3.2)'],
    ['deepseek-reasoner', 'DeepSeek Reasoner (R1)'],
  ]),
  venice: rows([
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
    ['qwen3.5-35b-a3b', 'Qwen3.5 35B'],
    ['qwen3-4b', 'Venice Small (Fast)'],
    ['mistral-31-24b', 'Venice Medium'],
    ['grok-41-fast', 'Grok 4.1 Fast'],
    ['grok-code-fast-1', 'Grok Code Fast 1'],
    ['glm-5', 'GLM 5'],
    ['zai-org-glm-4.7', 'GLM 4.7'],
    ['kimi-k2-thinking', 'Kimi K2 Thinking'],
    ['minimax-m25', 'MiniMax M2.5'],
    ['minimax-m21', 'MiniMax M2.1'],
    ['deepseek-v3.2', 'DeepSeek V3.2 (Venice)'],
    ['google-gemma-3-27b-it', 'Gemma 3 27B'],
    ['hermes-3-llama-3.1-405b', 'Hermes 3 Llama 3.1 405B'],
  ]),
  nanogpt: rows([
    ['nanogpt/gpt-4o', 'GPT-4o (NanoGPT)'],
    ['nanogpt/gpt-4o-mini', 'GPT-4o Mini (NanoGPT)'],
    ['nanogpt/claude-3-5-sonnet', 'Claude 3.5 Sonnet (NanoGPT)'],
    ['nanogpt/claude-3-haiku', 'Claude 3 Haiku (NanoGPT)'],
    ['nanogpt/llama-3.1-70b', 'Llama 3.1 70B (NanoGPT)'],
    ['nanogpt/llama-3.1-8b', 'Llama 3.1 8B (NanoGPT)'],
    ['nanogpt/mistral-large', 'Mistral Large (NanoGPT)'],
    ['nanogpt/mixtral-8x7b', 'Mixtral 8x7B (NanoGPT)'],
  ]),
  ollama: rows([
    ['deepseek-r1:8b', 'DeepSeek R1 8B (bundled)'],
    ['llama3.3:70b', 'Llama 3.3 70B'],
    ['llama3.2', 'Llama 3.2'],
    ['llama3.2:1b', 'Llama 3.2 1B'],
    ['llama3.2:3b', 'Llama 3.2 3B'],
    ['llama3.2-vision:11b', 'Llama 3.2 Vision 11B'],
    ['llama3.2-vision:90b', 'Llama 3.2 Vision 90B'],
    ['qwen3:235b', 'Qwen3 235B'],
    ['qwen3:30b', 'Qwen3 30B'],
    ['qwen2.5:7b', 'Qwen2.5 7B'],
    ['phi4:14b', 'Phi-4 14B'],
    ['gemma2:9b', 'Gemma 2 9B'],
    ['mistral:7b', 'Mistral 7B'],
    ['codellama:7b', 'Code Llama 7B'],
  ]),
};

/** What the dialog reads of the model catalogue store. */
export interface CatalogueView {
  isLoaded: boolean;
  providers: readonly SelectOption[];
  getModelsForProvider(provider: string): readonly SelectOption[];
  getDefaultModel(provider: string): string;
}

const own = <T,>(map: Readonly<Record<string, T>>, key: string): T | undefined =>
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
