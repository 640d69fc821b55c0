// Styles 1 to 6: bars, mirrored bars, the smooth wave, the radial spectrum,
// the dot matrix and the morphing polygon.
import {
  baseColor,
  binCount,
  clamp255,
  cornerBrackets,
  lift,
  meanOf,
  pick,
  radialBackground,
  rgb,
  rgba,
  spark,
  withGlow,
  type Context2D,
  type RenderInput,
  type Renderer,
  type Rgb,
} from './common';

const TAU = Math.PI * 2;

export function classicBars(): Renderer {
  const peaks = new Array<number>(64).fill(0);
  let scan = 0;
  return {
    draw(ctx, input) {
      const { width, height, frequencyData } = input;
      const C = baseColor(input.colors, '#00ffff');
      const N = binCount(input);
      scan = (scan + 1.5) % Math.max(1, height);
      const bg = ctx.createLinearGradient(0, 0, 0, height);
      bg.addColorStop(0, '#0a0a12');
      bg.addColorStop(1, '#050508');
      ctx.fillStyle = bg;
      ctx.fillRect(0, 0, width, height);
      ctx.strokeStyle = rgba(C, 0.07);
      ctx.lineWidth = 1;
      for (let x = 0; x <= width; x += 30) {
        ctx.beginPath();
        ctx.moveTo(x, 0);
        ctx.lineTo(x, height);
        ctx.stroke();
      }
      for (let y = 0; y <= height; y += 30) {
        ctx.beginPath();
        ctx.moveTo(0, y);
        ctx.lineTo(width, y);
        ctx.stroke();
      }
      const band = ctx.createLinearGradient(0, scan - 30, 0, scan + 30);
      band.addColorStop(0, 'rgba(0, 0, 0, 0)');
      band.addColorStop(0.5, rgba(C, 0.1));
      band.addColorStop(1, 'rgba(0, 0, 0, 0)');
      ctx.fillStyle = band;
      ctx.fillRect(0, scan - 30, width, 60);

      const slot = width / 64;
      const gap = Math.max(2, 0.2 * slot);
      const bar = slot - gap;
      for (let i = 0; i < 64; i++) {
        const v = pick(frequencyData, i, 64, N);
        if (v < 0.03) {
          peaks[i] = Math.max(0, peaks[i] - 0.02);
          continue;
        }
        const P = v * (height - 40);
        const x = i * slot + gap / 2;
        const y = height - P - 20;
        peaks[i] = v > peaks[i] ? v : Math.max(0, peaks[i] - 0.01);
        const colour: Rgb = v > 0.7 ? [clamp255(C[0] + 100), clamp255(C[1] - 50), clamp255(C[2] - 100)] : C;
        for (let z = 3; z >= 0; z--) {
          ctx.fillStyle = rgba(colour, (0.15 - 0.04 * z) * v);
          ctx.fillRect(x - 3 * z, y - 3 * z, bar + 6 * z, P + 6 * z);
        }
        const body = ctx.createLinearGradient(0, height - 20, 0, y);
        body.addColorStop(0, rgba(colour, 0.9));
        body.addColorStop(0.5, rgba(lift(colour, 50), 1));
        body.addColorStop(1, 'rgba(255, 255, 255, 0.9)');
        ctx.fillStyle = body;
        ctx.fillRect(x, y, bar, P);
        if (peaks[i] > 0.05) {
          const bottom = height - peaks[i] * (height - 40) - 20;
          withGlow(ctx, rgb(C), 10, () => {
            ctx.fillStyle = '#ffffff';
            ctx.fillRect(x, bottom - 3, bar, 3);
          });
        }
      }
      cornerBrackets(ctx, width, height, 15, 25, rgba(C, 0.5), 2);
    },
  };
}

