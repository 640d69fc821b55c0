import { useEffect, useRef } from 'react';
import type { Zorv } from '../../core/zorv';
import { useAuthStore } from '../../core/stores/authStore';
import { GlassButton } from '../../core/widgets';
import { useAvatarSrc } from '../../core/helpers/useAvatarSrc';
import type { CreationForm } from './form';
import { voiceIdOf } from '../../voice';

const PARTICLES = ['✨', '🎉', '🎊', '⭐', '💫', '🌟'];
const PARTICLE_COUNT = 20;

export interface SuccessViewProps {
  form: CreationForm;
  /** The Zorv as created: its picture is shown from where the Zorv keeps it. */
  zorv: Zorv | null;
  /** A minted Zorv also has its identity on the chain; a plainly created one not yet. */
  minted: boolean;
  /** What the mint went ahead without, as the backend told the wallet. */
  notice?: string | null;
  onDone: () => void;
}

function Particles() {
  // Drawn anew on every render: decoration only.
  return (
    <div aria-hidden="true" className="pointer-events-none absolute inset-0 overflow-hidden">
      {Array.from({ length: PARTICLE_COUNT }, (_, index) => (
        <span
          key={index}
          className="absolute animate-bounce"
          style={{
            left: `${Math.random() * 100}%`,
            top: `${Math.random() * 100}%`,
            animationDelay: `${Math.random() * 2}s`,
            animationDuration: `${1 + Math.random() * 2}s`,
            fontSize: `${12 + Math.random() * 16}px`,
            opacity: 0.6,
          }}
        >
          {PARTICLES[Math.floor(Math.random() * PARTICLES.length)]}
        </span>
      ))}
    </div>
  );
}

const NO_ZORV = {};

export function SuccessView({ form, zorv, minted, notice = null, onDone }: SuccessViewProps) {
  const colour = form.favoriteColor;
  // The picture the Zorv now has, not the upload: that lies in this app's own
  // folders, which the page may not read.
  const picture = useAvatarSrc(
    zorv ?? NO_ZORV,
    useAuthStore((state) => state.userId),
  );
  const pictured = (form.avatarFile || form.generateAvatar) && picture.src;
  const done = useRef<HTMLDivElement>(null);
  // The view takes the focus, so that Enter or Space closes it.
  useEffect(() => done.current?.querySelector('button')?.focus(), []);
  return (
    <div className="relative flex flex-col items-center gap-4 py-4 text-center" data-testid="creation-success">
      <Particles />
      <div className="relative z-10 flex w-full flex-col items-center gap-4">
        <div className="animate-pulse text-6xl" aria-hidden="true">
          🎉
        </div>
        <h2 className="font-display text-2xl font-bold text-text-primary">{minted ? 'Zorv Minted!' : 'Zorv Created!'}</h2>
        <p className="text-text-secondary">
          Welcome to the world, <strong className="text-accent-primary">{form.name}</strong>!
        </p>
        <div
          className="relative flex w-full max-w-sm flex-col items-center gap-2 rounded-xl p-5"
          style={{
            background: `linear-gradient(135deg, ${colour}22, transparent 50%)`,
            border: `2px solid ${colour}66`,
            boxShadow: `0 0 30px ${colour}33`,
          }}
        >
          <div
            className="flex h-20 w-20 items-center justify-center overflow-hidden rounded-full text-4xl"
            style={{ border: `3px solid ${colour}`, boxShadow: `0 0 20px ${colour}` }}
          >
            {pictured ? (
              <img src={picture.src} onError={picture.onError} alt={`${form.name} avatar`} className="h-full w-full object-cover" />
            ) : form.generateAvatar ? (
              '✨'
            ) : (
              '🤖'
            )}
          </div>
          <p className="font-display text-lg font-bold text-text-primary">{form.name}</p>
          <p className="text-xs text-text-secondary">
            AI: {form.aiProvider} / {form.aiModel}
          </p>
          <p className="text-xs text-text-secondary">Voice: {voiceIdOf(form.voiceModel)}</p>
        </div>
        {minted ? (
          <div className="flex items-center gap-2 rounded-full border border-accent-success/40 px-3 py-1 text-xs text-accent-success">
            <img src="/bitcoin_cash_logo.svg" alt="" className="h-4 w-4" />
            NFT Minted on Bitcoin Cash
          </div>
        ) : null}
        <p className="text-sm text-text-secondary">
          {minted
            ? 'Your new Zorv is ready to chat! Their identity is now permanently recorded on the blockchain.'
            : 'Your new Zorv is ready to chat!'}
        </p>
        {minted && notice ? (
          <p role="note" className="rounded-lg border border-accent-warning/40 bg-accent-warning/10 p-3 text-sm text-accent-warning">
            {notice}
          </p>
        ) : null}
        <div ref={done}>
          <GlassButton onClick={onDone}>Done</GlassButton>
        </div>
      </div>
    </div>
  );
}
