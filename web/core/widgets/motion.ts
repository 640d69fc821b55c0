/**
 * Motion that marks a state rather than work under way (a glow, an "online"
 * dot) pulses a few times and then rests: anything redrawn forever keeps the
 * page drawing frames, which costs CPU at rest and delays whatever the page
 * has to answer next. Under reduced motion it does not pulse at all. Only the
 * opacity of the element's own layer changes, so nothing beneath it (a blurred
 * backdrop least of all) is painted again while it pulses.
 */
export const RESTING_PULSE = 'animate-[pulse_2s_ease-in-out_3] will-change-[opacity] motion-reduce:animate-none';

export const RESTING_PULSES = 3;

export const REDUCED_MOTION_QUERY = '(prefers-reduced-motion: reduce)';

export function prefersReducedMotion(): boolean {
  return typeof window !== 'undefined' && typeof window.matchMedia === 'function' && window.matchMedia(REDUCED_MOTION_QUERY).matches;
}