export function symmetricBars(): Renderer {
  let energy = 0;
  return {
    draw(ctx, input) {
      const { width, height, frequencyData } = input;
      const C = baseColor(input.colors, '#ff00ff');
      const N = binCount(input);
      const m = height / 2;
      ctx.fillStyle = '#050510';
      ctx.fillRect(0, 0, width, height);
      ctx.strokeStyle = rgba(C, 0.05);
      ctx.lineWidth = 1;
      for (let y = 0; y <= height; y += 20) {
        ctx.beginPath();
        ctx.moveTo(0, y);
        ctx.lineTo(width, y);
        ctx.stroke();
      }
      energy = 0.9 * energy + 0.1 * meanOf(frequencyData, 0, N);
      const band = ctx.createLinearGradient(0, m - 50, 0, m + 50);
      band.addColorStop(0, 'rgba(0, 0, 0, 0)');
      band.addColorStop(0.5, rgba(C, 0.2 + 0.5 * energy));
      band.addColorStop(1, 'rgba(0, 0, 0, 0)');
      ctx.fillStyle = band;
      ctx.fillRect(0, m - 50, width, 100);

      const slot = width / 48;
      const gap = Math.max(3, 0.25 * slot);
      const bar = slot - gap;
      const limit = height / 2 - 30;
      for (let i = 0; i < 48; i++) {
        const v = pick(frequencyData, i, 48, N);
        if (v < 0.03) continue;
        const P = v * limit;
        const x = i * slot + gap / 2;
        const colour: Rgb = v > 0.6 ? [clamp255(C[0] + 80), clamp255(C[1] - 30), C[2]] : C;
        for (let z = 2; z >= 0; z--) {
          ctx.fillStyle = rgba(colour, (0.2 - 0.06 * z) * v);
          ctx.fillRect(x - 2 * z, m - P - 2 * z, bar + 4 * z, P + 2 * z);
          ctx.fillRect(x - 2 * z, m - 2 * z, bar + 4 * z, P + 2 * z);
        }
        for (const direction of [-1, 1]) {
          const body = ctx.createLinearGradient(0, m, 0, m + direction * P);
          body.addColorStop(0, 'rgba(255, 255, 255, 0.9)');
          body.addColorStop(0.3, rgba(colour, 1));
          body.addColorStop(1, rgba(colour, 0.7));
          ctx.fillStyle = body;
          ctx.fillRect(x, direction < 0 ? m - P : m, bar, P);
        }
        if (v > 0.5) {
          withGlow(ctx, '#ffffff', 15, () => {
            ctx.fillStyle = `rgba(255, 255, 255, ${v})`;
            ctx.fillRect(x, m - P - 4, bar, 4);
            ctx.fillRect(x, m + P, bar, 4);
          });
        }
      }
      withGlow(ctx, rgb(C), 10, () => {
        ctx.strokeStyle = rgba(C, 0.8);
        ctx.lineWidth = 2;
        ctx.beginPath();
        ctx.moveTo(0, m);
        ctx.lineTo(width, m);
        ctx.stroke();
      });
      cornerBrackets(ctx, width, height, 15, 20, rgba(C, 0.4), 2);
    },
  };
}

