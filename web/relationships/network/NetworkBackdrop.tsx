// The animated grid, dots and drifting particles behind the network graph.
import { useEffect, useRef } from 'react';

interface Particle {
  x: number;
  y: number;
  vx: number;
  vy: number;
  age: number;
  life: number;
  rgb: string;
}

const CYAN = '0, 255, 255';
const MAGENTA = '216, 34, 201';
const GRID = 80;

/** One frame onto `ctx`; `particles` is changed in place. */
export function drawBackdropFrame(ctx: CanvasRenderingContext2D, width: number, height: number, t: number, particles: Particle[]) {
  ctx.clearRect(0, 0, width, height);
  ctx.lineWidth = 1;
  for (let x = 0; x <= width; x += GRID) {
    ctx.strokeStyle = `rgba(${CYAN}, ${Math.sin(0.5 * t + 0.01 * x) * 0.03 + 0.06})`;
    ctx.beginPath();
    ctx.moveTo(x, 0);
    ctx.lineTo(x, height);
    ctx.stroke();
  }
  for (let y = 0; y <= height; y += GRID) {
    ctx.strokeStyle = `rgba(${CYAN}, ${Math.sin(0.5 * t + 0.01 * y) * 0.03 + 0.06})`;
    ctx.beginPath();
    ctx.moveTo(0, y);
    ctx.lineTo(width, y);
    ctx.stroke();
  }
  const cx = width / 2;
  const cy = height / 2;
  for (let x = 0; x <= width; x += GRID) {
    for (let y = 0; y <= height; y += GRID) {
      const d = Math.hypot(x - cx, y - cy);
      const v = Math.sin(2 * t - 0.005 * d) * 0.5 + 0.5;
      if (v <= 0.7) continue;
      const rgb = Math.sin(0.01 * x + 0.01 * y + t) > 0.3 ? MAGENTA : CYAN;
      ctx.fillStyle = `rgba(${rgb}, ${0.25 * v})`;
      ctx.shadowBlur = 10;
      ctx.shadowColor = `rgba(${rgb}, ${0.5 * v})`;
      ctx.beginPath();
      ctx.arc(x, y, 2.5, 0, Math.PI * 2);
      ctx.fill();
    }
  }
  if (Math.random() < 0.06) {
    particles.push({
      x: Math.random() * width,
      y: Math.random() * height,
      vx: Math.random() * 0.5 - 0.25,
      vy: Math.random() * 0.5 - 0.25,
      age: 0,
      life: 60 + Math.random() * 120,
      rgb: Math.random() < 0.5 ? MAGENTA : CYAN,
    });
  }
  for (let i = particles.length - 1; i >= 0; i--) {
    const p = particles[i];
    p.age += 1;
    if (p.age >= p.life) {
      particles.splice(i, 1);
      continue;
    }
    p.x += p.vx;
    p.y += p.vy;
    const opacity = Math.sin((Math.PI * p.age) / p.life) * 0.3;
    ctx.fillStyle = `rgba(${p.rgb}, ${opacity})`;
    ctx.shadowBlur = 15;
    ctx.shadowColor = `rgba(${p.rgb}, ${opacity})`;
    ctx.beginPath();
    ctx.arc(p.x, p.y, 2, 0, Math.PI * 2);
    ctx.fill();
  }
  ctx.shadowBlur = 0;
  const gradient = ctx.createRadialGradient(cx, cy, 0, cx, cy, 0.6 * Math.max(width, height));
  gradient.addColorStop(0, 'rgba(20, 40, 60, 0.05)');
  gradient.addColorStop(1, 'rgba(10, 20, 30, 0)');
  ctx.fillStyle = gradient;
  ctx.fillRect(0, 0, width, height);
}

export function NetworkBackdrop() {
  const canvasRef = useRef<HTMLCanvasElement>(null);
  useEffect(() => {
    const canvas = canvasRef.current;
    let ctx: CanvasRenderingContext2D | null = null;
    try {
      ctx = canvas?.getContext('2d') ?? null;
    } catch {
      ctx = null;
    }
    if (!canvas || !ctx || typeof requestAnimationFrame !== 'function') return;
    const context = ctx;
    const fit = () => {
      canvas.width = canvas.offsetWidth;
      canvas.height = canvas.offsetHeight;
    };
    fit();
    window.addEventListener('resize', fit);
    const particles: Particle[] = [];
    let t = 0;
    let frame = 0;
    const step = () => {
      drawBackdropFrame(context, canvas.width, canvas.height, t, particles);
      t += 0.008;
      frame = requestAnimationFrame(step);
    };
    frame = requestAnimationFrame(step);
    return () => {
      cancelAnimationFrame(frame);
      window.removeEventListener('resize', fit);
    };
  }, []);
  return <canvas ref={canvasRef} className="pointer-events-none absolute inset-0 h-full w-full" aria-hidden="true" />;
}
