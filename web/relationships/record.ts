// The relationship record as the native side hands it to the page, and the
// rules that turn it into what the cards show.
import type { Zorv } from '../core/zorv';

export const SCORE_FIELDS = [
  'trust',
  'honesty',
  'reliability',
  'support',
  'loyalty',
  'respect',
  'friendship',
  'affection',
  'engagement',
  'depth',
  'humor',
  'understanding',
  'compatibility',
  'admiration',
  'warmth',
  'openness',
  'patience',
  'empowerment',
  'responsiveness',
  'expertise',
  'antagonism',
  'resentment',
  'annoyance',
  'distrust',
  'rivalry',
  'tension',
  'condescension',
  'manipulation',
  'dismissiveness',
  'betrayal',
] as const;
export type ScoreField = (typeof SCORE_FIELDS)[number];

export interface TraitScore {
  score: number;
  is_confident?: boolean;
  evidence_count?: number;
  first_detected?: number | null;
  volatility?: number;
  source?: string;
  trend?: string;
}

export type Relationship = { [K in ScoreField]: number } & {
  entity_id: string;
  entity_name: string;
  entity_type: string;
  status: string;
  has_met: boolean;
  is_best_friend: boolean;
  messages_sent: number;
  messages_received: number;
  collaborations_successful: number;
  collaborations_failed: number;
  first_contact: number | null;
  last_interaction: number | null;
  days_known: number;
  clearance_profile: string;
  clearance_categories: string[];
  clearance_expires_at: number | null;
  clearance_field_grants: string[];
  clearance_field_denials: string[];
  tags: string[];
  // Read when the backend sends them; the record itself does not carry them.
  trait_scores?: Record<string, TraitScore>;
  manual_trait_overrides?: Record<string, boolean>;
  interaction_frequency_per_day?: number;
  response_time_avg?: number;
  communication_style?: string;
};

type Kind = 'text' | 'flag' | 'score' | 'count' | 'time' | 'texts';
interface FieldSpec {
  name: string;
  kind: Kind;
  presence: 'required' | 'optional' | 'defaulted';
}

const req = (name: string, kind: Kind): FieldSpec => ({ name, kind, presence: 'required' });

/** The 49 fields in declaration order. */
export const RELATIONSHIP_FIELDS: readonly FieldSpec[] = [
  req('entity_id', 'text'),
  req('entity_name', 'text'),
  req('entity_type', 'text'),
  req('status', 'text'),
  req('trust', 'score'),
  req('has_met', 'flag'),
  req('is_best_friend', 'flag'),
  ...SCORE_FIELDS.filter((f) => f !== 'trust').map((f) => req(f, 'score')),
  req('messages_sent', 'count'),
  req('messages_received', 'count'),
  req('collaborations_successful', 'count'),
  req('collaborations_failed', 'count'),
  { name: 'first_contact', kind: 'time', presence: 'optional' },
  { name: 'last_interaction', kind: 'time', presence: 'optional' },
  req('days_known', 'count'),
  req('clearance_profile', 'text'),
  req('clearance_categories', 'texts'),
  { name: 'clearance_expires_at', kind: 'time', presence: 'optional' },
  { name: 'clearance_field_grants', kind: 'texts', presence: 'defaulted' },
  { name: 'clearance_field_denials', kind: 'texts', presence: 'defaulted' },
  { name: 'tags', kind: 'texts', presence: 'defaulted' },
];

export const REQUIRED_RELATIONSHIP_FIELDS = RELATIONSHIP_FIELDS.filter((f) => f.presence === 'required').map((f) => f.name);

const MAX_U32 = 4294967295;

function kindHolds(kind: Kind, value: unknown): boolean {
  switch (kind) {
    case 'text':
      return typeof value === 'string';
    case 'flag':
      return typeof value === 'boolean';
    // A score that was not finite comes across as null.
    case 'score':
      return value === null || typeof value === 'number';
    case 'count':
      return Number.isInteger(value) && (value as number) >= 0 && (value as number) <= MAX_U32;
    case 'time':
      return Number.isInteger(value) && (value as number) >= 0;
    case 'texts':
      return Array.isArray(value) && value.every((item) => typeof item === 'string');
  }
}

const EXTRA_OBJECT_FIELDS = ['trait_scores', 'manual_trait_overrides'] as const;
const EXTRA_NUMBER_FIELDS = ['interaction_frequency_per_day', 'response_time_avg'] as const;

/**
 * Reads one relationship of a reply: an error text naming the first missing
 * or ill-typed field, or the record with only the fields the screens know.
 */
export function parseRelationship(value: unknown): Relationship | string {
  if (value === null || typeof value !== 'object' || Array.isArray(value)) return 'invalid type: expected struct Relationship';
  const source = value as Record<string, unknown>;
  const out: Record<string, unknown> = {};
  for (const field of RELATIONSHIP_FIELDS) {
    const present = source[field.name] !== undefined && source[field.name] !== null;
    if (!present) {
      if (field.presence === 'required' && !(field.kind === 'score' && source[field.name] === null)) {
        return `missing field \`${field.name}\``;
      }
      out[field.name] = field.presence === 'defaulted' ? [] : field.kind === 'score' ? Number.NaN : null;
      continue;
    }
    if (!kindHolds(field.kind, source[field.name])) return `invalid type for field \`${field.name}\``;
    out[field.name] = field.kind === 'texts' ? [...(source[field.name] as string[])] : source[field.name];
  }
  for (const name of EXTRA_OBJECT_FIELDS) {
    const extra = source[name];
    if (extra && typeof extra === 'object' && !Array.isArray(extra)) out[name] = extra;
  }
  for (const name of EXTRA_NUMBER_FIELDS) {
    if (typeof source[name] === 'number') out[name] = source[name];
  }
  if (typeof source.communication_style === 'string') out.communication_style = source.communication_style;
  return out as Relationship;
}