export function smoothWaveform(): Renderer {
  let phase = 0;
  const history: number[][] = [];
  const curve = (ctx: Context2D, samples: readonly number[], shift: number, width: number, height: number) => {
    ctx.beginPath();
    for (let k = 0; k < samples.length; k++) {
      const x = (k / 128) * width;
      const y = height / 2 + Math.sin((k / 128) * 4 * Math.PI + phase - shift) * samples[k] * 0.35 * height;
      if (k === 0) ctx.moveTo(x, y);
      else ctx.lineTo(x, y);
    }
  };
  return {
    draw(ctx, input) {
      const { width, height, frequencyData } = input;
      const C = baseColor(input.colors, '#00ff88');
      const N = binCount(input);
      phase += 0.02;
      radialBackground(ctx, width, height, 0.7, [
        [0, '#0a0a15'],
        [1, '#030308'],
      ]);
      ctx.strokeStyle = rgba(C, 0.05);
      ctx.lineWidth = 1;
      for (const share of [0.25, 0.5, 0.75]) {
        ctx.beginPath();
        ctx.moveTo(0, share * height);
        ctx.lineTo(width, share * height);
        ctx.stroke();
      }
      const samples = Array.from({ length: 128 }, (_, k) => pick(frequencyData, k, 128, N));
      history.unshift(samples);
      if (history.length > 5) history.length = 5;
      for (let A = history.length - 1; A >= 1; A--) {
        ctx.strokeStyle = rgba(C, (1 - A / history.length) * 0.2);
        ctx.lineWidth = 3 - 0.5 * A;
        curve(ctx, history[A], 0.2 * A, width, height);
        ctx.stroke();
      }
      ctx.lineCap = 'round';
      ctx.lineJoin = 'round';
      for (let E = 3; E >= 0; E--) {
        ctx.strokeStyle = rgba(C, 0.15 - 0.04 * E);
        ctx.lineWidth = 10 + 6 * E;
        curve(ctx, samples, 0, width, height);
        ctx.stroke();
      }
      const line = ctx.createLinearGradient(0, 0, width, 0);
      line.addColorStop(0, rgb(C));
      line.addColorStop(0.5, rgb(lift(C, 80)));
      line.addColorStop(1, rgb(C));
      ctx.strokeStyle = line;
      ctx.lineWidth = 4;
      curve(ctx, samples, 0, width, height);
      ctx.stroke();
      ctx.strokeStyle = 'rgba(255, 255, 255, 0.7)';
      ctx.lineWidth = 1.5;
      curve(ctx, samples, 0, width, height);
      ctx.stroke();
      for (let k = 0; k < 128; k += 6) {
        const v = samples[k];
        if (v <= 0.4) continue;
        const x = (k / 128) * width;
        const y = height / 2 + Math.sin((k / 128) * 4 * Math.PI + phase) * v * 0.35 * height;
        spark(ctx, x, y, 8 * v, C);
      }
      cornerBrackets(ctx, width, height, 15, 20, rgba(C, 0.4), 2);
    },
  };
}

/** The glowing orb at the centre of styles 4 and 6. */
function orb(ctx: Context2D, cx: number, cy: number, radius: number, C: Rgb, middle: number, edge: number, blur: number, ring: string) {
  const gradient = ctx.createRadialGradient(cx - 0.3 * radius, cy - 0.3 * radius, 0, cx, cy, radius);
  gradient.addColorStop(0, '#ffffff');
  gradient.addColorStop(middle, rgb(C));
  gradient.addColorStop(1, rgba(C, edge));
  withGlow(ctx, rgb(C), blur, () => {
    ctx.fillStyle = gradient;
    ctx.beginPath();
    ctx.arc(cx, cy, radius, 0, TAU);
    ctx.fill();
  });
  ctx.strokeStyle = ring;
  ctx.lineWidth = 2;
  ctx.beginPath();
  ctx.arc(cx, cy, radius, 0, TAU);
  ctx.stroke();
}

function halo(ctx: Context2D, cx: number, cy: number, inner: number, outer: number, color: string) {
  const gradient = ctx.createRadialGradient(cx, cy, inner, cx, cy, outer);
  gradient.addColorStop(0, color);
  gradient.addColorStop(1, 'rgba(0, 0, 0, 0)');
  ctx.fillStyle = gradient;
  ctx.beginPath();
  ctx.arc(cx, cy, outer, 0, TAU);
  ctx.fill();
}

