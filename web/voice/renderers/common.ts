// What every waveform renderer shares: inputs, the base colour, the bin pick,
// glows and corner brackets.
import type { VisualizerColors } from '../visualizerColors';

/** The part of a 2D context the renderers use (a test can hand in a recording fake). */
export type Context2D = CanvasRenderingContext2D;

export type Rgb = readonly [number, number, number];

export interface AvatarImage {
  state: 'loading' | 'loaded' | 'failed';
  image?: CanvasImageSource & { width: number; height: number };
}

export interface RenderInput {
  frequencyData: ArrayLike<number>;
  colors?: VisualizerColors;
  width: number;
  height: number;
  frequencyRange: number;
  avatar?: AvatarImage;
  intensity?: number;
}

/** One renderer's memory and its frame; `now` is wall-clock milliseconds. */
export interface Renderer {
  draw(ctx: Context2D, input: RenderInput, now: number): void;
}

export function parseHex(color: string | undefined): Rgb | null {
  const match = typeof color === 'string' ? /^#?([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(color) : null;
  return match ? [parseInt(match[1], 16), parseInt(match[2], 16), parseInt(match[3], 16)] : null;
}

export function firstColor(colors: VisualizerColors | undefined): string | undefined {
  if (Array.isArray(colors)) return colors[0];
  return typeof colors === 'string' ? colors : undefined;
}

/** C: the first colour of the list, or the colour itself, else the style's default. */
export function baseColor(colors: VisualizerColors | undefined, fallback = '#00ffff'): Rgb {
  return parseHex(firstColor(colors)) ?? parseHex(fallback) ?? [0, 255, 255];
}

export const clamp255 = (value: number) => Math.max(0, Math.min(255, value));
export const rgba = (c: Rgb, a: number) => `rgba(${c[0]}, ${c[1]}, ${c[2]}, ${a})`;
export const rgb = (c: Rgb) => `rgb(${c[0]}, ${c[1]}, ${c[2]})`;
export const lift = (c: Rgb, by: number): Rgb => [clamp255(c[0] + by), clamp255(c[1] + by), clamp255(c[2] + by)];

/** How many bins a style draws: the first frequencyRange per cent. */
export function binCount(input: RenderInput): number {
  return Math.floor((input.frequencyData.length * input.frequencyRange) / 100);
}

/** Item i of n over N bins, as 0..1; bins below `lowBins` count as 0, and so does anything under 0.03. */
export function pick(data: ArrayLike<number>, i: number, n: number, N: number, lowBins = 2): number {
  const bin = Math.floor((i / n) * N);
  if (bin < lowBins || bin >= data.length) return 0;
  const v = (data[bin] ?? 0) / 255;
  return v < 0.03 ? 0 : v;
}

/** Mean of bins from..to-1 as 0..1, 0 for an empty range. */
export function meanOf(data: ArrayLike<number>, from: number, to: number): number {
  const end = Math.min(to, data.length);
  if (end <= from) return 0;
  let sum = 0;
  for (let i = from; i < end; i++) sum += data[i] ?? 0;
  return sum / (end - from) / 255;
}

export function withGlow(ctx: Context2D, color: string, blur: number, draw: () => void): void {
  ctx.shadowColor = color;
  ctx.shadowBlur = blur;
  draw();
  ctx.shadowColor = 'transparent';
  ctx.shadowBlur = 0;
}

export function cornerBrackets(
  ctx: Context2D,
  width: number,
  height: number,
  inset: number,
  arm: number,
  color: string,
  lineWidth = 2,
): void {
  ctx.strokeStyle = color;
  ctx.lineWidth = lineWidth;
  const corners: [number, number, number, number][] = [
    [inset, inset, 1, 1],
    [width - inset, inset, -1, 1],
    [inset, height - inset, 1, -1],
    [width - inset, height - inset, -1, -1],
  ];
  for (const [x, y, dx, dy] of corners) {
    ctx.beginPath();
    ctx.moveTo(x + dx * arm, y);
    ctx.lineTo(x, y);
    ctx.lineTo(x, y + dy * arm);
    ctx.stroke();
  }
}

export function radialBackground(ctx: Context2D, width: number, height: number, reach: number, stops: readonly [number, string][]): void {
  const gradient = ctx.createRadialGradient(width / 2, height / 2, 0, width / 2, height / 2, reach * Math.max(width, height));
  for (const [at, color] of stops) gradient.addColorStop(at, color);
  ctx.fillStyle = gradient;
  ctx.fillRect(0, 0, width, height);
}

/** A radial glow dot: white core, C at 0.3, transparent edge. */
export function spark(ctx: Context2D, x: number, y: number, radius: number, c: Rgb): void {
  if (!(radius > 0)) return;
  const gradient = ctx.createRadialGradient(x, y, 0, x, y, radius);
  gradient.addColorStop(0, '#ffffff');
  gradient.addColorStop(0.3, rgb(c));
  gradient.addColorStop(1, 'rgba(0, 0, 0, 0)');
  ctx.fillStyle = gradient;
  ctx.beginPath();
  ctx.arc(x, y, radius, 0, Math.PI * 2);
  ctx.fill();
}