/** The list of a reply, or an error text when one element does not read. */
export function parseRelationships(value: unknown): Relationship[] | string {
  if (!Array.isArray(value)) return 'invalid type: expected a sequence of Relationship';
  const out: Relationship[] = [];
  for (const item of value) {
    const parsed = parseRelationship(item);
    if (typeof parsed === 'string') return parsed;
    out.push(parsed);
  }
  return out;
}

// ---- status groups of the grid

export const RELATIONSHIP_STATUS_GROUPS: readonly { status: string; label: string; icon: string }[] = [
  { status: 'owner', label: 'Owner', icon: '👑' },
  { status: 'best_friend', label: 'Best Friend', icon: '💖' },
  { status: 'close_friend', label: 'Close Friends', icon: '💕' },
  { status: 'friend', label: 'Friends', icon: '💚' },
  { status: 'acquaintance', label: 'Acquaintances', icon: '👋' },
  { status: 'stranger', label: 'Strangers', icon: '🤝' },
  { status: 'unmet', label: 'Unmet', icon: '❓' },
  { status: 'suspicious', label: 'Suspicious', icon: '🤨' },
  { status: 'rival', label: 'Rivals', icon: '⚔️' },
  { status: 'enemy', label: 'Enemies', icon: '💢' },
  { status: 'blocked', label: 'Blocked', icon: '🚫' },
];

export const statusIcon = (status: string) => RELATIONSHIP_STATUS_GROUPS.find((g) => g.status === status)?.icon ?? '🤝';

/** The grid's sections in table order, empty ones left out; unknown statuses get no card. */
export function groupByStatus(list: readonly Relationship[]) {
  return RELATIONSHIP_STATUS_GROUPS.map((group) => ({ ...group, items: list.filter((r) => r.status === group.status) })).filter(
    (group) => group.items.length > 0,
  );
}

export const cardKey = (entityId: string, index: number) => `${entityId}-${index}`;

// ---- the displayed list

const matchingZorv = (zorvs: readonly Zorv[], entityId: string) =>
  zorvs.find((z) => z.zorv_id === entityId || (typeof z.commitment === 'string' && z.commitment !== '' && z.commitment === entityId));

const weight = (r: Relationship) => (r.trust || 0) + r.messages_sent + r.messages_received;

/**
 * Drops the Zorv's relationship with itself and keeps one relationship per
 * entity (an entity named by its id and by its commitment is one), the
 * heavier one, in first-seen order.
 */
export function displayedRelationships(raw: readonly Relationship[], selected: Zorv | undefined, zorvs: readonly Zorv[]): Relationship[] {
  if (!selected) return [...raw];
  const own = new Set([selected.zorv_id, typeof selected.commitment === 'string' ? selected.commitment : undefined]);
  const kept = new Map<string, Relationship>();
  for (const r of raw) {
    if (own.has(r.entity_id)) continue;
    const key = matchingZorv(zorvs, r.entity_id)?.zorv_id ?? r.entity_id;
    const before = kept.get(key);
    if (!before || weight(r) > weight(before)) kept.set(key, r);
  }
  return [...kept.values()];
}

// ---- names and colours

export function displayName(r: Relationship, zorvs: readonly Zorv[]): string {
  if (r.entity_type === 'human') return r.entity_name || r.entity_id;
  const zorv = matchingZorv(zorvs, r.entity_id);
  if (zorv) return `${zorv.name} (${zorv.zorv_id.slice(0, 8)})`;
  if (r.entity_name) return `${r.entity_name} (${r.entity_id.slice(0, 8)}${r.entity_id.length > 8 ? '...' : ''})`;
  return r.entity_id.length > 12 ? `${r.entity_id.slice(0, 12)}...` : r.entity_id;
}

/** The favourite colour of the Zorv a "zorv" relationship names, if it has one. */
export function entityColor(r: Relationship, zorvs: readonly Zorv[]): string | undefined {
  if (r.entity_type !== 'zorv') return undefined;
  const color = matchingZorv(zorvs, r.entity_id)?.favorite_color;
  return typeof color === 'string' && color !== '' ? color : undefined;
}

/** A six-digit colour with two hex digits of opacity appended. */
export const withAlpha = (color: string, suffix: string) => `${color}${suffix}`;

// ---- formats of the cards

export function formatDate(seconds: number | null | undefined): string {
  if (!seconds) return 'Never';
  return new Date(seconds * 1000).toLocaleDateString();
}

export function formatDuration(firstContact: number | null | undefined, nowSeconds = Date.now() / 1000): string {
  if (!firstContact) return 'N/A';
  const days = Math.floor((nowSeconds - firstContact) / 86400);
  if (days === 0) return 'Today';
  if (days === 1) return '1 day';
  if (days < 30) return `${days} days`;
  const months = Math.floor(days / 30);
  if (months === 1) return '1 month';
  if (months < 12) return `${months} months`;
  const years = Math.floor(months / 12);
  return years === 1 ? '1 year' : `${years} years`;
}

export function formatResponseTime(seconds: number | null | undefined): string {
  if (!seconds) return 'N/A';
  if (seconds < 60) return `${Math.round(seconds)}s`;
  if (seconds < 3600) return `${Math.round(seconds / 60)}m`;
  if (seconds < 86400) return `${Math.round(seconds / 3600)}h`;
  return `${Math.round(seconds / 86400)}d`;
}

/** A chart point's label: "Jan 5". */
export const chartDate = (seconds: number) => new Date(seconds * 1000).toLocaleDateString('en-US', { month: 'short', day: 'numeric' });

export const capitalize = (text: string) => (text ? text[0].toUpperCase() + text.slice(1) : text);
