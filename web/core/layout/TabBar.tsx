import { MAIN_TABS, useNavigationStore } from '../stores/navigationStore';

const CURRENT_GLOW = '0 0 20px rgba(0, 255, 136, 0.8), 0 0 40px rgba(0, 255, 136, 0.4)';

/** The row of main tabs. A press only changes the current tab. */
export function TabBar() {
  const currentTab = useNavigationStore((s) => s.currentTab);
  const setCurrentTab = useNavigationStore((s) => s.setCurrentTab);
  return (
    // Wider than the window, the row scrolls by itself instead of pushing the whole layout sideways.
    <nav aria-label="Tabs" className="h-20 shrink-0 overflow-x-auto overflow-y-hidden border-b border-glass-border bg-bg-secondary">
      <div className="flex h-full w-max min-w-full items-center justify-evenly">
        {MAIN_TABS.map(({ id, label }) => {
          const current = id === currentTab;
          return (
            <button
              key={id}
              type="button"
              data-tab={id}
              aria-current={current ? 'page' : undefined}
              onClick={() => setCurrentTab(id)}
              className={`relative px-6 py-2 font-display text-4xl tracking-wider transition-all duration-300 ${
                current ? 'scale-110 text-accent-primary' : 'text-accent-primary/40 hover:scale-105 hover:text-accent-primary/70'
              }`}
              style={current ? { textShadow: CURRENT_GLOW } : undefined}
            >
              {label}
              {current ? (
                <span
                  aria-hidden="true"
                  className="absolute inset-x-0 bottom-0 h-1 animate-pulse bg-linear-to-r from-accent-primary via-accent-secondary to-accent-primary"
                />
              ) : null}
            </button>
          );
        })}
      </div>
    </nav>
  );
}
