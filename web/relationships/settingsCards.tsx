// The relationship area's Settings cards: the account's relationship
// difficulty and each Zorv's trust personality.
import { useEffect, useEffectEvent, useRef, useState } from 'react';
import { errorText } from '../core/helpers';
import { invoke } from '../core/ipc';
import { useOptionalChainActions } from '../core/providers/ChainStateProvider';
import type { FramedSettingsCard, SettingsCardContext } from '../core/settings/cards';
import { useAuthStore } from '../core/stores/authStore';
import { SelectDropdown } from '../core/widgets';
import { capitalize } from './record';
import type { DifficultyPreset } from '../core/commands';

export type { DifficultyPreset } from '../core/commands';

export const DEFAULT_DIFFICULTY = {
  difficulty: 'long',
  description: 'Relationships take years to develop, making them truly meaningful',
};
export type RelationshipDifficulty = typeof DEFAULT_DIFFICULTY;

export const DIFFICULTY_BUTTONS: readonly [string, string][] = [
  ['quick', '⚡ Quick'],
  ['normal', '⚖️ Normal'],
  ['long', '🏔️ Long'],
  ['extreme', '🔥 Extreme'],
];

const THRESHOLDS: readonly [keyof DifficultyPreset['min_interactions'], string][] = [
  ['acquaintance', 'Acquaintance:'],
  ['friend', 'Friend:'],
  ['close_friend', 'Close Friend:'],
  ['best_friend', 'Best Friend:'],
];

const ACCENT = 'border-accent-primary bg-accent-primary/20 text-accent-primary';
const PLAIN = 'border-glass-border bg-glass-bg text-text-secondary';

export function useRelationshipDifficultyCard({ userId, live, showToast }: SettingsCardContext) {
  const [difficulty, setDifficulty] = useState<RelationshipDifficulty>(DEFAULT_DIFFICULTY);
  const [presets, setPresets] = useState<Record<string, DifficultyPreset>>({});
  const [relationshipLoading, setRelationshipLoading] = useState(true);
  const [relationshipSaving, setRelationshipSaving] = useState(false);

  const loadNow = async () => {
    setRelationshipLoading(true);
    try {
      const current = await invoke('get_relationship_difficulty', { userId });
      live(setDifficulty)({ difficulty: current.difficulty, description: current.description });
      try {
        const loaded = await invoke('get_difficulty_presets');
        live(setPresets)(loaded ?? {});
      } catch (error) {
        // The difficulty itself loaded and stays; only the thresholds are missing.
        console.error('Failed to load relationship settings:', error);
      }
    } catch (error) {
      console.error('Failed to load relationship settings:', error);
      live(setDifficulty)(DEFAULT_DIFFICULTY);
    }
    live(setRelationshipLoading)(false);
  };
  const load = () => void loadNow();

  const change = async (value: string) => {
    setRelationshipSaving(true);
    try {
      const reply = await invoke('set_relationship_difficulty', { userId, difficulty: value });
      live(setDifficulty)({ difficulty: reply.difficulty, description: reply.description });
      showToast(`Relationship difficulty updated to "${reply.description}"`);
    } catch (error) {
      console.error('Failed to update relationship difficulty:', error);
      showToast(`Error updating difficulty: ${errorText(error)}`, 'error');
      await loadNow();
    } finally {
      live(setRelationshipSaving)(false);
    }
  };

  const preset = presets[difficulty.difficulty];
  const body = () => (
    <div data-testid="card-body-relationshipDifficulty" className="flex flex-col gap-3">
      <p className="text-xs text-text-secondary">
        Global setting that affects all zorvs equally. Determines how quickly relationships build.
      </p>
      {relationshipLoading ? (
        <p className="text-xs text-text-tertiary">Loading...</p>
      ) : (
        <>
          <div className="rounded-lg border border-glass-border p-3">
            <div className="flex justify-between text-sm">
              <span>Current:</span>
              <span className="font-semibold uppercase text-accent-primary" data-testid="current-difficulty">
                {difficulty.difficulty}
              </span>
            </div>
            <p className="mt-1 text-xs italic text-text-secondary">{difficulty.description}</p>
          </div>
          <div className="grid grid-cols-2 gap-2">
            {DIFFICULTY_BUTTONS.map(([value, label]) => (
              <button
                key={value}
                type="button"
                disabled={relationshipSaving || value === difficulty.difficulty}
                onClick={() => void change(value)}
                className={`rounded-lg border px-3 py-2 text-sm disabled:cursor-not-allowed ${value === difficulty.difficulty ? ACCENT : PLAIN} ${
                  relationshipSaving ? 'opacity-50' : ''
                }`}
              >
                {label}
              </button>
            ))}
          </div>
          {preset && (
            <div>
              <p className="mb-1 text-sm font-semibold">Required Interactions:</p>
              <div className="grid grid-cols-2 gap-1 text-xs">
                {THRESHOLDS.map(([key, label]) => (
                  <div key={key} className="flex justify-between gap-2">
                    <span className="text-text-secondary">{label}</span>
                    <span className="font-mono">{preset.min_interactions?.[key]}</span>
                  </div>
                ))}
              </div>
            </div>
          )}
        </>
      )}
    </div>
  );

  return { difficulty, presets, relationshipLoading, relationshipSaving, load, change, body };
}

export const DEFAULT_TRUST_PROFILE = 'balanced';

