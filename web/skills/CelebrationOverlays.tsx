// The celebration overlays: experience toasts, unlock banners, level-up cards
// with confetti, milestone cards. With reduced motion everything only fades.
import { useEffect, useRef, useState, type CSSProperties } from 'react';
import { GlassButton, GlassCard } from '../core/widgets';
import {
  useCelebration,
  useCelebrationSounds,
  type LevelUpEvent,
  type MilestoneEvent,
  type SkillUnlockEvent,
  type XPGainEvent,
} from './CelebrationProvider';
import { formatXP } from './skillTree';

/** Adds `amount` to each colour byte of "#rrggbb", clamped, in lowercase. */
export function shiftColor(color: string, amount: number): string {
  const match = /^#([0-9a-f]{6})$/i.exec(color);
  if (!match) return color;
  const value = parseInt(match[1], 16);
  const bytes = [value >> 16, (value >> 8) & 0xff, value & 0xff].map((b) => Math.max(0, Math.min(255, b + amount)));
  return '#' + bytes.map((b) => b.toString(16).padStart(2, '0')).join('');
}

export function drawStar(ctx: CanvasRenderingContext2D, cx: number, cy: number, spikes: number, outer: number, inner: number) {
  let angle = (Math.PI / 2) * 3;
  const step = Math.PI / spikes;
  ctx.beginPath();
  ctx.moveTo(cx, cy - outer);
  for (let i = 0; i < spikes; i++) {
    ctx.lineTo(cx + Math.cos(angle) * outer, cy + Math.sin(angle) * outer);
    angle += step;
    ctx.lineTo(cx + Math.cos(angle) * inner, cy + Math.sin(angle) * inner);
    angle += step;
  }
  ctx.lineTo(cx, cy - outer);
  ctx.closePath();
  ctx.fill();
}

interface Particle {
  x: number;
  y: number;
  vx: number;
  vy: number;
  color: string;
  rotation: number;
  rotationSpeed: number;
  scale: number;
  type: 'confetti' | 'star' | 'circle';
  life: number;
}

export function ConfettiBurst({
  color = '#00ff88',
  particleCount = 100,
  duration = 3000,
}: {
  color?: string;
  particleCount?: number;
  duration?: number;
}) {
  const canvasRef = useRef<HTMLCanvasElement>(null);
  useEffect(() => {
    const canvas = canvasRef.current;
    if (!canvas) return;
    canvas.width = window.innerWidth;
    canvas.height = window.innerHeight;
    let ctx: CanvasRenderingContext2D | null = null;
    try {
      ctx = canvas.getContext('2d');
    } catch {
      ctx = null;
    }
    if (!ctx) return;
    const palette = [color, shiftColor(color, 30), shiftColor(color, -30), '#FFD700', '#FFFFFF'];
    const types: Particle['type'][] = ['confetti', 'star', 'circle'];
    const particles: Particle[] = Array.from({ length: particleCount }, (_, i) => {
      const angle = (2 * Math.PI * i) / particleCount + Math.random() * 0.5;
      const speed = 5 + Math.random() * 10;
      return {
        x: canvas.width / 2,
        y: canvas.height / 2,
        vx: Math.cos(angle) * speed,
        vy: Math.sin(angle) * speed - 5,
        color: palette[Math.floor(Math.random() * palette.length)],
        rotation: Math.random() * Math.PI * 2,
        rotationSpeed: Math.random() * 0.2 - 0.1,
        scale: 0.5 + Math.random() * 0.5,
        type: types[Math.floor(Math.random() * types.length)],
        life: 1,
      };
    });
    const start = performance.now();
    let frame = 0;
    const draw = (now: number) => {
      const elapsed = now - start;
      if (elapsed > duration) return;
      ctx.clearRect(0, 0, canvas.width, canvas.height);
      for (const p of particles) {
        p.vy += 0.15;
        p.x += p.vx;
        p.y += p.vy;
        p.rotation += p.rotationSpeed;
        p.vx *= 0.99;
        p.life = Math.max(0, 1 - elapsed / duration);
        const size = 10 * p.scale;
        ctx.save();
        ctx.translate(p.x, p.y);
        ctx.rotate(p.rotation);
        ctx.globalAlpha = p.life;
        ctx.fillStyle = p.color;
        if (p.type === 'confetti') ctx.fillRect(-size / 2, -size / 4, size, size / 2);
        else if (p.type === 'star') drawStar(ctx, 0, 0, 5, size / 2, size / 4);
        else {
          ctx.beginPath();
          ctx.arc(0, 0, size / 3, 0, Math.PI * 2);
          ctx.fill();
        }
        ctx.restore();
      }
      frame = requestAnimationFrame(draw);
    };
    frame = requestAnimationFrame(draw);
    return () => cancelAnimationFrame(frame);
  }, [color, particleCount, duration]);
  return (
    <canvas
      ref={canvasRef}
      data-testid="confetti"
      className="pointer-events-none fixed inset-0"
      style={{ zIndex: 100, mixBlendMode: 'screen' }}
    />
  );
}

