import { useEffect, useEffectEvent, useRef, useState, type ReactNode, type RefObject } from 'react';
import { createPortal } from 'react-dom';
import { categoryById, formatXP, SKILL_CATEGORIES, type SkillRecord } from './skillTree';

export type StatusFilter = 'all' | 'unlocked' | 'locked';
export type TypeFilter = 'all' | 'sun' | 'planet' | 'moon';
export type SortKey = 'level' | 'name' | 'xp' | 'category';

export interface GridFilters {
  status: StatusFilter;
  branch: string;
  type: TypeFilter;
  sort: SortKey;
  search: string;
}

export const DEFAULT_GRID_FILTERS: GridFilters = { status: 'all', branch: 'all', type: 'all', sort: 'level', search: '' };

export function filterSkills(skills: readonly SkillRecord[], filters: GridFilters): SkillRecord[] {
  let shown = skills.filter((skill) => {
    if (filters.status === 'unlocked' && !skill.unlocked) return false;
    if (filters.status === 'locked' && skill.unlocked) return false;
    if (filters.branch !== 'all' && skill.category !== filters.branch) return false;
    if (filters.type !== 'all' && skill.nodeType !== filters.type) return false;
    return true;
  });
  if (filters.search.trim()) {
    const needle = filters.search.toLowerCase();
    shown = shown.filter((skill) =>
      [skill.name, skill.description, skill.toolCallReward].some((text) => (text ?? '').toLowerCase().includes(needle)),
    );
  }
  // Array.prototype.sort is stable, so equal skills keep the list's order.
  const byKey: Record<SortKey, (a: SkillRecord, b: SkillRecord) => number> = {
    name: (a, b) => a.name.localeCompare(b.name),
    level: (a, b) => (b.level ?? 0) - (a.level ?? 0),
    xp: (a, b) => (b.xp ?? 0) - (a.xp ?? 0),
    category: (a, b) => a.category.localeCompare(b.category),
  };
  return [...shown].sort(byKey[filters.sort]);
}

/** The header before the card at `index`, or null. */
export function headerBefore(list: readonly SkillRecord[], index: number, sort: SortKey): string | null {
  const skill = list[index];
  if (sort === 'category') {
    if (index === 0 || list[index - 1].category === skill.category) return null;
    const category = categoryById(skill.category);
    return category ? `${category.icon} ${category.name}` : skill.category;
  }
  if (sort === 'level') {
    const band = Math.floor((skill.level ?? 0) / 10);
    if (index > 0 && Math.floor((list[index - 1].level ?? 0) / 10) === band) return null;
    return `Level ${band * 10}-${band * 10 + 9}`;
  }
  return null;
}

const STATUS_LABELS: Record<StatusFilter, string> = { all: 'All Status', unlocked: '🔓 Unlocked', locked: '🔒 Locked' };
const TYPE_LABELS: Record<TypeFilter, string> = { all: 'All Types', sun: '🌟 Suns', planet: '🪐 Planets', moon: '🌙 Moons' };
const SORT_LABELS: Record<SortKey, string> = { level: 'Sort: Level', name: 'Sort: Name', xp: 'Sort: XP', category: 'Sort: Branch' };

type MenuId = 'status' | 'branch' | 'type' | 'sort';

interface MenuProps {
  id: MenuId;
  label: string;
  open: boolean;
  onToggle: () => void;
  anchor: RefObject<HTMLButtonElement | null>;
  menuRef: (el: HTMLDivElement | null) => void;
  entries: { key: string; label: string; choose: () => void }[];
  tall?: boolean;
}

