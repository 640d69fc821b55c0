import { useLayoutEffect, useRef, useState } from 'react';
import { MAIN_TABS, useNavigationStore } from '../../core/stores/navigationStore';

const CURRENT_GLOW = '0 0 20px rgba(0, 255, 136, 0.8), 0 0 40px rgba(0, 255, 136, 0.4)';

/** The labels' own size; they are never drawn larger. */
export const LABEL_REM = 2.25;
const ROUNDING_SLACK_PX = 8;

/** The row's width without its spreading: the buttons' layout widths (transforms aside) and its own padding. */
function naturalWidth(row: HTMLElement): number {
  const style = getComputedStyle(row);
  const padding = (parseFloat(style.paddingLeft) || 0) + (parseFloat(style.paddingRight) || 0);
  let buttons = 0;
  for (const child of Array.from(row.children)) buttons += (child as HTMLElement).offsetWidth;
  return buttons === 0 ? 0 : buttons + padding;
}

/**
 * The label size (rem) at which the row fits `available` pixels, given that it
 * is `measured` pixels wide at `currentRem`. Everything in the row is sized in
 * em, so its width follows the label size in proportion.
 */
export function fittingLabelRem(available: number, measured: number, currentRem: number): number {
  if (!(available > 0) || !(measured > 0) || !(currentRem > 0)) return LABEL_REM;
  const atFullSize = (measured * LABEL_REM) / currentRem;
  // A few pixels under the exact fit: the measured widths are whole pixels.
  return Math.min(LABEL_REM, (Math.max(available - ROUNDING_SLACK_PX, 0) / atFullSize) * LABEL_REM);
}

/** The label size the buttons are drawn at now, in rem, when the engine says. */
function drawnRem(row: HTMLElement): number | null {
  const button = row.firstElementChild;
  if (!button) return null;
  const drawn = parseFloat(getComputedStyle(button).fontSize) / parseFloat(getComputedStyle(document.documentElement).fontSize);
  return Number.isFinite(drawn) && drawn > 0 ? drawn : null;
}

/** Keeps the label size at the largest one, up to the specified size, at which every tab fits the bar. */
function useFittingLabelSize() {
  const barRef = useRef<HTMLElement>(null);
  const rowRef = useRef<HTMLDivElement>(null);
  const [labelRem, setLabelRem] = useState(LABEL_REM);
  const current = useRef(LABEL_REM);

  useLayoutEffect(() => {
    const bar = barRef.current;
    const row = rowRef.current;
    if (!bar || !row) return;
    const fit = () => {
      const next = fittingLabelRem(bar.clientWidth, naturalWidth(row), drawnRem(row) ?? current.current);
      if (Math.abs(next - current.current) < 0.001) return;
      current.current = next;
      setLabelRem(next);
    };
    fit();
    // The buttons too: the display font arrives after the first layout and changes their widths.
    const observer = typeof ResizeObserver === 'function' ? new ResizeObserver(fit) : null;
    observer?.observe(bar);
    for (const button of Array.from(row.children)) observer?.observe(button);
    window.addEventListener('resize', fit);
    document.fonts?.addEventListener?.('loadingdone', fit);
    return () => {
      observer?.disconnect();
      window.removeEventListener('resize', fit);
      document.fonts?.removeEventListener?.('loadingdone', fit);
    };
  }, []);

  return { barRef, rowRef, labelRem };
}

/** The row of main tabs. A press only changes the current tab. */
export function TabBar() {
  const currentTab = useNavigationStore((s) => s.currentTab);
  const setCurrentTab = useNavigationStore((s) => s.setCurrentTab);
  const { barRef, rowRef, labelRem } = useFittingLabelSize();
  return (
    <nav ref={barRef} aria-label="Tabs" className="h-20 shrink-0 overflow-hidden border-b border-glass-border bg-bg-secondary">
      {/* Padding of its own leaves room for the current tab's enlargement at either end. */}
      <div
        ref={rowRef}
        data-testid="tab-row"
        className="flex h-full w-full items-center justify-evenly px-[0.6em]"
        style={{ fontSize: `${labelRem}rem` }}
      >
        {MAIN_TABS.map(({ id, label }) => {
          const current = id === currentTab;
          return (
            <button
              key={id}
              type="button"
              data-tab={id}
              aria-current={current ? 'page' : undefined}
              onClick={() => setCurrentTab(id)}
              // Padding in em: at the full label size it is 0.5 rem by 1.5 rem. Only the look
              // transitions: a size that animated would be measured half-way.
              className={`relative whitespace-nowrap px-[0.6667em] py-[0.2222em] font-display text-[1em] leading-[1.1111] tracking-wider transition-[color,scale,transform,text-shadow] duration-300 ${
                current ? 'scale-110 text-accent-primary' : 'text-accent-primary/40 hover:scale-105 hover:text-accent-primary/70'
              }`}
              style={current ? { textShadow: CURRENT_GLOW } : undefined}
            >
              {label}
              {current ? (
                // Holds still: under software compositing any running animation keeps the whole window drawing frames.
                <span
                  aria-hidden="true"
                  className="absolute inset-x-0 bottom-0 h-1 bg-linear-to-r from-accent-primary via-accent-secondary to-accent-primary"
                />
              ) : null}
            </button>
          );
        })}
      </div>
    </nav>
  );
}