const enter = (reducedMotion: boolean, motion: string): CSSProperties => ({
  animation: reducedMotion ? 'celebration-fade-in 0.3s ease-out both' : motion,
});

const rise = (reducedMotion: boolean, delay: number): CSSProperties =>
  reducedMotion ? {} : { animation: `celebration-rise-in 0.4s ease-out ${delay}s both` };

export function XPGainToast({ event, onDismiss, reducedMotion }: { event: XPGainEvent; onDismiss: () => void; reducedMotion: boolean }) {
  const { playXPGainSound } = useCelebrationSounds();
  useEffect(() => playXPGainSound(), [playXPGainSound]);
  const c = event.categoryColor;
  const fill = event.maxXP > 0 ? Math.min(100, (event.newXP / event.maxXP) * 100) : 100;
  const from = event.maxXP > 0 ? Math.max(0, fill - (event.xpAmount / event.maxXP) * 100) : fill;
  const levelUp = !!event.newLevel && !!event.previousLevel && event.newLevel > event.previousLevel;
  return (
    <div
      role="status"
      data-testid="xp-toast"
      onClick={onDismiss}
      className="relative cursor-pointer overflow-hidden rounded-2xl p-3 backdrop-blur-md"
      style={{
        background: `linear-gradient(135deg, ${c}20, ${c}10)`,
        border: `2px solid ${c}60`,
        boxShadow: `0 4px 20px ${c}30, inset 0 0 20px ${c}10`,
        ...enter(reducedMotion, 'celebration-slide-in 0.35s cubic-bezier(0.2, 1.2, 0.4, 1) both'),
      }}
    >
      <div
        aria-hidden="true"
        className="pointer-events-none absolute inset-0 opacity-30"
        style={{ background: `radial-gradient(circle at 20% 50%, ${c}40, transparent 60%)` }}
      />
      {!reducedMotion ? (
        <div
          aria-hidden="true"
          className="pointer-events-none absolute inset-y-0 w-1/2 bg-white/20"
          style={{ animation: 'celebration-shine 1s ease-out both' }}
        />
      ) : null}
      <div className="relative flex items-center gap-3">
        <span
          className="flex h-12 w-12 shrink-0 items-center justify-center rounded-xl text-2xl"
          style={{ background: `${c}30`, border: `1px solid ${c}50` }}
        >
          {event.skillIcon}
        </span>
        <div className="min-w-0 flex-1">
          <p className="flex items-center gap-2">
            <span className="truncate font-semibold text-text-primary">{event.skillName}</span>
            {levelUp ? (
              <span className="animate-pulse rounded-full bg-accent-warning/30 px-2 text-xs text-accent-warning">Level Up!</span>
            ) : null}
          </p>
          <p className="text-sm">
            <span
              className="font-bold"
              style={{ color: c, display: 'inline-block', ...(reducedMotion ? {} : { animation: 'celebration-pop 0.4s ease-out both' }) }}
            >
              {`+${formatXP(event.xpAmount)} XP`}
            </span>
            <span className="ml-1 text-text-tertiary">{`(${formatXP(event.newXP)}/${event.maxXP})`}</span>
          </p>
          <div className="mt-1 h-1.5 overflow-hidden rounded-full bg-white/10">
            <div
              data-testid="xp-toast-bar"
              className="h-full"
              style={{
                width: `${fill}%`,
                background: `linear-gradient(90deg, ${c}, ${c}AA)`,
                animation: 'celebration-bar 0.5s ease-out both',
                ['--bar-from' as string]: `${from}%`,
                ['--bar-to' as string]: `${fill}%`,
              }}
            />
          </div>
        </div>
      </div>
    </div>
  );
}

const NODE_GLYPHS: Record<string, string> = { sun: '☀️', planet: '🪐', moon: '🌙' };

