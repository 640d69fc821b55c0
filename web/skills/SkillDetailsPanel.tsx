import { useState, type ReactNode } from 'react';
import { invoke } from '../core/ipc';
import { useAuthStore } from '../core/stores/authStore';
import { GlassButton, GlassCard } from '../core/widgets';
import { unlockState } from './loadSkills';
import { formatXP, type SkillCategory, type SkillRecord } from './skillTree';

export const TIER_LABELS: Record<string, string> = {
  novice: 'Novice',
  intermediate: 'Intermediate',
  advanced: 'Advanced',
  expert: 'Expert',
};

export const TIER_COLORS: Record<string, string> = {
  novice: '#888888',
  intermediate: '#4A90E2',
  advanced: '#9B59B6',
  expert: '#F39C12',
};

const NODE_TYPE_BADGES: Record<string, string> = { sun: '☀️ Sun', planet: '🪐 Planet', moon: '🌙 Moon' };

export interface SkillDetailsPanelProps {
  skill: SkillRecord;
  category?: SkillCategory;
  allSkills: readonly SkillRecord[];
  zorvId: string;
  onClose: () => void;
  onSkillUnlocked: () => void;
}

function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <GlassCard className="p-4">
      <h4 className="mb-2 text-xs font-semibold uppercase tracking-wide text-text-tertiary">{title}</h4>
      {children}
    </GlassCard>
  );
}

const capitalise = (text: string) => (text ? text[0].toUpperCase() + text.slice(1) : text);

