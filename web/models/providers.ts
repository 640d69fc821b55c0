// Shared names of the providers and the model modes.

/** Heads each provider's group of models; an id without a row is shown as it is. */
export const PROVIDER_DISPLAY_NAMES: Readonly<Record<string, string>> = Object.freeze({
  venice: 'Venice AI',
  google: 'Google (Gemini)',
  openai: 'OpenAI',
  anthropic: 'Anthropic',
  openrouter: 'OpenRouter',
  deepseek: 'DeepSeek',
  xai: 'xAI (Grok)',
  perplexity: 'Perplexity',
  ollama: 'Ollama (Local)',
  nanogpt: 'NanoGPT',
});

export function providerDisplayName(provider: string): string {
  return Object.prototype.hasOwnProperty.call(PROVIDER_DISPLAY_NAMES, provider) ? PROVIDER_DISPLAY_NAMES[provider] : provider;
}

/** Stored key ids that name no AI provider. */
export const NON_AI_KEY_IDS = ['pinata_jwt', 'pinata', 'huggingface_token'] as const;

/** The AI providers among stored key ids, in their order and case. */
export function aiProviders(keyIds: readonly string[]): string[] {
  return keyIds.filter((id) => !(NON_AI_KEY_IDS as readonly string[]).includes(id.toLowerCase()));
}

export type ModelMode = 'manual' | 'revolver' | 'autonomous';

/** Autonomous mode wins when both switches are on. */
export function getModelMode(autonomousMode: boolean, revolverMode: boolean): ModelMode {
  if (autonomousMode) return 'autonomous';
  if (revolverMode) return 'revolver';
  return 'manual';
}
