// The "network" view: the selected Zorv in the middle, its relationships around
// it, movable, with positions and viewport remembered per Zorv.
import {
  Controls,
  Panel,
  ReactFlow,
  ReactFlowProvider,
  useEdgesState,
  useNodesState,
  useReactFlow,
  type Edge,
  type Node,
  type Viewport as FlowViewport,
} from '@xyflow/react';
import { useCallback, useEffect, useMemo, useRef } from 'react';
import type { Zorv } from '../../core/zorv';
import type { Relationship } from '../record';
import {
  buildGraph,
  edgeStyle,
  loadPositions,
  loadViewport,
  networkStats,
  relationshipNodeStyle,
  savePositions,
  saveViewport,
  type CenterZorv,
  type Positions,
  type RelationshipNodeData,
} from './graph';
import { NetworkBackdrop } from './NetworkBackdrop';

export interface RelationshipNetworkViewProps {
  relationships: readonly Relationship[];
  centerZorv: CenterZorv;
  allZorvs: readonly Zorv[];
  onNodeClick: (entityId: string) => void;
}

const LEGEND_BORDERS: readonly [string, string | undefined, string][] = [
  ['2px solid #ff69b4', '0 0 4px #ff69b4', '👨👩👧👦 Complete'],
  ['2px solid #00ff88', '0 0 4px #00ff88', '💫 Full'],
  ['2px solid #00cc66', undefined, '🔒 Extended'],
  ['2px solid #ffaa00', undefined, '🎉 Standard'],
  ['2px solid #4a90e2', undefined, '💼 Limited'],
  ['2px solid #888', undefined, '🌐 Minimal'],
  ['2px dashed #666', undefined, '🚫 None'],
];
const LEGEND_STATUSES: readonly [string, string][] = [
  ['#ff69b4', '💖 Best Friend'],
  ['#ff1493', '💕 Close Friend'],
  ['#00ff88', '💚 Friend'],
  ['#ffaa00', '👋 Acquaintance'],
  ['#888888', '🤝 Stranger'],
];

function Legend() {
  return (
    <div className="glass-card max-h-[400px] min-h-0 overflow-y-auto p-3 text-xs" data-testid="network-legend">
      <h4 className="mb-2 font-semibold">Legend</h4>
      <p>
        <strong>Node Size</strong> Trust + Friendship
      </p>
      <p>
        <strong>Connection Width</strong> Message Count
      </p>
      <p className="mt-2 font-semibold">Clearance (Border)</p>
      {LEGEND_BORDERS.map(([border, glow, label]) => (
        <div key={label} className="flex items-center gap-2">
          <span className="inline-block h-3 w-5 rounded" style={{ border, boxShadow: glow }} />
          {label}
        </div>
      ))}
      <p className="mt-2 font-semibold">Status (Background)</p>
      {LEGEND_STATUSES.map(([color, label]) => (
        <div key={label} className="flex items-center gap-2">
          <span className="inline-block h-2.5 w-2.5 rounded-full" style={{ background: color }} />
          {label}
        </div>
      ))}
      <p className="mt-2">
        <strong>Animated Lines</strong> High Activity (&gt;1/day)
      </p>
    </div>
  );
}

