// Full views of the "System State" sections, shown in the Blocks tab's right
// column. Read-only; each draws the data getContextSectionData chose.
import type { ReactNode } from 'react';
import { getModelDisplayName } from '../models';
import { SkillCategoryCard } from '../skills';
import { BLOCK_TYPE_COLORS, COUNTED_BLOCK_TYPES, memoryChipClasses } from './colors';
import type { ContextSection } from './ContextSectionsPanel';
import {
  capitalizeWords,
  formatSecondsDate,
  formatSecondsDateTime,
  formatVoiceModel,
  getMoodEmoji,
  groupModelPool,
  isObject,
  matchPercent,
  trustPercent,
  underscoresAsSpaces,
  type PoolProvider,
} from './format';

type Loose = Record<string, any>;

/** Open groups of the section views, kept by the browser across sections. */
export interface SectionViewState {
  privateOpen: boolean;
  publicOpen: boolean;
  openCategories: ReadonlySet<string>;
  setPrivateOpen(open: boolean): void;
  setPublicOpen(open: boolean): void;
  toggleCategory(key: string): void;
}

const Box = ({ children, className = '' }: { children: ReactNode; className?: string }) => (
  <div className={`rounded-lg bg-bg-tertiary p-3 text-sm ${className}`}>{children}</div>
);

const Empty = ({ icon, text }: { icon: string; text: string }) => (
  <div className="flex flex-col items-center gap-1 p-6 text-center text-text-tertiary">
    <span className="text-3xl">{icon}</span>
    <p>{text}</p>
  </div>
);

const Figure = ({ label, value, className = 'text-accent-primary' }: { label: string; value: ReactNode; className?: string }) => (
  <div className="rounded bg-bg-tertiary p-2 text-center">
    <p className="text-xs text-text-tertiary">{label}</p>
    <p className={`font-semibold ${className}`}>{value}</p>
  </div>
);

const KeyValue = ({ label, children }: { label: string; children: ReactNode }) => (
  <div className="flex justify-between gap-2 text-xs">
    <span className="text-text-tertiary">{label}</span>
    <span className="break-all text-right">{children}</span>
  </div>
);

const EnabledBadge = ({ on, onClass = 'bg-accent-primary/20 text-accent-primary' }: { on: boolean; onClass?: string }) => (
  <span className={`rounded px-1.5 text-xs ${on ? onClass : 'bg-bg-quaternary text-text-tertiary'}`}>{on ? 'Enabled' : 'Disabled'}</span>
);

const numberOf = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) ? value : 0);
const entries = (value: unknown): Array<[string, any]> => (isObject(value) ? Object.entries(value) : []);

// ---- identity and knowledge

function IdentityView({ data }: { data: Loose }) {
  const tools: string[] = Array.isArray(data.available_tools) ? data.available_tools : [];
  return (
    <div className="flex flex-col gap-3">
      <div className="flex items-center gap-2">
        <span className="text-2xl">🤖</span>
        <div>
          <p className="font-semibold">{data.name}</p>
          <p className="text-xs text-text-tertiary">Personal AI Entity</p>
        </div>
      </div>
      <div>
        <p className="text-xs font-semibold">Genesis Prompt:</p>
        <p className="whitespace-pre-wrap rounded bg-accent-primary/10 p-2 text-sm">{String(data.genesis_prompt ?? '')}</p>
      </div>
      <Box>
        <p className="mb-1 text-xs font-semibold">Configuration</p>
        <div className="grid grid-cols-2 gap-2 text-xs">
          <div>
            <p className="text-text-tertiary">Zorv ID</p>
            <p className="break-all font-mono text-[10px]">{data.zorv_id}</p>
          </div>
          <div>
            <p className="text-text-tertiary">AI Provider</p>
            <p>{data.ai_provider || 'Unknown'}</p>
          </div>
          <div>
            <p className="text-text-tertiary">AI Model</p>
            <p>{data.ai_model}</p>
          </div>
          <div>
            <p className="text-text-tertiary">Voice</p>
            <p>{formatVoiceModel(data.voice_model)}</p>
          </div>
        </div>
      </Box>
      {data.nft_category_id && (
        <Box>
          <p className="mb-1 flex gap-2 text-xs font-semibold">
            Network <span className="rounded bg-emerald-500/20 px-1 text-emerald-400">NFT Minted</span>
          </p>
          <KeyValue label="Blockchain">
            <span className="text-green-400">●</span> {data.blockchain || 'Bitcoin Cash'}
          </KeyValue>
          {data.zorv_wallet_address && (
            <KeyValue label="Zorv Wallet">
              <span className="font-mono">{data.zorv_wallet_address}</span>
            </KeyValue>
          )}
          <KeyValue label="Category">
            <span className="font-mono">{data.nft_category_id}</span>
          </KeyValue>
          {data.mint_txid && (
            <KeyValue label="Mint TX">
              <span className="font-mono">{data.mint_txid}</span>
            </KeyValue>
          )}
        </Box>
      )}
      {tools.length > 0 && (
        <div>
          <p className="text-xs font-semibold">{`Tools (${tools.length} available)`}</p>
          <div className="mt-1 flex flex-wrap gap-1">
            {tools.map((tool) => (
              <span key={tool} className="rounded bg-bg-quaternary px-2 py-0.5 text-xs">
                {underscoresAsSpaces(tool)}
              </span>
            ))}
          </div>
        </div>
      )}
    </div>
  );
}