export const TRUST_PROFILES: readonly { value: string; glyph: string; tooltip: string; explanation: string }[] = [
  {
    value: 'cautious',
    glyph: '🛡️',
    tooltip: 'Trust slowly, prioritize reliability & honesty',
    explanation: 'This Zorv will build trust slowly, emphasizing reliability and honesty over speed.',
  },
  {
    value: 'balanced',
    glyph: '⚖️',
    tooltip: 'Equal weight to all trust components',
    explanation: 'This Zorv gives equal weight to all trust components for balanced relationship growth.',
  },
  {
    value: 'social',
    glyph: '💬',
    tooltip: 'Value communication & responsiveness',
    explanation: 'This Zorv values good communication and quick responses in building trust.',
  },
  {
    value: 'analytical',
    glyph: '🔬',
    tooltip: 'Prioritize expertise & competence',
    explanation: 'This Zorv prioritizes demonstrated expertise and competence when evaluating trust.',
  },
];

export function useTrustPersonalityCard({ zorvOptions, live, showToast }: SettingsCardContext) {
  const chain = useOptionalChainActions();
  const [trustZorvId, setTrustZorvId] = useState('');
  const [trustProfile, setTrustProfile] = useState(DEFAULT_TRUST_PROFILE);
  const [trustLoading, setTrustLoading] = useState(false);
  const [trustSaving, setTrustSaving] = useState(false);
  // A load answers for the Zorv it was asked about; one for an earlier choice is dropped.
  const shown = useRef(trustZorvId);
  shown.current = trustZorvId;

  // Each load of the tab's agent list picks its first agent.
  useEffect(() => {
    if (zorvOptions.length > 0) setTrustZorvId(zorvOptions[0].zorv_id);
  }, [zorvOptions]);

  const loadProfile = async (zorvId: string) => {
    const session = useAuthStore.getState();
    if (!session.password) return;
    setTrustLoading(true);
    let profile = DEFAULT_TRUST_PROFILE;
    try {
      const reply = await invoke('get_trust_personality', {
        userId: session.userId,
        zorvId,
        password: session.password,
      });
      profile = reply?.trust_profile || DEFAULT_TRUST_PROFILE;
    } catch (error) {
      console.error('Failed to load trust personality:', error);
    }
    if (shown.current === zorvId) live(setTrustProfile)(profile);
    live(setTrustLoading)(false);
  };

  const loadShownProfile = useEffectEvent(() => {
    if (trustZorvId !== '') void loadProfile(trustZorvId);
  });
  useEffect(() => loadShownProfile(), [trustZorvId]);

  const change = async (value: string) => {
    const zorvId = trustZorvId;
    if (zorvId === '') return;
    setTrustSaving(true);
    setTrustProfile(value);
    try {
      const reply = await invoke('update_trust_personality', {
        userId: useAuthStore.getState().userId,
        zorvId,
        trustProfile: value,
      });
      if (reply?.success !== true) throw reply?.error ?? 'Unknown error';
      if (chain) {
        chain.invalidateCache(zorvId);
        await chain.loadChainState(zorvId, true);
      }
      showToast(`Trust personality updated to "${value}"`);
    } catch (error) {
      console.error('Failed to update trust personality:', error);
      showToast(`Error updating trust personality: ${errorText(error)}`, 'error');
      await loadProfile(zorvId);
    } finally {
      live(setTrustSaving)(false);
    }
  };

  const explanation = TRUST_PROFILES.find((p) => p.value === trustProfile)?.explanation ?? '';
  const body = () => (
    <div data-testid="card-body-trustPersonality" className="flex flex-col gap-3">
      <p className="text-xs text-text-secondary">Configure how each Zorv evaluates trust in relationships.</p>
      <p className="text-sm">Select Zorv:</p>
      <SelectDropdown
        value={trustZorvId}
        onChange={setTrustZorvId}
        disabled={trustLoading}
        options={zorvOptions.map((z) => ({ value: z.zorv_id, label: `${z.name} (${z.zorv_id})` }))}
      />
      {trustLoading ? (
        <p className="text-xs text-text-tertiary">Loading...</p>
      ) : (
        <div className="grid grid-cols-2 gap-2">
          {TRUST_PROFILES.map((p) => (
            <button
              key={p.value}
              type="button"
              title={p.tooltip}
              disabled={trustSaving}
              onClick={() => void change(p.value)}
              className={`rounded-lg border px-3 py-2 text-sm disabled:cursor-not-allowed disabled:opacity-50 ${p.value === trustProfile ? ACCENT : PLAIN}`}
            >
              {`${p.glyph} ${capitalize(p.value)}`}
            </button>
          ))}
        </div>
      )}
      <div className="min-h-8 rounded-lg border border-glass-border p-2 text-xs italic text-text-secondary" data-testid="trust-explanation">
        {explanation}
      </div>
    </div>
  );

  return { trustZorvId, setTrustZorvId, trustProfile, trustLoading, trustSaving, change, body };
}

// The mount loads start in `loadStep` order; step 6 is the tab's own agent list.
export const relationshipDifficultyCard: FramedSettingsCard = {
  key: 'relationshipDifficulty',
  column: 2,
  title: '💞 Relationship Difficulty',
  useCard: useRelationshipDifficultyCard,
  loadStep: 3,
};
export const trustPersonalityCard: FramedSettingsCard = {
  key: 'trustPersonality',
  column: 2,
  title: '🎭 Trust Personality',
  useCard: useTrustPersonalityCard,
};
