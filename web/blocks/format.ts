// Small formatters shared by the Blocks tab's views. Pure, so that every
// rounding and fallback can be pinned down by a table.

type Loose = Record<string, any>;

export const isObject = (value: unknown): value is Loose => typeof value === 'object' && value !== null && !Array.isArray(value);

/** Each word starts with a capital; the rest is left as written. */
export const capitalizeWords = (text: string) => text.replace(/(^|\s)(\S)/g, (_m, space, first) => space + first.toUpperCase());

export const capitalizeFirst = (text: string) => (text ? text.charAt(0).toUpperCase() + text.slice(1) : text);

/** The first of the keys that holds a non-empty value. */
export function firstOf(content: Loose, keys: readonly string[]): any {
  for (const key of keys) {
    const value = content?.[key];
    if (value !== undefined && value !== null && value !== '') return value;
  }
  return undefined;
}

/** Block times arrive in seconds or, from some writers, in milliseconds. */
export function blockTimestampMs(value: number): number {
  return value > 1e12 ? value : value * 1000;
}

export const formatBlockTimestamp = (value: number) => new Date(blockTimestampMs(value)).toLocaleString();

export const formatSecondsDateTime = (seconds: number) => new Date(seconds * 1000).toLocaleString();
export const formatSecondsDate = (seconds: number) => new Date(seconds * 1000).toLocaleDateString();

/** A relevance score as a whole percentage: above 1 it already is one. */
export function matchPercent(score: unknown): number {
  const value = typeof score === 'number' && Number.isFinite(score) ? score : 0;
  return Math.min(100, Math.round(value > 1 ? value : value * 100));
}

export function formatGameDuration(totalSeconds: number): string {
  const d = Math.max(0, Math.floor(totalSeconds || 0));
  const h = Math.floor(d / 3600);
  const m = Math.floor((d % 3600) / 60);
  const s = d % 60;
  if (h > 0) return `${h}h ${m}m ${s}s`;
  if (m > 0) return `${m}m ${s}s`;
  return `${s}s`;
}

/** Only the first underscore becomes a space, as the stored type names read. */
export const firstUnderscoreLabel = (text: string) => capitalizeWords(text.replace('_', ' '));

export const underscoresAsSpaces = (text: string) => text.replace(/_/g, ' ');

export function formatBalanceShort(sats: number | null | undefined): string {
  if (!sats) return '0 BCH';
  const bch = sats / 1e8;
  if (bch < 0.0001) return `${sats} sats`;
  return `${bch.toFixed(8)} BCH`;
}

export function formatTokenCount(n: number): string {
  return n >= 1000 ? `~${(n / 1000).toFixed(1)}K` : `~${n}`;
}

export type ModelModeLabel = 'Revolver' | 'Autonomous' | 'Manual' | 'Auto';

export function getModelModeLabel(settings: Loose | null | undefined): ModelModeLabel {
  if (!settings) return 'Manual';
  const mode = typeof settings.model_mode === 'string' ? settings.model_mode.toLowerCase() : '';
  if (mode === 'revolver') return 'Revolver';
  if (mode === 'autonomous') return 'Autonomous';
  if (mode === 'manual') return 'Manual';
  if (settings.revolver_mode_enabled) return 'Revolver';
  if (settings.autonomous_mode_enabled) return 'Autonomous';
  if (settings.model_locked) return 'Manual';
  return 'Auto';
}

export const MOOD_EMOJIS: Readonly<Record<string, string>> = {
  happy: '😊',
  excited: '🤩',
  neutral: '😐',
  curious: '🤔',
  tired: '😴',
  stressed: '😰',
  sad: '😢',
  angry: '😠',
};

export const getMoodEmoji = (mood: unknown) =>
  typeof mood === 'string' && Object.prototype.hasOwnProperty.call(MOOD_EMOJIS, mood) ? MOOD_EMOJIS[mood] : '😐';

const VOICE_PROVIDERS: Readonly<Record<string, string>> = {
  openai: 'OpenAI',
  google: 'Google',
  gemini: 'Gemini',
  elevenlabs: 'ElevenLabs',
};

export function formatVoiceModel(id: string | null | undefined): string {
  if (!id) return 'None';
  if (!id.includes(':')) return capitalizeFirst(id);
  const [provider, voice = ''] = id.split(':');
  const providerName = VOICE_PROVIDERS[provider.toLowerCase()] ?? capitalizeFirst(provider);
  return `${providerName} - ${capitalizeFirst(voice)}`;
}

export type GaugeColor = 'emerald' | 'yellow' | 'red';

export interface TokenGauge {
  text: string;
  tooltip: string;
  color: GaugeColor;
}

