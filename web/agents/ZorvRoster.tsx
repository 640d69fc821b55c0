import { useState, type CSSProperties, type MouseEvent } from 'react';
import { hexToRgb } from '../core/helpers/color';
import { EMPTY_SELECTION, selectCurrentSelection, useNavigationStore, type NavigationState } from '../core/stores/navigationStore';
import type { Zorv } from '../core/zorv';
import { getModelDisplayName } from './modelName';

const DEFAULT_COLOR = '#00ff88';

/** The card's colour with an opacity in two hex digits, e.g. withAlpha('#112233', '80'). */
const withAlpha = (color: string, alpha: string) => `${color}${alpha}`;

function rgba(color: string, opacity: number, fallbackAlpha: string): string {
  const rgb = hexToRgb(color);
  return rgb ? `rgba(${rgb.r}, ${rgb.g}, ${rgb.b}, ${opacity})` : withAlpha(color, fallbackAlpha);
}

export function cardColor(zorv: Zorv): string {
  const color = zorv.favorite_color;
  return typeof color === 'string' && color !== '' ? color : DEFAULT_COLOR;
}

export interface ZorvRosterCardProps {
  zorv: Zorv;
  isSelected: boolean;
  isActive: boolean;
  /** A press by mouse or by Enter/Space, with its modifier keys. */
  onClick: (event: Pick<MouseEvent<HTMLDivElement>, 'ctrlKey' | 'metaKey' | 'shiftKey'>) => void;
}

export function ZorvRosterCard({ zorv, isSelected, isActive, onClick }: ZorvRosterCardProps) {
  const color = cardColor(zorv);
  const [hovered, setHovered] = useState(false);
  const highlighted = isSelected || isActive;

  const activeGlow = `0 0 25px ${withAlpha(color, '80')}, 0 0 50px ${withAlpha(color, '40')}`;
  // The active glow holds still: under software compositing a pulse, even of
  // one small layer's opacity, keeps the whole window drawing frames.

  let style: CSSProperties;
  if (highlighted) {
    style = {
      border: `1px solid ${color}`,
      borderLeftWidth: 4,
      background: rgba(color, 0.05, '0D'),
      boxShadow: isActive ? activeGlow : `0 0 20px ${withAlpha(color, '60')}`,
    };
  } else {
    style = {
      border: `1px solid ${hovered ? withAlpha(color, '4D') : 'var(--color-glass-border)'}`,
      boxShadow: hovered ? `0 0 15px ${rgba(color, 0.2, '33')}` : undefined,
    };
  }

  return (
    <div
      role="button"
      tabIndex={0}
      aria-pressed={isSelected}
      aria-current={isActive ? 'true' : undefined}
      data-zorv-id={zorv.zorv_id}
      onClick={onClick}
      onKeyDown={(event) => {
        // A focused card answers Enter and Space as its click does.
        if ((event.key === 'Enter' || event.key === ' ') && event.target === event.currentTarget && !event.repeat) {
          event.preventDefault();
          onClick(event);
        }
      }}
      onMouseEnter={() => setHovered(true)}
      onMouseLeave={() => setHovered(false)}
      className="relative cursor-pointer select-none rounded-lg bg-glass-bg p-4 backdrop-blur-[16px] transition-all duration-200"
      style={style}
    >
      <div className="flex items-center gap-3">
        <div
          aria-hidden="true"
          className="flex h-12 w-12 shrink-0 items-center justify-center rounded-xl font-display text-2xl font-bold"
          style={{
            color,
            background: `linear-gradient(135deg, ${withAlpha(color, '40')}, ${withAlpha(color, '20')})`,
            border: `2px solid ${color}`,
            boxShadow: `0 0 15px ${withAlpha(color, '40')}`,
          }}
        >
          {(zorv.name ?? '').charAt(0).toUpperCase()}
        </div>
        <div className="min-w-0 flex-1">
          <div className="truncate text-base font-semibold text-text-primary">{zorv.name}</div>
          <div className="truncate text-sm text-text-tertiary">{getModelDisplayName(zorv.ai_model)}</div>
        </div>
      </div>
      {zorv.home_blockchain === 'bitcoincash' ? (
        <img
          src="/bitcoin_cash_logo.svg"
          alt="BCH"
          title="Bitcoin Cash"
          className="absolute right-2 top-2 h-6 w-6 opacity-85 transition-opacity hover:opacity-100"
        />
      ) : null}
    </div>
  );
}

const selectActive = (s: NavigationState) => s.activeZorvByTab.dashboard ?? null;

/** The sidebar of all agents; a click changes the current tab's selection. */
export function ZorvRoster({ zorvs }: { zorvs: readonly Zorv[] }) {
  const currentTab = useNavigationStore((s) => s.currentTab);
  const selection = useNavigationStore(selectCurrentSelection) ?? EMPTY_SELECTION;
  const chatActive = useNavigationStore(selectActive);
  const multiSelect = useNavigationStore((s) => s.isMultiSelectAllowed());
  const toggleSelection = useNavigationStore((s) => s.toggleSelection);

  return (
    <aside aria-label="Zorvs" className="flex w-[280px] shrink-0 flex-col border-r border-glass-border bg-bg-secondary">
      <div className="flex items-center justify-center gap-3 border-b border-accent-primary/30 bg-accent-primary/10 p-6">
        <h2 className="font-cyber text-3xl font-bold uppercase tracking-wide text-accent-primary">Zorvs</h2>
        <span
          data-testid="roster-count"
          className="rounded-md bg-accent-primary/30 px-2 font-mono text-lg font-semibold text-accent-primary shadow-sm"
        >
          {zorvs.length}
        </span>
      </div>
      {multiSelect && selection.length > 1 ? (
        <div className="border-b border-accent-primary/30 bg-accent-primary/10 px-4 py-2 text-sm font-medium text-accent-primary">
          {`${selection.length} zorvs selected`}
        </div>
      ) : null}
      <div className="flex min-h-0 flex-1 flex-col gap-2 overflow-y-auto p-4">
        {zorvs.length === 0 ? (
          <div className="flex flex-1 flex-col items-center justify-center text-center">
            <p className="text-sm text-text-tertiary">No zorvs yet</p>
            <p className="text-xs text-text-disabled">Create your first zorv to get started</p>
          </div>
        ) : (
          zorvs.map((zorv) => (
            <ZorvRosterCard
              key={zorv.zorv_id}
              zorv={zorv}
              isSelected={selection.includes(zorv.zorv_id)}
              isActive={currentTab === 'dashboard' && chatActive === zorv.zorv_id}
              onClick={(event) => toggleSelection(zorv.zorv_id, event.ctrlKey || event.metaKey, event.shiftKey)}
            />
          ))
        )}
      </div>
    </aside>
  );
}
