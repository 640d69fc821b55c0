// Bars, collapsible metric groups and the two charts of a relationship card.
import { useState } from 'react';
import {
  CartesianGrid,
  Legend,
  Line,
  LineChart,
  PolarAngleAxis,
  PolarGrid,
  PolarRadiusAxis,
  Radar,
  RadarChart,
  ResponsiveContainer,
  Tooltip,
  XAxis,
  YAxis,
} from 'recharts';
import { metricAverage, type Metric } from './metrics';

export function MetricBar({ value, color }: { value: number; color: string }) {
  const width = Math.max(0, Math.min(Number.isFinite(value) ? value : 0, 100));
  return (
    <div className="h-1.5 w-full overflow-hidden rounded-full bg-glass-bg" data-testid="metric-bar">
      <div className="h-full rounded-full transition-[width] duration-300" style={{ width: `${width}%`, backgroundColor: color }} />
    </div>
  );
}

export function MetricGroup({
  title,
  icon,
  metrics,
  defaultExpanded = false,
}: {
  title: string;
  icon: string;
  metrics: readonly Metric[];
  defaultExpanded?: boolean;
}) {
  const [expanded, setExpanded] = useState(defaultExpanded);
  if (metrics.length === 0) return null;
  return (
    <div className="border-t border-glass-border">
      <button
        type="button"
        aria-expanded={expanded}
        className="flex w-full items-center justify-between py-2 text-left text-sm hover:bg-glass-bg"
        onClick={() => setExpanded(!expanded)}
      >
        <span>
          {icon} {title} ({metrics.length})
        </span>
        <span className="flex items-center gap-2 text-xs text-text-tertiary">
          {!expanded && <span>{`avg: ${metricAverage(metrics)}`}</span>}
          <span className={`inline-block transition-transform ${expanded ? 'rotate-180' : ''}`}>▼</span>
        </span>
      </button>
      {expanded && (
        <div className="flex flex-col gap-2 pb-2">
          {metrics.map((metric) => (
            <div key={metric.key}>
              <div className="flex justify-between text-xs">
                <span className="text-text-secondary">{metric.label}:</span>
                <span>{`${Math.round(metric.value)}/100`}</span>
              </div>
              <MetricBar value={metric.value} color={metric.color} />
            </div>
          ))}
        </div>
      )}
    </div>
  );
}

export const RADAR_AXES = ['Reliability', 'Honesty', 'Loyalty', 'Respect', 'Expertise'] as const;

/** The radial axis leaves its two ends unlabelled. */
export const radarTickShown = (value: number) => value !== 0 && value !== 100;

function RadarTick({ x, y, payload }: { x?: number | string; y?: number | string; payload?: { value?: unknown } }) {
  const value = Number(payload?.value);
  if (!Number.isFinite(value) || !radarTickShown(value)) return <g />;
  return (
    <text x={Number(x ?? 0) + 15} y={y} textAnchor="start" fill="#666" fontSize={9}>
      {value}
    </text>
  );
}

export function TrustRadarChart({
  reliability,
  honesty,
  loyalty,
  respect,
  expertise,
  color = '#4A90E2',
}: {
  reliability: number;
  honesty: number;
  loyalty: number;
  respect: number;
  expertise: number;
  color?: string;
}) {
  const values = [reliability, honesty, loyalty, respect, expertise];
  const data = RADAR_AXES.map((metric, i) => ({ metric, value: Math.round(values[i] || 0), fullMark: 100 }));
  return (
    <div style={{ width: '100%', height: 200 }} data-testid="trust-radar">
      <ResponsiveContainer width="100%" height={200}>
        <RadarChart data={data} outerRadius="62%">
          <PolarGrid stroke="#333" />
          <PolarAngleAxis dataKey="metric" tick={{ fill: '#888', fontSize: 11 }} />
          <PolarRadiusAxis angle={90} domain={[0, 100]} tick={RadarTick} />
          <Radar name="Relationship" dataKey="value" stroke={color} fill={color} fillOpacity={0.3} strokeWidth={2} />
        </RadarChart>
      </ResponsiveContainer>
    </div>
  );
}

export interface ChartPoint {
  date: string;
  trust: number;
  compatibility: number;
}

const AXIS_TICK = { fill: '#888', fontSize: 10 };
const AXIS_LINE = { stroke: '#666' };

export function RelationshipTimelineChart({ data }: { data?: readonly ChartPoint[] }) {
  if (!data || data.length === 0) {
    return (
      <div className="flex flex-col items-center justify-center text-text-tertiary" style={{ height: 200 }}>
        <span>📊</span>
        <span className="text-sm">No timeline data available</span>
      </div>
    );
  }
  return (
    <div style={{ width: '100%', height: 200 }} data-testid="timeline-chart">
      <ResponsiveContainer width="100%" height={200}>
        <LineChart data={[...data]} margin={{ top: 5, right: 20, left: 0, bottom: 5 }}>
          <CartesianGrid strokeDasharray="3 3" stroke="#333" />
          <XAxis dataKey="date" tick={AXIS_TICK} axisLine={AXIS_LINE} tickLine={AXIS_LINE} />
          <YAxis domain={[0, 100]} tick={AXIS_TICK} axisLine={AXIS_LINE} tickLine={AXIS_LINE} />
          <Tooltip
            contentStyle={{ backgroundColor: '#1a1a1a', border: '1px solid #333', borderRadius: '8px', fontSize: '11px' }}
            labelStyle={{ color: '#fff', fontWeight: 'bold' }}
            itemStyle={{ color: '#fff' }}
          />
          <Legend wrapperStyle={{ fontSize: '11px' }} iconType="line" />
          <Line
            type="monotone"
            dataKey="trust"
            name="Trust"
            stroke="#4CAF50"
            strokeWidth={2}
            dot={{ r: 3, fill: '#4CAF50' }}
            activeDot={{ r: 5 }}
          />
          <Line
            type="monotone"
            dataKey="compatibility"
            name="Compatibility"
            stroke="#00aaff"
            strokeWidth={2}
            dot={{ r: 3, fill: '#00aaff' }}
            activeDot={{ r: 5 }}
          />
        </LineChart>
      </ResponsiveContainer>
    </div>
  );
}