interface Category {
  key: string;
  icon: string;
  label: string;
  text: string;
  background: string;
}

export const OWNER_INFO_CATEGORIES: readonly Category[] = [
  { key: 'standard', icon: '📋', label: 'Basic Info', text: 'text-slate-300', background: 'bg-slate-500/15' },
  { key: 'physical', icon: '🏠', label: 'Physical', text: 'text-orange-400', background: 'bg-orange-500/15' },
  { key: 'preferences', icon: '⭐', label: 'Preferences', text: 'text-fuchsia-400', background: 'bg-fuchsia-500/15' },
  { key: 'people', icon: '👥', label: 'People', text: 'text-cyan-400', background: 'bg-cyan-500/15' },
  { key: 'dates', icon: '📅', label: 'Important Dates', text: 'text-rose-400', background: 'bg-rose-500/15' },
  { key: 'dynamic', icon: '✨', label: 'Other', text: 'text-indigo-400', background: 'bg-indigo-500/15' },
];

export const PROFILE_CATEGORIES: readonly Category[] = [
  { key: 'preferences', icon: '⭐', label: 'Preferences', text: 'text-fuchsia-400', background: 'bg-fuchsia-500/15' },
  { key: 'traits', icon: '🎭', label: 'Traits', text: 'text-cyan-400', background: 'bg-cyan-500/15' },
  { key: 'opinions', icon: '💭', label: 'Opinions', text: 'text-orange-400', background: 'bg-orange-500/15' },
  { key: 'goals', icon: '🎯', label: 'Goals', text: 'text-emerald-400', background: 'bg-emerald-500/15' },
  { key: 'style', icon: '✨', label: 'Style', text: 'text-rose-400', background: 'bg-rose-500/15' },
  { key: 'interests', icon: '💡', label: 'Interests', text: 'text-amber-400', background: 'bg-amber-500/15' },
  { key: 'custom', icon: '📁', label: 'Custom', text: 'text-indigo-400', background: 'bg-indigo-500/15' },
];

function CategoryGroups({
  fields,
  categories,
  categoryOf,
  keyPrefix,
  valueClass,
  view,
}: {
  fields: Loose[];
  categories: readonly Category[];
  categoryOf: (field: Loose) => string;
  keyPrefix: string;
  valueClass: string;
  view: SectionViewState;
}) {
  return (
    <div className="flex flex-col gap-1">
      {categories.map((category) => {
        const inCategory = fields.filter((field) => categoryOf(field) === category.key);
        if (inCategory.length === 0) return null;
        const key = keyPrefix + category.key;
        const open = view.openCategories.has(key);
        return (
          <div key={category.key} className={`rounded ${category.background}`}>
            <button
              type="button"
              aria-expanded={open}
              className="flex w-full items-center gap-2 p-2 text-left text-xs"
              onClick={() => view.toggleCategory(key)}
            >
              <span>{category.icon}</span>
              <span className={category.text}>{category.label}</span>
              <span>{`(${inCategory.length})`}</span>
              <span className="ml-auto">{open ? '▼' : '▶'}</span>
            </button>
            {open && (
              <div className="flex flex-col gap-1 p-2 pt-0">
                {inCategory.map((field, i) => (
                  <div key={i} className="rounded bg-bg-tertiary p-2">
                    <p className="text-[10px] text-text-tertiary">{capitalizeWords(underscoresAsSpaces(String(field.key ?? '')))}</p>
                    <p className={`text-sm ${valueClass}`}>{String(field.value ?? '')}</p>
                  </div>
                ))}
              </div>
            )}
          </div>
        );
      })}
    </div>
  );
}

