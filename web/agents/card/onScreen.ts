import { useEffect, useState, type RefObject } from 'react';

/**
 * Whether the element has been on screen at least once. A roster of a hundred
 * cards then loads the extras of the few the user sees, not of all of them;
 * an element in a hidden tab is not on screen. Without the observer (an old
 * engine, a test page) everything counts as seen.
 */
export function useSeenOnScreen(ref: RefObject<Element | null>): boolean {
  const [seen, setSeen] = useState(() => typeof IntersectionObserver === 'undefined');
  useEffect(() => {
    const element = ref.current;
    if (seen || !element) return;
    const observer = new IntersectionObserver((entries) => {
      if (entries.some((entry) => entry.isIntersecting)) setSeen(true);
    });
    observer.observe(element);
    return () => observer.disconnect();
  }, [ref, seen]);
  return seen;
}
