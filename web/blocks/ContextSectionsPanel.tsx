// "System State": the agent's context preview as a collapsible list of
// sections with a one-glance badge each, and the gauge of the next prompt.
import { useState } from 'react';
import {
  capitalizeWords,
  formatBalanceShort,
  getModelModeLabel,
  getMoodEmoji,
  isObject,
  pluralBlocks,
  tokenGauge,
  type GaugeColor,
} from './format';

type Loose = Record<string, any>;

export interface ContextPreview {
  active_context?: Loose | null;
  short_term_memory?: Loose | null;
}

export interface ContextSection {
  type: string;
  data: unknown;
  title: string;
  icon: string;
}

/** Which part of the preview a section shows; none for an unknown type. */
export function getContextSectionData(preview: ContextPreview | null | undefined, type: string): unknown {
  const active: Loose = preview?.active_context ?? {};
  const memory: Loose | null | undefined = preview?.short_term_memory;
  switch (type) {
    case 'identity':
      return active.genesis_identity;
    case 'zorv_profile':
    case 'owner_info':
    case 'stats':
    case 'skills':
    case 'relationships':
    case 'mood':
    case 'health':
    case 'chain':
      return active[type];
    case 'financial':
      return active.wallet;
    case 'settings':
      return active.settings ? { ...active.settings, model_mode: getModelModeLabel(active.settings) } : undefined;
    case 'session':
      return { ...(isObject(active.session) ? active.session : {}), blocks: memory?.session };
    case 'recalled':
      return memory?.semantic_recalls;
    case 'history':
      return memory?.recent_permanent;
    default:
      return undefined;
  }
}

const GAUGE_CLASSES: Record<GaugeColor, string> = {
  emerald: 'bg-emerald-500/20 text-emerald-400',
  yellow: 'bg-yellow-500/20 text-yellow-400',
  red: 'bg-red-500/20 text-red-400',
};

interface Row {
  type: string;
  icon: string;
  title: string;
  badge?: string;
  badgeClass?: string;
  disabled?: boolean;
}

function sectionRows(active: Loose, memory: Loose | null | undefined): Array<Row | 'divider'> {
  const name = active.genesis_identity?.name || 'Zorv';
  const count = (value: unknown) => (typeof value === 'number' ? value : 0);
  const rows: Array<Row | 'divider'> = [
    { type: 'identity', icon: '🌟', title: 'Identity' },
    { type: 'zorv_profile', icon: '🪞', title: `${name}'s Profile`, badge: String(count(active.zorv_profile?.total_fields)) },
    { type: 'owner_info', icon: '👤', title: 'Owner Info', badge: String(count(active.owner_info?.total_fields)) },
    {
      type: 'stats',
      icon: '📊',
      title: 'Stats',
      badge: active.stats ? `${count(active.stats.total_anchors)} anchor${count(active.stats.total_anchors) === 1 ? '' : 's'}` : undefined,
    },
    { type: 'settings', icon: '⚙️', title: 'Settings', badge: getModelModeLabel(active.settings) },
    { type: 'skills', icon: '🎯', title: 'Skills', badge: `${count(active.skills?.totals?.total_xp)} XP` },
    {
      type: 'relationships',
      icon: '👥',
      title: 'Relationships',
      badge: String(count(active.relationships?.count)),
      badgeClass: 'bg-bg-quaternary text-text-secondary',
    },
  ];
  if (active.wallet) {
    rows.push({
      type: 'financial',
      icon: '💰',
      title: 'Financial',
      badge: formatBalanceShort(active.wallet.balance_sats ?? 0),
      badgeClass: 'text-emerald-400',
    });
  }
  rows.push(
    {
      type: 'mood',
      icon: getMoodEmoji(active.mood?.current_mood),
      title: 'Mood',
      badge: active.mood ? capitalizeWords(String(active.mood.current_mood ?? '')) || undefined : undefined,
      disabled: !active.mood,
    },
    {
      type: 'health',
      icon: '💚',
      title: 'Health',
      badge: active.health ? String(active.health.overall_status ?? '') || undefined : undefined,
      badgeClass: active.health?.overall_status === 'healthy' ? 'text-emerald-400' : 'text-yellow-400',
      disabled: !active.health,
    },
    'divider',
    {
      type: 'session',
      icon: '⚡',
      title: 'Session',
      badge: memory ? pluralBlocks(count(memory.session?.count)) : undefined,
      badgeClass: 'text-accent-warning',
    },
  );
  if (memory) {
    rows.push(
      {
        type: 'recalled',
        icon: '🔮',
        title: 'Recalled',
        badge: pluralBlocks(count(memory.semantic_recalls?.count)),
        badgeClass: 'text-purple-400',
      },
      {
        type: 'history',
        icon: '📚',
        title: 'History',
        badge: pluralBlocks(count(memory.recent_permanent?.count)),
        badgeClass: 'text-amber-400',
      },
    );
  }
  rows.push({
    type: 'chain',
    icon: '🔗',
    title: 'Chain',
    badge: active.chain ? pluralBlocks(count(active.chain.total_blocks)) : undefined,
    badgeClass: 'text-emerald-400',
  });
  return rows;
}