function ProfileView({ data, view }: { data: Loose; view: SectionViewState }) {
  if (numberOf(data?.total_fields) > 0) {
    const fields: Loose[] = Array.isArray(data.fields) ? data.fields : [];
    return (
      <CategoryGroups
        fields={fields}
        categories={PROFILE_CATEGORIES}
        categoryOf={(f) => f.category || 'custom'}
        keyPrefix=""
        valueClass="text-text-primary"
        view={view}
      />
    );
  }
  return (
    <div className="flex flex-col items-center gap-2 text-center text-sm">
      <span className="text-3xl">🪞</span>
      <p>No profile data yet - this is where I store my self-identity!</p>
      <p className="text-xs text-text-tertiary">Available categories:</p>
      <div className="grid grid-cols-2 gap-1">
        {PROFILE_CATEGORIES.slice(0, 6).map((c) => (
          <span key={c.key} className={`rounded px-2 py-0.5 text-xs ${c.background} ${c.text}`}>{`${c.icon} ${c.label}`}</span>
        ))}
      </div>
      <p className="text-xs text-text-tertiary">Ask me about my preferences - I'll save what I discover about myself!</p>
    </div>
  );
}

const ownerCategory = (field: Loose) => (OWNER_INFO_CATEGORIES.some((c) => c.key === field.category) ? String(field.category) : 'dynamic');

function OwnerInfoView({ data, view }: { data: Loose; view: SectionViewState }) {
  if (!(numberOf(data?.total_fields) > 0)) {
    return (
      <div className="flex flex-col items-center gap-1 text-center text-sm">
        <span className="text-3xl">👤</span>
        <p>No owner info recorded yet.</p>
        <p className="text-xs text-text-tertiary">Chat with your Zorv and share personal details - they'll remember!</p>
      </div>
    );
  }
  const fields: Loose[] = (Array.isArray(data.fields) && data.fields) || (Array.isArray(data.top_fields) && data.top_fields) || [];
  const privateFields = fields.filter((f) => f.sensitivity === 'private' || f.sensitivity === 'secret');
  const publicFields = fields.filter((f) => f.sensitivity === 'public');
  const group = (name: 'private' | 'public', list: Loose[], open: boolean, setOpen: (open: boolean) => void) => (
    <div
      data-testid={`owner-${name}`}
      className={`rounded-lg border p-2 ${name === 'private' ? 'border-yellow-500/40' : 'border-emerald-500/40'}`}
    >
      <button
        type="button"
        aria-expanded={open}
        className="flex w-full items-center gap-2 text-left text-sm"
        onClick={() => setOpen(!open)}
      >
        <span>{name === 'private' ? '🔒' : '🌐'}</span>
        <span>{name === 'private' ? 'Private' : 'Public'}</span>
        <span className="rounded bg-bg-quaternary px-1 text-xs">
          {`${name === 'private' ? numberOf(data.private_fields) + numberOf(data.secret_fields) : numberOf(data.public_fields)} fields`}
        </span>
        <span className="ml-auto text-xs">{open ? '▼' : '▶'}</span>
      </button>
      {open &&
        (list.length === 0 ? (
          <p className="mt-1 text-xs text-text-tertiary">
            {name === 'private' ? 'No private fields stored yet' : 'No public fields stored yet'}
          </p>
        ) : (
          <div className="mt-1">
            <CategoryGroups
              fields={list}
              categories={OWNER_INFO_CATEGORIES}
              categoryOf={ownerCategory}
              keyPrefix={`${name}-`}
              valueClass={name === 'private' ? 'text-yellow-200' : 'text-text-primary'}
              view={view}
            />
          </div>
        ))}
    </div>
  );
  return (
    <div className="flex flex-col gap-2">
      {group('private', privateFields, view.privateOpen, view.setPrivateOpen)}
      {group('public', publicFields, view.publicOpen, view.setPublicOpen)}
    </div>
  );
}

const STATUS_ICONS: Readonly<Record<string, string>> = {
  connected: '🤝',
  friend: '💚',
  close_friend: '💜',
  best_friend: '💛',
  blocked: '🚫',
};

