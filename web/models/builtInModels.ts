// The models the front end knows without the backend's catalogue: the
// providers in the card's order, each one's default model, and its models.
// Every model has the label the option lists show and the display name the
// rest of the page uses; the display name only drops the notes in brackets
// that help a choice ("(Reasoning)", "(Fast)"), so it is written out only
// where it differs. Screens that order or mark the rows differently derive
// their lists from this one.

export interface BuiltInModel {
  id: string;
  /** Shown in the option lists. */
  label: string;
  /** Shown wherever a chosen model is named. */
  name: string;
}

export interface BuiltInProvider {
  id: string;
  label: string;
  defaultModel: string;
  models: readonly BuiltInModel[];
}

const models = (rows: readonly (readonly [id: string, label: string, name?: string])[]): BuiltInModel[] =>
  rows.map(([id, label, name = label]) => ({ id, label, name }));

export const BUILT_IN_MODELS: readonly BuiltInProvider[] = [
  {
    id: 'openai',
    label: 'OpenAI',
    defaultModel: 'gpt-5.4',
    models: models([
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
      ['o4-mini', 'O4 Mini (Reasoning)', 'O4 Mini'],
      ['o3', 'O3 (Reasoning)', 'O3'],
      ['o3-pro', 'O3 Pro (Reasoning)', 'O3 Pro'],
      ['o3-mini', 'O3 Mini (Reasoning)', 'O3 Mini'],
      ['o1', 'O1 (Reasoning)', 'O1'],
    ]),
  },
  {
    id: 'anthropic',
    label: 'Anthropic',
    defaultModel: 'claude-sonnet-4-6-20260217',
    models: models([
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
    models: models([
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
    models: models([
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
    models: models([
      ['deepseek-chat', 'DeepSeek Chat (V3.2)', 'DeepSeek Chat'],
      ['deepseek-reasoner', 'DeepSeek Reasoner (R1)', 'DeepSeek Reasoner'],
    ]),
  },
  {
    id: 'venice',
    label: 'Venice (Private)',
    defaultModel: 'openai-gpt-54',
    models: models([
      ['openai-gpt-54', 'GPT-5.4 (Venice)'],
      ['claude-opus-46', 'Claude Opus 4.6 (Venice)'],
      ['claude-sonnet-46', 'Claude Sonnet 4.6 (Venice)'],
      ['venice-uncensored', 'Venice Uncensored'],
      ['llama-3.3-70b', 'Llama 3.3 70B'],
      ['llama-3.2-3b', 'Llama 3.2 3B (Fast)', 'Llama 3.2 3B'],
      ['qwen3-235b-a22b-instruct-2507', 'Qwen3 235B Instruct'],
      ['qwen3-235b-a22b-thinking-2507', 'Qwen3 235B Thinking'],
      ['qwen3-next-80b', 'Qwen3 Next 80B'],
      ['qwen3-coder-480b-a35b-instruct', 'Qwen3 Coder 480B'],
      ['qwen3.5-35b-a3b', 'Qwen 3.5 35B'],
      ['qwen3-4b', 'Venice Small (Fast)', 'Venice Small'],
      ['mistral-31-24b', 'Venice Medium'],
      ['grok-41-fast', 'Grok 4.1 Fast'],
      ['grok-code-fast-1', 'Grok Code Fast'],
      ['glm-5', 'GLM 5'],
      ['zai-org-glm-4.7', 'GLM 4.7'],
      ['kimi-k2-thinking', 'Kimi K2 Thinking'],
      ['minimax-m25', 'MiniMax M2.5'],
      ['minimax-m21', 'MiniMax M2.1'],
      // Only the provider's own copies of OpenAI and Anthropic models keep the marker in their name.
      ['deepseek-v3.2', 'DeepSeek V3.2 (Venice)', 'DeepSeek V3.2'],
      ['google-gemma-3-27b-it', 'Gemma 3 27B'],
      ['hermes-3-llama-3.1-405b', 'Hermes 3 405B'],
    ]),
  },
  {
    id: 'nanogpt',
    label: 'NanoGPT (Pay-per-prompt)',
    defaultModel: 'nanogpt/gpt-4o-mini',
    models: models([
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
    models: models([
      ['llama3.3:70b', 'Llama 3.3 70B'],
      ['llama3.2', 'Llama 3.2'],
      ['llama3.2:1b', 'Llama 3.2 1B'],
      ['llama3.2:3b', 'Llama 3.2 3B'],
      ['llama3.2-vision:11b', 'Llama 3.2 Vision 11B'],
      ['llama3.2-vision:90b', 'Llama 3.2 Vision 90B'],
      ['qwen3:235b', 'Qwen3 235B', 'Qwen 3 235B'],
      ['qwen3:30b', 'Qwen3 30B', 'Qwen 3 30B'],
      ['qwen2.5:7b', 'Qwen 2.5 7B'],
      ['deepseek-r1:8b', 'DeepSeek R1 8B'],
      ['phi4:14b', 'Phi-4 14B', 'Phi 4 14B'],
      ['gemma2:9b', 'Gemma 2 9B'],
      ['mistral:7b', 'Mistral 7B'],
      ['codellama:7b', 'CodeLlama 7B'],
    ]),
  },
];

const capitalise = (part: string) => (part ? part[0].toUpperCase() + part.slice(1) : part);

/**
 * The name of an id outside the tables, from its family's naming: GPT ids in
 * upper case, Claude ids as family and dotted version, and ids of the
 * families in `spelledOut` as their dash-separated words capitalised; null
 * when no rule applies.
 */
export function nameFromPattern(model: string, spelledOut: readonly string[]): string | null {
  if (model.startsWith('gpt-')) return model.toUpperCase();
  if (model.startsWith('claude-')) {
    const parts = model.slice('claude-'.length).split('-');
    const family = capitalise(parts[0]);
    return parts.length >= 3 ? `Claude ${family} ${parts[1]}.${parts[2]}` : `Claude ${family}`;
  }
  if (spelledOut.some((prefix) => model.startsWith(prefix))) return model.split('-').map(capitalise).join(' ');
  return null;
}
