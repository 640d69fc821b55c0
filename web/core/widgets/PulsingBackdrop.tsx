/**
 * Two large blurred discs pulsing behind a gating screen's panel. They pulse a
 * few times and then rest (a blurred layer redrawn forever costs a core while
 * the screen waits), and not at all under reduced motion.
 */
const RESTING_PULSE = 'animate-[pulse_2s_ease-in-out_3] motion-reduce:animate-none';

export function PulsingBackdrop({ first, second }: { first: string; second: string }) {
  return (
    <div className="pointer-events-none absolute inset-0 overflow-hidden opacity-30" aria-hidden="true">
      <div
        className={`absolute left-1/4 top-1/4 h-96 w-96 -translate-x-1/2 -translate-y-1/2 ${RESTING_PULSE} rounded-full blur-3xl ${first}`}
      />
      <div
        className={`absolute left-3/4 top-3/4 h-96 w-96 -translate-x-1/2 -translate-y-1/2 ${RESTING_PULSE} rounded-full blur-3xl ${second}`}
        style={{ animationDelay: '1s' }}
      />
    </div>
  );
}
