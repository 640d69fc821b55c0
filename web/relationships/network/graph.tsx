// The star graph of a Zorv's relationships: node geometry, colours, edges,
// the stats, and the positions and viewport kept per Zorv in local storage.
import { MarkerType, Position, type Edge, type Node } from '@xyflow/react';
import type { CSSProperties, ReactNode } from 'react';
import type { Zorv } from '../../core/zorv';
import type { Relationship } from '../record';

export interface StatusStyle {
  color: string;
  icon: string;
  label: string;
}

const UNKNOWN_STATUS: StatusStyle = { color: '#888888', icon: '🤝', label: 'Unknown' };
const STATUS_STYLES: Record<string, StatusStyle> = {
  best_friend: { color: '#ff69b4', icon: '💖', label: 'Best Friend' },
  close_friend: { color: '#ff1493', icon: '💕', label: 'Close Friend' },
  friend: { color: '#00ff88', icon: '💚', label: 'Friend' },
  acquaintance: { color: '#ffaa00', icon: '👋', label: 'Acquaintance' },
  stranger: { color: '#888888', icon: '🤝', label: 'Stranger' },
  unmet: { color: '#666666', icon: '❓', label: 'Unmet' },
  suspicious: { ...UNKNOWN_STATUS, color: '#ff8800' },
  rival: { ...UNKNOWN_STATUS, color: '#ff6600' },
  enemy: { ...UNKNOWN_STATUS, color: '#ff3333' },
  blocked: { ...UNKNOWN_STATUS, color: '#cc0000' },
};
export const statusStyle = (status: string) => STATUS_STYLES[status] ?? UNKNOWN_STATUS;

export interface ClearanceStyle {
  border: string;
  glow?: string;
  icon: string;
  label: string;
}
const OTHER_CLEARANCE: ClearanceStyle = { border: '2px solid #444444', icon: '❓', label: 'None' };
const CLEARANCE_STYLES: Record<string, ClearanceStyle> = {
  family: { border: '3px solid #ff69b4', glow: '0 0 8px #ff69b4, 0 0 16px #ff69b480', icon: '👨👩👧👦', label: 'Complete' },
  inner_circle: { border: '3px solid #00ff88', glow: '0 0 8px #00ff88, 0 0 16px #00ff8880', icon: '💫', label: 'Full' },
  trusted: { border: '3px solid #00cc66', icon: '🔒', label: 'Extended' },
  social: { border: '2px solid #ffaa00', icon: '🎉', label: 'Standard' },
  professional: { border: '2px solid #4a90e2', icon: '💼', label: 'Limited' },
  public: { border: '2px solid #888888', icon: '🌐', label: 'Minimal' },
  none: { border: '2px dashed #666666', icon: '🚫', label: 'None' },
};
export const clearanceStyle = (profile: string | null | undefined) => (profile ? CLEARANCE_STYLES[profile] : undefined) ?? OTHER_CLEARANCE;
/** The last word of the border. */
export const clearanceColor = (style: ClearanceStyle) => style.border.split(' ').pop() as string;

export function trustColor(trust: number): string {
  if (trust >= 75) return '#00ff88';
  if (trust >= 50) return '#ffaa00';
  if (trust >= 25) return '#ff8800';
  return '#ff3366';
}

export const CENTER_DEFAULT = { x: 320, y: 240 };

export function nodeSize(r: Pick<Relationship, 'trust' | 'friendship'>) {
  const f = (((r.trust || 0) / 100 + (r.friendship || 0) / 100) / 2) * 0.4;
  return { width: 120 + 120 * f, height: 90 + 90 * f };
}

/** The side of a ring node that faces the centre, where its edge arrives. */
export function sideFacingCentre(index: number, count: number): Position {
  const angle = (index * 2 * Math.PI) / count;
  const [x, y] = [Math.cos(angle), Math.sin(angle)];
  if (Math.abs(x) >= Math.abs(y)) return x > 0 ? Position.Left : Position.Right;
  return y > 0 ? Position.Top : Position.Bottom;
}

/** Top-left corner of relationship `index` of `count` on the ring, clockwise from the right. */
export function ringPosition(index: number, count: number, size: { width: number; height: number }) {
  const angle = (index * 2 * Math.PI) / count;
  return { x: 400 + 250 * Math.cos(angle) - size.width / 2, y: 300 + 250 * Math.sin(angle) - size.height / 2 };
}

export const messageTotal = (r: Relationship) => r.messages_sent + r.messages_received;

export function edgeWidth(total: number): number {
  if (total === 0) return 1;
  if (total < 10) return 2;
  if (total < 50) return 3;
  if (total < 100) return 4;
  return 5;
}

export const shortTag = (tag: string) => (tag.length > 6 ? `${tag.slice(0, 6)}..` : tag);

