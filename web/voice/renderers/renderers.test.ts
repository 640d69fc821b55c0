import { describe, expect, it } from 'vitest';
import type { Context2D, RenderInput } from './common';
import { avatarVisualizer, meterAngle, meterReading, ringColors, spectrumRings, vuMeters, waterRipples, MAX_RIPPLES } from './memoryStyles';
import { STYLE_NUMBERS, styleForKey, WAVEFORM_STYLES } from './styles';

interface Call {
  name: string;
  args: unknown[];
  fillStyle?: unknown;
}

/** A 2D context that records every call and the fill style it was made with (jsdom has no canvas). */
function fakeContext() {
  const calls: Call[] = [];
  const state: Record<string, unknown> = { fillStyle: '#000', strokeStyle: '#000' };
  const gradient = () => ({ addColorStop: (...args: unknown[]) => calls.push({ name: 'addColorStop', args }) });
  const ctx = new Proxy(state, {
    get(target, key: string) {
      if (key in target) return target[key];
      if (key === 'createLinearGradient' || key === 'createRadialGradient') {
        return (...args: unknown[]) => {
          calls.push({ name: key, args });
          return gradient();
        };
      }
      return (...args: unknown[]) => calls.push({ name: key, args, fillStyle: target.fillStyle });
    },
    set(target, key: string, value) {
      target[key] = value;
      return true;
    },
  });
  return { ctx: ctx as unknown as Context2D, calls };
}

const badNumbers = (calls: Call[]) => calls.filter((call) => call.args.some((arg) => typeof arg === 'number' && !Number.isFinite(arg)));

const steady = (value: number, length = 1024) => new Uint8Array(length).fill(value);
const ramp = (length = 1024) => Uint8Array.from({ length }, (_, i) => (i * 37) % 256);

const input = (frequencyData: ArrayLike<number>, extra: Partial<RenderInput> = {}): RenderInput => ({
  frequencyData,
  colors: ['#00ff88', '#000000'],
  width: 400,
  height: 300,
  frequencyRange: 20,
  ...extra,
});