function Menu({ id, label, open, onToggle, anchor, menuRef, entries, tall }: MenuProps) {
  const rect = open ? anchor.current?.getBoundingClientRect() : undefined;
  return (
    <>
      <button
        ref={anchor}
        type="button"
        data-menu={id}
        aria-expanded={open}
        onClick={onToggle}
        className="rounded-lg border border-glass-border bg-glass-bg px-3 py-2 text-sm text-text-primary hover:border-accent-primary/50"
      >
        {label} ▾
      </button>
      {open
        ? createPortal(
            <div
              ref={menuRef}
              role="menu"
              className={`fixed z-[1000] rounded-lg border border-glass-border bg-bg-secondary py-1 shadow-xl ${tall ? 'max-h-64 overflow-y-auto' : ''}`}
              style={{ top: (rect?.bottom ?? 0) + 4, left: rect?.left ?? 0, minWidth: rect?.width ?? 0 }}
            >
              {entries.map((entry) => (
                <button
                  key={entry.key}
                  type="button"
                  role="menuitem"
                  onClick={entry.choose}
                  className="block w-full whitespace-nowrap px-3 py-1.5 text-left text-sm text-text-primary hover:bg-white/10"
                >
                  {entry.label}
                </button>
              ))}
            </div>,
            document.body,
          )
        : null}
    </>
  );
}

export interface SkillGridProps {
  skills: readonly SkillRecord[];
  filters: GridFilters;
  onFiltersChange: (filters: GridFilters) => void;
  selectedSkillId: string | null;
  onSelect: (skillId: string) => void;
}

function SkillCard({
  skill,
  all,
  selected,
  onSelect,
}: {
  skill: SkillRecord;
  all: readonly SkillRecord[];
  selected: boolean;
  onSelect: () => void;
}) {
  const category = categoryById(skill.category);
  const color = category?.color ?? '#888';
  const maxXP = skill.maxXP ?? 0;
  const fill = maxXP > 0 ? Math.min(100, ((skill.xp ?? 0) / maxXP) * 100) : 0;
  const parent = skill.parentSkill ? all.find((s) => s.id === skill.parentSkill) : undefined;
  return (
    <div
      role="button"
      tabIndex={0}
      data-testid={`skill-card-${skill.id}`}
      onClick={onSelect}
      onKeyDown={(e) => (e.key === 'Enter' ? onSelect() : undefined)}
      className="relative cursor-pointer overflow-hidden rounded-xl bg-glass-bg p-4 transition-transform"
      style={{
        borderTop: `3px solid ${color}`,
        borderLeft: `3px solid ${color}`,
        ...(selected
          ? {
              border: `3px solid ${color}`,
              boxShadow: `0 0 40px ${color}, 0 0 80px ${color}, inset 0 0 20px ${color}`,
              transform: 'scale(1.05)',
            }
          : {}),
      }}
    >
      {!skill.unlocked ? (
        <span aria-hidden="true" className="pointer-events-none absolute right-2 top-2 text-6xl opacity-10">
          🔒
        </span>
      ) : null}
      <p className="font-semibold" style={{ color }}>{`${skill.icon} ${skill.name}`}</p>
      <p className="text-xs text-text-tertiary">{`${category?.name ?? 'Unknown'} • ${skill.nodeType}`}</p>
      <p className="mt-1 line-clamp-2 text-xs text-text-secondary">{skill.description}</p>
      <p className="mt-2 flex justify-between text-xs">
        <span>{`Level ${skill.level ?? 0}`}</span>
        <span>{`${formatXP(skill.xp)} / ${maxXP} XP`}</span>
      </p>
      <div className="mt-1 h-1.5 overflow-hidden rounded-full bg-white/10">
        <div className="h-full" style={{ width: `${fill}%`, background: color }} />
      </div>
      {skill.toolCallReward ? <p className="mt-1 text-xs">{`🛠️ Tool: ${skill.toolCallReward}`}</p> : null}
      {parent ? <p className="mt-1 text-xs text-text-tertiary">Parent: {`${parent.icon} ${parent.name}`}</p> : null}
    </div>
  );
}