export const showsClearancePill = (profile: string | null | undefined) => !!profile && profile !== 'none';

// ---- storage

export type Positions = Record<string, { x: number; y: number }>;
export interface Viewport {
  x: number;
  y: number;
  zoom: number;
}

export const viewportKey = (zorvId: string) => `network-view-${zorvId}`;
export const positionsKey = (zorvId: string) => `${viewportKey(zorvId)}-positions`;

const isPoint = (v: unknown): v is { x: number; y: number } =>
  !!v && typeof v === 'object' && Number.isFinite((v as any).x) && Number.isFinite((v as any).y);

/** Stored positions, or null when none are stored or they do not read. */
export function loadPositions(zorvId: string): Positions | null {
  try {
    const text = localStorage.getItem(positionsKey(zorvId));
    if (text === null) return null;
    const value = JSON.parse(text);
    if (!value || typeof value !== 'object' || Array.isArray(value)) return null;
    const out: Positions = {};
    for (const [id, point] of Object.entries(value)) if (isPoint(point)) out[id] = { x: point.x, y: point.y };
    return out;
  } catch (error) {
    console.warn('Failed to load node positions from localStorage:', error);
    return null;
  }
}

export function savePositions(zorvId: string, nodes: readonly Pick<Node, 'id' | 'position'>[]): void {
  try {
    const out: Positions = {};
    for (const node of nodes) out[node.id] = { x: node.position.x, y: node.position.y };
    localStorage.setItem(positionsKey(zorvId), JSON.stringify(out));
  } catch (error) {
    console.warn('Failed to save node positions to localStorage:', error);
  }
}

export function loadViewport(zorvId: string): Viewport | null {
  try {
    const text = localStorage.getItem(viewportKey(zorvId));
    if (text === null) return null;
    const value = JSON.parse(text);
    return isPoint(value) && Number.isFinite((value as any).zoom) ? { x: value.x, y: value.y, zoom: (value as any).zoom } : null;
  } catch (error) {
    console.warn('Failed to load viewport from localStorage:', error);
    return null;
  }
}

export function saveViewport(zorvId: string, viewport: Viewport): void {
  try {
    localStorage.setItem(viewportKey(zorvId), JSON.stringify({ x: viewport.x, y: viewport.y, zoom: viewport.zoom }));
  } catch (error) {
    console.warn('Failed to save viewport to localStorage:', error);
  }
}

// ---- nodes and edges

export type CenterZorv = Pick<Zorv, 'zorv_id' | 'name'> & { avatar_url?: unknown; favorite_color?: unknown };
export interface RelationshipNodeData extends Record<string, unknown> {
  label: ReactNode;
  relationship?: Relationship;
}

const colorOf = (zorv: { favorite_color?: unknown } | undefined) =>
  typeof zorv?.favorite_color === 'string' && zorv.favorite_color !== '' ? zorv.favorite_color : undefined;

function CenterContent({ zorv, color }: { zorv: CenterZorv; color: string }) {
  const avatar = typeof zorv.avatar_url === 'string' && zorv.avatar_url !== '' ? zorv.avatar_url : undefined;
  return (
    <div className="flex flex-col items-center gap-1">
      {avatar ? (
        <img src={avatar} alt="" style={{ width: 64, height: 64, borderRadius: '50%', border: `2px solid ${color}` }} />
      ) : (
        <div
          className="flex items-center justify-center font-bold"
          style={{ width: 64, height: 64, borderRadius: '50%', background: `${color}40`, border: `2px solid ${color}` }}
        >
          {zorv.name.charAt(0).toUpperCase()}
        </div>
      )}
      <strong style={{ color }}>{zorv.name}</strong>
    </div>
  );
}

