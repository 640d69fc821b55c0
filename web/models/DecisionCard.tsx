// The Decision Intelligence card: how Zorvs weigh relationship and
// self-evaluation metrics. Every change is saved at once, one key at a time.
import { useState } from 'react';
import type { DecisionConfig, LoadedDecisionConfig } from '../core/commands';
import { errorText } from '../core/helpers';
import { invoke } from '../core/ipc';
import type { SettingsCardContext } from '../core/settings/cards';

export const DEFAULT_DECISION_CONFIG: DecisionConfig = {
  trust_threshold: 70,
  expertise_threshold: 60,
  collaboration_threshold: 65,
  confidence_threshold: 60,
  humility_threshold: 70,
  metric_influence: 70,
  validation_strictness: 50,
  max_antagonism: 30,
  max_distrust: 40,
  max_betrayal: 10,
  enable_auto_temperature: true,
  enable_validation_layer: true,
  enable_metric_tools: true,
  auto_thresholds: false,
};
export type { DecisionConfig, LoadedDecisionConfig };
type DecisionKey = keyof DecisionConfig;

type SliderKey = { [K in DecisionKey]: DecisionConfig[K] extends number ? K : never }[DecisionKey];
type ToggleKey = { [K in DecisionKey]: DecisionConfig[K] extends boolean ? K : never }[DecisionKey];

const THRESHOLDS: [SliderKey, string][] = [
  ['trust_threshold', 'Trust: '],
  ['expertise_threshold', 'Expertise: '],
  ['collaboration_threshold', 'Collaboration: '],
  ['confidence_threshold', 'Confidence: '],
];
const TOLERANCES: [SliderKey, string][] = [
  ['max_antagonism', 'Max Antagonism: '],
  ['max_distrust', 'Max Distrust: '],
  ['max_betrayal', 'Max Betrayal: '],
];
const TOGGLES: [ToggleKey, string][] = [
  ['enable_validation_layer', 'Enable Validation Layer (pre-flight checks)'],
  ['enable_metric_tools', 'Enable Metric Tools (decision context, capability check)'],
  ['enable_auto_temperature', 'Enable Auto Temperature Adjustment'],
  ['auto_thresholds', 'Auto-Adjust Thresholds (from self-evaluation)'],
];

export function strictnessLabel(value: number): string {
  if (value >= 80) return 'Hard: Can block actions';
  if (value >= 40) return 'Medium: Warnings + confidence reduction';
  return 'Soft: Warnings only';
}

export function useDecisionCard({ userId, showToast, live }: SettingsCardContext) {
  const [decisionConfig, setDecisionConfig] = useState<LoadedDecisionConfig>(DEFAULT_DECISION_CONFIG);
  const [decisionLoading, setDecisionLoading] = useState(true);
  const [decisionSaving, setDecisionSaving] = useState(false);

  const load = () => {
    setDecisionLoading(true);
    invoke('get_decision_config', { userId })
      .then((reply) => {
        if (reply?.success === true && reply.config && typeof reply.config === 'object') live(setDecisionConfig)(reply.config);
      })
      .catch((error) => console.error('Failed to load decision config:', error))
      .finally(() => live(setDecisionLoading)(false));
  };

  const saveDecisionChange = async (key: DecisionKey, value: number | boolean) => {
    setDecisionSaving(true);
    setDecisionConfig((current) => ({ ...current, [key]: value }));
    try {
      await invoke('update_decision_config', { userId, configJson: JSON.stringify({ [key]: value }) });
    } catch (error) {
      console.error('Failed to update decision config:', error);
      showToast(`Error updating config: ${errorText(error)}`, 'error');
      load();
    } finally {
      live(setDecisionSaving)(false);
    }
  };

  const auto = decisionConfig.auto_thresholds === true;

  const slider = (key: SliderKey, label: string, disabled: boolean, unit = '') => {
    const value = decisionConfig[key];
    const shown = typeof value === 'number' ? value : undefined;
    return (
      <div key={key} className="flex flex-col gap-1">
        <label htmlFor={`decision-${key}`} className="text-xs text-text-secondary">
          {label}
          {shown !== undefined ? `${shown}${unit}` : ''}
        </label>
        <input
          id={`decision-${key}`}
          type="range"
          min={0}
          max={100}
          step={1}
          value={shown ?? ''}
          disabled={disabled}
          onChange={(event) => void saveDecisionChange(key, Math.round(Number(event.target.value)))}
        />
      </div>
    );
  };

  const body = () =>
    decisionLoading ? (
      <p className="text-xs text-text-tertiary">Loading...</p>
    ) : (
      <div className="flex flex-col gap-4" data-testid="decision-card">
        <p className="text-sm text-text-secondary">
          Configure how Zorvs use relationship and self-evaluation metrics to make better decisions.
        </p>
        <section className="flex flex-col gap-2">
          <h4 className="flex items-center gap-2 text-sm font-semibold text-text-primary">
            Decision Thresholds (0-100)
            {auto ? <span className="rounded bg-accent-primary/20 px-1 text-xs text-accent-primary">AUTO MODE</span> : null}
          </h4>
          <div className="grid grid-cols-2 gap-3">{THRESHOLDS.map(([key, label]) => slider(key, label, decisionSaving || auto))}</div>
          {auto ? (
            <p className="text-xs text-text-tertiary">
              Thresholds are auto-calculated from self-evaluation metrics and update with each snapshot
            </p>
          ) : null}
        </section>
        <section className="flex flex-col gap-2">
          <h4 className="text-sm font-semibold text-text-primary">Influence Levels (0-100%)</h4>
          <div className="grid grid-cols-2 gap-3">
            {slider('metric_influence', 'Metric Influence: ', decisionSaving, '%')}
            <div className="flex flex-col gap-1">
              {slider('validation_strictness', 'Validation Strictness: ', decisionSaving, '%')}
              {typeof decisionConfig.validation_strictness === 'number' ? (
                <p className="text-xs text-text-tertiary">{strictnessLabel(decisionConfig.validation_strictness)}</p>
              ) : null}
            </div>
          </div>
        </section>
        <section className="flex flex-col gap-2">
          <h4 className="text-sm font-semibold text-text-primary">Negative Metric Tolerances (0-100)</h4>
          <div className="grid grid-cols-3 gap-3">{TOLERANCES.map(([key, label]) => slider(key, label, decisionSaving))}</div>
        </section>
        <section className="flex flex-col gap-2">
          <h4 className="text-sm font-semibold text-text-primary">Feature Toggles</h4>
          {TOGGLES.map(([key, label]) => (
            <label key={key} className="flex items-center gap-2 text-sm text-text-primary">
              <input
                type="checkbox"
                checked={decisionConfig[key] === true}
                disabled={decisionSaving}
                onChange={(event) => void saveDecisionChange(key, event.target.checked)}
              />
              {label}
            </label>
          ))}
        </section>
      </div>
    );

  return { decisionConfig, decisionLoading, decisionSaving, load, saveDecisionChange, body };
}