export interface ContextSectionsPanelProps {
  data: Loose | null | undefined;
  shortTermMemory?: Loose | null;
  loading?: boolean;
  favoriteColor?: string;
  selectedSection?: string | null;
  onSectionSelect?: (section: ContextSection | null) => void;
}

export function ContextSectionsPanel({
  data,
  shortTermMemory,
  loading = false,
  favoriteColor = '#00ff88',
  selectedSection,
  onSectionSelect,
}: ContextSectionsPanelProps) {
  const [open, setOpen] = useState(false);
  if (loading) {
    return (
      <div className="glass-card flex items-center gap-2 p-3 text-sm text-text-secondary">
        <span className="h-4 w-4 animate-spin rounded-full border-2 border-accent-primary border-t-transparent" />
        Loading context...
      </div>
    );
  }
  if (!data) return null;
  const gauge = tokenGauge(shortTermMemory);
  const preview: ContextPreview = { active_context: data, short_term_memory: shortTermMemory };
  return (
    <div className="glass-card border-l-4 p-2" style={{ borderLeftColor: favoriteColor }}>
      <button type="button" className="flex w-full items-center gap-2 text-left" aria-expanded={open} onClick={() => setOpen(!open)}>
        <span>🧬</span>
        <span className="font-semibold" style={{ color: favoriteColor }}>
          System State
        </span>
        {gauge && (
          <span
            data-testid="token-gauge"
            data-color={gauge.color}
            title={gauge.tooltip}
            className={`rounded px-1.5 text-xs ${GAUGE_CLASSES[gauge.color]}`}
          >
            {gauge.text}
          </span>
        )}
        <span className="ml-auto text-xs">{open ? '▼' : '▶'}</span>
      </button>
      {open && (
        <div className="mt-2 flex flex-col gap-0.5">
          {sectionRows(data, shortTermMemory).map((row, i) => {
            if (row === 'divider') {
              return (
                <div key={`divider-${i}`} className="my-1 flex items-center gap-2 text-[10px] uppercase text-text-tertiary">
                  <span className="h-px flex-1 bg-glass-border" />
                  memories
                  <span className="h-px flex-1 bg-glass-border" />
                </div>
              );
            }
            const selected = selectedSection === row.type;
            return (
              <button
                key={row.type}
                type="button"
                data-section={row.type}
                aria-pressed={selected}
                aria-disabled={row.disabled || undefined}
                className={`flex w-full items-center gap-2 rounded px-2 py-1 text-left text-sm ${
                  row.disabled
                    ? 'cursor-not-allowed opacity-40'
                    : selected
                      ? 'border border-accent-primary bg-accent-primary/20'
                      : 'hover:bg-white/5'
                }`}
                onClick={() => {
                  if (row.disabled) return;
                  if (selected) onSectionSelect?.(null);
                  else
                    onSectionSelect?.({ type: row.type, data: getContextSectionData(preview, row.type), title: row.title, icon: row.icon });
                }}
              >
                <span className="w-5 text-center">{row.icon}</span>
                <span className={selected ? 'font-bold text-accent-primary' : ''}>{row.title}</span>
                <span className="ml-auto flex items-center gap-1">
                  {row.badge !== undefined && (
                    <span className={`rounded px-1 text-xs ${row.badgeClass ?? 'text-text-secondary'}`}>{row.badge}</span>
                  )}
                  <span className="text-xs">{selected ? '◀' : '▶'}</span>
                </span>
              </button>
            );
          })}
        </div>
      )}
    </div>
  );
}
