import { describe, expect, it } from 'vitest';
import { clampOffset, clampZoom, cropAreaPixels, layoutFor, type Size } from './cropGeometry';

const layout = (natural: Size, view: Size) => {
  const found = layoutFor(natural, view);
  if (!found) throw new Error('no layout');
  return found;
};

describe('crop area in source pixels', () => {
  // A 1000×500 image in a 400×400 view is shown 400×200 with a 200 px frame: 2.5 source px per view px.
  const wide = layout({ width: 1000, height: 500 }, { width: 400, height: 400 });

  it.each([
    ['centred, zoom 1', { x: 0, y: 0 }, 1, { x: 250, y: 0, width: 500, height: 500 }],
    ['image pushed right to its limit shows its left edge', { x: 100, y: 0 }, 1, { x: 0, y: 0, width: 500, height: 500 }],
    ['past the limit is held at the edge', { x: 150, y: 40 }, 1, { x: 0, y: 0, width: 500, height: 500 }],
    ['pushed left shows the right edge', { x: -100, y: 0 }, 1, { x: 500, y: 0, width: 500, height: 500 }],
    ['zoom 2 halves the side about the centre', { x: 0, y: 0 }, 2, { x: 375, y: 125, width: 250, height: 250 }],
    ['zoom 2 moved down to the top edge', { x: 0, y: 100 }, 2, { x: 375, y: 0, width: 250, height: 250 }],
    ['zoom beyond 3 counts as 3', { x: 0, y: 0 }, 7, { x: 417, y: 167, width: 167, height: 167 }],
    ['zoom below 1 counts as 1', { x: 0, y: 0 }, 0.2, { x: 250, y: 0, width: 500, height: 500 }],
  ])('%s', (_name, offset, zoom, area) => {
    expect(cropAreaPixels(offset, zoom, wide)).toEqual(area);
  });

  it('a tall image in a wide view frames its full width', () => {
    const tall = layout({ width: 300, height: 900 }, { width: 600, height: 400 });
    expect(tall.frame).toBeCloseTo(400 / 3);
    expect(cropAreaPixels({ x: 0, y: 0 }, 1, tall)).toEqual({ x: 0, y: 300, width: 300, height: 300 });
  });

  it('stays a square wholly inside the image for odd sizes, any zoom and any offset', () => {
    const odd = layout({ width: 333, height: 777 }, { width: 401, height: 400 });
    for (const zoom of [1, 1.3, 2.7, 3]) {
      for (const offset of [
        { x: -1e6, y: -1e6 },
        { x: 1e6, y: 1e6 },
        { x: 3.3, y: -7.7 },
        { x: NaN, y: 5 },
      ]) {
        const area = cropAreaPixels(offset, zoom, odd);
        expect(area.width).toBe(area.height);
        expect(Number.isInteger(area.x) && Number.isInteger(area.y) && Number.isInteger(area.width)).toBe(true);
        expect(area.x).toBeGreaterThanOrEqual(0);
        expect(area.y).toBeGreaterThanOrEqual(0);
        expect(area.x + area.width).toBeLessThanOrEqual(333);
        expect(area.y + area.height).toBeLessThanOrEqual(777);
      }
    }
  });
});

describe('offset and zoom limits', () => {
  const square = layout({ width: 800, height: 800 }, { width: 400, height: 400 });

  it('a square image cannot move at zoom 1 and may move half its growth when zoomed', () => {
    expect(clampOffset({ x: 50, y: -50 }, 1, square)).toEqual({ x: 0, y: 0 });
    // At zoom 3 the shown image is 1200 px: 400 px of slack on each side.
    expect(clampOffset({ x: 500, y: -399 }, 3, square)).toEqual({ x: 400, y: -399 });
  });

  it('gives no negative zero, so an unmoved crop compares equal to the origin', () => {
    expect(Object.is(clampOffset({ x: -0.0, y: -3 }, 1, square).x, 0)).toBe(true);
    expect(Object.is(clampOffset({ x: -0.0, y: -3 }, 1, square).y, 0)).toBe(true);
  });

  it('has no layout until both the image and the view have a size', () => {
    expect(layoutFor({ width: 0, height: 0 }, { width: 400, height: 400 })).toBeNull();
    expect(layoutFor({ width: 10, height: 10 }, { width: 0, height: 400 })).toBeNull();
  });

  it.each([
    [NaN, 1],
    [0, 1],
    [1.5, 1.5],
    [3, 3],
    [Infinity, 1],
    [9, 3],
  ])('zoom %s is held at %s', (zoom, held) => {
    expect(clampZoom(zoom)).toBe(held);
  });
});
