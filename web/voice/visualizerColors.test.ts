import { describe, expect, it } from 'vitest';
import { resolveOverlayColors, resolveVisualizerColors, rotateHue } from './visualizerColors';

describe('colour themes', () => {
  it('resolves every theme and gradient style', () => {
    const F = '#00ff88';
    const cases: [string, string, string | string[]][] = [
      ['zorv-color', 'solid', F],
      ['zorv-color', 'gradient-dark', [F, '#000000']],
      ['zorv-color', 'gradient-complementary', [F, '#ff0077']],
      ['zorv-color', 'sparkles', F],
      ['rainbow', 'solid', ['#ff0000', '#ff7f00', '#ffff00', '#00ff00', '#0000ff', '#4b0082', '#9400d3']],
      ['neon-cyan', 'gradient-dark', ['#00ffff', '#00ccff']],
      ['electric-purple', 'solid', ['#bf00ff', '#ff00ff']],
      ['matrix-green', 'solid', ['#00ff00', '#003300']],
      ['fire', 'solid', ['#ff0000', '#ff7700', '#ffff00']],
      ['ice', 'solid', ['#00ffff', '#0088ff', '#ffffff']],
      ['plaid', 'solid', F],
    ];
    for (const [theme, gradient, colors] of cases) {
      expect(resolveVisualizerColors(theme, gradient, F), `${theme}/${gradient}`).toEqual(colors);
    }
  });

  it('the analogous gradient is the colour turned +30° and -30° around it', () => {
    expect(resolveVisualizerColors('zorv-color', 'gradient-analogous', '#ff0000')).toEqual(['#ff8000', '#ff0000', '#ff0080']);
  });

  it('the overlay has no analogous gradient; other rows agree with the window', () => {
    expect(resolveOverlayColors('zorv-color', 'gradient-analogous', '#3366cc')).toBe('#3366cc');
    expect(resolveOverlayColors('zorv-color', 'gradient-complementary', '#3366cc')).toEqual(['#3366cc', '#cc9933']);
    expect(resolveOverlayColors('fire', 'gradient-analogous', '#3366cc')).toEqual(['#ff0000', '#ff7700', '#ffff00']);
  });

  it('turns hue with wrap-around and leaves greys alone', () => {
    const cases: [string, number, string][] = [
      ['#ff0000', 120, '#00ff00'],
      ['#ff0000', -30, '#ff0080'],
      ['#ff0000', 390, '#ff8000'],
      ['#808080', 30, '#808080'],
    ];
    for (const [color, degrees, turned] of cases) expect(rotateHue(color, degrees), `${color} ${degrees}`).toBe(turned);
  });
});
