import { useEffect, useRef, useState, type MouseEvent, type ReactNode } from 'react';
import { classNames } from './classNames';
import { useModalLayer } from './modalStack';
import { currentOpener } from './opener';

/** Backdrop darkness in percent, as the dialogs of the front end use them. */
export type BackdropLevel = 50 | 60 | 70 | 80 | 85 | 95;

const BACKDROP_CLASSES: Record<BackdropLevel, string> = {
  50: 'bg-black/50',
  60: 'bg-black/60',
  70: 'bg-black/70',
  80: 'bg-black/80',
  85: 'bg-black/85',
  95: 'bg-black/95',
};

export interface ModalOverlayProps {
  children?: ReactNode;
  backdrop?: BackdropLevel;
  blur?: boolean;
  zIndex?: 50 | 60 | 100;
  /**
   * Called when a press lands on the backdrop itself (not on the dialog).
   * Leave it out for dialogs that close only through their own buttons.
   */
  onBackdropClick?: () => void;
  /**
   * Called on Escape while this is the innermost layer. Without it Escape
   * does nothing here, but it never reaches the screen behind either.
   */
  onEscape?: () => void;
  className?: string;
}

const Z_CLASSES = { 50: 'z-50', 60: 'z-60', 100: 'z-100' } as const;

// Where each mounted layer gives the focus back to. A layer that replaces
// another (a notice followed by its dialog) took the focus from inside the one
// that went; it gives it back to where that one would have.
const returnsTo = new WeakMap<Element, Element | null>();

function stillThere(element: Element | null): Element | null {
  let target = element;
  for (let hops = 0; target && !target.isConnected && hops < 8; hops += 1) {
    const layer = target.closest('[data-modal-layer]');
    target = layer ? (returnsTo.get(layer) ?? null) : null;
  }
  return target?.isConnected ? target : null;
}

/**
 * Full-window layer that carries one dialog. The host mounts it while its own
 * flag is set; it closes on Escape only through `onEscape`. While it is
 * mounted the focus is inside it (the dialog's own choice, else the layer)
 * and the screen behind takes no keys; on unmount the focus goes back to
 * where it was. A dialog taller than the window scrolls the layer: give the
 * dialog `my-auto` so it still centres when it fits.
 */
export function ModalOverlay({
  children,
  backdrop = 70,
  blur = true,
  zIndex = 50,
  onBackdropClick,
  onEscape,
  className = '',
}: ModalOverlayProps) {
  useModalLayer(onEscape);
  const layer = useRef<HTMLDivElement>(null);
  // Taken while rendering: a dialog's own autofocus moves the focus before any effect runs here.
  const [before] = useState(currentOpener);
  useEffect(() => {
    const own = layer.current;
    if (own) returnsTo.set(own, before);
    if (own && !own.contains(document.activeElement)) own.focus({ preventScroll: true });
    return () => {
      const target = stillThere(before);
      if (target instanceof HTMLElement && (!own || own.contains(document.activeElement) || document.activeElement === document.body)) {
        target.focus({ preventScroll: true });
      }
    };
  }, [before]);
  const onClick = onBackdropClick
    ? (event: MouseEvent<HTMLDivElement>) => {
        if (event.target === event.currentTarget) onBackdropClick();
      }
    : undefined;
  return (
    <div
      ref={layer}
      tabIndex={-1}
      data-modal-layer=""
      className={classNames(
        'fixed inset-0 flex items-center justify-center overflow-y-auto py-4 outline-none',
        Z_CLASSES[zIndex],
        BACKDROP_CLASSES[backdrop],
        blur && 'backdrop-blur-sm',
        className,
      )}
      onClick={onClick}
    >
      {children}
    </div>
  );
}