export const DEFAULT_CONTEXT_WINDOW = 128_000;

/** The badge of the next prompt's size; none when there is no estimate. */
export function tokenGauge(shortTermMemory: Loose | null | undefined): TokenGauge | null {
  const tokens = Number(shortTermMemory?.estimated_tokens) || 0;
  if (!(tokens > 0)) return null;
  const window = Number(shortTermMemory?.max_context_window) || DEFAULT_CONTEXT_WINDOW;
  const usage = (tokens / window) * 100;
  const color: GaugeColor = usage < 25 ? 'emerald' : usage < 60 ? 'yellow' : 'red';
  return {
    text: `${formatTokenCount(tokens)} tokens`,
    tooltip: `${usage.toFixed(1)}% of ${(window / 1000).toFixed(0)}K context window`,
    color,
  };
}

export const pluralBlocks = (n: number) => `${n} ${n === 1 ? 'block' : 'blocks'}`;

/** Trust as a whole percentage; values above 1 already are percentages. */
export function trustPercent(level: unknown): number {
  const t = typeof level === 'number' && Number.isFinite(level) ? level : 0;
  return Math.min(100, Math.round(t > 1 ? t : t * 100));
}

/** A signed figure with one decimal, as relationship and trust changes read. */
export function signedOneDecimal(value: unknown): { text: string; tone: 'up' | 'down' | 'flat' } {
  const n = typeof value === 'number' && Number.isFinite(value) ? value : 0;
  return { text: `${n > 0 ? '+' : ''}${n.toFixed(1)}`, tone: n > 0 ? 'up' : n < 0 ? 'down' : 'flat' };
}

export const PROVIDER_POOL_KEYS = [
  'openai',
  'anthropic',
  'google',
  'venice',
  'deepseek',
  'xai',
  'perplexity',
  'openrouter',
  'ollama',
  'nanogpt',
  'other',
] as const;
export type PoolProvider = (typeof PROVIDER_POOL_KEYS)[number];

/** Pool entries by provider, known providers first and "other" last; size tags dropped. */
export function groupModelPool(pool: readonly unknown[]): Array<{ provider: PoolProvider; models: string[] }> {
  const groups = new Map<PoolProvider, string[]>();
  for (const raw of pool) {
    if (typeof raw !== 'string') continue;
    const entry = raw.trim();
    if (entry === '' || /^\d+(\.\d+)?[bB]$/.test(entry)) continue;
    const colon = raw.indexOf(':');
    let provider: PoolProvider = 'other';
    let model = raw;
    if (colon > 0) {
      const named = raw.slice(0, colon).toLowerCase();
      if (named !== 'other' && (PROVIDER_POOL_KEYS as readonly string[]).includes(named)) {
        provider = named as PoolProvider;
        model = raw.slice(colon + 1);
      }
    }
    groups.set(provider, [...(groups.get(provider) ?? []), model]);
  }
  return PROVIDER_POOL_KEYS.filter((key) => groups.has(key)).map((provider) => ({ provider, models: groups.get(provider)! }));
}

// ---- Anchor & Backup card

export const THRESHOLD_MIN = 5;
export const THRESHOLD_MAX = 50;

/** A threshold field's text as it is stored: leading whole number, 0 or none gives 5, clamped. */
export function parseThreshold(text: string): number {
  const match = /^\s*(-?\d+)/.exec(text);
  const value = match ? parseInt(match[1], 10) : 0;
  const chosen = value || THRESHOLD_MIN;
  return Math.min(THRESHOLD_MAX, Math.max(THRESHOLD_MIN, chosen));
}

/** Messages per anchor shown beside a threshold; an empty field counts as the given default. */
export function thresholdHint(text: string, emptyCounts: number): number {
  const value = text.trim() === '' ? emptyCounts : Number(text);
  return Math.round((Number.isFinite(value) ? value : emptyCounts) / 2);
}

// ---- Block Recall card

export const RECALL_WEIGHT_KEYS = ['semantic_weight', 'keyword_weight', 'temporal_weight', 'relationship_weight'] as const;

export function weightSum(config: Loose): number {
  return RECALL_WEIGHT_KEYS.reduce((sum, key) => sum + (Number(config[key]) || 0), 0);
}

/** The sum is balanced when it lies within 0.05 of 1 (0.95 is not). */
export const weightsBalanced = (sum: number) => Math.abs(sum - 1) < 0.05 - 1e-9;

/** The keys of the edited copy whose values differ from the saved one. */
export function changedKeys(edited: Loose, saved: Loose): Loose {
  const changes: Loose = {};
  for (const key of Object.keys(edited)) if (edited[key] !== saved[key]) changes[key] = edited[key];
  return changes;
}
