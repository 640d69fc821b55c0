// Styles 7 to 12: water ripples, spectrum rings, VU meters and the avatar,
// each with a memory of its own across frames.
import {
  baseColor,
  binCount,
  clamp255,
  cornerBrackets,
  meanOf,
  parseHex,
  rgb,
  rgba,
  withGlow,
  type Context2D,
  type Renderer,
  type Rgb,
} from './common';

const TAU = Math.PI * 2;

function hueOf([r, g, b]: Rgb): number {
  const [R, G, B] = [r / 255, g / 255, b / 255];
  const max = Math.max(R, G, B);
  const min = Math.min(R, G, B);
  if (max === min) return 0;
  const d = max - min;
  let h: number;
  if (max === R) h = ((G - B) / d + (G < B ? 6 : 0)) / 6;
  else if (max === G) h = ((B - R) / d + 2) / 6;
  else h = ((R - G) / d + 4) / 6;
  return h * 360;
}

const hsla = (h: number, s: number, l: number, a: number) => `hsla(${h}, ${s}%, ${l}%, ${a})`;

export interface Ripple {
  x: number;
  y: number;
  radius: number;
  maxRadius: number;
  life: number;
  hue: number;
  intensity: number;
}

export const MAX_RIPPLES = 20;

export function waterRipples(random: () => number = Math.random): Renderer & { ripples: Ripple[] } {
  const ripples: Ripple[] = [];
  let bass = 0;
  let lastSpawn = -Infinity;
  return {
    ripples,
    draw(ctx, input, now) {
      const { width, height, frequencyData } = input;
      const C = baseColor(input.colors);
      const H = hueOf(C);
      const cx = width / 2;
      const cy = height / 2;
      const Rm = 0.8 * Math.max(width, height);
      const N = binCount(input);
      const a = meanOf(frequencyData, 0, N);
      const bassBins = Math.floor(0.2 * N);
      const b = N === 0 || bassBins === 0 ? 0 : meanOf(frequencyData, 0, bassBins);
      const rise = b - bass;
      bass = 0.8 * b + 0.2 * bass;
      const spawn = (x: number, y: number, intensity: number) => {
        ripples.push({ x, y, radius: 0, maxRadius: Rm * (0.5 + 0.5 * intensity), life: 1, hue: H + (random() * 2 - 1) * 30, intensity });
        while (ripples.length > MAX_RIPPLES) ripples.shift();
        lastSpawn = now;
      };
      if (rise > 0.1 && now - lastSpawn > 100) spawn(cx, cy, b);
      if (a > 0.2 && now - lastSpawn > 300) {
        spawn(cx + (random() * 2 - 1) * 0.15 * width, cy + (random() * 2 - 1) * 0.15 * height, 0.7 * a);
      }
      ctx.fillStyle = 'rgba(0, 5, 15, 0.15)';
      ctx.fillRect(0, 0, width, height);
      const ambient = ctx.createRadialGradient(cx, cy, 0, cx, cy, Rm);
      ambient.addColorStop(0, hsla(H, 60, 8, 0.3));
      ambient.addColorStop(1, 'rgba(0, 0, 0, 0)');
      ctx.fillStyle = ambient;
      ctx.fillRect(0, 0, width, height);
      for (let i = ripples.length - 1; i >= 0; i--) {
        const ripple = ripples[i];
        ripple.radius += 3 + 5 * ripple.intensity;
        ripple.life = 1 - ripple.radius / ripple.maxRadius;
        if (ripple.life <= 0) {
          ripples.splice(i, 1);
          continue;
        }
        for (let j = 0; j < 3; j++) {
          const r = ripple.radius - 20 * j;
          if (r < 0) continue;
          const g = ripple.life * (1 - 0.3 * j) * ripple.intensity;
          const l = 50 + 15 * j;
          const strokes: [string, number][] = [
            [hsla(ripple.hue, 80, l, 0.3 * g), 8 - 2 * j],
            [hsla(ripple.hue, 90, l + 20, 0.8 * g), 3 - j],
            [hsla(ripple.hue, 100, 80, g), 1],
          ];
          for (const [style, lineWidth] of strokes) {
            ctx.strokeStyle = style;
            ctx.lineWidth = lineWidth;
            ctx.beginPath();
            ctx.arc(ripple.x, ripple.y, r, 0, TAU);
            ctx.stroke();
          }
        }
        if (ripple.life > 0.3) {
          const count = Math.floor(8 * ripple.intensity);
          for (let u = 0; u < count; u++) {
            const angle = (TAU * u) / count + 0.01 * ripple.radius;
            const x = ripple.x + Math.cos(angle) * ripple.radius;
            const y = ripple.y + Math.sin(angle) * ripple.radius;
            const size = 2 * (2 + 3 * ripple.intensity * random());
            const drop = ctx.createRadialGradient(x, y, 0, x, y, size);
            drop.addColorStop(0, hsla(ripple.hue, 100, 90, 0.8 * ripple.life));
            drop.addColorStop(1, 'rgba(0, 0, 0, 0)');
            ctx.fillStyle = drop;
            ctx.beginPath();
            ctx.arc(x, y, size, 0, TAU);
            ctx.fill();
          }
        }
      }
      const glow = ctx.createRadialGradient(cx, cy, 0, cx, cy, 100 + 150 * b);
      glow.addColorStop(0, hsla(H, 100, 70, 0.2 + 0.4 * b));
      glow.addColorStop(0.5, hsla(H, 80, 50, 0.1 + 0.2 * b));
      glow.addColorStop(1, 'rgba(0, 0, 0, 0)');
      ctx.fillStyle = glow;
      ctx.fillRect(0, 0, width, height);
    },
  };
}