function RelationshipContent({ r, nameColor, width }: { r: Relationship; nameColor: string; width: number }) {
  const status = statusStyle(r.status);
  const clearance = clearanceStyle(r.clearance_profile);
  const color = clearanceColor(clearance);
  return (
    <div className="flex flex-col items-center gap-0.5">
      <span title={status.label}>{status.icon}</span>
      <span
        className="font-semibold"
        style={{ color: nameColor, maxWidth: width - 16, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}
      >
        {r.entity_name || r.entity_id}
      </span>
      <span style={{ color: '#aaa' }}>{`Trust: ${Math.round(r.trust || 0)}`}</span>
      {r.tags.length > 0 && (
        <span className="flex gap-1 text-[9px]">
          {r.tags.slice(0, 2).map((tag) => (
            <span key={tag} title={tag} className="rounded bg-accent-secondary/20 px-1 text-accent-secondary">
              {shortTag(tag)}
            </span>
          ))}
          {r.tags.length > 2 && <span className="text-accent-secondary">{`+${r.tags.length - 2}`}</span>}
        </span>
      )}
      {showsClearancePill(r.clearance_profile) && (
        <span
          title={`Clearance: ${clearance.label}`}
          className="rounded-full px-1.5 text-[9px]"
          style={{ background: `${color}30`, border: `1px solid ${color}` }}
        >
          {`${clearance.icon} ${clearance.label}`}
        </span>
      )}
    </div>
  );
}

export function relationshipNodeStyle(r: Relationship, hovered: boolean): CSSProperties & Record<string, unknown> {
  const status = statusStyle(r.status);
  const clearance = clearanceStyle(r.clearance_profile);
  const size = nodeSize(r);
  const height = size.height + (r.tags.length > 0 ? 15 : 0) + (showsClearancePill(r.clearance_profile) ? 20 : 0);
  return {
    background: `${status.color}${hovered ? '40' : '20'}`,
    border: clearance.border,
    boxShadow: clearance.glow,
    borderRadius: 12,
    width: size.width,
    height,
    display: 'flex',
    alignItems: 'center',
    justifyContent: 'center',
    fontSize: 12,
    color: '#fff',
    cursor: 'pointer',
    transition: 'all 0.3s ease',
    padding: 8,
    '--node-color': status.color,
  };
}

export function edgeStyle(r: Relationship, hovered: boolean): CSSProperties {
  const color = statusStyle(r.status).color;
  return {
    stroke: color,
    strokeWidth: edgeWidth(messageTotal(r)),
    filter: hovered ? `drop-shadow(0 0 6px ${color}) drop-shadow(0 0 12px ${color})` : 'none',
  };
}

export function buildGraph(
  relationships: readonly Relationship[],
  center: CenterZorv,
  allZorvs: readonly { zorv_id: string; favorite_color?: unknown }[],
  stored: Positions | null,
): { nodes: Node<RelationshipNodeData>[]; edges: Edge[] } {
  if (relationships.length === 0) return { nodes: [], edges: [] };
  const favourite = colorOf(center) ?? '#4A90E2';
  const nodes: Node<RelationshipNodeData>[] = [
    {
      id: center.zorv_id,
      position: stored?.[center.zorv_id] ?? CENTER_DEFAULT,
      className: 'network-node-center',
      draggable: false,
      data: { label: <CenterContent zorv={center} color={favourite} /> },
      style: {
        background: 'rgba(74, 144, 226, 0.2)',
        border: `3px solid ${favourite}`,
        borderRadius: 16,
        width: 160,
        height: 120,
        display: 'flex',
        alignItems: 'center',
        justifyContent: 'center',
        fontSize: 14,
        color: '#fff',
        padding: 12,
        ['--node-color' as string]: favourite,
      },
    },
  ];
  const edges: Edge[] = [];
  relationships.forEach((r, index) => {
    const size = nodeSize(r);
    const nameColor = colorOf(allZorvs.find((z) => z.zorv_id === r.entity_id)) ?? trustColor(r.trust || 0);
    const color = statusStyle(r.status).color;
    nodes.push({
      id: r.entity_id,
      position: stored?.[r.entity_id] ?? ringPosition(index, relationships.length, size),
      className: 'network-node-relationship',
      draggable: true,
      targetPosition: sideFacingCentre(index, relationships.length),
      data: { label: <RelationshipContent r={r} nameColor={nameColor} width={size.width} />, relationship: r },
      style: relationshipNodeStyle(r, false),
    });
    const total = messageTotal(r);
    edges.push({
      id: `${center.zorv_id}-${r.entity_id}`,
      source: center.zorv_id,
      target: r.entity_id,
      type: 'straight',
      animated: (r.interaction_frequency_per_day ?? 0) > 1,
      label: total > 0 ? String(total) : undefined,
      labelStyle: { fill: '#888', fontSize: 10, fontWeight: 600 },
      labelBgStyle: { fill: '#1a1a1a', fillOpacity: 0.8 },
      style: edgeStyle(r, false),
      markerEnd: { type: MarkerType.ArrowClosed, color, width: 15, height: 15 },
    });
  });
  return { nodes, edges };
}

export interface NetworkStats {
  count: number;
  averageTrust: number;
  totalMessages: number;
  mostActive: { name: string; total: number } | null;
}

export function networkStats(relationships: readonly Relationship[]): NetworkStats {
  const count = relationships.length;
  let mostActive: NetworkStats['mostActive'] = null;
  for (const r of relationships) {
    const total = messageTotal(r);
    if (!mostActive || total > mostActive.total) mostActive = { name: r.entity_name || r.entity_id, total };
  }
  return {
    count,
    averageTrust: count === 0 ? 0 : Math.round(relationships.reduce((sum, r) => sum + (r.trust || 0), 0) / count),
    totalMessages: relationships.reduce((sum, r) => sum + messageTotal(r), 0),
    mostActive,
  };
}
