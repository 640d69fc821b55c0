import { render, screen } from '@testing-library/react';
import { beforeAll, describe, expect, it } from 'vitest';
import { relationship } from '../testFixtures';
import { RelationshipNetworkView } from './RelationshipNetworkView';

beforeAll(() => {
  // The graph view measures its box; the test DOM has no layout to observe.
  globalThis.ResizeObserver ??= class {
    observe() {}
    unobserve() {}
    disconnect() {}
  } as unknown as typeof ResizeObserver;
});

describe('RelationshipNetworkView', () => {
  it('keeps the legend out of the drawing area, so no node, the owner in the middle neither, lies under it', () => {
    const centre = { zorv_id: 'me', name: 'Me', favorite_color: '#112233' };
    render(
      <RelationshipNetworkView
        relationships={['a', 'b'].map((id) => relationship({ entity_id: id }))}
        centerZorv={centre}
        allZorvs={[]}
        onNodeClick={() => {}}
      />,
    );
    const area = screen.getByTestId('network-drawing-area');
    const legend = screen.getByTestId('network-legend');
    expect(area.querySelector('.react-flow')).not.toBeNull();
    expect(area.contains(legend)).toBe(false);
    // Beside the area, not layered over it.
    expect(legend.closest('[data-testid="relationship-network"]')).toBe(area.parentElement);
    expect(screen.getByTestId('network-stats')).toBeInTheDocument();
  });
});
