import type { ReactNode } from 'react';
import { SettingsCardHeader } from '../../core/settings/CardHeader';
import { isFramed, type SettingsCardDefinition } from '../../core/settings/cards';
import { CenteredToast, GlassCard } from '../../core/widgets';
import { useSettingsFrame } from './useSettingsFrame';

function CardShell({
  card,
  title,
  open,
  first,
  onToggle,
  children,
}: {
  card: string;
  title: string;
  open: boolean;
  first: boolean;
  onToggle: () => void;
  children: ReactNode;
}) {
  return (
    <GlassCard className={`p-4 ${first ? '' : 'mt-4'}`}>
      <section data-card={card} aria-label={title}>
        <SettingsCardHeader title={title} open={open} onToggle={onToggle} />
        {open ? <div className="mt-4">{children}</div> : null}
      </section>
    </GlassCard>
  );
}

/** The Settings tab: thirteen collapsible cards in two columns. */
export function SettingsTab() {
  const frame = useSettingsFrame();

  const renderCard = (card: SettingsCardDefinition, first: boolean) => {
    const open = !frame.collapsedCards[card.key];
    const toggle = () => frame.toggleCard(card.key);
    if (!isFramed(card)) {
      return (
        <div key={card.key} data-card={card.key} className={first ? '' : 'mt-4'}>
          <card.Shell open={open} onToggle={toggle} />
        </div>
      );
    }
    const state = frame.cards[card.key];
    return (
      <CardShell key={card.key} card={card.key} title={state?.title ?? card.title} open={open} first={first} onToggle={toggle}>
        {open ? state?.body?.() : null}
      </CardShell>
    );
  };

  const column = (n: 1 | 2) => frame.definitions.filter((card) => card.column === n).map((card, index) => renderCard(card, index === 0));

  return (
    <div className="p-4">
      <div className="mx-auto flex max-w-6xl flex-col gap-4">
        <div>
          <h2 className="mb-1 font-display text-xl text-text-primary">Settings</h2>
          <p className="text-sm text-text-secondary">Configure API keys and global preferences</p>
        </div>
        <div className="grid grid-cols-1 gap-4 lg:grid-cols-2">
          <div data-testid="settings-column-1">{column(1)}</div>
          <div data-testid="settings-column-2">{column(2)}</div>
        </div>
        {frame.toast ? <CenteredToast toast={frame.toast} /> : null}
      </div>
    </div>
  );
}
