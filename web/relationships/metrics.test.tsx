import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { MetricGroup, radarTickShown, RelationshipTimelineChart } from './charts';
import { buildMetricGroups, metricAverage, type Metric } from './metrics';
import { relationship } from './testFixtures';

const metric = (value: number, key: Metric['key'] = 'honesty'): Metric => ({ key, label: key, value, color: '#fff' });

describe('metric groups', () => {
  it('gives five groups in order with the relationship field of each metric', () => {
    const groups = buildMetricGroups(relationship({ honesty: 12, expertise: 80, betrayal: 3 }));
    expect(groups.map((g) => [g.title, g.metrics.length])).toEqual([
      ['Core Trust', 5],
      ['Emotional Bond', 4],
      ['Personal Growth', 4],
      ['Connection Quality', 6],
      ['Negative Dynamics', 1],
    ]);
    expect(groups[0].metrics[0]).toEqual({ key: 'honesty', label: 'Honesty', value: 12, color: '#2196F3' });
    expect(groups[3].metrics.map((m) => m.key)).toEqual(['engagement', 'depth', 'humor', 'compatibility', 'responsiveness', 'expertise']);
    expect(groups[4].metrics.map((m) => m.key)).toEqual(['betrayal']);
  });

  it('keeps zero metrics in the ordinary groups, none in the negative one', () => {
    const groups = buildMetricGroups(relationship());
    expect(groups[1].metrics.every((m) => m.value === 0)).toBe(true);
    expect(groups[4].metrics).toEqual([]);
  });

  it('averages to a whole number', () => {
    expect(metricAverage([metric(10), metric(20), metric(25)])).toBe(18);
    expect(metricAverage([])).toBe(0);
  });

  it('shows the average only while collapsed, and caps a bar at 100 % while printing the value', () => {
    render(<MetricGroup title="Core Trust" icon="🔒" metrics={[metric(10), metric(20, 'support'), metric(150, 'loyalty')]} />);
    const header = screen.getByRole('button', { name: /Core Trust \(3\)/ });
    expect(header).toHaveTextContent('avg: 60');
    fireEvent.click(header);
    expect(header).not.toHaveTextContent('avg:');
    expect(screen.getByText('150/100')).toBeInTheDocument();
    const bars = screen.getAllByTestId('metric-bar').map((bar) => (bar.firstChild as HTMLElement).style.width);
    expect(bars).toEqual(['10%', '20%', '100%']);
  });

  it('draws nothing for a group without metrics', () => {
    const { container } = render(<MetricGroup title="Negative Dynamics" icon="⚠️" metrics={[]} />);
    expect(container).toBeEmptyDOMElement();
  });
});

describe('charts', () => {
  it('labels the radar ticks between the ends only', () => {
    expect([0, 20, 50, 80, 100].map(radarTickShown)).toEqual([false, true, true, true, false]);
  });

  it('shows the empty box for an empty timeline', () => {
    render(<RelationshipTimelineChart data={[]} />);
    expect(screen.getByText('No timeline data available')).toBeInTheDocument();
  });
});