const hexAlpha = (value: number) => clamp255(Math.floor(value)).toString(16).padStart(2, '0');

/** The colour list of style 8: the list given, or C ramping to white. */
export function ringColors(colors: string | string[] | undefined): string[] {
  if (Array.isArray(colors) && colors.length > 1) return colors;
  return [rgbHex(baseColor(colors)), '#ffffff'];
}

const rgbHex = (c: Rgb) => `#${c.map((x) => x.toString(16).padStart(2, '0')).join('')}`;

export function spectrumRings(): Renderer {
  const levels = new Array<number>(64).fill(0);
  let rotation = 0;
  return {
    draw(ctx, input) {
      const { width, height, frequencyData } = input;
      const list = ringColors(input.colors);
      const count = list.length;
      const cx = width / 2;
      const cy = height / 2;
      const Ro = 0.45 * Math.min(width, height);
      const Ri = Ro / 4;
      const N = binCount(input);
      let sum = 0;
      for (let k = 0; k < 64; k++) {
        const bin = Math.floor((k / 64) * N);
        const value = bin < frequencyData.length && N > 0 ? (frequencyData[bin] ?? 0) / 255 : 0;
        levels[k] = 0.7 * levels[k] + 0.3 * value;
        sum += levels[k];
      }
      const D = sum / 64;
      rotation += 0.002 + 0.01 * D;
      ctx.fillStyle = 'rgba(0, 0, 0, 0.2)';
      ctx.fillRect(0, 0, width, height);
      const ambient = ctx.createRadialGradient(cx, cy, Ri, cx, cy, 1.5 * Ro);
      ambient.addColorStop(0, `${list[0]}33`);
      ambient.addColorStop(0.5, `${list[0]}11`);
      ambient.addColorStop(1, 'rgba(0, 0, 0, 0)');
      ctx.fillStyle = ambient;
      ctx.fillRect(0, 0, width, height);
      const step = TAU / 64;
      for (let j = 0; j < 3; j++) {
        const turn = rotation + 0.5 * j;
        const base = Ri + ((Ro - Ri) * j) / 3;
        const longest = (0.9 * (Ro - Ri)) / 3;
        const f = 1 - 0.2 * j;
        for (let g = 0; g < 64; g++) {
          const z = levels[(g + 10 * j) % 64];
          const length = z * longest;
          if (length < 2) continue;
          const position = (g / 64) * (count - 1);
          const A = list[Math.floor(position)];
          const B = list[Math.min(Math.floor(position) + 1, count - 1)];
          const start = g * step + turn;
          const end = start + 0.7 * step;
          const fill = ctx.createRadialGradient(cx, cy, base, cx, cy, base + length);
          fill.addColorStop(0, `${A}${hexAlpha(200 * f)}`);
          fill.addColorStop(1, `${B}${hexAlpha(255 * f * z)}`);
          const sector = () => {
            ctx.beginPath();
            ctx.arc(cx, cy, base + length, start, end);
            ctx.arc(cx, cy, base, end, start, true);
            ctx.closePath();
            ctx.fillStyle = fill;
            ctx.fill();
          };
          sector();
          if (z > 0.6) withGlow(ctx, A, 15 * z, sector);
        }
      }
      const Rc = Ri * (0.8 + 0.4 * D);
      const coreHalo = ctx.createRadialGradient(cx, cy, 0, cx, cy, 1.5 * Rc);
      coreHalo.addColorStop(0, `${list[0]}aa`);
      coreHalo.addColorStop(0.5, `${list[0]}44`);
      coreHalo.addColorStop(1, 'rgba(0, 0, 0, 0)');
      ctx.fillStyle = coreHalo;
      ctx.beginPath();
      ctx.arc(cx, cy, 1.5 * Rc, 0, TAU);
      ctx.fill();
      const core = ctx.createRadialGradient(cx - 0.3 * Rc, cy - 0.3 * Rc, 0, cx, cy, Rc);
      core.addColorStop(0, '#ffffff');
      core.addColorStop(0.3, list[0]);
      core.addColorStop(1, `${list[0]}88`);
      ctx.fillStyle = core;
      ctx.beginPath();
      ctx.arc(cx, cy, Rc, 0, TAU);
      ctx.fill();
      for (let i = 0; i < 8; i++) {
        const angle = 2 * rotation + (TAU * i) / 8;
        const x = cx + Math.cos(angle) * 0.9 * Ro;
        const y = cy + Math.sin(angle) * 0.9 * Ro;
        const r = 3 * (3 + 5 * D);
        const sparkFill = ctx.createRadialGradient(x, y, 0, x, y, r);
        sparkFill.addColorStop(0, '#ffffff');
        sparkFill.addColorStop(0.3, `${list[i % count]}cc`);
        sparkFill.addColorStop(1, 'rgba(0, 0, 0, 0)');
        ctx.fillStyle = sparkFill;
        ctx.beginPath();
        ctx.arc(x, y, r, 0, TAU);
        ctx.fill();
      }
    },
  };
}

