import { describe, expect, it } from 'vitest';
import { edgeSpeed, neighbourInDirection, shiftedIndex } from './sortable';

// Two columns of 100-pixel cells: a b / c d / e.
const ids = ['a', 'b', 'c', 'd', 'e'];
const boxes = new Map(ids.map((id, i) => [id, { left: (i % 2) * 100, top: Math.floor(i / 2) * 100, width: 90, height: 90 }]));

describe('neighbourInDirection', () => {
  it.each([
    ['a', { x: 1, y: 0 }, 'b'],
    ['a', { x: 0, y: 1 }, 'c'],
    ['d', { x: 0, y: -1 }, 'b'],
    ['d', { x: -1, y: 0 }, 'c'],
    ['b', { x: 0, y: 1 }, 'd'],
    ['d', { x: 0, y: 1 }, 'e'],
    ['e', { x: 0, y: 1 }, null],
    ['a', { x: -1, y: 0 }, null],
  ])('from %s towards %j reaches %s', (from, direction, expected) => {
    expect(neighbourInDirection(from, direction, ids, boxes)).toBe(expected);
  });
});

describe('shiftedIndex', () => {
  it('slides the items between the dragged one and its target by one place, and no others', () => {
    // Dragging index 1 over index 3 of five.
    expect([0, 1, 2, 3, 4].map((i) => shiftedIndex(i, 1, 3))).toEqual([0, 3, 1, 2, 4]);
    expect([0, 1, 2, 3, 4].map((i) => shiftedIndex(i, 3, 1))).toEqual([0, 2, 3, 1, 4]);
    expect([0, 1, 2].map((i) => shiftedIndex(i, 1, -1))).toEqual([0, 1, 2]);
  });
});

describe('edgeSpeed', () => {
  const area = { top: 100, bottom: 600 };
  it.each([
    [350, 0],
    [148, 0],
    [147, -1],
    [100, -18],
    [40, -18],
    [590, 15],
    [600, 18],
    [700, 18],
  ])('at y=%i scrolls %i pixels a frame', (y, speed) => {
    expect(edgeSpeed(y, area)).toBe(speed);
  });
});
