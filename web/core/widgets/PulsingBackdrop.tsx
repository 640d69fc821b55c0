/**
 * Two large blurred discs behind a gating screen's panel. They hold still: the
 * panel blurs what lies behind it, and each frame of a pulse beneath would
 * have that blur painted again in software.
 */
export function PulsingBackdrop({ first, second }: { first: string; second: string }) {
  return (
    <div className="pointer-events-none absolute inset-0 overflow-hidden opacity-30" aria-hidden="true">
      <div className={`absolute left-1/4 top-1/4 h-96 w-96 -translate-x-1/2 -translate-y-1/2 rounded-full blur-3xl ${first}`} />
      <div className={`absolute left-3/4 top-3/4 h-96 w-96 -translate-x-1/2 -translate-y-1/2 rounded-full blur-3xl ${second}`} />
    </div>
  );
}
