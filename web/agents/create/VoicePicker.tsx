import { useEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { NO_CUSTOM_VOICES, voiceButtonText, voiceGroups, type VoiceLibrary } from './voices';

export interface VoicePickerProps {
  provider: string;
  voice: string;
  library: VoiceLibrary;
  onChange: (voice: string) => void;
}

interface Placement {
  top: number;
  left: number;
  width: number;
}

/**
 * The voice button and its list. The list is drawn on the page's body so that
 * the dialog's scrolling card does not clip it; it is placed where the button
 * was when it opened.
 */
export function VoicePicker({ provider, voice, library, onChange }: VoicePickerProps) {
  const buttonRef = useRef<HTMLButtonElement>(null);
  const listRef = useRef<HTMLDivElement>(null);
  const [placement, setPlacement] = useState<Placement | null>(null);
  const open = placement !== null;

  useEffect(() => {
    if (!open) return;
    const onMouseDown = (event: MouseEvent) => {
      const target = event.target as Node;
      if (listRef.current?.contains(target) || buttonRef.current?.contains(target)) return;
      setPlacement(null);
    };
    document.addEventListener('mousedown', onMouseDown);
    return () => document.removeEventListener('mousedown', onMouseDown);
  }, [open]);

  const toggle = () => {
    if (open) return setPlacement(null);
    const box = buttonRef.current?.getBoundingClientRect();
    setPlacement({ top: (box?.bottom ?? 0) + 4, left: box?.left ?? 0, width: box?.width ?? 0 });
  };

  const choose = (value: string) => {
    onChange(value);
    setPlacement(null);
  };

  const groups = voiceGroups(provider, library);
  const empty = groups.every((group) => group.rows.length === 0);

  return (
    <>
      <button
        ref={buttonRef}
        type="button"
        aria-haspopup="listbox"
        aria-expanded={open}
        aria-label="Voice"
        onClick={toggle}
        className="flex w-full items-center justify-between rounded border border-glass-border bg-bg-tertiary px-3 py-2 text-left text-sm text-text-primary hover:border-accent-primary/40"
      >
        <span className="truncate">{voiceButtonText(voice, library)}</span>
        <span aria-hidden="true" className={`transition-transform ${open ? 'rotate-180' : ''}`}>
          ▾
        </span>
      </button>
      {placement
        ? createPortal(
            <div
              ref={listRef}
              role="listbox"
              aria-label="Voices"
              className="fixed z-[70] max-h-48 overflow-y-auto rounded border border-glass-border shadow-lg"
              style={{ top: placement.top, left: placement.left, width: placement.width, background: 'rgb(20, 20, 35)' }}
            >
              {empty && provider === 'custom' ? <div className="px-3 py-2 text-xs text-text-tertiary">{NO_CUSTOM_VOICES}</div> : null}
              {groups.map((group, index) => (
                <div key={group.caption ?? index} role="group" aria-label={group.caption}>
                  {group.caption ? (
                    <div className="px-3 pb-1 pt-2 text-[10px] font-semibold uppercase tracking-wide text-text-tertiary">
                      {group.caption}
                    </div>
                  ) : null}
                  {group.rows.map((row) => {
                    const selected = row.value === voice;
                    return (
                      <div
                        key={row.value}
                        role="option"
                        aria-selected={selected}
                        onClick={() => choose(row.value)}
                        className={`flex cursor-pointer justify-between px-3 py-1.5 text-xs ${
                          selected ? 'bg-accent-primary/20 text-accent-primary' : 'text-text-primary hover:bg-accent-primary/10'
                        }`}
                      >
                        <span>{row.label}</span>
                        {row.detail ? <span className="text-text-tertiary">{row.detail}</span> : null}
                      </div>
                    );
                  })}
                </div>
              ))}
            </div>,
            document.body,
          )
        : null}
    </>
  );
}
