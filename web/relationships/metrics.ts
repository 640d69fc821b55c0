// The card's metric groups: which scores stand together, their labels and colours.
import type { Relationship, ScoreField } from './record';

export interface Metric {
  key: ScoreField;
  label: string;
  value: number;
  color: string;
}

export interface MetricGroupData {
  title: string;
  icon: string;
  metrics: Metric[];
}

type Row = [ScoreField, string, string];

const GROUPS: readonly { title: string; icon: string; rows: readonly Row[]; onlyAboveZero?: boolean }[] = [
  {
    title: 'Core Trust',
    icon: '🔒',
    rows: [
      ['honesty', 'Honesty', '#2196F3'],
      ['reliability', 'Reliability', '#4CAF50'],
      ['support', 'Support', '#ff6347'],
      ['loyalty', 'Loyalty', '#dc143c'],
      ['respect', 'Respect', '#ba55d3'],
    ],
  },
  {
    title: 'Emotional Bond',
    icon: '💖',
    rows: [
      ['friendship', 'Friendship', '#ff69b4'],
      ['affection', 'Affection', '#ff1493'],
      ['warmth', 'Warmth', '#ffa07a'],
      ['understanding', 'Understanding', '#ff8c69'],
    ],
  },
  {
    title: 'Personal Growth',
    icon: '🌱',
    rows: [
      ['admiration', 'Admiration', '#ffd700'],
      ['empowerment', 'Empowerment', '#32cd32'],
      ['openness', 'Openness', '#87ceeb'],
      ['patience', 'Patience', '#9370db'],
    ],
  },
  {
    title: 'Connection Quality',
    icon: '✨',
    rows: [
      ['engagement', 'Engagement', '#00bcd4'],
      ['depth', 'Depth', '#3f51b5'],
      ['humor', 'Humor', '#ffeb3b'],
      ['compatibility', 'Compatibility', '#20b2aa'],
      ['responsiveness', 'Responsiveness', '#00ff7f'],
      ['expertise', 'Expertise', '#9C27B0'],
    ],
  },
  {
    title: 'Negative Dynamics',
    icon: '⚠️',
    onlyAboveZero: true,
    rows: [
      ['antagonism', 'Antagonism', '#dc143c'],
      ['resentment', 'Resentment', '#b22222'],
      ['annoyance', 'Annoyance', '#ff6347'],
      ['distrust', 'Distrust', '#8b0000'],
      ['rivalry', 'Rivalry', '#daa520'],
      ['tension', 'Tension', '#ff4500'],
      ['condescension', 'Condescension', '#cd5c5c'],
      ['manipulation', 'Manipulation', '#8b0000'],
      ['dismissiveness', 'Dismissiveness', '#ff6347'],
      ['betrayal', 'Betrayal', '#800000'],
    ],
  },
];

export const NEGATIVE_DYNAMICS = 'Negative Dynamics';

/** The five groups; the negative one keeps only the metrics above 0. */
export function buildMetricGroups(r: Relationship): MetricGroupData[] {
  return GROUPS.map((group) => ({
    title: group.title,
    icon: group.icon,
    metrics: group.rows
      .map(([key, label, color]) => ({ key, label, color, value: r[key] }))
      .filter((metric) => !group.onlyAboveZero || metric.value > 0),
  }));
}

/** The rounded mean; 0 for no metrics. */
export function metricAverage(metrics: readonly Metric[]): number {
  if (metrics.length === 0) return 0;
  return Math.round(metrics.reduce((sum, m) => sum + m.value, 0) / metrics.length);
}