export function SkillUnlockToast({
  event,
  onDismiss,
  reducedMotion,
}: {
  event: SkillUnlockEvent;
  onDismiss: () => void;
  reducedMotion: boolean;
}) {
  const { playUnlockSound } = useCelebrationSounds();
  useEffect(() => playUnlockSound(), [playUnlockSound]);
  const c = event.categoryColor;
  return (
    <div
      role="status"
      data-testid="unlock-banner"
      onClick={onDismiss}
      className="relative cursor-pointer overflow-hidden rounded-2xl p-4"
      style={{
        background: `linear-gradient(135deg, ${c}30, ${c}15)`,
        border: `2px solid ${c}80`,
        boxShadow: `0 0 40px ${c}40, 0 10px 30px rgba(0,0,0,0.3)`,
        ...enter(reducedMotion, 'celebration-drop-in 0.4s cubic-bezier(0.2, 1.2, 0.4, 1) both'),
      }}
    >
      {!reducedMotion ? (
        <span
          aria-hidden="true"
          className="pointer-events-none absolute inset-0 flex items-center justify-center text-5xl"
          style={{ animation: 'celebration-lock-burst 1s ease-out both' }}
        >
          🔓
        </span>
      ) : null}
      <div className="relative flex items-center gap-3">
        <span className="text-3xl" style={reducedMotion ? {} : { animation: 'celebration-wiggle 0.5s ease-in-out 0.3s both' }}>
          {event.skillIcon}
        </span>
        <div className="min-w-0 flex-1">
          <p className="text-xs font-bold uppercase" style={{ color: c }}>{`${NODE_GLYPHS[event.nodeType] ?? ''} Skill Unlocked!`}</p>
          <p className="font-semibold text-text-primary">{event.skillName}</p>
          {event.parentSkillName !== undefined ? (
            <p className="text-xs text-text-secondary">{`Unlocked from ${event.parentSkillName}`}</p>
          ) : null}
        </div>
        {!reducedMotion ? <span style={{ animation: 'celebration-sparkle 1s ease-in-out 4' }}>✨</span> : null}
      </div>
      <div className="absolute bottom-0 left-0 h-1" style={{ background: c, animation: 'celebration-countdown 5s linear both' }} />
    </div>
  );
}

const CARD_LOOK: Record<string, { iconSize: string; title: string; subtitle: string; glow: number }> = {
  sun: { iconSize: '6rem', title: 'SUN LEVEL UP!', subtitle: 'Major milestone achieved!', glow: 150 },
  planet: { iconSize: '3.75rem', title: 'PLANET LEVEL UP!', subtitle: 'Great progress!', glow: 100 },
  moon: { iconSize: '3rem', title: 'MOON LEVEL UP!', subtitle: 'Keep it up!', glow: 60 },
};

export function LevelUpModal({
  event,
  onClose,
  reducedMotion,
  showConfetti,
}: {
  event: LevelUpEvent;
  onClose: () => void;
  reducedMotion: boolean;
  showConfetti: boolean;
}) {
  const { playLevelUpSound, playMasterySound } = useCelebrationSounds();
  const maxed = event.maxedOut;
  useEffect(() => (maxed ? playMasterySound() : playLevelUpSound()), [maxed, playLevelUpSound, playMasterySound]);
  // Other node types have no look of their own; a moon's is the quietest.
  const look = CARD_LOOK[event.nodeType] ?? CARD_LOOK.moon;
  const c = event.categoryColor;
  return (
    <div
      data-testid="level-up-backdrop"
      className="fixed inset-0 z-50 flex items-center justify-center bg-black/70 backdrop-blur-sm"
      style={{ animation: 'celebration-fade-in 0.3s ease-out both' }}
      onClick={onClose}
    >
      {showConfetti && !reducedMotion ? <ConfettiBurst color={c} /> : null}
      <div
        role="dialog"
        aria-label={maxed ? 'MASTERY ACHIEVED!' : look.title}
        onClick={(e) => e.stopPropagation()}
        className="relative w-full max-w-md overflow-hidden rounded-3xl p-8 text-center"
        style={{
          background: `linear-gradient(135deg, ${c}30, ${c}10)`,
          border: `3px solid ${c}80`,
          boxShadow: `0 0 ${look.glow}px ${c}60, 0 20px 60px rgba(0,0,0,0.5), inset 0 0 40px ${c}20`,
          ...enter(reducedMotion, 'celebration-grow-in 0.4s cubic-bezier(0.2, 1.2, 0.4, 1) both'),
        }}
      >
        {!reducedMotion ? (
          <div
            aria-hidden="true"
            className="pointer-events-none absolute -inset-1/2"
            style={{
              background: `conic-gradient(transparent, ${c}20, transparent, ${c}20, transparent)`,
              animation: 'celebration-spin 20s linear infinite',
            }}
          />
        ) : null}
        <div className="relative flex flex-col items-center gap-2">
          <span
            style={{
              fontSize: look.iconSize,
              filter: `drop-shadow(0 0 20px ${c})`,
              ...(reducedMotion ? {} : { animation: 'celebration-pulse 2s ease-in-out infinite' }),
            }}
          >
            {event.skillIcon}
          </span>
          <h2 className="font-display text-2xl font-bold" style={{ color: c, ...rise(reducedMotion, 0.2) }}>
            {maxed ? 'MASTERY ACHIEVED!' : look.title}
          </h2>
          <p className="text-lg text-text-primary" style={rise(reducedMotion, 0.3)}>
            {event.skillName}
          </p>
          <p
            className="font-display text-5xl font-bold"
            style={{ color: c, ...(reducedMotion ? {} : { animation: 'celebration-grow-from-nothing 0.5s ease-out 0.4s both' }) }}
          >
            {maxed ? '100' : `Level ${event.newLevel}`}
          </p>
          <p className="text-text-secondary" style={rise(reducedMotion, 0.5)}>
            {maxed ? 'You have mastered this skill!' : look.subtitle}
          </p>
          {maxed ? (
            <span
              className="rounded-full px-4 py-1 font-bold text-black"
              style={{
                background: 'linear-gradient(90deg, #FFD700, #FFA500)',
                boxShadow: '0 0 30px #FFD70060',
                ...(reducedMotion ? {} : { animation: 'celebration-spin-in 0.5s ease-out 0.6s both' }),
              }}
            >
              🏆 MASTER
            </span>
          ) : null}
          <div style={rise(reducedMotion, 0.7)}>
            <GlassButton onClick={onClose}>{maxed ? 'Celebrate!' : 'Continue'}</GlassButton>
          </div>
        </div>
      </div>
    </div>
  );
}

