import { describe, expect, it } from 'vitest';
import { labelScale, READABLE_PX } from './SkillNodes';

describe('labelScale', () => {
  it.each([
    // Close up a label keeps its own size.
    [11, 2, 4, 1],
    [12, 1, 4, 1],
    // Zoomed out it grows until it reads at the smallest readable size...
    [11, 0.5, 4, READABLE_PX / 5.5],
    [14, 0.05, Infinity, READABLE_PX / 0.7],
    // ...but not beyond what its node's neighbourhood allows: then it waits.
    [11, 0.2, 4, null],
    [10, 0.5, 2, null],
    [10, 0, 2, null],
  ])('%dpx at zoom %d, growing at most %d times: %s', (fontPx, zoom, most, expected) => {
    const scale = labelScale(fontPx, zoom, most);
    if (expected === null) expect(scale).toBeNull();
    else expect(scale).toBeCloseTo(expected, 6);
    if (scale !== null) expect(fontPx * zoom * scale).toBeGreaterThanOrEqual(Math.min(READABLE_PX, fontPx * zoom) - 1e-9);
  });
});
