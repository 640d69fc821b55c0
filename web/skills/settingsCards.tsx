// The "🎉 Celebrations" Settings card: switches over the celebration settings.
import type { FramedSettingsCard } from '../core/settings/cards';
import { useCelebration, type CelebrationSettings, type CelebrationValue } from './CelebrationProvider';

function useOptionalCelebration(): CelebrationValue | null {
  try {
    return useCelebration();
  } catch {
    return null;
  }
}

function Switch({
  label,
  line,
  on,
  onToggle,
  large,
}: {
  label: string;
  line?: string;
  on: boolean;
  onToggle: () => void;
  large?: boolean;
}) {
  return (
    <div className="flex items-center justify-between gap-3">
      <div>
        <p className="text-sm text-text-primary">{label}</p>
        {line ? <p className="text-xs text-text-tertiary">{line}</p> : null}
      </div>
      <button
        type="button"
        role="switch"
        aria-checked={on}
        aria-label={label}
        onClick={onToggle}
        className={`relative shrink-0 rounded-full transition-colors duration-200 ${large ? 'h-6 w-12' : 'h-5 w-10'} ${
          on ? (large ? 'bg-accent-primary' : 'bg-accent-primary/80') : 'bg-white/20'
        }`}
      >
        <span
          className="absolute top-1/2 h-4 w-4 -translate-y-1/2 rounded-full bg-white transition-all duration-200"
          style={{ left: on ? `calc(100% - 1.125rem)` : '0.125rem' }}
        />
      </button>
    </div>
  );
}

const SUB_SWITCHES: [keyof CelebrationSettings, string][] = [
  ['xpToasts', 'XP Gain Notifications'],
  ['levelUpModals', 'Level-Up Celebrations'],
  ['unlockAnimations', 'Skill Unlock Animations'],
  ['confetti', 'Confetti Effects'],
  ['sounds', 'Sound Effects'],
];

export function CelebrationSettingsBody() {
  const celebration = useOptionalCelebration();
  if (!celebration) return null;
  const { settings, updateSettings } = celebration;
  const flip = (key: keyof CelebrationSettings) => () => updateSettings({ [key]: !settings[key] });
  return (
    <div className="flex flex-col gap-3" data-testid="celebration-settings">
      <p className="text-sm text-text-secondary">Configure visual and audio feedback for XP gains and level-ups.</p>
      <Switch
        large
        label="Enable Celebrations"
        line="Show visual feedback for XP and level-ups"
        on={settings.enabled}
        onToggle={flip('enabled')}
      />
      {settings.enabled ? (
        <div className="ml-4 flex flex-col gap-3">
          {SUB_SWITCHES.map(([key, label]) => (
            <Switch key={key} label={label} on={settings[key]} onToggle={flip(key)} />
          ))}
          <hr className="border-glass-border" />
          <Switch
            label="Reduced Motion"
            line="Disable animations for accessibility"
            on={settings.reducedMotion}
            onToggle={flip('reducedMotion')}
          />
        </div>
      ) : null}
    </div>
  );
}

export const celebrationsCard: FramedSettingsCard = {
  key: 'celebrationSettings',
  column: 2,
  title: '🎉 Celebrations',
  useCard: () => ({ body: () => <CelebrationSettingsBody /> }),
};