export function SkillGrid({ skills, filters, onFiltersChange, selectedSkillId, onSelect }: SkillGridProps) {
  const [openMenu, setOpenMenu] = useState<MenuId | null>(null);
  const anchors = {
    status: useRef<HTMLButtonElement>(null),
    branch: useRef<HTMLButtonElement>(null),
    type: useRef<HTMLButtonElement>(null),
    sort: useRef<HTMLButtonElement>(null),
  };
  const menuEl = useRef<HTMLDivElement | null>(null);

  const closeOutside = useEffectEvent((event: MouseEvent) => {
    const target = event.target as globalThis.Node;
    const inside = Object.values(anchors).some((a) => a.current?.contains(target)) || menuEl.current?.contains(target);
    if (!inside) setOpenMenu(null);
  });
  useEffect(() => {
    if (!openMenu) return;
    document.addEventListener('mousedown', closeOutside);
    return () => document.removeEventListener('mousedown', closeOutside);
  }, [openMenu]);

  const set = (patch: Partial<GridFilters>) => {
    onFiltersChange({ ...filters, ...patch });
    setOpenMenu(null);
  };
  const toggle = (id: MenuId) => setOpenMenu((current) => (current === id ? null : id));
  const menuProps = (id: MenuId) => ({
    id,
    open: openMenu === id,
    onToggle: () => toggle(id),
    anchor: anchors[id],
    menuRef: (el: HTMLDivElement | null) => {
      if (openMenu === id) menuEl.current = el;
    },
  });

  const shown = filterSkills(skills, filters);
  const branchLabel = filters.branch === 'all' ? 'All Branches' : (categoryById(filters.branch)?.name ?? filters.branch);
  const cards: ReactNode[] = [];
  shown.forEach((skill, index) => {
    const header = headerBefore(shown, index, filters.sort);
    if (header) {
      cards.push(
        <h3 key={`header-${skill.id}`} data-testid="grid-header" className="col-span-full mt-2 font-display text-sm text-text-secondary">
          {header}
        </h3>,
      );
    }
    cards.push(
      <SkillCard key={skill.id} skill={skill} all={skills} selected={skill.id === selectedSkillId} onSelect={() => onSelect(skill.id)} />,
    );
  });

  return (
    <div className="flex h-full flex-col gap-4 overflow-hidden p-4" data-testid="skill-grid">
      <div className="flex flex-wrap items-center gap-2">
        <input
          value={filters.search}
          onChange={(e) => onFiltersChange({ ...filters, search: e.target.value })}
          placeholder="🔍 Search skills..."
          className="min-w-48 flex-1 rounded-lg border border-glass-border bg-glass-bg px-3 py-2 text-sm text-text-primary"
        />
        <Menu
          {...menuProps('status')}
          label={STATUS_LABELS[filters.status]}
          entries={(Object.keys(STATUS_LABELS) as StatusFilter[]).map((key) => ({
            key,
            label: STATUS_LABELS[key],
            choose: () => set({ status: key }),
          }))}
        />
        <Menu
          {...menuProps('branch')}
          label={branchLabel}
          tall
          entries={[
            { key: 'all', label: 'All Branches', choose: () => set({ branch: 'all' }) },
            ...SKILL_CATEGORIES.map((c) => ({ key: c.id, label: `${c.icon} ${c.name}`, choose: () => set({ branch: c.id }) })),
          ]}
        />
        <Menu
          {...menuProps('type')}
          label={TYPE_LABELS[filters.type]}
          entries={(Object.keys(TYPE_LABELS) as TypeFilter[]).map((key) => ({
            key,
            label: TYPE_LABELS[key],
            choose: () => set({ type: key }),
          }))}
        />
        <Menu
          {...menuProps('sort')}
          label={SORT_LABELS[filters.sort]}
          entries={(Object.keys(SORT_LABELS) as SortKey[]).map((key) => ({
            key,
            label: SORT_LABELS[key],
            choose: () => set({ sort: key }),
          }))}
        />
        <span data-testid="grid-count" className="text-sm text-text-tertiary">{`${shown.length} / ${skills.length} skills`}</span>
      </div>
      <div className="min-h-0 flex-1 overflow-y-auto">
        {shown.length === 0 ? (
          <div className="flex flex-col items-center justify-center gap-2 py-16 text-center">
            <span className="text-4xl">🔍</span>
            <p className="text-text-primary">No skills found</p>
            <p className="text-sm text-text-tertiary">Try adjusting your filters or search query</p>
          </div>
        ) : (
          <div className="grid grid-cols-1 gap-4 p-2 md:grid-cols-2 lg:grid-cols-3 xl:grid-cols-4">{cards}</div>
        )}
      </div>
    </div>
  );
}