/** The meter's reading: "-60 dB" when silent, else -20 + 30 λ to the nearest integer. */
export function meterReading(level: number): string {
  if (!(level > 0)) return '-60 dB';
  const n = Math.floor(-20 + 30 * level + 0.5);
  return `${n > 0 ? '+' : ''}${n} dB`;
}

/** Angle of scale position p (0 to 1) on the 234° dial, clockwise on screen. */
export const meterAngle = (p: number) => 1.15 * Math.PI - 1.3 * Math.PI * p;

interface Channel {
  level: number;
  peak: number;
  hold: number;
  needles: number[];
}

export function meterBallistics(channel: Channel, target: number): void {
  if (target > channel.level) channel.level += 0.2 * (target - channel.level);
  else channel.level -= 0.08;
  channel.level = Math.max(0, Math.min(1, channel.level));
  if (channel.level > channel.peak) {
    channel.peak = channel.level;
    channel.hold = 45;
  } else if (channel.hold > 0) {
    channel.hold -= 1;
  } else {
    channel.peak = Math.max(0, channel.peak - 0.015);
  }
}

const SCALE_LABELS: readonly [string, number][] = [
  ['-20', 0],
  ['-10', 0.3],
  ['-5', 0.5],
  ['0', 0.65],
  ['+5', 0.8],
  ['+10', 1],
];

function segmentColour(C: Rgb, p: number): Rgb {
  if (p < 0.6) return C;
  if (p < 0.8) {
    const t = (p - 0.6) / 0.2;
    return [Math.trunc(C[0] + (255 - C[0]) * t), Math.trunc(C[1] + (200 - C[1]) * t), Math.trunc(C[2] + (0 - C[2]) * t)];
  }
  return [255, 50, 50];
}

