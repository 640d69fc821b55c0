import { useCallback, useEffect, useMemo, useState, type ReactNode } from 'react';
import { MiniMap, ReactFlow, type Edge, type Node } from '@xyflow/react';
import { resolveAvatarSrc } from '../core/helpers';
import { useAuthStore } from '../core/stores/authStore';
import { EMPTY_SELECTION, useNavigationStore } from '../core/stores/navigationStore';
import type { Zorv } from '../core/zorv';
import { GlassCard } from '../core/widgets';
import { layoutSkillGraph } from './layoutSkillGraph';
import { loadZorvSkills, reloadZorvSkills } from './loadSkills';
import { DEFAULT_GRID_FILTERS, SkillGrid, type GridFilters } from './SkillGrid';
import { SkillDetailsPanel } from './SkillDetailsPanel';
import { SKILL_NODE_TYPES } from './SkillNodes';
import { categoryById, DEFAULT_TOOLS, SKILL_CATEGORIES, TOOL_CATALOGUE, type SkillRecord } from './skillTree';

export interface SkillsTabProps {
  zorvs: readonly Zorv[];
}

/** Tools that no skill of the list rewards, locked or not, in catalogue order. */
export const coreToolsOf = (skills: readonly SkillRecord[]) =>
  DEFAULT_TOOLS.filter((tool) => !skills.some((skill) => skill.toolCallReward === tool));

/** The unlocked skills that reward a tool, highest level first. */
export const skillToolsOf = (skills: readonly SkillRecord[]) =>
  skills.filter((skill) => skill.unlocked && skill.toolCallReward).sort((a, b) => (b.level ?? 0) - (a.level ?? 0));

export const branchTotalsOf = (skills: readonly SkillRecord[]) =>
  Object.fromEntries(
    SKILL_CATEGORIES.map((c) => [c.id, skills.filter((s) => s.category === c.id).reduce((sum, s) => sum + (s.xp ?? 0), 0)]),
  );

const STARS: [number, number][] = [
  [12, 18],
  [27, 64],
  [41, 33],
  [58, 82],
  [66, 12],
  [79, 47],
  [88, 74],
  [94, 26],
];

function SpaceBackground() {
  return (
    <div
      aria-hidden="true"
      className="pointer-events-none absolute inset-0"
      style={{
        background:
          'radial-gradient(circle at 20% 30%, rgba(138, 43, 226, 0.15), transparent 40%),' +
          'radial-gradient(circle at 80% 70%, rgba(0, 119, 182, 0.15), transparent 40%),' +
          'radial-gradient(circle at 50% 50%, rgba(255, 0, 128, 0.08), transparent 50%), #0a0e27',
      }}
    >
      {STARS.map(([x, y]) => (
        <span key={`${x}-${y}`} className="absolute h-0.5 w-0.5 rounded-full bg-white/70" style={{ left: `${x}%`, top: `${y}%` }} />
      ))}
    </div>
  );
}

// The fitted tree keeps clear of the two panels down its left side (280 px
// wide, 16 px in) and of the minimap in the bottom right corner (200 px wide,
// 15 px in), and leaves room under the lowest sun for its name.
const FIT_BESIDE_PANELS = { padding: { top: '24px', right: '232px', bottom: '48px', left: '312px' } } as const;

const minimapColour = (node: Node) => {
  if (node.type === 'avatar') return '#00ff88';
  const color = categoryById((node.data as { skill?: SkillRecord }).skill?.category)?.color;
  if (node.type === 'sun') return color ?? '#888';
  if (node.type === 'planet') return color ?? '#666';
  return '#444';
};

function PanelTitle({ open, onToggle, children }: { open: boolean; onToggle: () => void; children: ReactNode }) {
  return (
    <button
      type="button"
      aria-expanded={open}
      onClick={onToggle}
      className="flex w-full items-center justify-between gap-2 font-display text-sm text-text-primary"
    >
      {children}
      <span className="text-xs text-text-tertiary">{open ? '▼' : '▶'}</span>
    </button>
  );
}