export function SkillDetailsPanel({ skill, category, allSkills, zorvId, onClose, onSkillUnlocked }: SkillDetailsPanelProps) {
  const userId = useAuthStore((s) => s.userId);
  const [unlocking, setUnlocking] = useState(false);
  const color = category?.color ?? '#888';
  const maxXP = skill.maxXP ?? 0;
  const percent = maxXP > 0 ? ((skill.xp ?? 0) / maxXP) * 100 : 0;
  const tierLabel = TIER_LABELS[skill.tier] ?? skill.tier;
  const tierColor = TIER_COLORS[skill.tier] ?? '#888';
  const { parent, requiredXP, parentXP, canUnlock } = unlockState(skill, allSkills);
  const evidence = skill.evidence ?? [];

  const unlock = async () => {
    if (!canUnlock || !userId) return;
    setUnlocking(true);
    try {
      await invoke('unlock_skill', { userId, zorvId, skillId: skill.id });
      onSkillUnlocked();
    } catch (error) {
      console.error('Failed to unlock skill:', error);
    }
    setUnlocking(false);
  };

  let unlockLabel = '🔓 Unlock This Skill';
  if (parent && !canUnlock) {
    unlockLabel = parent.unlocked ? `Need ${formatXP(requiredXP - parentXP)} more XP in ${parent.name}` : `Unlock ${parent.name} first`;
  }

  return (
    <aside
      data-testid="skill-details-panel"
      className="flex h-full w-96 shrink-0 flex-col gap-3 overflow-y-auto p-4"
      style={{
        borderLeft: `4px solid ${color}`,
        background: `linear-gradient(90deg, ${color}1a, transparent)`,
        boxShadow: `inset 8px 0 16px -8px ${color}`,
      }}
    >
      <div className="flex items-start gap-3">
        <span className="flex h-12 w-12 shrink-0 items-center justify-center rounded-lg text-2xl" style={{ background: `${color}33` }}>
          {category?.icon ?? skill.icon}
        </span>
        <div className="min-w-0 flex-1">
          <h3 className="font-display text-lg text-text-primary">{skill.name}</h3>
          <p className="text-sm text-text-secondary">{category?.name ?? 'Unknown Category'}</p>
        </div>
        <GlassButton variant="secondary" size="sm" onClick={onClose} title="Close">
          ×
        </GlassButton>
      </div>

      <div className="flex flex-wrap gap-2 text-xs">
        <span className="rounded-full px-2 py-0.5" style={{ color: tierColor, border: `1px solid ${tierColor}` }}>
          {tierLabel}
        </span>
        {NODE_TYPE_BADGES[skill.nodeType] ? (
          <span className="rounded-full bg-white/10 px-2 py-0.5">{NODE_TYPE_BADGES[skill.nodeType]}</span>
        ) : null}
        {!skill.unlocked ? <span className="rounded-full bg-accent-danger/20 px-2 py-0.5 text-accent-danger">🔒 Locked</span> : null}
      </div>

      <p className="text-sm text-text-secondary">{skill.description}</p>

      {skill.unlocked ? (
        <Section title="Progress">
          <p className="flex justify-between text-sm">
            <span>Level</span>
            <span style={{ color }} className="font-bold">
              {skill.level ?? 0}
            </span>
          </p>
          <p className="mt-2 flex justify-between text-sm">
            <span>Experience</span>
            <span>{`${formatXP(skill.xp)} / ${maxXP} XP`}</span>
          </p>
          <div className="mt-1 h-2 overflow-hidden rounded-full bg-white/10">
            <div
              data-testid="xp-bar"
              className="h-full"
              style={{ width: `${Math.min(100, percent)}%`, background: `linear-gradient(90deg, ${color}, ${color}aa)` }}
            />
          </div>
          <p className="mt-1 text-right text-xs text-text-tertiary">{`${percent.toFixed(1)}%`}</p>
        </Section>
      ) : null}

      {skill.prerequisite ? (
        <Section title="Prerequisites">
          <p className="text-sm">🔗 {`Requires: ${skill.prerequisite}`}</p>
        </Section>
      ) : null}

      {skill.toolCallReward ? (
        <Section title="Reward">
          <p className="text-sm">
            🎁 <span className="font-mono">{`${skill.toolCallReward}()`}</span>
          </p>
          <p className="text-xs text-text-tertiary">Unlocked at max level</p>
        </Section>
      ) : null}

      {evidence.length > 0 ? (
        <Section title={`Evidence (${evidence.length})`}>
          <ul className="flex max-h-40 flex-col gap-1 overflow-y-auto text-xs">
            {evidence.map((entry, i) =>
              typeof entry === 'string' ? (
                <li key={i} className="font-mono">
                  {entry}
                </li>
              ) : (
                <li key={i} className="rounded bg-white/5 p-1">
                  <span className="font-mono">{entry.block_id}</span>
                  {entry.description ? <span className="block text-text-secondary">{entry.description}</span> : null}
                  {entry.xp_gained !== undefined && entry.xp_gained !== null ? (
                    <span className="block text-accent-primary">{`+${formatXP(entry.xp_gained)} XP`}</span>
                  ) : null}
                </li>
              ),
            )}
          </ul>
        </Section>
      ) : null}

      <Section title="Stats">
        <dl className="grid grid-cols-2 gap-1 text-xs">
          <dt className="text-text-tertiary">Node Type</dt>
          <dd>{capitalise(skill.nodeType)}</dd>
          <dt className="text-text-tertiary">Tier</dt>
          <dd>{tierLabel}</dd>
          <dt className="text-text-tertiary">Max XP</dt>
          <dd>{maxXP}</dd>
          <dt className="text-text-tertiary">Status</dt>
          <dd>{skill.unlocked ? '✅ Unlocked' : '🔒 Locked'}</dd>
        </dl>
      </Section>

      {!skill.unlocked ? (
        <Section title="Unlock Requirements">
          {parent ? (
            <div className="flex flex-col gap-1 text-sm">
              <p>{`Parent skill: ${parent.name}`}</p>
              <p>{`Required XP: ${requiredXP} XP`}</p>
              <p>{`Current XP: ${formatXP(parentXP)} XP`}</p>
              <GlassButton className="mt-2 w-full" disabled={!canUnlock || unlocking} onClick={() => void unlock()}>
                {canUnlock && unlocking ? 'Unlocking...' : unlockLabel}
              </GlassButton>
            </div>
          ) : (
            <p className="text-sm text-text-secondary">This skill should be unlocked by default.</p>
          )}
        </Section>
      ) : null}

      {(skill.level ?? 0) >= 100 ? (
        <GlassCard className="p-4 text-center">
          <p className="text-3xl">🏆</p>
          <p className="font-display text-accent-primary">Mastered!</p>
          {skill.toolCallReward ? <p className="text-xs">{`Tool unlocked: ${skill.toolCallReward}`}</p> : null}
        </GlassCard>
      ) : null}
    </aside>
  );
}
