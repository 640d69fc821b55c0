// Trait badges of a relationship and the card's trait section, which hides a trait on request.
import { useState } from 'react';
import { invoke } from '../core/ipc';
import type { TraitScore } from './record';
import type { TraitDefinitionData } from '../core/commands';

export type { TraitDefinitionData } from '../core/commands';

export const WARNING_TRAITS: ReadonlySet<string> = new Set([
  'manipulative',
  'gaslighting',
  'toxic',
  'narcissistic',
  'passive-aggressive',
  'controlling',
  'two-faced',
  'deceptive',
  'disloyal',
  'love-bombing',
  'ghosting',
  'breadcrumbing',
  'jealous',
  'petty',
  'condescending',
  'antagonistic',
]);

export interface Badge {
  name: string;
  trait: TraitScore;
  warning: boolean;
}

/** Confident (or emerging at 40+) traits, warnings first, each part by score; then cut to `maxDisplay`. */
export function selectBadges(traitScores: Record<string, TraitScore>, maxDisplay: number, showEmerging: boolean): Badge[] {
  const picked = Object.entries(traitScores)
    .filter(([, t]) => t.is_confident === true || (showEmerging && t.score >= 40))
    .map(([name, trait]) => ({ name, trait, warning: WARNING_TRAITS.has(name) }));
  // The sort is stable, so equal scores keep their order.
  picked.sort((a, b) => Number(b.warning) - Number(a.warning) || b.trait.score - a.trait.score);
  return picked.slice(0, maxDisplay);
}

export const traitTitle = (name: string) =>
  name
    .replace(/-/g, ' ')
    .split(' ')
    .map((word) => (word ? word[0].toUpperCase() + word.slice(1) : word))
    .join(' ');

export function badgeOpacity(trait: TraitScore): number {
  if (trait.is_confident !== true) return 0.6;
  return trait.score >= 75 ? 1 : 0.9;
}

export function badgeTooltip(name: string, trait: TraitScore, definition?: TraitDefinitionData): string {
  const lines = [
    definition?.description || name,
    `Confidence: ${Math.round(trait.score)}%`,
    `Evidence: ${trait.evidence_count ?? 0} evaluations`,
    `First detected: ${trait.first_detected ? new Date(trait.first_detected * 1000).toLocaleDateString() : 'Unknown'}`,
    (trait.volatility ?? 0) > 25 ? `Volatility: ${Math.round(trait.volatility ?? 0)}% (inconsistent)` : '',
    trait.source === 'ai_direct' ? 'Source: AI detected' : trait.source === 'both' ? 'Source: Metrics + AI' : 'Source: Metrics',
  ];
  return lines.filter((line) => line !== '').join('\n');
}

export interface TraitBadgesProps {
  traitScores: Record<string, TraitScore>;
  traitDefinitions: Record<string, TraitDefinitionData>;
  maxDisplay?: number;
  showEmerging?: boolean;
  onRemoveTrait?: (trait: string) => void;
}

export function TraitBadges({ traitScores, traitDefinitions, maxDisplay = 8, showEmerging = true, onRemoveTrait }: TraitBadgesProps) {
  const badges = selectBadges(traitScores, maxDisplay, showEmerging);
  const surplus = Object.keys(traitScores).length - maxDisplay;
  return (
    <div className="flex flex-wrap gap-1">
      {badges.length === 0 && <span className="text-xs italic text-text-tertiary">No traits detected yet</span>}
      {badges.map(({ name, trait, warning }) => {
        const confident = trait.is_confident === true;
        const tone = warning
          ? 'bg-red-500/20 border-red-500/40 text-red-400'
          : confident
            ? 'bg-accent-primary/20 border-accent-primary/40 text-accent-primary'
            : 'bg-gray-500/20 border-gray-500/40 text-gray-400';
        return (
          <span
            key={name}
            data-testid={`trait-${name}`}
            title={badgeTooltip(name, trait, traitDefinitions[name])}
            style={{ opacity: badgeOpacity(trait) }}
            className={`inline-flex items-center gap-1 rounded-full border px-2 py-0.5 text-xs hover:brightness-110 ${tone}`}
          >
            <span>{traitDefinitions[name]?.icon || '🏷️'}</span>
            <span>{traitTitle(name)}</span>
            <span className="text-[10px] opacity-70">{`${Math.round(trait.score)}%`}</span>
            {(trait.volatility ?? 0) > 25 && (
              <span className="text-yellow-400" title="Volatile/inconsistent">
                ⚡
              </span>
            )}
            {trait.trend === 'rising' && <span className="text-green-400">↑</span>}
            {trait.trend === 'falling' && <span className="text-orange-400">↓</span>}
            {!confident && <span className="text-[10px] text-gray-500">(emerging)</span>}
            {onRemoveTrait && (
              <button
                type="button"
                title="Hide this trait"
                aria-label={`Hide ${name}`}
                onClick={(event) => {
                  event.stopPropagation();
                  onRemoveTrait(name);
                }}
              >
                ×
              </button>
            )}
          </span>
        );
      })}
      {surplus > 0 && <span className="text-xs text-text-tertiary">{`+${surplus} more`}</span>}
    </div>
  );
}

export interface TraitPanelProps {
  entityId: string;
  traitScores: Record<string, TraitScore>;
  traitDefinitions: Record<string, TraitDefinitionData>;
  manualOverrides: Record<string, boolean>;
  zorvId: string;
  userId: string;
  password: string;
  onTraitOverride: (trait: string, visible: boolean) => void;
  disabled?: boolean;
  maxDisplay?: number;
}

export function TraitPanel({
  entityId,
  traitScores,
  traitDefinitions,
  manualOverrides,
  zorvId,
  userId,
  password,
  onTraitOverride,
  disabled = false,
  maxDisplay = 8,
}: TraitPanelProps) {
  const [updating, setUpdating] = useState<string | null>(null);
  const visible = Object.fromEntries(Object.entries(traitScores).filter(([name]) => manualOverrides[name] !== false));
  const hidden = Object.keys(traitScores).length - Object.keys(visible).length;

  const hide = async (trait: string) => {
    if (disabled || updating !== null) return;
    setUpdating(trait);
    try {
      const reply = await invoke('set_trait_override', { userId, zorvId, entityId, trait, visible: false, password });
      if (reply?.success === true) onTraitOverride(trait, false);
    } catch (error) {
      // No lasting record of hidden traits exists; the card hides it for this view.
      console.debug('Trait override not yet implemented in backend:', error);
      onTraitOverride(trait, false);
    } finally {
      setUpdating(null);
    }
  };

  return (
    <div className="flex flex-col gap-1">
      <p className="text-xs text-text-secondary">
        🧬 Traits <span className="text-text-tertiary">(AI-detected)</span>
        {hidden > 0 && <span className="text-text-tertiary">{` (${hidden} hidden)`}</span>}
      </p>
      <TraitBadges
        traitScores={visible}
        traitDefinitions={traitDefinitions}
        maxDisplay={maxDisplay}
        showEmerging
        onRemoveTrait={disabled ? undefined : (trait) => void hide(trait)}
      />
      {updating !== null && <p className="text-xs text-text-tertiary">Updating...</p>}
    </div>
  );
}