function TreeView({
  nodes,
  edges,
  skills,
  onSelect,
}: {
  nodes: Node[];
  edges: Edge[];
  skills: readonly SkillRecord[];
  onSelect: (id: string) => void;
}) {
  const [branchesOpen, setBranchesOpen] = useState(true);
  const [toolsOpen, setToolsOpen] = useState(true);
  const totals = useMemo(() => branchTotalsOf(skills), [skills]);
  const coreTools = useMemo(() => coreToolsOf(skills), [skills]);
  const skillTools = useMemo(() => skillToolsOf(skills), [skills]);
  return (
    <div className="relative h-full w-full" data-testid="skill-tree">
      <SpaceBackground />
      <ReactFlow
        nodes={nodes}
        edges={edges}
        nodeTypes={SKILL_NODE_TYPES}
        fitView
        fitViewOptions={FIT_BESIDE_PANELS}
        minZoom={0.05}
        maxZoom={5}
        defaultViewport={{ x: 0, y: 0, zoom: 0.3 }}
        nodesDraggable={false}
        nodesConnectable={false}
        elementsSelectable={false}
        connectionLineComponent={() => null}
        proOptions={{ hideAttribution: true }}
        onNodeClick={(_event, node) => {
          if (node.id !== 'avatar') onSelect(node.id);
        }}
        style={{ background: 'transparent' }}
      >
        <MiniMap
          nodeColor={minimapColour}
          nodeStrokeWidth={3}
          nodeBorderRadius={2}
          maskColor="rgba(10, 14, 39, 0.7)"
          style={{ background: 'rgba(10, 14, 39, 0.8)', border: '1px solid rgba(0, 255, 136, 0.2)', borderRadius: 12 }}
        />
      </ReactFlow>
      {/* The panels float over the graph: opaque, so its nodes and labels do not show through their text. */}
      <GlassCard className="absolute left-4 top-4 z-10 w-[280px] bg-bg-secondary p-3">
        <PanelTitle open={branchesOpen} onToggle={() => setBranchesOpen((o) => !o)}>
          <span>Branches</span>
        </PanelTitle>
        {branchesOpen ? (
          <ul className="mt-2 flex flex-col gap-1.5" data-testid="branch-legend">
            {SKILL_CATEGORIES.map((c) => (
              <li key={c.id} className="flex items-center gap-2 text-sm">
                <span className="h-4 w-4 shrink-0 rounded-full" style={{ background: c.color }} />
                <span>{c.icon}</span>
                <span className="flex-1 truncate">{c.name}</span>
                <span
                  className={`rounded-full px-2 text-xs ${totals[c.id] > 0 ? 'bg-accent-primary/20 text-accent-primary' : 'bg-white/5 text-text-tertiary'}`}
                >
                  {totals[c.id]}
                </span>
              </li>
            ))}
          </ul>
        ) : null}
      </GlassCard>
      <GlassCard className="absolute bottom-4 left-4 z-10 flex max-h-[400px] w-[280px] flex-col bg-bg-secondary p-3">
        <PanelTitle open={toolsOpen} onToggle={() => setToolsOpen((o) => !o)}>
          <span>
            🔓 Tools{' '}
            <span data-testid="tools-badge" className="rounded-full bg-accent-primary/20 px-2 text-xs text-accent-primary">
              {DEFAULT_TOOLS.length}
            </span>
          </span>
        </PanelTitle>
        {toolsOpen ? (
          <div className="mt-2 min-h-0 overflow-y-auto text-sm" data-testid="tools-list">
            {skillTools.length > 0 ? (
              <>
                <h4 className="text-xs text-text-tertiary">{`Skill Tools (${skillTools.length})`}</h4>
                {skillTools.map((skill) => (
                  <button
                    key={skill.id}
                    type="button"
                    onClick={() => onSelect(skill.id)}
                    className="flex w-full items-center gap-2 py-1 text-left hover:bg-white/5"
                  >
                    <span className="h-2 w-2 shrink-0 rounded-full" style={{ background: categoryById(skill.category)?.color ?? '#888' }} />
                    <span>{skill.icon}</span>
                    {/* Name over its level and tool: side by side the tool's name squeezed the skill's to a letter. */}
                    <span className="flex min-w-0 flex-1 flex-col">
                      <span className="break-words">{skill.name}</span>
                      <span className="break-all text-xs text-text-tertiary">{`Lvl ${skill.level ?? 0} • ${skill.toolCallReward}`}</span>
                    </span>
                  </button>
                ))}
              </>
            ) : null}
            {coreTools.length > 0 ? (
              <>
                <h4 className="mt-2 text-xs text-text-tertiary">{`Core Tools (${coreTools.length})`}</h4>
                {coreTools.map((tool) => {
                  const entry = TOOL_CATALOGUE[tool];
                  return (
                    <div key={tool} className="flex items-start gap-2 py-1">
                      <span>{entry?.icon}</span>
                      <span>
                        <span className="block">{entry?.name ?? tool}</span>
                        <span className="block text-xs text-text-tertiary">{entry?.description}</span>
                      </span>
                    </div>
                  );
                })}
              </>
            ) : null}
          </div>
        ) : null}
      </GlassCard>
    </div>
  );
}

