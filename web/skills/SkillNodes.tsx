// The four node kinds of the skill graph. Every node has one invisible
// connection point at its centre so that straight edges run centre to centre.
// Progress rings are conic gradients, not SVG circles: the node-graph style
// overrides hide circles inside the node layer.
import { useEffect, useRef, useState, type CSSProperties, type ReactNode } from 'react';
import { Handle, Position, useStore, type NodeProps, type NodeTypes } from '@xyflow/react';
import type { AvatarNodeData, SkillNodeData } from './layoutSkillGraph';
import { formatXP, type SkillRecord } from './skillTree';

const CENTRE: CSSProperties = {
  top: '50%',
  left: '50%',
  transform: 'translate(-50%, -50%)',
  opacity: 0,
  width: 1,
  height: 1,
  minWidth: 0,
  minHeight: 0,
  border: 0,
};

function CentreHandles({ source, target }: { source: boolean; target: boolean }) {
  return (
    <>
      {source ? <Handle type="source" position={Position.Top} style={CENTRE} isConnectable={false} /> : null}
      {target ? <Handle type="target" position={Position.Top} style={CENTRE} isConnectable={false} /> : null}
    </>
  );
}

const percentOf = (skill: SkillRecord) => {
  const max = skill.maxXP ?? 0;
  return max > 0 ? ((skill.xp ?? 0) / max) * 100 : 0;
};