export function relationshipLook(entry: Loose, userId: string | null | undefined) {
  const identity = String(entry.entity_id || entry.name || '');
  const kind = entry.entity_type || (/^[0-9a-f]{8}$/i.test(identity) ? 'zorv' : 'human');
  const isOwner = Boolean(userId) && (identity === userId || entry.name === userId);
  let icon: string;
  let label: string;
  let suffix = '';
  if (kind === 'zorv') {
    icon = '🤖';
    label = entry.name && entry.name !== identity ? `${entry.name} (${identity})` : identity;
  } else {
    label = String(entry.name ?? identity);
    icon = isOwner ? '👑' : '👤';
    suffix = isOwner ? '(owner)' : '(human)';
  }
  if (typeof entry.status === 'string' && STATUS_ICONS[entry.status]) icon = STATUS_ICONS[entry.status];
  return { icon, label, suffix };
}

function RelationshipsView({ data, userId }: { data: Loose; userId: string | null | undefined }) {
  const list: Loose[] = Array.isArray(data?.top_relationships) ? data.top_relationships : [];
  if (list.length === 0) return <Empty icon="👥" text="No relationships yet." />;
  return (
    <div className="flex flex-col gap-2">
      {list.map((entry, i) => {
        const look = relationshipLook(entry, userId);
        const trust = trustPercent(entry.trust_level);
        const trustClass = trust >= 80 ? 'text-emerald-400' : trust >= 60 ? 'text-accent-primary' : 'text-yellow-400';
        return (
          <Box key={i}>
            <div className="flex items-center gap-2">
              <span>{look.icon}</span>
              <span>{look.label}</span>
              {look.suffix && <span className="text-xs text-text-tertiary">{look.suffix}</span>}
              <span className="ml-auto text-xs">{capitalizeWords(String(entry.status ?? ''))}</span>
            </div>
            <p className="mt-1 text-xs">
              {'Trust: '}
              <span data-testid="trust" className={trustClass}>{`${trust}%`}</span>
              {` Interactions: ${entry.interaction_count ?? 0}`}
            </p>
          </Box>
        );
      })}
    </div>
  );
}

function SkillsView({ data }: { data: Loose }) {
  const totals: Loose = data?.totals ?? {};
  const categories = entries(data?.categories);
  return (
    <div className="flex flex-col gap-2">
      <p className="flex gap-3 text-xs">
        <span>
          Total XP: <span className="text-accent-primary">{numberOf(totals.total_xp)}</span>
        </span>
        <span>
          Unlocked: <span className="text-accent-primary">{numberOf(totals.unlocked_skills)}</span>
        </span>
        <span>
          Categories: <span className="text-accent-primary">{numberOf(totals.categories)}</span>
        </span>
      </p>
      {categories.length === 0 ? (
        <Empty icon="⚡" text="No skills recorded yet." />
      ) : (
        categories.map(([name, category]) => (
          // A record without its own id or name is known by its key.
          <SkillCategoryCard key={name} category={{ category_id: name, category_name: name, ...(isObject(category) ? category : {}) }} />
        ))
      )}
    </div>
  );
}

// ---- state, memory and chain

function BlockCountChips({ counts }: { counts: unknown }) {
  const chips = entries(counts).filter(([type, n]) => COUNTED_BLOCK_TYPES.includes(type) && numberOf(n) > 0);
  if (chips.length === 0) return null;
  return (
    <div className="flex flex-wrap gap-1" data-testid="block-count-chips">
      {chips.map(([type, n]) => (
        <span
          key={type}
          className={`rounded px-1.5 text-xs ${BLOCK_TYPE_COLORS[type].text} ${BLOCK_TYPE_COLORS[type].background}`}
        >{`${type}: ${n}`}</span>
      ))}
    </div>
  );
}

export const hasBlockCountChips = (counts: unknown) =>
  entries(counts).some(([type, n]) => COUNTED_BLOCK_TYPES.includes(type) && numberOf(n) > 0);