export function radialSpectrum(): Renderer {
  let rotation = 0;
  const peaks = new Array<number>(72).fill(0);
  return {
    draw(ctx, input) {
      const { width, height, frequencyData } = input;
      const C = baseColor(input.colors, '#00ffff');
      const N = binCount(input);
      const cx = width / 2;
      const cy = height / 2;
      rotation += 0.003;
      const small = Math.min(width, height);
      const S = 0.12 * small;
      const R = 0.35 * small;
      radialBackground(ctx, width, height, 0.7, [
        [0, '#0a0a15'],
        [1, '#020205'],
      ]);
      ctx.strokeStyle = rgba(C, 0.06);
      ctx.lineWidth = 1;
      for (let r = S; r < R + S; r += 40) {
        ctx.beginPath();
        ctx.arc(cx, cy, r, 0, TAU);
        ctx.stroke();
      }
      for (let s = 0; s < 12; s++) {
        const a = (s / 12) * TAU;
        ctx.beginPath();
        ctx.moveTo(cx + Math.cos(a) * S, cy + Math.sin(a) * S);
        ctx.lineTo(cx + Math.cos(a) * (S + R + 20), cy + Math.sin(a) * (S + R + 20));
        ctx.stroke();
      }
      for (let i = 0; i < 72; i++) {
        const angle = (i * TAU) / 72 - Math.PI / 2 + rotation;
        const v = pick(frequencyData, i, 72, N);
        peaks[i] = v > peaks[i] ? v : Math.max(0, peaks[i] - 0.015);
        if (v < 0.03) continue;
        const cos = Math.cos(angle);
        const sin = Math.sin(angle);
        const x0 = cx + cos * S;
        const y0 = cy + sin * S;
        const x1 = cx + cos * (S + v * R);
        const y1 = cy + sin * (S + v * R);
        const colour: Rgb = v > 0.7 ? [clamp255(C[0] + 80), clamp255(C[1] - 40), C[2]] : C;
        ctx.lineCap = 'round';
        for (let z = 2; z >= 0; z--) {
          ctx.strokeStyle = rgba(colour, (0.15 - 0.05 * z) * v);
          ctx.lineWidth = 6 + 4 * z;
          ctx.beginPath();
          ctx.moveTo(x0, y0);
          ctx.lineTo(x1, y1);
          ctx.stroke();
        }
        const body = ctx.createLinearGradient(x0, y0, x1, y1);
        body.addColorStop(0, 'rgba(255, 255, 255, 0.9)');
        body.addColorStop(0.3, rgba(colour, 1));
        body.addColorStop(1, rgba(colour, 0.8));
        ctx.strokeStyle = body;
        ctx.lineWidth = 4;
        ctx.beginPath();
        ctx.moveTo(x0, y0);
        ctx.lineTo(x1, y1);
        ctx.stroke();
        if (peaks[i] > 0.05) {
          const r = S + peaks[i] * R + 8;
          withGlow(ctx, rgb(C), 10, () => {
            ctx.fillStyle = '#ffffff';
            ctx.beginPath();
            ctx.arc(cx + cos * r, cy + sin * r, 2, 0, TAU);
            ctx.fill();
          });
        }
        if (v > 0.6) {
          withGlow(ctx, '#ffffff', 15, () => {
            ctx.fillStyle = `rgba(255, 255, 255, ${v})`;
            ctx.beginPath();
            ctx.arc(x1, y1, 4 * v, 0, TAU);
            ctx.fill();
          });
        }
      }
      const W = meanOf(frequencyData, 2, N);
      halo(ctx, cx, cy, 0.5 * S, 1.5 * S, rgba(C, 0.3 + 0.4 * W));
      orb(ctx, cx, cy, S, C, 0.3, 0.8, 30 + 20 * W, 'rgba(255, 255, 255, 0.6)');
      cornerBrackets(ctx, width, height, 15, 25, rgba(C, 0.4), 2);
    },
  };
}