function NetworkGraph({ relationships, centerZorv, allZorvs, onNodeClick }: RelationshipNetworkViewProps) {
  const flow = useReactFlow();
  const centerId = centerZorv.zorv_id;
  // Read once per centre; kept current with each drag so a rebuild keeps moved nodes.
  const stored = useRef<Positions | null>(null);
  const storedFor = useRef<string | null>(null);
  if (storedFor.current !== centerId) {
    storedFor.current = centerId;
    stored.current = loadPositions(centerId);
  }
  const restored = useRef(false);
  const [nodes, setNodes, onNodesChange] = useNodesState<Node<RelationshipNodeData>>([]);
  const [edges, setEdges, onEdgesChange] = useEdgesState<Edge>([]);
  const latestNodes = useRef(nodes);
  latestNodes.current = nodes;

  useEffect(() => {
    restored.current = false;
  }, [centerId]);

  useEffect(() => {
    const graph = buildGraph(relationships, centerZorv, allZorvs, stored.current);
    if (graph.nodes.length === 0) restored.current = false;
    setNodes(graph.nodes);
    setEdges(graph.edges);
    if (graph.nodes.length > 0 && !stored.current) void Promise.resolve(flow.fitView({ padding: 0.2 })).catch(() => {});
  }, [relationships, centerZorv, allZorvs, setNodes, setEdges, flow]);

  useEffect(() => {
    if (nodes.length === 0 || restored.current) return;
    restored.current = true;
    const viewport = loadViewport(centerId);
    if (viewport) void Promise.resolve(flow.setViewport(viewport)).catch(() => {});
  }, [nodes.length, centerId, flow]);

  const hover = useCallback(
    (id: string | null) => {
      setNodes((list) =>
        list.map((node) =>
          node.data.relationship ? { ...node, style: relationshipNodeStyle(node.data.relationship, node.id === id) } : node,
        ),
      );
      setEdges((list) =>
        list.map((edge) => {
          const r = relationships.find((item) => item.entity_id === edge.target);
          return r ? { ...edge, style: edgeStyle(r, edge.target === id) } : edge;
        }),
      );
    },
    [relationships, setNodes, setEdges],
  );

  const stats = useMemo(() => networkStats(relationships), [relationships]);

  return (
    <ReactFlow
      nodes={nodes}
      edges={edges}
      onNodesChange={onNodesChange}
      onEdgesChange={onEdgesChange}
      fitView={!stored.current}
      fitViewOptions={{ padding: 0.2 }}
      proOptions={{ hideAttribution: true }}
      colorMode="dark"
      style={{ background: 'transparent' }}
      nodesConnectable={false}
      onNodeClick={(_event, node) => {
        if (node.id !== centerId) onNodeClick(node.id);
      }}
      onNodeMouseEnter={(_event, node) => {
        if (node.data.relationship) hover(node.id);
      }}
      onNodeMouseLeave={() => hover(null)}
      onMoveEnd={(_event, viewport: FlowViewport) => saveViewport(centerId, viewport)}
      onNodeDragStop={(_event, dragged) => {
        const all = latestNodes.current.map((node) => (node.id === dragged.id ? { ...node, position: dragged.position } : node));
        savePositions(centerId, all);
        stored.current = Object.fromEntries(all.map((node) => [node.id, { ...node.position }]));
      }}
    >
      <Controls />
      <Panel position="top-left">
        <div className="glass-card p-3 text-xs" data-testid="network-stats">
          <h4 className="mb-1 font-semibold">Network Stats</h4>
          <p>{`Relationships: ${stats.count}`}</p>
          <p>{`Avg Trust: ${stats.averageTrust}/100`}</p>
          <p>{`Total Messages: ${stats.totalMessages}`}</p>
          {stats.mostActive && (
            <>
              <hr className="my-1 border-glass-border" />
              <p>
                Most Active: <span className="text-accent-primary">{stats.mostActive.name}</span>
              </p>
              <p>{`${stats.mostActive.total} messages`}</p>
            </>
          )}
        </div>
      </Panel>
    </ReactFlow>
  );
}

export function RelationshipNetworkView(props: RelationshipNetworkViewProps) {
  if (props.relationships.length === 0) {
    return (
      <div className="flex h-full flex-col items-center justify-center text-text-tertiary">
        <span className="text-4xl">🌐</span>
        <p>No relationships to visualize</p>
      </div>
    );
  }
  return (
    <div className="relative flex h-full w-full overflow-hidden rounded-xl bg-bg-secondary" data-testid="relationship-network">
      <NetworkBackdrop />
      {/* The drawing area ends where the legend begins: fitted into the area,
          the graph's nodes can never lie under it, however small the window. */}
      <div className="relative min-w-0 flex-1" data-testid="network-drawing-area">
        <ReactFlowProvider>
          <NetworkGraph {...props} />
        </ReactFlowProvider>
      </div>
      <aside className="relative flex max-h-full shrink-0 flex-col justify-end p-3 pl-0">
        <Legend />
      </aside>
    </div>
  );
}
