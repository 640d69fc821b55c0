// Settings cards of areas not built yet. Each keeps the state and the mount
// load that its area's card will show, and a body saying it is not available
// yet; the area replaces its entry here with a file of its own.
import { useEffect, useState, type ReactNode } from 'react';
import { invoke } from '../../core/ipc';
import { useAuthStore } from '../../core/stores/authStore';
import type { FramedSettingsCard, SettingsCardContext } from '../../core/settings/cards';

function LoadingLine({ text = 'Loading...' }: { text?: string }) {
  return <p className="text-xs text-text-tertiary">{text}</p>;
}

/** Where a card's body goes until its owner builds it. */
function BodyPlaceholder({ card, children }: { card: string; children?: ReactNode }) {
  return (
    <div data-testid={`card-body-${card}`} className="flex flex-col gap-2">
      {children}
      <p className="text-sm text-text-tertiary">Not available yet.</p>
    </div>
  );
}

/** "Loading..." while the flag is set, the placeholder body otherwise. */
const loadingOr = (card: string, loading: boolean) => () =>
  loading ? <LoadingLine /> : <BodyPlaceholder card={card} />;

// ---- Relationship Difficulty

export const DEFAULT_DIFFICULTY = {
  difficulty: 'long',
  description: 'Relationships take years to develop, making them truly meaningful',
};
export type RelationshipDifficulty = typeof DEFAULT_DIFFICULTY;

export function useRelationshipDifficultyCard({ userId, live }: SettingsCardContext) {
  const [difficulty, setDifficulty] = useState<RelationshipDifficulty>(DEFAULT_DIFFICULTY);
  const [presets, setPresets] = useState<Record<string, unknown>>({});
  const [relationshipLoading, setRelationshipLoading] = useState(true);
  const load = () => {
    setRelationshipLoading(true);
    (async () => {
      try {
        const current = await invoke<RelationshipDifficulty>('get_relationship_difficulty', { userId });
        live(setDifficulty)({ difficulty: current.difficulty, description: current.description });
        const loaded = await invoke<Record<string, unknown>>('get_difficulty_presets');
        live(setPresets)(loaded ?? {});
      } catch (error) {
        console.error('Failed to load relationship settings:', error);
        live(setDifficulty)(DEFAULT_DIFFICULTY);
      }
      live(setRelationshipLoading)(false);
    })();
  };
  return {
    difficulty,
    presets,
    relationshipLoading,
    load,
    body: loadingOr('relationshipDifficulty', relationshipLoading),
  };
}

// ---- Trust Personality

export const DEFAULT_TRUST_PROFILE = 'balanced';

export function useTrustPersonalityCard({ zorvOptions, live }: SettingsCardContext) {
  const [trustZorvId, setTrustZorvId] = useState('');
  const [trustProfile, setTrustProfile] = useState(DEFAULT_TRUST_PROFILE);
  const [trustLoading, setTrustLoading] = useState(false);

  // Each load of the tab's agent list picks its first agent.
  useEffect(() => {
    if (zorvOptions.length > 0) setTrustZorvId(zorvOptions[0].zorv_id);
  }, [zorvOptions]);

  // None without an agent or a password.
  useEffect(() => {
    const session = useAuthStore.getState();
    if (trustZorvId === '' || !session.password) return;
    setTrustLoading(true);
    invoke<{ trust_profile?: string | null }>('get_trust_personality', {
      userId: session.userId,
      zorvId: trustZorvId,
      password: session.password,
    })
      .then((reply) => live(setTrustProfile)(reply?.trust_profile || DEFAULT_TRUST_PROFILE))
      .catch((error) => {
        console.error('Failed to load trust personality:', error);
        live(setTrustProfile)(DEFAULT_TRUST_PROFILE);
      })
      .finally(() => live(setTrustLoading)(false));
  }, [trustZorvId, live]);

  return {
    trustZorvId,
    setTrustZorvId,
    trustProfile,
    trustLoading,
    body: loadingOr('trustPersonality', trustLoading),
  };
}

// The mount loads start in `loadStep` order; step 6 is the tab's own agent list.
export const relationshipDifficultyCard: FramedSettingsCard = {
  key: 'relationshipDifficulty', column: 2, title: '💞 Relationship Difficulty', useCard: useRelationshipDifficultyCard, loadStep: 3,
};
export const trustPersonalityCard: FramedSettingsCard = {
  key: 'trustPersonality', column: 2, title: '🎭 Trust Personality', useCard: useTrustPersonalityCard,
};