export function dotMatrix(): Renderer {
  let phase = 0;
  const cells = Array.from({ length: 18 }, () => new Array<number>(32).fill(0));
  return {
    draw(ctx, input) {
      const { width, height, frequencyData } = input;
      const C = baseColor(input.colors, '#ff00ff');
      const N = binCount(input);
      phase += 0.03;
      const M = width / 32;
      const S = height / 18;
      const Z = 0.7 * Math.min(M, S);
      radialBackground(ctx, width, height, 0.7, [
        [0, '#08081a'],
        [1, '#020208'],
      ]);
      ctx.strokeStyle = rgba(C, 0.04);
      ctx.lineWidth = 1;
      for (let c = 0; c <= 32; c++) {
        ctx.beginPath();
        ctx.moveTo(c * M, 0);
        ctx.lineTo(c * M, height);
        ctx.stroke();
      }
      for (let r = 0; r <= 18; r++) {
        ctx.beginPath();
        ctx.moveTo(0, r * S);
        ctx.lineTo(width, r * S);
        ctx.stroke();
      }
      for (let c = 0; c < 32; c++) {
        const bin = Math.floor((c / 32) * N);
        const raw = bin < 2 || bin >= frequencyData.length ? 0 : (frequencyData[bin] ?? 0) / 255;
        for (let r = 0; r < 18; r++) {
          let value = raw * (1 - Math.abs(r - 9) / 9);
          if (value < 0.03) value = 0;
          cells[r][c] = 0.3 * cells[r][c] + 0.7 * value;
        }
      }
      const centre = (r: number, c: number): [number, number] => [c * M + M / 2, r * S + S / 2];
      ctx.lineWidth = 1;
      for (let r = 0; r < 18; r++) {
        for (let c = 0; c < 32; c++) {
          const p = cells[r][c];
          if (p <= 0.4) continue;
          for (let dr = -1; dr <= 1; dr++) {
            for (let dc = -1; dc <= 1; dc++) {
              if ((dr === 0 && dc === 0) || r + dr < 0 || r + dr >= 18 || c + dc < 0 || c + dc >= 32) continue;
              const q = cells[r + dr][c + dc];
              if (q <= 0.4) continue;
              const [x0, y0] = centre(r, c);
              const [x1, y1] = centre(r + dr, c + dc);
              ctx.strokeStyle = rgba(C, 0.5 * Math.min(p, q));
              ctx.beginPath();
              ctx.moveTo(x0, y0);
              ctx.lineTo(x1, y1);
              ctx.stroke();
            }
          }
        }
      }
      for (let r = 0; r < 18; r++) {
        for (let c = 0; c < 32; c++) {
          const p = cells[r][c];
          if (p < 0.02) continue;
          const w = Math.sin(phase + 0.2 * c + 0.1 * r) * 2 * p;
          const [bx, by] = centre(r, c);
          const x = bx + w;
          const y = by + w / 2;
          const Q = p * Z;
          const colour = p > 0.6 ? lift(C, 60) : C;
          if (p > 0.3) halo(ctx, x, y, 0, 2 * Q, rgba(colour, 0.5 * p));
          const dot = ctx.createRadialGradient(x - 0.2 * Q, y - 0.2 * Q, 0, x, y, Q / 2);
          dot.addColorStop(0, '#ffffff');
          dot.addColorStop(0.4, rgba(colour, 1));
          dot.addColorStop(1, rgba(colour, 0.8));
          ctx.fillStyle = dot;
          ctx.beginPath();
          ctx.arc(x, y, Q / 2, 0, TAU);
          ctx.fill();
          if (p > 0.7) {
            withGlow(ctx, '#ffffff', 10, () => {
              ctx.fillStyle = 'rgba(255, 255, 255, 0.9)';
              ctx.beginPath();
              ctx.arc(x, y, 0.2 * Q, 0, TAU);
              ctx.fill();
            });
          }
        }
      }
      const scan = (30 * phase) % Math.max(1, height);
      const band = ctx.createLinearGradient(0, scan - 20, 0, scan + 20);
      band.addColorStop(0, 'rgba(0, 0, 0, 0)');
      band.addColorStop(0.5, rgba(C, 0.08));
      band.addColorStop(1, 'rgba(0, 0, 0, 0)');
      ctx.fillStyle = band;
      ctx.fillRect(0, scan - 20, width, 40);
      cornerBrackets(ctx, width, height, 15, 20, rgba(C, 0.5), 2);
    },
  };
}

function hexagon(ctx: Context2D, x: number, y: number, radius: number) {
  ctx.beginPath();
  for (let k = 0; k < 6; k++) {
    const a = (k / 6) * TAU;
    if (k === 0) ctx.moveTo(x + radius * Math.cos(a), y + radius * Math.sin(a));
    else ctx.lineTo(x + radius * Math.cos(a), y + radius * Math.sin(a));
  }
  ctx.closePath();
  ctx.stroke();
}