export function vuMeters(): Renderer & { channels: Channel[] } {
  const channels: Channel[] = [0, 1].map(() => ({ level: 0, peak: 0, hold: 0, needles: [] }));
  let t = 0;
  let scan = 0;
  const meter = (ctx: Context2D, x: number, y: number, A: number, C: Rgb, channel: Channel, letter: string) => {
    const λ = channel.level;
    const u = 0.8 + 0.2 * λ * Math.sin(3 * t);
    const start = meterAngle(0);
    const end = meterAngle(1);
    for (let j = 3; j >= 0; j--) {
      ctx.strokeStyle = rgba(C, (0.3 - 0.08 * j) * u);
      ctx.lineWidth = 4 - j;
      ctx.beginPath();
      ctx.arc(x, y, A + 8 * j, start, end, true);
      ctx.stroke();
    }
    ctx.strokeStyle = 'rgba(20, 20, 40, 0.8)';
    ctx.lineWidth = 25;
    ctx.beginPath();
    ctx.arc(x, y, A, start, end, true);
    ctx.stroke();
    ctx.lineCap = 'round';
    for (let j = 0; j < 20; j++) {
      const p = j / 20;
      const a0 = meterAngle(p) + 0.02;
      const a1 = meterAngle((j + 1) / 20) - 0.02;
      const colour = segmentColour(C, p);
      const arc = (style: string, lineWidth: number) => {
        ctx.strokeStyle = style;
        ctx.lineWidth = lineWidth;
        ctx.beginPath();
        ctx.arc(x, y, A, a0, a1, true);
        ctx.stroke();
      };
      if (p <= λ) {
        arc(rgba(colour, 0.5), 30);
        arc(rgb(colour), 20);
        arc('rgba(255, 255, 255, 0.8)', 8);
      } else {
        arc(rgba(colour, 0.15), 20);
      }
      if (channel.peak > 0.05 && Math.abs(p - channel.peak) <= 0.06) {
        arc('#ffffff', 22);
        arc('rgba(255, 255, 255, 0.5)', 30);
      }
    }
    ctx.font = `bold ${0.12 * A}px 'Courier New', monospace`;
    ctx.textAlign = 'center';
    ctx.textBaseline = 'middle';
    for (const [label, p] of SCALE_LABELS) {
      const angle = meterAngle(p);
      ctx.fillStyle = p >= 0.65 ? '#ff4444' : rgba(C, 0.9);
      ctx.fillText(label, x + Math.cos(angle) * (A + 35), y + Math.sin(angle) * (A + 35));
    }
    const angle = meterAngle(λ);
    const needle = (a: number) => [x + Math.cos(a) * 0.95 * A, y + Math.sin(a) * 0.95 * A] as const;
    channel.needles.push(angle);
    if (channel.needles.length > 8) channel.needles.shift();
    const n = channel.needles.length;
    channel.needles.forEach((ghost, e) => {
      const [gx, gy] = needle(ghost);
      ctx.strokeStyle = rgba(C, (0.3 * e) / n);
      ctx.lineWidth = 2 + (2 * e) / n;
      ctx.beginPath();
      ctx.moveTo(x, y);
      ctx.lineTo(gx, gy);
      ctx.stroke();
    });
    const [tx, ty] = needle(angle);
    for (let j = 3; j >= 0; j--) {
      ctx.strokeStyle = rgba(C, 0.4 - 0.1 * j);
      ctx.lineWidth = 12 - 2 * j;
      ctx.beginPath();
      ctx.moveTo(x, y);
      ctx.lineTo(tx, ty);
      ctx.stroke();
    }
    ctx.strokeStyle = '#ffffff';
    ctx.lineWidth = 3;
    ctx.beginPath();
    ctx.moveTo(x, y);
    ctx.lineTo(tx, ty);
    ctx.stroke();
    const tip = ctx.createRadialGradient(tx, ty, 0, tx, ty, 15);
    tip.addColorStop(0, '#ffffff');
    tip.addColorStop(0.3, rgba(C, 0.8));
    tip.addColorStop(1, 'rgba(0, 0, 0, 0)');
    ctx.fillStyle = tip;
    ctx.beginPath();
    ctx.arc(tx, ty, 15, 0, TAU);
    ctx.fill();
    const hub = ctx.createRadialGradient(x, y, 0, x, y, 25);
    hub.addColorStop(0, rgba(C, 0.9));
    hub.addColorStop(0.5, rgba(C, 0.4));
    hub.addColorStop(1, 'rgba(0, 0, 0, 0)');
    ctx.fillStyle = hub;
    ctx.beginPath();
    ctx.arc(x, y, 25, 0, TAU);
    ctx.fill();
    ctx.strokeStyle = rgb(C);
    ctx.lineWidth = 2;
    ctx.beginPath();
    ctx.arc(x, y, 12, 0, TAU);
    ctx.stroke();
    ctx.fillStyle = '#ffffff';
    ctx.beginPath();
    ctx.arc(x, y, 8, 0, TAU);
    ctx.fill();
    withGlow(ctx, rgb(C), 20, () => {
      ctx.font = `bold ${0.25 * A}px 'Courier New', monospace`;
      ctx.fillStyle = rgb(C);
      ctx.fillText(letter, x, y + 0.5 * A);
    });
    const hot = λ > 0.7 ? '#ff4444' : rgb(C);
    withGlow(ctx, hot, 10, () => {
      ctx.font = `bold ${0.15 * A}px 'Courier New', monospace`;
      ctx.fillStyle = hot;
      ctx.fillText(meterReading(λ), x, y + 0.7 * A);
    });
    const lampY = y - A - 20;
    const lit = channel.peak > 0.7;
    if (lit) {
      const lampGlow = ctx.createRadialGradient(x, lampY, 0, x, lampY, 20);
      lampGlow.addColorStop(0, '#ff0000');
      lampGlow.addColorStop(0.5, 'rgba(255, 0, 0, 0.5)');
      lampGlow.addColorStop(1, 'rgba(0, 0, 0, 0)');
      ctx.fillStyle = lampGlow;
      ctx.beginPath();
      ctx.arc(x, lampY, 20, 0, TAU);
      ctx.fill();
    }
    ctx.fillStyle = lit ? '#ff3333' : '#331111';
    ctx.strokeStyle = lit ? '#ff6666' : '#222';
    ctx.lineWidth = 2;
    ctx.beginPath();
    ctx.arc(x, lampY, 6, 0, TAU);
    ctx.fill();
    ctx.stroke();
    ctx.font = `bold ${0.08 * A}px 'Courier New', monospace`;
    ctx.fillStyle = lit ? '#ff4444' : '#444';
    ctx.fillText('PEAK', x, lampY + 20);
  };
  return {
    channels,
    draw(ctx, input) {
      const { width, height, frequencyData } = input;
      const C = baseColor(input.colors, '#00ffff');
      const N = binCount(input);
      t += 0.016;
      scan = (scan + 2) % Math.max(1, height);
      const half = Math.floor(N / 2);
      meterBallistics(channels[0], meanOf(frequencyData, 0, half));
      meterBallistics(channels[1], meanOf(frequencyData, half, N));
      const bg = ctx.createLinearGradient(0, 0, 0, height);
      bg.addColorStop(0, '#0a0a15');
      bg.addColorStop(0.5, '#05051a');
      bg.addColorStop(1, '#0a0a15');
      ctx.fillStyle = bg;
      ctx.fillRect(0, 0, width, height);
      ctx.strokeStyle = 'rgba(100, 100, 150, 0.1)';
      ctx.lineWidth = 1;
      for (let x = 0; x <= width; x += 40) {
        ctx.beginPath();
        ctx.moveTo(x, 0);
        ctx.lineTo(x, height);
        ctx.stroke();
      }
      for (let y = 0; y <= height; y += 40) {
        ctx.beginPath();
        ctx.moveTo(0, y);
        ctx.lineTo(width, y);
        ctx.stroke();
      }
      const glow = ctx.createLinearGradient(0, scan - 50, 0, scan + 50);
      glow.addColorStop(0, 'rgba(0, 0, 0, 0)');
      glow.addColorStop(0.5, rgba(C, 0.05));
      glow.addColorStop(1, 'rgba(0, 0, 0, 0)');
      ctx.fillStyle = glow;
      ctx.fillRect(0, scan - 50, width, 100);
      const A = Math.min(0.22 * width, 0.35 * height);
      const G = 0.1 * width;
      const left = (width - (4 * A + G)) / 2 + A;
      const right = left + 2 * A + G;
      const y = 0.55 * height;
      meter(ctx, left, y, A, C, channels[0], 'L');
      meter(ctx, right, y, A, C, channels[1], 'R');
      withGlow(ctx, rgb(C), 20, () => {
        ctx.font = `bold ${0.05 * Math.min(width, height)}px 'Courier New', monospace`;
        ctx.fillStyle = rgb(C);
        ctx.textAlign = 'center';
        ctx.fillText('// AUDIO LEVEL //', width / 2, 0.12 * height);
      });
      cornerBrackets(ctx, width, height, 20, 30, rgba(C, 0.5), 2);
    },
  };
}