function StatsView({ data }: { data: Loose }) {
  const switches: Loose = data.model_switches ?? {};
  const revolver = numberOf(switches.revolver);
  const autonomous = numberOf(switches.autonomous);
  const manual = numberOf(switches.manual);
  return (
    <div className="flex flex-col gap-3">
      <div className="grid grid-cols-3 gap-2">
        <Figure label="Total Tokens" value={numberOf(data.total_tokens).toLocaleString()} />
        <Figure label="Total Cost" value={`$${numberOf(data.total_cost).toFixed(4)}`} />
        <Figure label="Total Anchors" value={numberOf(data.total_anchors)} />
      </div>
      <Box>
        <p className="mb-1 text-xs font-semibold">Model Switches</p>
        <KeyValue label="🔄 Revolver">{revolver}</KeyValue>
        <KeyValue label="🤖 Autonomous">{autonomous}</KeyValue>
        <KeyValue label="👆 Manual">{manual}</KeyValue>
        <KeyValue label="📊 Total">{revolver + autonomous + manual}</KeyValue>
      </Box>
      {entries(data.tokens_by_model).length > 0 && (
        <Box>
          <p className="mb-1 text-xs font-semibold">Tokens by Model</p>
          {entries(data.tokens_by_model).map(([model, n]) => (
            <KeyValue key={model} label={model}>
              {numberOf(n).toLocaleString()}
            </KeyValue>
          ))}
        </Box>
      )}
      {entries(data.api_calls_by_tool).length > 0 && (
        <Box>
          <p className="mb-1 text-xs font-semibold">API Calls by Tool</p>
          {entries(data.api_calls_by_tool).map(([tool, n]) => (
            <KeyValue key={tool} label={underscoresAsSpaces(tool)}>
              {String(n)}
            </KeyValue>
          ))}
        </Box>
      )}
      {hasBlockCountChips(data.block_counts) && (
        <Box>
          <p className="mb-1 text-xs font-semibold">Block Counts</p>
          <BlockCountChips counts={data.block_counts} />
        </Box>
      )}
      {(data.first_interaction || data.last_interaction) && (
        <Box>
          {data.first_interaction && <KeyValue label="First Interaction">{formatSecondsDate(data.first_interaction)}</KeyValue>}
          {data.last_interaction && <KeyValue label="Last Interaction">{formatSecondsDate(data.last_interaction)}</KeyValue>}
        </Box>
      )}
    </div>
  );
}

const POOL_STYLES: Readonly<Record<PoolProvider, { label: string; classes: string }>> = {
  openai: { label: 'OpenAI', classes: 'bg-rose-500/10 text-rose-400 border-rose-500/30' },
  anthropic: { label: 'Anthropic', classes: 'bg-orange-500/10 text-orange-400 border-orange-500/30' },
  google: { label: 'Google', classes: 'bg-blue-500/10 text-blue-400 border-blue-500/30' },
  venice: { label: 'Venice', classes: 'bg-violet-500/10 text-violet-400 border-violet-500/30' },
  deepseek: { label: 'DeepSeek', classes: 'bg-cyan-500/10 text-cyan-400 border-cyan-500/30' },
  xai: { label: 'xAI', classes: 'bg-red-500/10 text-red-400 border-red-500/30' },
  perplexity: { label: 'Perplexity', classes: 'bg-lime-500/10 text-lime-400 border-lime-500/30' },
  openrouter: { label: 'OpenRouter', classes: 'bg-fuchsia-500/10 text-fuchsia-400 border-fuchsia-500/30' },
  ollama: { label: 'Ollama', classes: 'bg-slate-500/10 text-slate-400 border-slate-500/30' },
  nanogpt: { label: 'NanoGPT', classes: 'bg-amber-500/10 text-amber-400 border-amber-500/30' },
  other: { label: 'Other', classes: 'bg-gray-500/10 text-gray-400 border-gray-500/30' },
};

export const WAVEFORM_STYLE_NAMES = [
  'Classic Bars',
  'Symmetric Bars',
  'Smooth Waveform',
  'Radial Spectrum',
  'Dot Matrix',
  'Polygon Morph',
  'Water Ripples',
  'Spectrum Rings',
  'VU Meters',
  'Avatar Glow',
  'Avatar Spectrum',
  'Avatar Cosmic',
];

export const waveformStyleName = (style: number) => WAVEFORM_STYLE_NAMES[style - 1] ?? `Style ${style}`;

