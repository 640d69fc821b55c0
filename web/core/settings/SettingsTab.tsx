import type { ReactNode } from 'react';
import { SecuritySettingsCard } from '../../accounts/SecuritySettingsCard';
import { SoftwareUpdatesCard } from '../../updates';
import { useNavigationStore } from '../stores/navigationStore';
import { CenteredToast, GlassCard } from '../widgets';
import { gpuTitle, SETTINGS_CARDS, type CardEntry, type CardKey } from './cards';
import { useSettingsFrame, type SettingsFrame } from './useSettingsFrame';

function LoadingLine({ text = 'Loading...' }: { text?: string }) {
  return <p className="text-xs text-text-tertiary">{text}</p>;
}

/** Where a card's body goes until its owner builds it. */
function BodyPlaceholder({ card, children }: { card: CardKey; children?: ReactNode }) {
  return (
    <div data-testid={`card-body-${card}`} className="flex flex-col gap-2">
      {children}
      <p className="text-sm text-text-tertiary">Not available yet.</p>
    </div>
  );
}

/** Shows `loading` while the card's flag is set, the body otherwise. */
function body(frame: SettingsFrame, key: CardKey, selected: { id: string | null; name?: string }): ReactNode {
  switch (key) {
    case 'googleTTS':
      return frame.googleLoading ? <LoadingLine /> : <BodyPlaceholder card={key} />;
    case 'blockSettings':
      return frame.blockLoading ? <LoadingLine /> : <BodyPlaceholder card={key} />;
    case 'blockRecall':
      return frame.memoryLoading ? <LoadingLine /> : <BodyPlaceholder card={key} />;
    case 'relationshipDifficulty':
      return frame.relationshipLoading ? <LoadingLine /> : <BodyPlaceholder card={key} />;
    case 'trustPersonality':
      return frame.trustLoading ? <LoadingLine /> : <BodyPlaceholder card={key} />;
    case 'decisionIntelligence':
      return frame.decisionLoading ? <LoadingLine /> : <BodyPlaceholder card={key} />;
    case 'gpuAcceleration':
      return frame.gpuStatus === null ? <LoadingLine text="Checking GPU status..." /> : <BodyPlaceholder card={key} />;
    case 'voiceSettings':
      return (
        <BodyPlaceholder card={key}>
          {/* Mounted anew at each opening: the card's body exists only while it is open. */}
          <div data-testid="stream-silence-slider" />
          <div
            data-testid="voice-settings-panel"
            data-zorv-id={selected.id ?? ''}
            data-zorv-name={selected.name ?? ''}
          />
        </BodyPlaceholder>
      );
    default:
      return <BodyPlaceholder card={key} />;
  }
}

function CardShell({
  card,
  title,
  open,
  first,
  onToggle,
  children,
}: {
  card: CardKey;
  title: string;
  open: boolean;
  first: boolean;
  onToggle: () => void;
  children: ReactNode;
}) {
  return (
    <GlassCard className={`p-4 ${first ? '' : 'mt-4'}`}>
      <section data-card={card} aria-label={title}>
        <button
          type="button"
          aria-expanded={open}
          onClick={onToggle}
          className="flex w-full items-center justify-between text-left"
        >
          <h3 className="font-display text-lg leading-7 text-text-primary">{title}</h3>
          <span
            aria-hidden="true"
            className={`text-text-tertiary transition-transform duration-150 ${open ? 'rotate-180' : ''}`}
          >
            ▼
          </span>
        </button>
        {open ? <div className="mt-4">{children}</div> : null}
      </section>
    </GlassCard>
  );
}

/** The Settings tab: thirteen collapsible cards in two columns. */
export function SettingsTab() {
  const frame = useSettingsFrame();
  const settingsSelection = useNavigationStore((s) => s.selectionByTab.settings);
  const selectedZorvId = settingsSelection?.[0] ?? null;
  const selectedZorvName = frame.zorvOptions.find((z) => z.zorv_id === selectedZorvId)?.name;

  const renderCard = (card: CardEntry, first: boolean) => {
    // These two bring their own card shell.
    if (card.key === 'security') {
      return (
        <div key={card.key} data-card={card.key} className={first ? '' : 'mt-4'}>
          <SecuritySettingsCard />
        </div>
      );
    }
    if (card.key === 'softwareUpdates') {
      return (
        <div key={card.key} data-card={card.key} className={first ? '' : 'mt-4'}>
          <SoftwareUpdatesCard
            isOpen={!frame.collapsedCards.softwareUpdates}
            onToggle={() => frame.toggleCard('softwareUpdates')}
          />
        </div>
      );
    }
    const title = card.key === 'gpuAcceleration' ? gpuTitle(frame.gpuStatus) : card.title;
    return (
      <CardShell
        key={card.key}
        card={card.key}
        title={title}
        open={!frame.collapsedCards[card.key]}
        first={first}
        onToggle={() => frame.toggleCard(card.key)}
      >
        {body(frame, card.key, { id: selectedZorvId, name: selectedZorvName })}
      </CardShell>
    );
  };

  const column = (n: 1 | 2) =>
    SETTINGS_CARDS.filter((card) => card.column === n).map((card, index) => renderCard(card, index === 0));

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
