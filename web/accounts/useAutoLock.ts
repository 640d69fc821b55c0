import { useCallback, useEffect, useRef } from 'react';
import { useAuthStore } from '../core/stores/authStore';

const ACTIVITY_EVENTS = ['mousedown', 'mousemove', 'keydown', 'scroll', 'touchstart', 'click', 'wheel'] as const;

/** Input closer together than this does not restart the timer again. */
export const ACTIVITY_THROTTLE_MS = 1000;

/**
 * Locks the session after `autoLockTimeout` minutes without input, while a
 * user is signed in, unlocked, and auto-lock is on. `lastActivity` is the time
 * of the last restart as of the latest render.
 */
export function useAutoLock(): { resetTimer: () => void; lastActivity: number } {
  const isAuthenticated = useAuthStore((s) => s.isAuthenticated);
  const isLocked = useAuthStore((s) => s.isLocked);
  const autoLockEnabled = useAuthStore((s) => s.autoLockEnabled);
  const autoLockTimeout = useAuthStore((s) => s.autoLockTimeout);
  const armed = isAuthenticated && !isLocked && autoLockEnabled === true;

  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const lastActivity = useRef(Date.now());
  // Read by resetTimer, which outlives a render: kept in step by the arming effect.
  const armedRef = useRef(false);
  const timeoutMinutes = useRef(Number(autoLockTimeout));

  const cancel = () => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
  };

  const resetTimer = useCallback(() => {
    lastActivity.current = Date.now();
    cancel();
    if (!armedRef.current) return;
    timer.current = setTimeout(() => {
      timer.current = null;
      useAuthStore.getState().lock();
    }, timeoutMinutes.current * 60_000);
  }, []);

  useEffect(() => {
    if (!armed) return;
    armedRef.current = true;
    timeoutMinutes.current = Number(autoLockTimeout);
    let lastHandled: number | null = null;
    const onActivity = () => {
      const now = Date.now();
      if (lastHandled !== null && now - lastHandled <= ACTIVITY_THROTTLE_MS) return;
      lastHandled = now;
      resetTimer();
    };
    for (const name of ACTIVITY_EVENTS) window.addEventListener(name, onActivity, { passive: true });
    resetTimer();
    return () => {
      armedRef.current = false;
      for (const name of ACTIVITY_EVENTS) window.removeEventListener(name, onActivity);
      cancel();
    };
  }, [armed, autoLockTimeout, resetTimer]);

  return { resetTimer, lastActivity: lastActivity.current };
}