export function MilestoneCard({
  event,
  onDismiss,
  reducedMotion,
}: {
  event: MilestoneEvent;
  onDismiss: () => void;
  reducedMotion: boolean;
}) {
  const { playMilestoneSound } = useCelebrationSounds();
  useEffect(() => playMilestoneSound(), [playMilestoneSound]);
  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/50 backdrop-blur-sm" onClick={onDismiss}>
      <div style={enter(reducedMotion, 'celebration-rise-card 0.4s cubic-bezier(0.2, 1.2, 0.4, 1) both')}>
        <GlassCard className="relative overflow-hidden p-8 text-center" onClick={onDismiss}>
          <p className="text-5xl">{event.icon}</p>
          <h2 className="font-display text-xl text-accent-primary">{event.title}</h2>
          <p className="text-text-secondary">{event.description}</p>
          <p className="mt-2 text-xs text-text-tertiary">Click to dismiss</p>
        </GlassCard>
      </div>
    </div>
  );
}

function XPGainToasts() {
  const { xpGains, dismissXPGain, settings } = useCelebration();
  if (!settings.enabled || !settings.xpToasts || xpGains.length === 0) return null;
  return (
    <div className="fixed bottom-4 right-4 z-50 flex w-full max-w-sm flex-col gap-2" data-testid="xp-toasts">
      {xpGains.slice(-5).map((event) => (
        <XPGainToast key={event.id} event={event} onDismiss={() => dismissXPGain(event.id)} reducedMotion={settings.reducedMotion} />
      ))}
    </div>
  );
}

function SkillUnlockToasts() {
  const { skillUnlocks, dismissSkillUnlock, settings } = useCelebration();
  if (!settings.enabled || !settings.unlockAnimations || skillUnlocks.length === 0) return null;
  return (
    <div
      className="fixed left-1/2 top-4 z-50 flex w-[calc(100%-2rem)] max-w-md -translate-x-1/2 flex-col gap-2"
      data-testid="unlock-banners"
    >
      {skillUnlocks.slice(-3).map((event) => (
        <SkillUnlockToast
          key={event.id}
          event={event}
          onDismiss={() => dismissSkillUnlock(event.id)}
          reducedMotion={settings.reducedMotion}
        />
      ))}
    </div>
  );
}

function LevelUpModals() {
  const { levelUps, dismissLevelUp, settings } = useCelebration();
  const [currentId, setCurrentId] = useState<string | null>(null);
  useEffect(() => {
    if (currentId === null && levelUps.length > 0) setCurrentId(levelUps[0].id);
  }, [currentId, levelUps]);
  const current = levelUps.find((e) => e.id === currentId);
  if (!settings.enabled || !settings.levelUpModals || !current) return null;
  return (
    <LevelUpModal
      key={current.id}
      event={current}
      reducedMotion={settings.reducedMotion}
      showConfetti={settings.confetti}
      onClose={() => {
        dismissLevelUp(current.id);
        setCurrentId(null);
      }}
    />
  );
}

function MilestoneOverlay() {
  const { milestones, dismissMilestone, settings } = useCelebration();
  const first = milestones[0];
  if (!settings.enabled || !first) return null;
  return <MilestoneCard key={first.id} event={first} onDismiss={() => dismissMilestone(first.id)} reducedMotion={settings.reducedMotion} />;
}

export function CelebrationOverlays() {
  return (
    <>
      <XPGainToasts />
      <SkillUnlockToasts />
      <LevelUpModals />
      <MilestoneOverlay />
    </>
  );
}