export function polygonMorph(): Renderer {
  let rotation = 0;
  const history: [number, number][][] = [];
  const shape = (ctx: Context2D, points: readonly [number, number][]) => {
    const n = points.length;
    ctx.beginPath();
    ctx.moveTo(points[0][0], points[0][1]);
    for (let j = 1; j <= n; j++) {
      const [px, py] = points[j % n];
      const [qx, qy] = points[(j + 1) % n];
      ctx.quadraticCurveTo(px, py, (px + qx) / 2, (py + qy) / 2);
    }
    ctx.closePath();
  };
  return {
    draw(ctx, input) {
      const { width, height, frequencyData } = input;
      const C = baseColor(input.colors, '#ff6600');
      const N = binCount(input);
      const cx = width / 2;
      const cy = height / 2;
      rotation += 0.008;
      const S = 0.22 * Math.min(width, height);
      radialBackground(ctx, width, height, 0.8, [
        [0, '#0c0c18'],
        [0.5, '#060610'],
        [1, '#020205'],
      ]);
      ctx.strokeStyle = rgba(C, 0.04);
      ctx.lineWidth = 1;
      let row = 0;
      for (let y = -40; y <= height + 40; y += 34.64, row++) {
        for (let x = -40 + (row % 2) * 30; x <= width + 40; x += 60) hexagon(ctx, x, y, 20);
      }
      const values: number[] = [];
      const points: [number, number][] = [];
      for (let k = 0; k < 48; k++) {
        const angle = (k / 48) * TAU + rotation;
        const v = pick(frequencyData, k, 48, N, 3);
        values.push(v);
        const r = S + 0.8 * S * v;
        points.push([cx + Math.cos(angle) * r, cy + Math.sin(angle) * r]);
      }
      history.unshift(points);
      if (history.length > 6) history.length = 6;
      for (let a = 4; a >= 0; a--) {
        const r = 1.6 * S + 25 * a;
        const aura = ctx.createRadialGradient(cx, cy, Math.max(0, r - 30), cx, cy, r);
        aura.addColorStop(0, 'rgba(0, 0, 0, 0)');
        aura.addColorStop(1, rgba(C, 0.03 / (a + 1)));
        ctx.fillStyle = aura;
        ctx.beginPath();
        ctx.arc(cx, cy, r, 0, TAU);
        ctx.fill();
      }
      for (let j = history.length - 1; j >= 1; j--) {
        ctx.strokeStyle = rgba(C, (1 - j / history.length) * 0.15);
        ctx.lineWidth = 3 - 0.4 * j;
        shape(ctx, history[j]);
        ctx.stroke();
      }
      const fill = ctx.createRadialGradient(cx, cy, 0, cx, cy, 1.8 * S);
      fill.addColorStop(0, rgba(C, 0.4));
      fill.addColorStop(0.5, rgba(C, 0.15));
      fill.addColorStop(1, rgba(C, 0.05));
      ctx.fillStyle = fill;
      shape(ctx, points);
      ctx.fill();
      for (let a = 3; a >= 0; a--) {
        ctx.strokeStyle = rgba(C, 0.15 - 0.04 * a);
        ctx.lineWidth = 8 + 5 * a;
        shape(ctx, points);
        ctx.stroke();
      }
      withGlow(ctx, rgb(C), 20, () => {
        ctx.strokeStyle = rgb(C);
        ctx.lineWidth = 3;
        shape(ctx, points);
        ctx.stroke();
      });
      ctx.strokeStyle = 'rgba(255, 255, 255, 0.5)';
      ctx.lineWidth = 1.5;
      shape(ctx, points);
      ctx.stroke();
      for (let k = 0; k < 48; k += 3) {
        const v = values[k];
        if (v <= 0.5) continue;
        const [x, y] = points[k];
        spark(ctx, x, y, 12 * v, C);
        ctx.fillStyle = 'rgba(255, 255, 255, 0.9)';
        ctx.beginPath();
        ctx.arc(x, y, 3 * v, 0, TAU);
        ctx.fill();
      }
      const W = N <= 3 ? 0 : meanOf(frequencyData, 3, N);
      const K = 0.25 * S + 0.1 * S * W;
      halo(ctx, cx, cy, 0, 2 * K, rgba(C, 0.4 + 0.3 * W));
      orb(ctx, cx, cy, K, C, 0.4, 0.7, 30, 'rgba(255, 255, 255, 0.7)');
      cornerBrackets(ctx, width, height, 15, 25, rgba(C, 0.4), 2);
    },
  };
}

export type { RenderInput };
