import { useCallback, useEffect, useState } from 'react';
import { showToast as putToast, type ToastState, type ToastType } from '../helpers/toast';

// The slot's shape belongs to the helper that fills it; the widget only draws it.
export type { ToastState, ToastType };

/** How long the exit fade lasts before the toast leaves the page. */
export const TOAST_EXIT_MS = 200;

/**
 * The hosting screen's toast slot with its two timers: after `displayMs`
 * the toast starts its exit, 200 ms later the slot empties. A new toast
 * replaces the old one and starts the display time afresh, also mid-fade.
 */
export function useCenteredToast(displayMs: number) {
  const [toast, setToast] = useState<ToastState | null>(null);

  useEffect(() => {
    if (!toast) return;
    const timer = toast.isExiting
      ? setTimeout(() => setToast(null), TOAST_EXIT_MS)
      : setTimeout(() => setToast((current) => (current === toast ? { ...toast, isExiting: true } : current)), displayMs);
    return () => clearTimeout(timer);
  }, [toast, displayMs]);

  const showToast = useCallback((message: string, type: ToastType = 'success') => {
    putToast(setToast, message, type);
  }, []);

  return { toast, showToast };
}

const LOOKS: Record<ToastType, { background: string; color: string; glyph: string }> = {
  success: { background: 'rgba(0, 255, 136, 0.15)', color: '#00ff88', glyph: '✓' },
  error: { background: 'rgba(255, 51, 102, 0.15)', color: '#ff3366', glyph: '✕' },
};

export interface CenteredToastProps {
  toast: ToastState | null;
}

export function CenteredToast({ toast }: CenteredToastProps) {
  if (!toast) return null;
  const look = LOOKS[toast.type] ?? LOOKS.success;
  return (
    <div
      role="status"
      className="fixed left-1/2 top-1/2 z-50 py-3 px-6 rounded-lg shadow-2xl border bg-bg-secondary"
      style={{
        // The tint over an opaque base: the screen behind must not show through the text.
        backgroundImage: `linear-gradient(${look.background}, ${look.background})`,
        borderColor: look.color,
        color: look.color,
        opacity: toast.isExiting ? 0 : 1,
        transform: `translate(-50%, -50%) scale(${toast.isExiting ? 0.95 : 1})`,
        transition: 'opacity 0.2s ease-out, transform 0.2s ease-out',
      }}
    >
      <div className="flex items-center gap-2">
        <span className="text-lg" aria-hidden="true">
          {look.glyph}
        </span>
        <span className="text-sm font-medium">{toast.message}</span>
      </div>
    </div>
  );
}
