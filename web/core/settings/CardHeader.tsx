/**
 * The header of a Settings card: its title and the chevron that turns while
 * the card is open. Cards that draw their own shell use it too, so every
 * title on the tab reads alike.
 */
export function SettingsCardHeader({ title, open, onToggle }: { title: string; open: boolean; onToggle: () => void }) {
  return (
    <button type="button" aria-expanded={open} onClick={onToggle} className="flex w-full items-center justify-between text-left">
      <h3 className="font-display text-lg leading-7 text-text-primary">{title}</h3>
      <span aria-hidden="true" className={`text-text-tertiary transition-transform duration-150 ${open ? 'rotate-180' : ''}`}>
        ▼
      </span>
    </button>
  );
}