function ModelPool({ pool, emptyText }: { pool: unknown; emptyText: string }) {
  const groups = groupModelPool(Array.isArray(pool) ? pool : []);
  return (
    <Box>
      <p className="mb-1 text-xs font-semibold">Model Pool</p>
      {groups.length === 0 ? (
        <p className="text-xs text-text-tertiary">{emptyText}</p>
      ) : (
        <div className="flex flex-col gap-1">
          {groups.map(({ provider, models }) => (
            <div key={provider} data-testid={`pool-${provider}`} className={`rounded border p-1.5 ${POOL_STYLES[provider].classes}`}>
              <p className="text-xs font-semibold">{POOL_STYLES[provider].label}</p>
              <div className="flex flex-wrap gap-1">
                {models.map((model, i) => (
                  <span key={i} className="rounded bg-bg-tertiary px-1.5 text-xs text-text-primary">
                    {getModelDisplayName(model) || model}
                  </span>
                ))}
              </div>
            </div>
          ))}
        </div>
      )}
    </Box>
  );
}

function SettingsView({ data }: { data: Loose }) {
  const mode = data.model_mode;
  const banner =
    mode === 'Revolver'
      ? { classes: 'bg-emerald-500/15 text-emerald-400', text: '🎰 Revolver Mode' }
      : mode === 'Autonomous'
        ? { classes: 'bg-purple-500/15 text-purple-400', text: '🤖 Autonomous' }
        : { classes: 'bg-yellow-500/15 text-yellow-400', text: '🔒 Manual Mode' };
  const visualizer: Loose = data.visualizer ?? {};
  const anchorBlock = (title: string, prefix: 'individual' | 'group') => {
    const on = Boolean(data[`${prefix}_auto_anchor_enabled`]);
    return (
      <div className="rounded bg-bg-quaternary p-2">
        <p className="text-xs font-semibold">{title}</p>
        <KeyValue label="Auto-Anchor">
          <EnabledBadge on={on} />
        </KeyValue>
        {on && <KeyValue label="Threshold">{`${data[`${prefix}_auto_anchor_threshold`]} messages`}</KeyValue>}
      </div>
    );
  };
  return (
    <div className="flex flex-col gap-3">
      <div data-testid="mode-banner" className={`rounded-lg p-3 ${banner.classes}`}>
        <p className="font-semibold">{banner.text}</p>
        {mode === 'Manual' && data.model_locked_to && (
          <p className="text-xs">{`Locked to: ${getModelDisplayName(data.model_locked_to)}`}</p>
        )}
      </div>
      {mode === 'Revolver' && <ModelPool pool={data.revolver_mode_pool} emptyText="All available models (no restrictions)" />}
      {mode === 'Autonomous' && <ModelPool pool={data.autonomous_mode_pool} emptyText="All available models (Zorv decides)" />}
      <Box>
        <p className="mb-1 text-xs font-semibold">Memory &amp; Anchoring</p>
        <div className="flex flex-col gap-1">
          {anchorBlock('Individual Chat', 'individual')}
          {anchorBlock('Group Chat', 'group')}
        </div>
      </Box>
      <Box>
        <p className="mb-1 text-xs font-semibold">Voice &amp; Interface</p>
        <KeyValue label="TTS">
          <EnabledBadge on={Boolean(data.tts_enabled)} />
        </KeyValue>
        {data.voice_model && <KeyValue label="Voice Model">{formatVoiceModel(data.voice_model)}</KeyValue>}
      </Box>
      <Box>
        <p className="mb-1 flex justify-between text-xs font-semibold">
          Visualizer <EnabledBadge on={Boolean(visualizer.enabled)} onClass="bg-cyan-500/20 text-cyan-400" />
        </p>
        {visualizer.enabled && (
          <>
            <KeyValue label="Waveform Style">{waveformStyleName(numberOf(visualizer.waveform_style))}</KeyValue>
            <KeyValue label="Color Theme">
              {visualizer.color_theme ? capitalizeWords(String(visualizer.color_theme).replace(/-/g, ' ')) : 'Zorv Color'}
            </KeyValue>
            <KeyValue label="Sensitivity">
              <span className="mr-1 inline-block h-1.5 w-12 rounded bg-bg-quaternary align-middle">
                <span
                  data-testid="sensitivity-bar"
                  className="block h-full rounded bg-cyan-400"
                  style={{ width: `${visualizer.sensitivity || 50}%` }}
                />
              </span>
              {`${visualizer.sensitivity || 50}%`}
            </KeyValue>
            <KeyValue label="Smoothness">
              {visualizer.animation_smoothness ? capitalizeWords(String(visualizer.animation_smoothness)) : 'Medium'}
            </KeyValue>
            <KeyValue label="Frequency Range">{`${visualizer.frequency_range || 20}%`}</KeyValue>
            {visualizer.audio_offset_ms ? <KeyValue label="Audio Offset">{`${visualizer.audio_offset_ms}ms`}</KeyValue> : null}
            <KeyValue label="Output Monitor">{visualizer.output_monitor ? `Monitor ${visualizer.output_monitor}` : 'Primary'}</KeyValue>
          </>
        )}
      </Box>
    </div>
  );
}

