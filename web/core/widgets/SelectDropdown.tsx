import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { classNames } from './classNames';

export interface SelectOption {
  value: string;
  label: string;
}

export interface SelectDropdownProps {
  value?: string;
  onChange?: (value: string) => void;
  options: readonly SelectOption[];
  className?: string;
  expanded?: boolean;
  maxVisible?: number;
  disabled?: boolean;
  placeholder?: string;
}

export const SELECT_ROW_HEIGHT_PX = 28;
const LIST_BACKGROUND = 'rgba(20, 20, 35, 0.97)';

export function SelectDropdown({
  value,
  onChange,
  options,
  className = '',
  expanded = false,
  maxVisible = 8,
  disabled = false,
  placeholder,
}: SelectDropdownProps) {
  const [open, setOpen] = useState(false);
  const outerRef = useRef<HTMLDivElement>(null);
  const listRef = useRef<HTMLDivElement>(null);

  const index = options.findIndex((option) => option.value === value);
  const shown = expanded || open;
  const buttonText = index >= 0 ? options[index].label : (placeholder ?? options[0]?.label ?? '');

  // Keep the current row in view whenever the list appears or the value moves.
  useEffect(() => {
    if (!shown) return;
    const row = listRef.current?.querySelector<HTMLElement>('[data-selected="true"]');
    row?.scrollIntoView?.({ block: 'nearest' });
  }, [shown, value]);

  // A press anywhere outside the widget closes the pop-up list.
  useEffect(() => {
    if (expanded || !open) return;
    const onMouseDown = (event: MouseEvent) => {
      if (outerRef.current && !outerRef.current.contains(event.target as Node)) setOpen(false);
    };
    document.addEventListener('mousedown', onMouseDown);
    return () => document.removeEventListener('mousedown', onMouseDown);
  }, [expanded, open]);

  // The wheel never scrolls what lies behind the list. React's wheel handlers
  // are passive, so the default can only be cancelled from a native listener.
  useEffect(() => {
    const list = listRef.current;
    if (!shown || !list) return;
    const onWheel = (event: WheelEvent) => {
      event.stopPropagation();
      const atTop = list.scrollTop <= 0;
      const atBottom = list.scrollTop + list.clientHeight >= list.scrollHeight;
      if ((event.deltaY < 0 && atTop) || (event.deltaY > 0 && atBottom)) event.preventDefault();
    };
    list.addEventListener('wheel', onWheel, { passive: false });
    return () => list.removeEventListener('wheel', onWheel);
  }, [shown]);

  const choose = (next: string) => {
    if (disabled) return;
    onChange?.(next);
    setOpen(false);
  };

  const onKeyDown = (event: KeyboardEvent) => {
    if (disabled) return;
    switch (event.key) {
      case 'ArrowDown':
        event.preventDefault();
        if (!expanded && !open) {
          setOpen(true);
        } else if (index < options.length - 1) {
          onChange?.(options[index + 1].value);
        }
        break;
      case 'ArrowUp':
        event.preventDefault();
        if (index > 0) onChange?.(options[index - 1].value);
        break;
      case 'Enter':
      case ' ':
        event.preventDefault();
        if (!expanded) setOpen((isOpen) => !isOpen);
        break;
      case 'Escape':
        // An open list takes this Escape; the dialog around it stays.
        if (!expanded && open) event.preventDefault();
        if (!expanded) setOpen(false);
        break;
    }
  };

  // Space activates a focused button on key-up; its toggle already happened on key-down.
  const onKeyUp = (event: KeyboardEvent) => {
    if (event.key === ' ') event.preventDefault();
  };

  const list = shown ? (
    <div
      ref={listRef}
      role="listbox"
      className={classNames(
        'overflow-y-auto overscroll-contain rounded border border-glass-border',
        !expanded && 'absolute left-0 right-0 top-full mt-0.5 z-50 shadow-lg',
      )}
      style={{
        maxHeight: `${Math.min(maxVisible, options.length) * SELECT_ROW_HEIGHT_PX}px`,
        background: LIST_BACKGROUND,
      }}
    >
      {options.map((option) => {
        const selected = option.value === value;
        return (
          <div
            key={option.value}
            role="option"
            aria-selected={selected}
            data-selected={selected ? 'true' : 'false'}
            onClick={() => choose(option.value)}
            className={classNames(
              'h-7 py-1.5 px-2 text-xs leading-4 cursor-pointer transition-colors truncate',
              selected ? 'bg-accent-primary/20 text-accent-primary' : 'text-text-primary hover:bg-accent-primary/10',
            )}
          >
            {option.label}
          </div>
        );
      })}
    </div>
  ) : null;

  if (expanded) {
    return (
      <div
        ref={outerRef}
        className={classNames('relative outline-none', className)}
        tabIndex={0}
        onKeyDown={onKeyDown}
        aria-disabled={disabled || undefined}
      >
        {list}
      </div>
    );
  }

  return (
    <div ref={outerRef} className={classNames('relative', className)}>
      <button
        type="button"
        disabled={disabled}
        aria-haspopup="listbox"
        aria-expanded={open}
        onClick={() => setOpen((isOpen) => !isOpen)}
        onKeyDown={onKeyDown}
        onKeyUp={onKeyUp}
        className={classNames(
          'w-full flex items-center justify-between gap-1 text-left py-1 px-2 rounded border border-glass-border',
          'bg-bg-tertiary text-xs transition-colors duration-150',
          'hover:border-accent-primary/40 focus:outline-none focus:ring-1 focus:ring-accent-primary/50',
          disabled ? 'text-text-tertiary opacity-50 cursor-not-allowed' : 'text-text-primary',
        )}
      >
        <span className="truncate">{buttonText}</span>
        <svg
          width="12"
          height="12"
          viewBox="0 0 24 24"
          fill="none"
          stroke="currentColor"
          strokeWidth="2"
          strokeLinecap="round"
          strokeLinejoin="round"
          className={classNames('shrink-0 transition-transform', open && 'rotate-180')}
          aria-hidden="true"
        >
          <path d="M19 9l-7 7-7-7" />
        </svg>
      </button>
      {list}
    </div>
  );
}
