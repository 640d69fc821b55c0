// A Zorv's colour theme as the colour list the waveform renderers draw with.

export type VisualizerColors = string | string[];

const THEMES: Readonly<Record<string, readonly string[]>> = {
  rainbow: ['#ff0000', '#ff7f00', '#ffff00', '#00ff00', '#0000ff', '#4b0082', '#9400d3'],
  'neon-cyan': ['#00ffff', '#00ccff'],
  'electric-purple': ['#bf00ff', '#ff00ff'],
  'matrix-green': ['#00ff00', '#003300'],
  fire: ['#ff0000', '#ff7700', '#ffff00'],
  ice: ['#00ffff', '#0088ff', '#ffffff'],
};

const hex2 = (value: number) => Math.max(0, Math.min(255, value)).toString(16).padStart(2, '0');

function channels(color: string): [number, number, number] {
  const match = /^#?([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(color);
  if (!match) return [0, 0, 0];
  return [parseInt(match[1], 16), parseInt(match[2], 16), parseInt(match[3], 16)];
}

const toHex = ([r, g, b]: readonly number[]) => `#${hex2(r)}${hex2(g)}${hex2(b)}`;

export function complementOf(color: string): string {
  return toHex(channels(color).map((c) => 255 - c));
}

/** The colour turned by `degrees` of hue, saturation and lightness kept. */
export function rotateHue(color: string, degrees: number): string {
  const [r, g, b] = channels(color).map((c) => c / 255);
  const max = Math.max(r, g, b);
  const min = Math.min(r, g, b);
  const l = (max + min) / 2;
  let h = 0;
  let s = 0;
  if (max !== min) {
    const d = max - min;
    s = l > 0.5 ? d / (2 - max - min) : d / (max + min);
    if (max === r) h = ((g - b) / d + (g < b ? 6 : 0)) / 6;
    else if (max === g) h = ((b - r) / d + 2) / 6;
    else h = ((r - g) / d + 4) / 6;
  }
  h = ((((h * 360 + degrees) % 360) + 360) % 360) / 360;
  if (s === 0) return toHex([l, l, l].map((c) => Math.round(c * 255)));
  const q = l < 0.5 ? l * (1 + s) : l + s - l * s;
  const p = 2 * l - q;
  const part = (t: number) => {
    let x = t;
    if (x < 0) x += 1;
    if (x > 1) x -= 1;
    if (x < 1 / 6) return p + (q - p) * 6 * x;
    if (x < 1 / 2) return q;
    if (x < 2 / 3) return p + (q - p) * (2 / 3 - x) * 6;
    return p;
  };
  return toHex([part(h + 1 / 3), part(h), part(h - 1 / 3)].map((c) => Math.round(c * 255)));
}

/** The visualizer window's resolver: the whole table. */
export function resolveVisualizerColors(theme: string, gradientStyle: string, favoriteColor: string): VisualizerColors {
  if (theme === 'zorv-color') {
    switch (gradientStyle) {
      case 'solid':
        return favoriteColor;
      case 'gradient-dark':
        return [favoriteColor, '#000000'];
      case 'gradient-complementary':
        return [favoriteColor, complementOf(favoriteColor)];
      case 'gradient-analogous':
        return [rotateHue(favoriteColor, 30), favoriteColor, rotateHue(favoriteColor, -30)];
      default:
        return favoriteColor;
    }
  }
  const list = THEMES[theme];
  return list ? [...list] : favoriteColor;
}

/** The overlay's resolver, which has no analogous gradient. */
export function resolveOverlayColors(theme: string, gradientStyle: string, favoriteColor: string): VisualizerColors {
  if (theme === 'zorv-color' && gradientStyle === 'gradient-analogous') return favoriteColor;
  return resolveVisualizerColors(theme, gradientStyle, favoriteColor);
}