function FinancialView({ data }: { data: Loose }) {
  const transactions: Loose[] = Array.isArray(data.recent_transactions) ? data.recent_transactions : [];
  return (
    <div className="flex flex-col gap-2 text-sm">
      <p>
        P2SH Address: <span className="break-all font-mono">{data.p2sh_address}</span>
      </p>
      <p>
        Balance: <span className="text-emerald-400">{`${numberOf(data.balance_sats) / 1e8} BCH`}</span>
      </p>
      {transactions.length > 0 && (
        <>
          <p className="text-xs font-semibold">Recent Transactions:</p>
          {transactions.map((tx, i) => {
            const received = tx.type === 'received';
            const tone = received ? 'text-emerald-400' : 'text-red-400';
            return (
              <div key={i} className={`flex justify-between text-xs ${tone}`}>
                <span>{received ? '↓ Received' : '↑ Sent'}</span>
                <span>{`${received ? '+' : '-'}${Math.abs(numberOf(tx.amount_sats)) / 1e8} BCH`}</span>
              </div>
            );
          })}
        </>
      )}
    </div>
  );
}

const LevelBar = ({ label, level, bar }: { label: string; level: number; bar: string }) => (
  <div className="text-xs">
    <p className="flex justify-between">
      <span>{label}</span>
      <span>{`${level}/10`}</span>
    </p>
    <div className="h-1.5 rounded bg-bg-quaternary">
      <div className={`h-full rounded ${bar}`} style={{ width: `${level * 10}%` }} />
    </div>
  </div>
);

function MoodView({ data }: { data: Loose }) {
  return (
    <div className="flex flex-col gap-2">
      <div className="flex items-center gap-2">
        <span className="text-4xl">{getMoodEmoji(data.current_mood)}</span>
        <span className="text-lg">{data.current_mood ? capitalizeWords(String(data.current_mood)) : 'Neutral'}</span>
      </div>
      <LevelBar label="Energy Level" level={numberOf(data.energy_level)} bar="bg-yellow-400" />
      <LevelBar label="Stress Level" level={numberOf(data.stress_level)} bar="bg-red-400" />
      {data.last_update && <p className="text-xs text-text-tertiary">{`Last updated: ${formatSecondsDateTime(data.last_update)}`}</p>}
    </div>
  );
}

function HealthView({ data }: { data: Loose }) {
  const healthy = data.overall_status === 'healthy';
  const issues: unknown[] = Array.isArray(data.issues) ? data.issues : [];
  return (
    <div className="flex flex-col gap-2 text-sm">
      <div className={`rounded-lg p-3 ${healthy ? 'bg-emerald-500/15 text-emerald-400' : 'bg-yellow-500/15 text-yellow-400'}`}>
        {`${healthy ? '💚' : '⚠️'} ${data.overall_status ? capitalizeWords(String(data.overall_status)) : 'Unknown'}`}
      </div>
      <p className="flex justify-between">
        Integrity Verified
        <span
          className={`rounded px-1.5 text-xs ${data.integrity_verified ? 'bg-emerald-500/20 text-emerald-400' : 'bg-red-500/20 text-red-400'}`}
        >
          {data.integrity_verified ? 'Verified' : 'Not Verified'}
        </span>
      </p>
      {issues.length > 0 && (
        <div className="rounded bg-red-500/10 p-2 text-red-300">
          <p className="text-xs font-semibold">Issues</p>
          {issues.map((issue, i) => (
            <p key={i} className="text-xs">{`• ${String(issue)}`}</p>
          ))}
        </div>
      )}
      {data.last_check && <p className="text-xs text-text-tertiary">{`Last checked: ${formatSecondsDateTime(data.last_check)}`}</p>}
    </div>
  );
}