export function SkillsTab({ zorvs }: SkillsTabProps) {
  const userId = useAuthStore((s) => s.userId);
  const selection = useNavigationStore((s) => s.selectionByTab.skills ?? EMPTY_SELECTION);
  const selectedZorv = useMemo(() => zorvs.find((z) => z.zorv_id === selection[0]) ?? null, [zorvs, selection]);

  const [skills, setSkills] = useState<SkillRecord[]>([]);
  const [graph, setGraph] = useState<{ nodes: Node[]; edges: Edge[] }>({ nodes: [], edges: [] });
  const [selectedSkillId, setSelectedSkillId] = useState<string | null>(null);
  const [view, setView] = useState<'tree' | 'grid'>('tree');
  const [filters, setFilters] = useState<GridFilters>(DEFAULT_GRID_FILTERS);

  const show = useCallback(
    (zorv: Zorv, list: SkillRecord[]) => {
      const avatar = resolveAvatarSrc(zorv, userId);
      const total = list.reduce((sum, s) => sum + (s?.xp ?? 0), 0);
      setSkills(list);
      setGraph(layoutSkillGraph(zorv, list, avatar, total));
    },
    [userId],
  );

  useEffect(() => {
    if (!selectedZorv || !userId) {
      setSkills([]);
      setGraph({ nodes: [], edges: [] });
      return;
    }
    let current = true;
    void loadZorvSkills(userId, selectedZorv.zorv_id).then(({ skills: list }) => {
      // A load that finishes after the selection moved on is dropped.
      if (current) show(selectedZorv, list);
    });
    return () => {
      current = false;
    };
  }, [selectedZorv, userId, show]);

  const reload = async () => {
    if (!selectedZorv || !userId) return;
    const list = await reloadZorvSkills(userId, selectedZorv.zorv_id);
    if (list) show(selectedZorv, list);
  };

  if (!selectedZorv) {
    return (
      <div data-testid="skills-tab" className="flex h-full flex-col items-center justify-center gap-2 text-center">
        <span className="text-5xl">🌟</span>
        <p className="font-display text-lg text-text-primary">Select a Zorv</p>
        <p className="text-sm text-text-tertiary">Choose a zorv from the roster to view their skill tree</p>
      </div>
    );
  }

  const selectedSkill = skills.find((s) => s.id === selectedSkillId);
  return (
    <div data-testid="skills-tab" className="flex h-full">
      <div className="flex min-w-0 flex-1 flex-col">
        <div className="flex gap-2 border-b border-glass-border p-2">
          {(['tree', 'grid'] as const).map((id) => (
            <button
              key={id}
              type="button"
              aria-pressed={view === id}
              onClick={() => setView(id)}
              className={`rounded-lg px-3 py-1.5 text-sm ${view === id ? 'bg-accent-primary text-bg-primary' : 'bg-glass-bg text-text-secondary hover:text-text-primary'}`}
            >
              {id === 'tree' ? '🌳 Tree View' : '📋 Grid View'}
            </button>
          ))}
        </div>
        <div className="relative min-h-0 flex-1">
          {view === 'tree' ? (
            <TreeView nodes={graph.nodes} edges={graph.edges} skills={skills} onSelect={setSelectedSkillId} />
          ) : (
            <SkillGrid
              skills={skills}
              filters={filters}
              onFiltersChange={setFilters}
              selectedSkillId={selectedSkillId}
              onSelect={setSelectedSkillId}
            />
          )}
        </div>
      </div>
      {selectedSkill ? (
        <SkillDetailsPanel
          skill={selectedSkill}
          category={categoryById(selectedSkill.category)}
          allSkills={skills}
          zorvId={selectedZorv.zorv_id}
          onClose={() => setSelectedSkillId(null)}
          onSkillUnlocked={() => void reload()}
        />
      ) : null}
    </div>
  );
}
