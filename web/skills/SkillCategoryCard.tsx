import { useState } from 'react';
import { getSkillName } from './skillTree';

export const SKILL_CATEGORY_ICONS: Record<string, string> = {
  ai_reasoning: '🧠',
  social_intelligence: '🤝',
  technical_expertise: '💻',
  creative_expression: '🎨',
  knowledge_domains: '📚',
  security_privacy: '🛡️',
  games: '🎮',
};

export const NODE_TYPE_ICONS: Record<string, string> = { sun: '☀️', planet: '🪐', moon: '🌙' };

export interface CategorySkill {
  skill_id?: string;
  id?: string;
  name?: string;
  xp?: number;
  level?: number;
  tier?: string;
  unlocked?: boolean;
  tool_unlock?: string;
}

export interface SkillCategoryRecord {
  category_id?: string;
  category_name?: string;
  total_xp?: number;
  skills?: CategorySkill[];
}

const nameOf = (skill: CategorySkill) => getSkillName(skill.skill_id || skill.id);

/** The closed card's line: the first three skills with experience, and how many more. */
export function experienceSummary(skills: readonly CategorySkill[]): string | null {
  const earned = skills.filter((s) => (s.xp ?? 0) > 0);
  if (earned.length === 0) return null;
  const shown = earned
    .slice(0, 3)
    .map((s) => `${nameOf(s)}: ${s.xp}`)
    .join(', ');
  return earned.length > 3 ? `${shown} +${earned.length - 3} more` : shown;
}

export function SkillCategoryCard({ category }: { category: SkillCategoryRecord }) {
  const [open, setOpen] = useState(false);
  const skills = Array.isArray(category.skills) ? category.skills : [];
  const summary = experienceSummary(skills);
  return (
    <div className="rounded-lg border border-glass-border bg-bg-tertiary/60" data-testid={`skill-category-${category.category_id ?? ''}`}>
      <button
        type="button"
        aria-expanded={open}
        onClick={() => setOpen(!open)}
        className="flex w-full items-center gap-2 p-2 text-left text-sm"
      >
        <span>{SKILL_CATEGORY_ICONS[category.category_id ?? ''] ?? '⚡'}</span>
        <span className="font-semibold">{category.category_name}</span>
        <span className="text-xs text-text-tertiary">{`(${skills.length} skills)`}</span>
        <span className="ml-auto text-xs text-accent-primary">{`${category.total_xp ?? 0} XP`}</span>
        <span className="text-xs text-text-tertiary">{open ? '▼' : '▶'}</span>
      </button>
      {!open && summary ? <p className="px-2 pb-2 text-xs text-text-secondary">{summary}</p> : null}
      {open ? (
        <ul className="pb-1">
          {skills.map((skill, i) => (
            <li
              key={`${skill.skill_id ?? skill.id ?? ''}-${i}`}
              className={`flex items-center gap-2 px-2 py-1 text-xs ${i % 2 === 0 ? 'bg-white/5' : ''} ${skill.unlocked ? '' : 'opacity-50'}`}
            >
              <span>{NODE_TYPE_ICONS[skill.tier ?? ''] ?? '🌙'}</span>
              <span>{nameOf(skill)}</span>
              {skill.tool_unlock ? <span title={`Unlocks: ${skill.tool_unlock}`}>🔧</span> : null}
              {!skill.unlocked ? <span>🔒</span> : null}
              <span className="ml-auto text-text-tertiary">{`Lv ${skill.level ?? 0}`}</span>
              <span className="text-accent-primary">{`${skill.xp ?? 0} XP`}</span>
            </li>
          ))}
        </ul>
      ) : null}
    </div>
  );
}
