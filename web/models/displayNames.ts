// Readable names for model ids. The tables hold what the naming rules below
// them cannot derive; both functions are pure and never consult the catalogue.
import { BUILT_IN_MODELS, nameFromPattern } from './builtInModels';

const BUILT_IN_NAMES: [string, string][] = BUILT_IN_MODELS.flatMap((provider) =>
  provider.models.map((model): [string, string] => [model.id, model.name]),
);

// Anthropic's undated ids, which the option lists do not offer.
const ANTHROPIC_SHORT: [string, string][] = [
  ['claude-opus-4-6', 'Claude Opus 4.6'],
  ['claude-sonnet-4-6', 'Claude Sonnet 4.6'],
  ['claude-haiku-4-5', 'Claude Haiku 4.5'],
  ['claude-sonnet-4.5', 'Claude Sonnet 4.5'],
  ['claude-opus-4.1', 'Claude Opus 4.1'],
  ['claude-sonnet-4', 'Claude Sonnet 4'],
  ['claude-3.5-haiku', 'Claude 3.5 Haiku'],
];
// An older id of the private provider's uncensored model.
const VENICE_OLDER: [string, string][] = [['dolphin-2.9.3-mistral-7b', 'Venice Uncensored']];

// Maps, not object literals: an id such as "constructor" must not find a prototype member.
export const MODEL_DISPLAY_NAMES: ReadonlyMap<string, string> = new Map([...BUILT_IN_NAMES, ...ANTHROPIC_SHORT, ...VENICE_OLDER]);

// The agent list's table: no short Anthropic ids, and three names that say more.
export const MODEL_DISPLAY_NAMES_WITH_LOCAL: ReadonlyMap<string, string> = new Map([
  ...BUILT_IN_NAMES,
  ...VENICE_OLDER,
  ['sonar', 'Sonar (Fast)'],
  ['deepseek-chat', 'DeepSeek Chat (V3.2)'],
  ['deepseek-reasoner', 'DeepSeek Reasoner (R1)'],
]);

const capitalise = (part: string) => (part ? part[0].toUpperCase() + part.slice(1) : part);

export function getModelDisplayName(modelId: string): string {
  if (typeof modelId !== 'string') return '';
  return MODEL_DISPLAY_NAMES.get(modelId) ?? nameFromPattern(modelId, ['gemini-']) ?? modelId;
}

export function getModelDisplayNameWithLocal(modelId: string): string {
  if (typeof modelId !== 'string') return '';
  const known = MODEL_DISPLAY_NAMES_WITH_LOCAL.get(modelId);
  if (known !== undefined) return known;
  if (modelId.startsWith('llama')) return modelId.split(':').map(capitalise).join(' ');
  return modelId;
}