interface Bolt {
  points: [number, number][];
  life: number;
}

interface Particle {
  x: number;
  y: number;
  vx: number;
  vy: number;
  age: number;
  span: number;
  size: number;
  hue: number;
  star: boolean;
}

interface TrailDot {
  x: number;
  y: number;
  opacity: number;
}

export function avatarVisualizer(random: () => number = Math.random): Renderer & { particles: Particle[]; bolts: Bolt[] } {
  let phase = 0;
  const bolts: Bolt[] = [];
  const particles: Particle[] = [];
  const trail: TrailDot[] = [];
  return {
    particles,
    bolts,
    draw(ctx, input) {
      const { width, height, frequencyData } = input;
      const I = input.intensity ?? 1;
      const C = baseColor(input.colors);
      const N = binCount(input);
      const B = meanOf(frequencyData, 0, Math.floor(0.3 * N));
      const T = meanOf(frequencyData, Math.floor(0.6 * N), N);
      const O = meanOf(frequencyData, 0, N);
      const cx = width / 2;
      const cy = height / 2;
      const U = 0.45 * Math.min(width, height);
      phase += 0.03 + 0.015 * I;
      const φ = phase;
      const K = (opacity: number, turn = 0) => (I >= 4 ? hsla((((20 * φ + turn) % 360) + 360) % 360, 80, 60, opacity) : rgba(C, opacity));
      const circle = (x: number, y: number, r: number) => {
        ctx.beginPath();
        ctx.arc(x, y, Math.max(0, r), 0, TAU);
      };
      if (I >= 6) {
        for (let j = 0; j < 3; j++) {
          const nx = cx + 0.3 * width * Math.cos(0.1 * φ + 2 * j);
          const ny = cy + 0.3 * height * Math.sin(0.15 * φ + 2 * j);
          const h = (10 * φ + 120 * j) % 360;
          const nebula = ctx.createRadialGradient(nx, ny, 0, nx, ny, U * (0.8 + 0.5 * O));
          nebula.addColorStop(0, hsla(h, 70, 50, 0.15 * O));
          nebula.addColorStop(0.5, hsla(h + 30, 60, 40, 0.08 * O));
          nebula.addColorStop(1, 'rgba(0, 0, 0, 0)');
          ctx.fillStyle = nebula;
          ctx.fillRect(0, 0, width, height);
        }
        const stars = 50 + Math.floor(50 * O);
        for (let j = 0; j < stars; j++) {
          const x = (Math.sin(123.456 * j + 0.1 * φ) / 2 + 0.5) * width;
          const y = (Math.cos(789.012 * j + 0.08 * φ) / 2 + 0.5) * height;
          const w = Math.sin(3 * φ + j) / 2 + 0.5;
          ctx.fillStyle = `rgba(255, 255, 255, ${0.3 + 0.5 * w})`;
          circle(x, y, 1 + 2 * w * (O + 0.3));
          ctx.fill();
        }
      }
      if (I >= 5 && O > 0.5 && random() < 0.3 * O) {
        const angle = random() * TAU;
        const points: [number, number][] = [[cx + Math.cos(angle) * 0.6 * U, cy + Math.sin(angle) * 0.6 * U]];
        const more = 5 + Math.floor(random() * 5);
        for (let k = 0; k < more; k++) {
          const [px, py] = points[points.length - 1];
          points.push([px + (random() * 2 - 1) * 40, py + (random() * 2 - 1) * 40]);
        }
        bolts.push({ points, life: 10 });
      }
      for (let i = bolts.length - 1; i >= 0; i--) {
        const bolt = bolts[i];
        bolt.life -= 1;
        if (bolt.life <= 0) {
          bolts.splice(i, 1);
          continue;
        }
        const path = () => {
          ctx.beginPath();
          bolt.points.forEach(([x, y], k) => (k === 0 ? ctx.moveTo(x, y) : ctx.lineTo(x, y)));
        };
        ctx.strokeStyle = I >= 6 ? hsla((50 * φ) % 360, 100, 70, bolt.life / 10) : `rgba(255, 255, 255, ${bolt.life / 10})`;
        ctx.lineWidth = 2 + 0.3 * bolt.life;
        path();
        ctx.stroke();
        ctx.strokeStyle = K(bolt.life / 20);
        ctx.lineWidth = 8;
        path();
        ctx.stroke();
      }
      for (let j = 0; j < Math.min(I, 4); j++) {
        const layer = ctx.createRadialGradient(cx, cy, 0.2 * U, cx, cy, U * (1 + 0.3 * j + 0.3 * O));
        layer.addColorStop(0, K(0.15 / (j + 1) + 0.1 * O));
        layer.addColorStop(0.5, K(0.08 / (j + 1) + 0.05 * O));
        layer.addColorStop(1, 'rgba(0, 0, 0, 0)');
        ctx.fillStyle = layer;
        ctx.fillRect(0, 0, width, height);
      }
      for (let j = 0; j < I + 2; j++) {
        const r = 0.55 * U + 0.12 * U * j + (Math.sin(φ * (1 + 0.2 * I) + 0.4 * j) / 2 + 0.5) * O * 0.2 * U;
        ctx.strokeStyle = K((0.2 - 0.02 * j) * (0.5 + O), 30 * j);
        ctx.lineWidth = 2 + 0.5 * I * O;
        circle(cx, cy, r);
        ctx.stroke();
      }
      if (I >= 3 && O > 0.05) {
        const count = 64 + 16 * I;
        const span = Math.min(N, 64);
        ctx.beginPath();
        for (let z = 0; z < count; z++) {
          const angle = (z / count) * TAU - Math.PI / 2;
          const bin = Math.floor((z / count) * span);
          const r = 0.6 * U + ((frequencyData[bin] ?? 0) / 255) * U * (0.1 + 0.03 * I);
          const x = cx + Math.cos(angle) * r;
          const y = cy + Math.sin(angle) * r;
          if (z === 0) ctx.moveTo(x, y);
          else ctx.lineTo(x, y);
        }
        ctx.closePath();
        if (I >= 5) {
          ctx.fillStyle = K(0.1 + 0.1 * O, 60);
          ctx.fill();
        }
        ctx.strokeStyle = K(0.4 + 0.4 * O, 60);
        ctx.lineWidth = 1.5 + 0.5 * I;
        ctx.stroke();
      }
      if (I >= 4) {
        for (let j = 0; j < I - 2; j++) {
          const orbit = φ * (0.5 + 0.2 * j) + (j * Math.PI) / (I - 2);
          const ox = cx + Math.cos(orbit) * U * (0.7 + 0.15 * j);
          const oy = cy + Math.sin(orbit) * U * (0.7 + 0.15 * j);
          const size = 0.1 * U * (1 + O);
          const sides = 3 + j;
          ctx.beginPath();
          for (let k = 0; k <= sides; k++) {
            const a = (k / sides) * TAU + φ;
            if (k === 0) ctx.moveTo(ox + Math.cos(a) * size, oy + Math.sin(a) * size);
            else ctx.lineTo(ox + Math.cos(a) * size, oy + Math.sin(a) * size);
          }
          ctx.strokeStyle = K(0.3 + 0.3 * O, 60 * j);
          ctx.lineWidth = 2;
          ctx.stroke();
        }
      }
      if (O > 0.3 && random() < 0.15 * I * O) {
        const angle = random() * TAU;
        const speed = (1 + 2 * O) * (1 + 0.3 * I);
        particles.push({
          x: cx + Math.cos(angle) * 0.5 * U,
          y: cy + Math.sin(angle) * 0.5 * U,
          vx: Math.cos(angle) * speed,
          vy: Math.sin(angle) * speed,
          age: 0,
          span: 40 + 40 * random() + 10 * I,
          size: 2 + 3 * random() + I,
          hue: random() * 360,
          star: I >= 5 && random() < 0.3,
        });
        while (particles.length > 30 + 20 * I) particles.shift();
      }
      for (let i = trail.length - 1; i >= 0; i--) {
        trail[i].opacity -= 0.02;
        if (trail[i].opacity <= 0) trail.splice(i, 1);
      }
      for (const dot of trail) {
        ctx.fillStyle = K(dot.opacity, 90);
        circle(dot.x, dot.y, 2);
        ctx.fill();
      }
      for (let i = particles.length - 1; i >= 0; i--) {
        const p = particles[i];
        p.x += p.vx;
        p.y += p.vy;
        p.vx *= 0.98;
        p.vy *= 0.98;
        if (I >= 6) p.vy += 0.02;
        p.age += 1;
        const f = 1 - p.age / p.span;
        if (f <= 0) {
          particles.splice(i, 1);
          continue;
        }
        const size = p.size * (1 + (1 - f) / 2);
        ctx.fillStyle = I >= 4 ? hsla(p.hue, 80, 60, 0.7 * f) : K(0.6 * f);
        if (p.star) {
          ctx.beginPath();
          for (let k = 0; k < 16; k++) {
            const a = (k / 16) * TAU + φ;
            const r = k % 2 === 0 ? size : 0.4 * size;
            if (k === 0) ctx.moveTo(p.x + Math.cos(a) * r, p.y + Math.sin(a) * r);
            else ctx.lineTo(p.x + Math.cos(a) * r, p.y + Math.sin(a) * r);
          }
          ctx.closePath();
        } else {
          circle(p.x, p.y, size);
        }
        ctx.fill();
        if (I >= 5) {
          trail.push({ x: p.x, y: p.y, opacity: 0.3 * f });
          while (trail.length > 200) trail.shift();
        }
      }
      const avatar = input.avatar;
      if (avatar?.state === 'loaded' && avatar.image) {
        const scale = 1 + Math.sin(0.5 * φ) * (0.015 + 0.005 * I) + B * (0.05 + 0.02 * I);
        const box = 0.9 * U * scale;
        const ratio = Math.min(box / avatar.image.width, box / avatar.image.height);
        const w = avatar.image.width * ratio;
        const h = avatar.image.height * ratio;
        const r = Math.min(w, h) / 2;
        const s = (0.3 + 0.5 * O) * (1 + 0.15 * I);
        const glow = ctx.createRadialGradient(cx, cy, 0.5 * r, cx, cy, r * (1.3 + 0.1 * I));
        glow.addColorStop(0, K(0.6 * s));
        glow.addColorStop(0.6, K(0.3 * s, 30));
        glow.addColorStop(1, 'rgba(0, 0, 0, 0)');
        ctx.fillStyle = glow;
        circle(cx, cy, r * (1.3 + 0.1 * I));
        ctx.fill();
        ctx.save();
        circle(cx, cy, r);
        ctx.clip();
        ctx.drawImage(avatar.image, cx - w / 2, cy - h / 2, w, h);
        if (I >= 2) {
          ctx.fillStyle = K(O * (0.1 + 0.03 * I));
          ctx.fillRect(cx - r, cy - r, 2 * r, 2 * r);
        }
        ctx.restore();
        const border = 3 + O * (3 + I);
        ctx.strokeStyle = K(0.8 + 0.2 * O);
        ctx.lineWidth = border;
        circle(cx, cy, r);
        ctx.stroke();
        if (I >= 2) {
          ctx.strokeStyle = `rgba(255, 255, 255, ${0.15 + 0.2 * O})`;
          ctx.lineWidth = 1.5;
          circle(cx, cy, r - border / 2);
          ctx.stroke();
        }
      } else if (avatar?.state === 'loading') {
        ctx.font = '16px sans-serif';
        ctx.textAlign = 'center';
        ctx.textBaseline = 'middle';
        ctx.fillStyle = K(0.5);
        ctx.fillText('Loading...', cx, cy);
      } else {
        ctx.fillStyle = K(0.2);
        circle(cx, cy, 0.35 * U);
        ctx.fill();
        ctx.strokeStyle = K(0.8);
        ctx.lineWidth = 3;
        circle(cx, cy, 0.35 * U);
        ctx.stroke();
        ctx.font = '14px sans-serif';
        ctx.textAlign = 'center';
        ctx.fillStyle = K(0.6);
        ctx.fillText('No avatar', cx, cy + 0.35 * U + 25);
      }
      if (I >= 3 && T > 0.2) {
        const count = 4 + 2 * I;
        for (let j = 0; j < count; j++) {
          const angle = φ * (0.3 + 0.1 * (j % 3)) + (TAU * j) / count;
          const r = U * (0.6 + 0.15 * (j % 2)) + 0.05 * U * Math.sin(2 * φ + j);
          const x = cx + Math.cos(angle) * r;
          const y = cy + Math.sin(angle) * r;
          const size = 2 + T * (3 + I);
          if (I < 4) {
            ctx.fillStyle = `rgba(255, 255, 255, ${0.3 + 0.4 * T})`;
          } else {
            ctx.fillStyle = K(0.15, 30 * j);
            circle(x, y, 2 * size);
            ctx.fill();
            ctx.fillStyle = hsla((30 * φ + 30 * j) % 360, 80, 70, 0.4 + 0.4 * T);
          }
          circle(x, y, size);
          ctx.fill();
        }
      }
      if (I >= 6 && O > 0.3) {
        ctx.beginPath();
        for (let q = 0; q < 200; q++) {
          const angle = (6 * Math.PI * q) / 200 + φ;
          const r = U * (0.8 + (0.7 * q) / 200);
          if (q === 0) ctx.moveTo(cx + Math.cos(angle) * r, cy + Math.sin(angle) * r);
          else ctx.lineTo(cx + Math.cos(angle) * r, cy + Math.sin(angle) * r);
        }
        ctx.strokeStyle = K(0.2 + 0.2 * O, 120);
        ctx.lineWidth = 1.5;
        ctx.stroke();
      }
    },
  };
}

export { parseHex };
