import { describe, expect, it } from 'vitest';
import { frameRate, gainOf, gateSpectrum, offsetPosition, volumeOf } from './analyser';

/** A spectrum of zeros with the given bins set. */
function spectrum(bins: Record<number, number>, length = 16): number[] {
  const out = new Array<number>(length).fill(0);
  for (const [index, value] of Object.entries(bins)) out[Number(index)] = value;
  return out;
}

describe('analyser', () => {
  it('gain and pacing follow sensitivity and smoothness', () => {
    const gains: [number, number][] = [
      [0, 0.5],
      [50, 1.25],
      [100, 2],
    ];
    for (const [sensitivity, gain] of gains) expect(gainOf(sensitivity)).toBeCloseTo(gain);
    const rates: [string, number | null][] = [
      ['low', 30],
      ['medium', 45],
      ['high', 60],
      ['ultra', null],
      ['jittery', 45],
    ];
    for (const [smoothness, rate] of rates) expect(frameRate(smoothness), smoothness).toBe(rate);
  });

  it('gates the spectrum bin by bin', () => {
    const cases: [string, number[], number, Record<number, number>][] = [
      ['lowest five bins are always dropped', spectrum({ 0: 200, 4: 200, 5: 200, 6: 200 }), 1, { 5: 200, 6: 200 }],
      ['quiet bins are dropped', spectrum({ 7: 24, 8: 25, 9: 25 }), 1, { 8: 25, 9: 25 }],
      ['an isolated spike goes', spectrum({ 9: 10, 10: 200, 11: 20 }), 1, {}],
      ['the same bin between loud neighbours stays', spectrum({ 9: 30, 10: 200, 11: 30 }), 1, { 9: 30, 10: 200, 11: 30 }],
      ['sensitivity 0 halves a passing bin', spectrum({ 8: 100, 9: 100 }), 0.5, { 8: 50, 9: 50 }],
      ['sensitivity 100 doubles, capped at 255', spectrum({ 8: 100, 9: 200 }), 2, { 8: 200, 9: 255 }],
      ['the gain is cut to an integer', spectrum({ 8: 101, 9: 101 }), 1.25, { 8: 126, 9: 126 }],
      ['beyond the last bin counts as 0', spectrum({ 14: 25, 15: 90 }), 1, { 14: 25 }],
    ];
    for (const [what, raw, gain, expected] of cases) {
      expect(Array.from(gateSpectrum(raw, gain)), what).toEqual(spectrum(expected));
    }
  });

  it('volume is the gained RMS, at most 1', () => {
    expect(volumeOf(new Array(64).fill(128), 2)).toBe(0);
    expect(volumeOf([192, 64, 192, 64], 1)).toBeCloseTo(0.5);
    expect(volumeOf([192, 64, 192, 64], 2)).toBe(1);
    expect(volumeOf([255, 0], 2)).toBe(1);
  });

  it('the offset skips ahead only inside the recording', () => {
    expect(offsetPosition(0, 10, 0)).toBeNull();
    expect(offsetPosition(0, 10, 250)).toBeCloseTo(0.25);
    expect(offsetPosition(0, 10, -250)).toBeNull();
    expect(offsetPosition(1, 10, -500)).toBeCloseTo(0.5);
    expect(offsetPosition(9.9, 10, 500)).toBeNull();
    expect(offsetPosition(0, NaN, 100)).toBeNull();
  });
});
