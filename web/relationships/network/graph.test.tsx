import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { relationship } from '../testFixtures';
import {
  buildGraph,
  clearanceStyle,
  edgeWidth,
  loadPositions,
  loadViewport,
  networkStats,
  positionsKey,
  relationshipNodeStyle,
  savePositions,
  saveViewport,
  shortTag,
  viewportKey,
} from './graph';

const center = { zorv_id: 'me', name: 'Me', favorite_color: '#112233' };
const four = ['a', 'b', 'c', 'd'].map((id) => relationship({ entity_id: id }));

beforeEach(() => localStorage.clear());
afterEach(() => vi.restoreAllMocks());

describe('graph layout', () => {
  it('places four small nodes around the ring, clockwise from the right, and the centre at its default', () => {
    const { nodes, edges } = buildGraph(four, center, [], null);
    expect(nodes[0]).toMatchObject({ id: 'me', position: { x: 320, y: 240 }, draggable: false, className: 'network-node-center' });
    const corners = nodes.slice(1).map((n) => ({ x: Math.round(n.position.x), y: Math.round(n.position.y) }));
    expect(corners).toEqual([
      { x: 590, y: 255 },
      { x: 340, y: 505 },
      { x: 90, y: 255 },
      { x: 340, y: 5 },
    ]);
    expect(edges.map((e) => e.id)).toEqual(['me-a', 'me-b', 'me-c', 'me-d']);
    // Each edge arrives on the side that faces the centre.
    expect(nodes.slice(1).map((n) => n.targetPosition)).toEqual(['left', 'top', 'right', 'bottom']);
  });

  it('grows a node with trust and friendship, and for tags and a clearance pill', () => {
    const full = { trust: 100, friendship: 100 };
    const size = (fields: object) => {
      const style = relationshipNodeStyle(relationship({ ...full, ...fields }), false);
      return [Math.round(Number(style.width)), Math.round(Number(style.height))];
    };
    expect(size({ clearance_profile: 'none' })).toEqual([168, 126]);
    expect(size({ clearance_profile: 'none', tags: ['x'] })).toEqual([168, 141]);
    expect(size({ clearance_profile: 'social', tags: ['x'] })).toEqual([168, 161]);
  });

  it.each([
    [0, 1],
    [9, 2],
    [10, 3],
    [49, 3],
    [50, 4],
    [99, 4],
    [100, 5],
  ])('a message total of %i draws an edge %i wide', (total, width) => {
    expect(edgeWidth(total)).toBe(width);
  });

  it('labels and animates edges by their activity', () => {
    const { edges } = buildGraph(
      [
        relationship({ entity_id: 'quiet' }),
        relationship({ entity_id: 'one', messages_sent: 3, messages_received: 4, interaction_frequency_per_day: 1 }),
        relationship({ entity_id: 'busy', interaction_frequency_per_day: 1.5 }),
      ],
      center,
      [],
      null,
    );
    expect(edges.map((e) => [e.label, e.animated])).toEqual([
      [undefined, false],
      ['7', false],
      [undefined, true],
    ]);
  });

  it('shortens tags and reads an unlisted clearance as the dark "None"', () => {
    expect(shortTag('friendship')).toBe('friend..');
    expect(shortTag('pal')).toBe('pal');
    expect(clearanceStyle('custom')).toEqual({ border: '2px solid #444444', icon: '❓', label: 'None' });
    expect(clearanceStyle(undefined).label).toBe('None');
  });

  it('computes the stats, the first of equal totals being the most active', () => {
    const stats = networkStats([
      relationship({ entity_id: 'a', entity_name: 'A', trust: 10, messages_sent: 5 }),
      relationship({ entity_id: 'b', entity_name: '', trust: 21, messages_received: 5 }),
    ]);
    expect(stats).toEqual({ count: 2, averageTrust: 16, totalMessages: 10, mostActive: { name: 'A', total: 5 } });
  });
});

describe('stored positions and viewport', () => {
  it('keeps each Zorv its own positions under its key, and a stored position wins over the ring', () => {
    savePositions('me', [
      { id: 'me', position: { x: 1, y: 2 } },
      { id: 'b', position: { x: 30, y: 40 } },
    ]);
    expect(JSON.parse(localStorage.getItem('network-view-me-positions') as string)).toEqual({ me: { x: 1, y: 2 }, b: { x: 30, y: 40 } });
    const stored = loadPositions('me');
    const { nodes } = buildGraph(four, center, [], stored);
    expect(nodes.find((n) => n.id === 'me')?.position).toEqual({ x: 1, y: 2 });
    expect(nodes.find((n) => n.id === 'b')?.position).toEqual({ x: 30, y: 40 });
    expect(Math.round(nodes.find((n) => n.id === 'a')!.position.x)).toBe(590);
    expect(loadPositions('other')).toBeNull();
  });

  it('stores the viewport under the bare key', () => {
    saveViewport('me', { x: 5, y: 6, zoom: 1.5 });
    expect(localStorage.getItem(viewportKey('me'))).toBe('{"x":5,"y":6,"zoom":1.5}');
    expect(loadViewport('me')).toEqual({ x: 5, y: 6, zoom: 1.5 });
  });

  it('reads unreadable entries as nothing stored and survives a storage that refuses, with warnings', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    localStorage.setItem(positionsKey('me'), '{not json');
    expect(loadPositions('me')).toBeNull();
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('quota');
    });
    savePositions('me', [{ id: 'me', position: { x: 0, y: 0 } }]);
    saveViewport('me', { x: 0, y: 0, zoom: 1 });
    expect(warn.mock.calls.map((call) => call[0])).toEqual([
      'Failed to load node positions from localStorage:',
      'Failed to save node positions to localStorage:',
      'Failed to save viewport to localStorage:',
    ]);
  });
});