describe('waveform renderers', () => {
  it('every style draws silence, loud and ragged spectra over many frames with finite numbers', () => {
    const spectra = [steady(0), steady(255), ramp(), new Uint8Array(0)];
    const variants: Partial<RenderInput>[] = [
      {},
      { frequencyRange: 1 },
      { frequencyRange: 100, colors: '#ff00ff' },
      { colors: undefined, width: 1, height: 1 },
      { colors: ['#ff0000', '#ff7f00', '#ffff00', '#00ff00', '#0000ff', '#4b0082', '#9400d3'] },
      { avatar: { state: 'loaded', image: { width: 64, height: 32 } as never } },
    ];
    for (const style of STYLE_NUMBERS) {
      const entry = WAVEFORM_STYLES[style];
      const renderer = entry.create();
      const { ctx, calls } = fakeContext();
      let now = 0;
      for (const spectrum of spectra) {
        for (const variant of variants) {
          for (let frame = 0; frame < 2; frame++) {
            now += 50;
            expect(
              () => renderer.draw(ctx, input(spectrum, { intensity: entry.intensity, ...variant }), now),
              `style ${style}`,
            ).not.toThrow();
          }
        }
      }
      expect(calls.length, `style ${style} drew`).toBeGreaterThan(100);
      expect(badNumbers(calls).slice(0, 3), `style ${style}`).toEqual([]);
    }
  }, 30_000);

  it('keys pick styles and style numbers have their names', () => {
    const keys: [string, number | null][] = [
      ['1', 1],
      ['9', 9],
      ['0', 10],
      ['-', 11],
      ['_', 11],
      ['=', 12],
      ['+', 12],
      ['v', null],
      ['10', null],
    ];
    for (const [key, style] of keys) expect(styleForKey(key), key).toBe(style);
    expect(STYLE_NUMBERS.map((n) => WAVEFORM_STYLES[n].name)).toEqual([
      'Classic Bars',
      'Symmetric Bars',
      'Smooth Waveform',
      'Radial Spectrum',
      'Dot Matrix',
      'Polygon Morph',
      'Water Ripples',
      'Spectrum Rings',
      'VU Meters',
      'Avatar Glow',
      'Avatar Spectrum',
      'Avatar Cosmic',
    ]);
  });

  it('VU meters read -60 dB and an unlit PEAK when silent; a level of 0.5 reads -5 pointing straight down', () => {
    const readings: [number, string][] = [
      [0, '-60 dB'],
      [0.5, '-5 dB'],
      [0.01, '-20 dB'],
      [0.75, '+3 dB'],
      [1, '+10 dB'],
      [0.65, '0 dB'],
    ];
    for (const [level, text] of readings) expect(meterReading(level), String(level)).toBe(text);
    expect(meterAngle(0.5)).toBeCloseTo(Math.PI / 2);
    const { ctx, calls } = fakeContext();
    vuMeters().draw(ctx, input(steady(0)), 0);
    const texts = calls.filter((c) => c.name === 'fillText');
    expect(texts.filter((c) => c.args[0] === '-60 dB')).toHaveLength(2);
    expect(texts.filter((c) => c.args[0] === 'PEAK').map((c) => c.fillStyle)).toEqual(['#444', '#444']);
  });

  it('the avatar styles show "Loading..." while the picture loads and the "No avatar" disc without one', () => {
    const cases: [RenderInput['avatar'], string][] = [
      [{ state: 'loading' }, 'Loading...'],
      [{ state: 'failed' }, 'No avatar'],
      [undefined, 'No avatar'],
    ];
    for (const [avatar, text] of cases) {
      const { ctx, calls } = fakeContext();
      avatarVisualizer().draw(ctx, input(steady(0), { avatar, intensity: 2 }), 0);
      expect(calls.filter((c) => c.name === 'fillText').map((c) => c.args[0])).toEqual([text]);
    }
  });

  it('style 12 throws lightning only above an overall level of 0.5, and its particles fall', () => {
    const renderer = avatarVisualizer(() => 0);
    const { ctx } = fakeContext();
    for (let frame = 0; frame < 20; frame++) renderer.draw(ctx, input(steady(120), { intensity: 6 }), frame);
    expect(renderer.bolts).toHaveLength(0);
    renderer.draw(ctx, input(steady(200), { intensity: 6 }), 21);
    expect(renderer.bolts.length).toBeGreaterThan(0);
    const particle = renderer.particles[renderer.particles.length - 1];
    const before = particle.vy;
    renderer.draw(ctx, input(steady(0), { intensity: 6 }), 22);
    expect(particle.vy).toBeCloseTo(0.98 * before + 0.02);
  });

  it('ripples: one every 300 ms at most under a steady loud spectrum, never more than twenty', () => {
    const renderer = waterRipples(() => 0.5);
    const { ctx } = fakeContext();
    // Huge canvas: ripples live long enough to reach the cap.
    const big = (now: number) => renderer.draw(ctx, input(steady(150), { width: 20000, height: 20000, frequencyRange: 100 }), now);
    // Let the smoothed bass settle so that only the loudness spawns.
    for (const now of [-9000, -8000, -7000]) big(now);
    const settled = renderer.ripples.length;
    big(0);
    expect(renderer.ripples.length - settled).toBe(1);
    big(200);
    expect(renderer.ripples.length - settled).toBe(1);
    big(301);
    expect(renderer.ripples.length - settled).toBe(2);
    for (let now = 700; now < 30000; now += 301) big(now);
    expect(renderer.ripples).toHaveLength(MAX_RIPPLES);
  });

  it('rings ramp a single colour to white and keep a list as given', () => {
    expect(ringColors('#123456')).toEqual(['#123456', '#ffffff']);
    expect(ringColors(['#abcdef'])).toEqual(['#abcdef', '#ffffff']);
    expect(ringColors(['#ff0000', '#00ff00'])).toEqual(['#ff0000', '#00ff00']);
    const { ctx, calls } = fakeContext();
    spectrumRings().draw(ctx, input(steady(255), { colors: '#123456', frequencyRange: 100 }), 0);
    const stops = calls.filter((c) => c.name === 'addColorStop').map((c) => String(c.args[1]));
    expect(stops.some((s) => s.startsWith('#ffffff') && s.length === 9)).toBe(true);
  });
});
