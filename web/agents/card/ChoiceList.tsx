import type { Choice } from './options';

const ROW_HEIGHT_PX = 28;

export interface ChoiceListProps {
  label: string;
  choices: readonly Choice[];
  value: string;
  /** How many rows show before the list scrolls. */
  rows: number;
  onPick: (value: string) => void;
}

/**
 * A list held open. Unlike a native select it reports a pick of the row
 * already chosen too, which the editors need to move on to their next list.
 */
export function ChoiceList({ label, choices, value, rows, onPick }: ChoiceListProps) {
  if (choices.length === 0) {
    return (
      <>
        <ul role="listbox" aria-label={label} />
        <p className="px-2 text-xs text-text-tertiary">Nothing to choose from</p>
      </>
    );
  }
  return (
    <ul
      role="listbox"
      aria-label={label}
      className="overflow-y-auto rounded border border-glass-border bg-bg-secondary text-xs"
      style={{ maxHeight: rows * ROW_HEIGHT_PX }}
    >
      {choices.map((choice) => (
        <li
          key={choice.value}
          role="option"
          tabIndex={0}
          aria-selected={choice.value === value}
          className={`cursor-pointer px-2 text-text-primary hover:bg-white/10 ${choice.value === value ? 'bg-white/10 font-semibold' : ''}`}
          style={{ lineHeight: `${ROW_HEIGHT_PX}px` }}
          onClick={() => onPick(choice.value)}
          onKeyDown={(event) => {
            if (event.key === 'Enter' || event.key === ' ') {
              event.preventDefault();
              onPick(choice.value);
            }
          }}
        >
          {choice.label}
        </li>
      ))}
    </ul>
  );
}

/** A closed list: shows the choice and opens the list again when pressed. */
export function ClosedChoice({ label, shown, onOpen }: { label: string; shown: string; onOpen: () => void }) {
  return (
    <button
      type="button"
      aria-label={`${label}: ${shown}`}
      className="w-full truncate rounded border border-glass-border bg-bg-secondary px-2 py-1 text-left text-xs text-text-primary"
      onClick={onOpen}
    >
      {shown}
    </button>
  );
}

const labelOf = (choices: readonly Choice[], value: string) => choices.find((choice) => choice.value === value)?.label ?? value;
export { labelOf };
