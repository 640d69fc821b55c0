export type CardKey =
  | 'apiKeys'
  | 'googleTTS'
  | 'blockSettings'
  | 'blockRecall'
  | 'voiceSettings'
  | 'gpuAcceleration'
  | 'localModels'
  | 'relationshipDifficulty'
  | 'trustPersonality'
  | 'decisionIntelligence'
  | 'security'
  | 'celebrationSettings'
  | 'softwareUpdates';

export interface CardEntry {
  key: CardKey;
  column: 1 | 2;
  /** The GPU card's title depends on the held status; see gpuTitle. */
  title: string;
}

/** The settings cards in page order. */
export const SETTINGS_CARDS: readonly CardEntry[] = [
  { key: 'apiKeys', column: 1, title: '🔑 API Keys' },
  { key: 'googleTTS', column: 1, title: '🎙️ Google Cloud TTS' },
  { key: 'blockSettings', column: 1, title: '⚓ Anchor & Backup' },
  { key: 'blockRecall', column: 1, title: '🔮 Block Recall' },
  { key: 'voiceSettings', column: 1, title: '🎤 Voices' },
  { key: 'gpuAcceleration', column: 1, title: '🖥️ GPU Acceleration' },
  { key: 'localModels', column: 1, title: '📦 Local Models' },
  { key: 'relationshipDifficulty', column: 2, title: '💞 Relationship Difficulty' },
  { key: 'trustPersonality', column: 2, title: '🎭 Trust Personality' },
  { key: 'decisionIntelligence', column: 2, title: '🧠 Decision Intelligence' },
  { key: 'security', column: 2, title: '🔐 Security' },
  { key: 'celebrationSettings', column: 2, title: '🎉 Celebrations' },
  { key: 'softwareUpdates', column: 2, title: '🔄 Software Updates' },
];

export function gpuTitle(status: { cuda_available?: unknown } | null): string {
  return `${status?.cuda_available === true ? '⚡' : '🖥️'} GPU Acceleration`;
}

/** The providers of the API Keys card, in its order. */
export const API_KEY_PROVIDERS = [
  'openai',
  'anthropic',
  'google',
  'deepseek',
  'perplexity',
  'venice',
  'nanogpt',
  'pinata_jwt',
  'elevenlabs',
  'deepgram',
] as const;

export function allCollapsed(): Record<CardKey, boolean> {
  return Object.fromEntries(SETTINGS_CARDS.map((card) => [card.key, true])) as Record<CardKey, boolean>;
}
