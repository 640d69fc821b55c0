import type { MouseEvent, ReactNode } from 'react';
import { classNames } from './classNames';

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
  className?: string;
}

const Z_CLASSES = { 50: 'z-50', 60: 'z-60', 100: 'z-100' } as const;

/**
 * Full-window layer that carries one dialog. The host mounts it while its own
 * flag is set; nothing here closes on Escape. A dialog taller than the window
 * scrolls the layer: give the dialog `my-auto` so it still centres when it fits.
 */
export function ModalOverlay({
  children,
  backdrop = 70,
  blur = true,
  zIndex = 50,
  onBackdropClick,
  className = '',
}: ModalOverlayProps) {
  const onClick = onBackdropClick
    ? (event: MouseEvent<HTMLDivElement>) => {
        if (event.target === event.currentTarget) onBackdropClick();
      }
    : undefined;
  return (
    <div
      className={classNames(
        'fixed inset-0 flex items-center justify-center overflow-y-auto py-4',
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