/** Hex colour with an opacity byte appended ("#aabbcc" + "40"). */
const tint = (color: string, alpha: string) => (/^#[0-9a-f]{6}$/i.test(color) ? color + alpha : color);

/** The smallest size, in screen pixels, at which the graph shows a label's text. */
export const READABLE_PX = 12;

/**
 * How much a label of `fontPx` has to grow at `zoom` to read at READABLE_PX
 * on screen (1 when it already does), or null when that is more than `most`:
 * grown further it would cover its neighbours, so it waits for a closer view
 * and its tooltip names the node meanwhile.
 */
export function labelScale(fontPx: number, zoom: number, most: number): number | null {
  const scale = Math.max(1, READABLE_PX / (fontPx * zoom));
  return scale <= most ? scale : null;
}

const useZoom = () => useStore((state) => state.transform[2]);

/** A label under its node, grown against the zoom so that it reads, or left out until it can. */
function NodeLabel({
  fontPx,
  most,
  className,
  title,
  children,
}: {
  fontPx: number;
  most: number;
  className: string;
  title?: string;
  children: ReactNode;
}) {
  const scale = labelScale(fontPx, useZoom(), most);
  if (scale === null) return null;
  return (
    <span
      data-testid="node-label"
      className={`pointer-events-none absolute left-1/2 top-full whitespace-nowrap rounded bg-bg-primary/60 px-1 leading-tight ${className}`}
      style={{ fontSize: fontPx, transform: `translateX(-50%) scale(${scale})`, transformOrigin: 'top center' }}
      title={title}
    >
      {children}
    </span>
  );
}

function Tooltip({ show, children }: { show: boolean; children: ReactNode }) {
  // Drawn at its own size on screen however far the view is zoomed out.
  const scale = Math.max(1, 1 / useZoom());
  if (!show) return null;
  return (
    <div
      role="tooltip"
      className="pointer-events-none absolute bottom-full left-1/2 z-50 mb-2 w-56 rounded-lg border border-glass-border bg-bg-secondary/95 p-2 text-left text-xs text-text-primary shadow-lg"
      style={{ transform: `translateX(-50%) scale(${scale})`, transformOrigin: 'bottom center' }}
    >
      {children}
    </div>
  );
}

function useHover() {
  const [hover, setHover] = useState(false);
  return { hover, bind: { onMouseEnter: () => setHover(true), onMouseLeave: () => setHover(false) } };
}

function Ring({ percent, radius, width }: { percent: number; radius: number; width: number }) {
  const size = radius * 2 + width;
  const fill = Math.max(0, Math.min(100, percent));
  return (
    <div
      aria-hidden="true"
      className="pointer-events-none absolute left-1/2 top-1/2 rounded-full"
      style={{
        width: size,
        height: size,
        transform: 'translate(-50%, -50%)',
        background: `conic-gradient(#00ff88 ${fill}%, rgba(255,255,255,0.1) ${fill}% 100%)`,
        WebkitMask: `radial-gradient(circle, transparent ${radius - width / 2}px, #000 ${radius - width / 2}px)`,
        mask: `radial-gradient(circle, transparent ${radius - width / 2}px, #000 ${radius - width / 2}px)`,
        transition: 'background 0.5s',
      }}
    />
  );
}

const MasteredBadge = ({ skill }: { skill: SkillRecord }) =>
  (skill.level ?? 0) >= 100 ? <span className="absolute -right-1 -top-1 text-xs">✨</span> : null;

export function AvatarNode({ data }: NodeProps) {
  const { name, avatarUrl, favoriteColor, totalXP } = data as AvatarNodeData;
  const color = favoriteColor || '#00ff88';
  const [xpShown, setXpShown] = useState<'hidden' | 'shown' | 'fading'>('hidden');
  const timers = useRef<ReturnType<typeof setTimeout>[]>([]);
  useEffect(() => () => timers.current.forEach(clearTimeout), []);
  const showXP = () => {
    setXpShown('shown');
    timers.current.push(
      setTimeout(() => setXpShown('fading'), 4000),
      setTimeout(() => setXpShown('hidden'), 5000),
    );
  };
  return (
    <div className="relative flex flex-col items-center" style={{ width: 800, height: 800 }} data-testid="avatar-node">
      <CentreHandles source target={false} />
      <button
        type="button"
        onClick={showXP}
        className="relative flex items-center justify-center overflow-hidden rounded-full"
        style={{
          width: 800,
          height: 800,
          background: `radial-gradient(circle, ${tint(color, '40')} 0%, ${tint(color, '10')} 100%)`,
          border: `10px solid ${color}`,
          boxShadow: `0 0 120px ${color}, 0 0 200px ${color}`,
        }}
      >
        {avatarUrl ? (
          <img src={avatarUrl} alt={name} className="h-full w-full object-cover" />
        ) : (
          <span style={{ color, fontSize: 320 }} className="font-display">
            {name?.[0] ?? '?'}
          </span>
        )}
        {xpShown !== 'hidden' ? (
          <span
            className="absolute inset-0 flex items-center justify-center bg-black/50 font-display"
            style={{ color, fontSize: 140, opacity: xpShown === 'fading' ? 0 : 1, transition: 'opacity 1s' }}
          >
            {`⭐ ${totalXP ?? 0}`}
          </span>
        ) : null}
      </button>
      <div
        className="absolute left-1/2 top-full mt-8 -translate-x-1/2 whitespace-nowrap rounded-full px-16 py-6 font-display text-8xl"
        style={{ color, background: tint(color, '20'), border: `4px solid ${tint(color, '60')}` }}
      >
        {name}
      </div>
    </div>
  );
}

/** The size of a sun's name inside its sphere. */
const SUN_NAME_PX = 14;
// How far the labels of the smaller nodes may grow: planets sit a few hundred
// pixels apart, moons closer still around their planet.
const PLANET_LABEL_GROWTH = 4;
const MOON_LABEL_GROWTH = 2;

export function SunNode({ data }: NodeProps) {
  const { skill, category } = data as SkillNodeData;
  const color = category?.color ?? '#FFD700';
  const percent = percentOf(skill);
  const zoom = useZoom();
  const { hover, bind } = useHover();
  return (
    <div className="relative" style={{ width: 200, height: 200 }} {...bind} data-testid={`node-${skill.id}`}>
      <CentreHandles source target />
      <div aria-hidden="true" className="absolute -inset-2 rounded-full blur-xl" style={{ background: tint(color, '99') }} />
      <div
        className="relative flex h-full w-full cursor-pointer flex-col items-center justify-center rounded-full text-center transition-transform hover:scale-110"
        style={{
          background: `radial-gradient(circle, ${color} 0%, ${tint(color, '66')} 100%)`,
          border: '4px solid rgba(255,255,255,0.5)',
          boxShadow: `0 0 30px ${color}, 0 0 60px ${color}`,
        }}
      >
        <span className="text-4xl">{category?.icon ?? '☀️'}</span>
        <span className="px-2 text-sm font-bold text-white drop-shadow">{skill.name}</span>
        <span className="text-xs text-white/90">{`Level ${skill.level ?? 0}`}</span>
        <div className="mt-1 h-1.5 overflow-hidden rounded-full bg-black/40" style={{ width: 140 }}>
          <div
            className="h-full"
            style={{ width: `${Math.min(100, percent)}%`, background: `linear-gradient(90deg, ${color}, #00ff88)` }}
          />
        </div>
        <span className="text-[10px] text-white/90">{`${formatXP(skill.xp)}/${skill.maxXP ?? 0} XP`}</span>
        {!skill.unlocked ? (
          <div className="absolute inset-0 flex items-center justify-center rounded-full bg-black/60 text-4xl backdrop-blur-[2px]">🔒</div>
        ) : null}
        <MasteredBadge skill={skill} />
      </div>
      {/* Zoomed out the name inside the sphere is too small to read: it stands under it as well. */}
      {zoom * SUN_NAME_PX < READABLE_PX ? (
        <NodeLabel fontPx={SUN_NAME_PX} most={Infinity} className="mt-3 font-bold" title={skill.name}>
          <span style={{ color }}>{skill.name}</span>
        </NodeLabel>
      ) : null}
      <Tooltip show={hover}>
        <p className="font-semibold">{`${category?.icon ?? '☀️'} ${skill.name}`}</p>
        <p>{`Level ${skill.level ?? 0} • ${formatXP(skill.xp)}/${skill.maxXP ?? 0} XP (${Math.round(percent)}%)`}</p>
        <p>{`Tier: ${skill.tier}`}</p>
        <p className="text-text-secondary">{skill.description}</p>
      </Tooltip>
    </div>
  );
}

export function PlanetNode({ data }: NodeProps) {
  const { skill, category } = data as SkillNodeData;
  const color = category?.color ?? '#4A90E2';
  const percent = percentOf(skill);
  const { hover, bind } = useHover();
  return (
    <div className="relative" style={{ width: 60, height: 60 }} {...bind} data-testid={`node-${skill.id}`}>
      <CentreHandles source target />
      {skill.unlocked ? (
        <div aria-hidden="true" className="absolute -inset-1 rounded-full blur-md" style={{ background: tint(color, '66') }} />
      ) : null}
      <div
        className="relative flex h-full w-full cursor-pointer flex-col items-center justify-center rounded-full transition-transform hover:scale-125"
        style={{ background: skill.unlocked ? color : '#2a2a2a' }}
      >
        {skill.unlocked ? (
          <>
            <span className="text-lg leading-none">{skill.icon}</span>
            <span className="text-[9px] font-bold text-white">{skill.level ?? 0}</span>
            <Ring percent={percent} radius={28} width={2} />
          </>
        ) : (
          <span className="text-lg">🔒</span>
        )}
        <MasteredBadge skill={skill} />
      </div>
      <NodeLabel fontPx={11} most={PLANET_LABEL_GROWTH} className="mt-1 font-medium text-text-primary">
        {skill.name}
      </NodeLabel>
      <Tooltip show={hover}>
        <p className="font-semibold">{skill.name}</p>
        {skill.unlocked ? (
          <>
            <p>{`Level ${skill.level ?? 0} • ${formatXP(skill.xp)}/${skill.maxXP ?? 0} XP (${Math.round(percent)}%)`}</p>
            <p>{`Tier: ${skill.tier}`}</p>
          </>
        ) : null}
        {skill.toolCallReward ? <p>{`🎁 Unlocks: ${skill.toolCallReward}()`}</p> : null}
      </Tooltip>
    </div>
  );
}

/** A moon's label: its first 12 characters and "..." when longer. */
export const moonLabel = (name: string) => (name.length > 12 ? `${name.slice(0, 12)}...` : name);

export function MoonNode({ data }: NodeProps) {
  const { skill, category } = data as SkillNodeData;
  const color = category?.color ?? '#888';
  const percent = percentOf(skill);
  const { hover, bind } = useHover();
  return (
    <div className="relative" style={{ width: 30, height: 30 }} {...bind} data-testid={`node-${skill.id}`}>
      <CentreHandles source={false} target />
      <div
        className="relative flex h-full w-full cursor-pointer items-center justify-center rounded-full transition-transform hover:scale-150"
        style={{
          background: skill.unlocked
            ? `radial-gradient(circle at 30% 30%, ${color}, ${tint(color, '99')} 60%, rgba(0,0,0,0.4) 100%)`
            : '#1a1a1a',
        }}
      >
        <span className="text-[11px] leading-none">{skill.unlocked ? skill.icon : '🔒'}</span>
        {skill.unlocked ? <Ring percent={percent} radius={13} width={1.5} /> : null}
        <MasteredBadge skill={skill} />
      </div>
      <NodeLabel fontPx={10} most={MOON_LABEL_GROWTH} className="mt-0.5 text-text-secondary" title={skill.name}>
        {moonLabel(skill.name)}
      </NodeLabel>
      <Tooltip show={hover}>
        <p className="font-semibold">{skill.name}</p>
        {skill.unlocked ? (
          <>
            <p>{`Level ${skill.level ?? 0} • ${formatXP(skill.xp)}/${skill.maxXP ?? 0} XP`}</p>
            <p>{`${Math.round(percent)}% complete`}</p>
          </>
        ) : (
          <p>Locked - complete prerequisite</p>
        )}
      </Tooltip>
    </div>
  );
}

export const SKILL_NODE_TYPES: NodeTypes = { avatar: AvatarNode, sun: SunNode, planet: PlanetNode, moon: MoonNode };