function ChainView({ data }: { data: Loose }) {
  return (
    <div className="flex flex-col gap-2">
      <div className="grid grid-cols-3 gap-2">
        <Figure label="Total" value={numberOf(data.total_blocks)} />
        <Figure label="Permanent" value={numberOf(data.permanent_blocks)} className="text-fuchsia-400" />
        <Figure label="Session" value={numberOf(data.session_blocks)} className="text-sky-400" />
      </div>
      {data.genesis_hash && (
        <div>
          <p className="text-xs text-text-tertiary">Genesis Hash</p>
          <p className="break-all font-mono text-xs">{data.genesis_hash}</p>
        </div>
      )}
      {data.latest_block_hash && (
        <div>
          <p className="text-xs text-text-tertiary">Latest Block Hash</p>
          <p className="break-all font-mono text-xs">{data.latest_block_hash}</p>
        </div>
      )}
      {data.last_anchor_block ? <KeyValue label="Last Anchor Block">{`#${data.last_anchor_block}`}</KeyValue> : null}
      {hasBlockCountChips(data.block_counts) && (
        <div>
          <p className="text-xs text-text-tertiary">Block Types</p>
          <BlockCountChips counts={data.block_counts} />
        </div>
      )}
    </div>
  );
}

function MemoryList({
  list,
  empty,
  boxClass = '',
  showMatch = false,
}: {
  list: unknown;
  empty: { icon: string; text: string };
  boxClass?: string;
  showMatch?: boolean;
}) {
  const blocks: Loose[] = Array.isArray(list) ? list : [];
  if (blocks.length === 0) return <Empty icon={empty.icon} text={empty.text} />;
  return (
    <div className="flex flex-col gap-1">
      {blocks.map((entry, i) => {
        const score = entry.relevance_score;
        const scored = showMatch && typeof score === 'number';
        const tone = !scored ? '' : score >= 0.8 ? 'text-emerald-400' : score >= 0.6 ? 'text-accent-primary' : 'text-yellow-400';
        return (
          <div key={i} data-testid="memory-entry" className={`rounded bg-bg-tertiary p-2 text-xs ${boxClass}`}>
            <div className="flex items-center gap-2">
              <span className={`rounded px-1 ${memoryChipClasses(String(entry.block_type ?? ''))}`}>{entry.block_type}</span>
              <span>{`#${entry.block_number}`}</span>
              {scored && <span data-testid="match" className={`ml-auto ${tone}`}>{`${matchPercent(score)}% match`}</span>}
            </div>
            <p className="mt-1 text-text-secondary">{String(entry.preview ?? '')}</p>
          </div>
        );
      })}
    </div>
  );
}

function SectionBody({ section, view, userId }: { section: ContextSection; view: SectionViewState; userId: string | null | undefined }) {
  const data = section.data as Loose;
  switch (section.type) {
    case 'identity':
      return data ? <IdentityView data={data} /> : null;
    case 'zorv_profile':
      return <ProfileView data={data} view={view} />;
    case 'owner_info':
      return <OwnerInfoView data={data} view={view} />;
    case 'relationships':
      return <RelationshipsView data={data} userId={userId} />;
    case 'skills':
      return <SkillsView data={data} />;
    case 'stats':
      return data ? <StatsView data={data} /> : null;
    case 'settings':
      return data ? <SettingsView data={data} /> : null;
    case 'financial':
      return data ? <FinancialView data={data} /> : null;
    case 'mood':
      return data ? <MoodView data={data} /> : null;
    case 'health':
      return data ? <HealthView data={data} /> : null;
    case 'chain':
      return data ? <ChainView data={data} /> : null;
    case 'session':
      return (
        <MemoryList
          list={data?.blocks?.blocks}
          empty={{ icon: '⚡', text: 'No session blocks yet.' }}
          boxClass="border-l-2 border-dashed border-sky-400"
        />
      );
    case 'recalled':
      return <MemoryList list={data?.blocks} empty={{ icon: '🔮', text: 'No relevant memories recalled.' }} showMatch />;
    case 'history':
      return <MemoryList list={data?.blocks} empty={{ icon: '📚', text: 'No recent permanent blocks.' }} />;
    default:
      return null;
  }
}

export function SectionView({
  section,
  view,
  userId,
}: {
  section: ContextSection;
  view: SectionViewState;
  userId: string | null | undefined;
}) {
  return (
    <div className="glass-card p-4" data-testid="section-view" data-section={section.type}>
      <h3 className="mb-3 flex items-center gap-2 font-semibold">
        <span>{section.icon}</span>
        {section.title}
      </h3>
      <SectionBody section={section} view={view} userId={userId} />
    </div>
  );
}
