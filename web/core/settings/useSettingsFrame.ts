import { useCallback, useEffect, useRef, useState } from 'react';
import { listenFn, invoke, type UnlistenFn } from '../ipc';
import { useAuthStore } from '../stores/authStore';
import { useCenteredToast, type ToastType } from '../widgets';
import { allCollapsed, API_KEY_PROVIDERS, type CardKey } from './cards';

export const TOAST_DISPLAY_MS = 2000;

export interface ProviderStatus {
  provider: string;
  configured: boolean;
  validated?: boolean;
}

export const DEFAULT_BLOCK_PREFERENCES = {
  individual_auto_anchor: true,
  individual_anchor_threshold: 10,
  group_auto_anchor: true,
  group_anchor_threshold: 5,
  auto_sync_ipfs_on_anchor: true,
  auto_sync_ipfs_periodic: true,
  auto_sync_ipfs_interval: 15,
};
export type BlockPreferences = typeof DEFAULT_BLOCK_PREFERENCES;

export const DEFAULT_DIFFICULTY = {
  difficulty: 'long',
  description: 'Relationships take years to develop, making them truly meaningful',
};
export type RelationshipDifficulty = typeof DEFAULT_DIFFICULTY;

export const DEFAULT_DECISION_CONFIG = {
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
export type DecisionConfig = typeof DEFAULT_DECISION_CONFIG;

export const DEFAULT_MEMORY_CONFIG = {
  recall_threshold: 15,
  max_recalls: 5,
  decay_rate: 0.1,
  semantic_weight: 0.4,
  keyword_weight: 0.3,
  temporal_weight: 0.15,
  relationship_weight: 0.1,
};
export type MemoryConfig = typeof DEFAULT_MEMORY_CONFIG;

export const DEFAULT_TRUST_PROFILE = 'balanced';

export interface ZorvOption {
  zorv_id: string;
  name: string;
}

export interface PullProgress {
  status: string;
  completed?: number;
  total?: number;
}

interface SuccessReply<T> {
  success?: boolean;
  config?: T;
}

/** Removes one leading "✅" or "❌" and the blank after it: the toast draws its own glyph. */
export function toastText(message: string): string {
  return message.replace(/^(✅|❌)\s*/u, '');
}

/**
 * Everything the Settings tab holds: which cards are open, the toast, the
 * tab's own agent list, and the values its mount-time loads fill. A load that
 * fails leaves its values as they were and clears its flag.
 */
export function useSettingsFrame() {
  const userId = useAuthStore((s) => s.userId);
  const password = useAuthStore((s) => s.password);

  const [collapsedCards, setCollapsedCards] = useState(allCollapsed);
  const { toast, showToast: putToast } = useCenteredToast(TOAST_DISPLAY_MS);
  const [zorvOptions, setZorvOptions] = useState<ZorvOption[]>([]);
  const [trustZorvId, setTrustZorvId] = useState('');

  const [apiKeyStatus, setApiKeyStatus] = useState<ProviderStatus[]>([]);
  const [blockPreferences, setBlockPreferences] = useState<BlockPreferences>(DEFAULT_BLOCK_PREFERENCES);
  const [thresholdFields, setThresholdFields] = useState<[string, string]>(['10', '5']);
  const [blockLoading, setBlockLoading] = useState(true);
  const [difficulty, setDifficulty] = useState<RelationshipDifficulty>(DEFAULT_DIFFICULTY);
  const [presets, setPresets] = useState<Record<string, unknown>>({});
  const [relationshipLoading, setRelationshipLoading] = useState(true);
  const [googlePath, setGooglePath] = useState('');
  const [googleLoading, setGoogleLoading] = useState(true);
  const [decisionConfig, setDecisionConfig] = useState<DecisionConfig>(DEFAULT_DECISION_CONFIG);
  const [decisionLoading, setDecisionLoading] = useState(true);
  const [memoryConfig, setMemoryConfig] = useState<MemoryConfig>(DEFAULT_MEMORY_CONFIG);
  const [memoryDraft, setMemoryDraft] = useState<MemoryConfig>(DEFAULT_MEMORY_CONFIG);
  const [memoryLoading, setMemoryLoading] = useState(true);
  const [trustProfile, setTrustProfile] = useState(DEFAULT_TRUST_PROFILE);
  const [trustLoading, setTrustLoading] = useState(false);
  const [gpuStatus, setGpuStatus] = useState<Record<string, unknown> | null>(null);
  const [localModels, setLocalModels] = useState<string[]>([]);
  const [ttsModelStatus, setTtsModelStatus] = useState<Record<string, unknown> | null>(null);
  const [pullProgress, setPullProgress] = useState<PullProgress | null>(null);
  const [pullingModel, setPullingModel] = useState<string | null>(null);

  // Replies that come after the tab has gone change nothing.
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  const live = useCallback(<T,>(set: (value: T) => void) => (value: T) => {
    if (mounted.current) set(value);
  }, []);

  const showToast = useCallback(
    (message: string, type: ToastType = 'success') => putToast(toastText(message), type),
    [putToast],
  );

  // 1: API-key status, again whenever the user or the password changes.
  useEffect(() => {
    invoke<{ providers?: string[] }>('get_configured_api_keys', { userId, password }).then(
      (reply) => {
        const providers = Array.isArray(reply?.providers) ? reply.providers : [];
        live(setApiKeyStatus)(
          API_KEY_PROVIDERS.map((provider) => ({ provider, configured: providers.includes(provider), validated: undefined })),
        );
      },
      (error) => console.error('Failed to load configured keys:', error),
    );
  }, [userId, password, live]);

  // 2 to 8, started in this order without waiting for one another.
  useEffect(() => {
    const session = useAuthStore.getState();

    setBlockLoading(true);
    invoke<BlockPreferences>('get_block_preferences', { userId })
      .then((reply) => {
        if (!reply || typeof reply !== 'object') throw new Error('unreadable reply');
        live(setBlockPreferences)(reply);
        live(setThresholdFields)([String(reply.individual_anchor_threshold), String(reply.group_anchor_threshold)]);
      })
      .catch((error) => console.error('Failed to load block preferences:', error))
      .finally(() => live(setBlockLoading)(false));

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

    setGoogleLoading(true);
    invoke<{ path?: string | null }>('get_google_tts_path', { userId })
      .then((reply) => live(setGooglePath)(reply?.path || ''))
      .catch((error) => console.error('Failed to load Google TTS path:', error))
      .finally(() => live(setGoogleLoading)(false));

    setDecisionLoading(true);
    invoke<SuccessReply<DecisionConfig>>('get_decision_config', { userId })
      .then((reply) => {
        if (reply?.success === true && reply.config) live(setDecisionConfig)(reply.config);
      })
      .catch((error) => console.error('Failed to load decision config:', error))
      .finally(() => live(setDecisionLoading)(false));

    invoke<ZorvOption[]>('list_zorvs', { userId, password: session.password })
      .then((list) => {
        if (!Array.isArray(list)) throw new Error('unreadable reply');
        live(setZorvOptions)(list.map(({ zorv_id, name }) => ({ zorv_id, name })));
        if (list.length > 0) live(setTrustZorvId)(list[0].zorv_id);
      })
      .catch((error) => console.error('Failed to load zorvs:', error));

    setMemoryLoading(true);
    invoke<SuccessReply<MemoryConfig>>('get_memory_config', { userId })
      .then((reply) => {
        if (reply?.success === true && reply.config) {
          live(setMemoryConfig)(reply.config);
          live(setMemoryDraft)(reply.config);
        }
      })
      .catch((error) => console.error('Failed to load memory config:', error))
      .finally(() => live(setMemoryLoading)(false));

    if (userId) {
      invoke<Record<string, unknown>>('check_gpu_acceleration', { userId })
        .then((reply) => {
          if (reply?.success === true) live(setGpuStatus)(reply);
        })
        .catch((error) => console.error('Failed to check GPU acceleration:', error));
    }
  }, [userId, live]);

  const refreshOllamaModels = useCallback(() => {
    invoke<{ running?: boolean; models?: string[] }>('check_ollama_status')
      .then((reply) => {
        if (reply?.running === true && Array.isArray(reply.models)) live(setLocalModels)(reply.models);
      })
      .catch((error) => console.error('Failed to check Ollama models:', error));
  }, [live]);

  // 9: pull progress, one subscription for the whole mount.
  useEffect(() => {
    let stop: UnlistenFn | null = null;
    let ended = false;
    listenFn<PullProgress>('ollama-pull-progress', ({ payload }) => {
      if (!mounted.current || !payload) return;
      if (payload.status === 'done') {
        setPullProgress(null);
        setPullingModel(null);
        refreshOllamaModels();
      } else {
        setPullProgress({ status: payload.status, completed: payload.completed, total: payload.total });
      }
    }).then(
      (unlisten) => (ended ? unlisten() : (stop = unlisten)),
      (error) => console.error('Failed to listen for ollama-pull-progress:', error),
    );
    return () => {
      ended = true;
      stop?.();
    };
  }, [refreshOllamaModels]);

  // The first request follows the agent list; none without an agent or a password.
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

  const toggleCard = (key: CardKey) => {
    const opening = collapsedCards[key];
    setCollapsedCards((current) => ({ ...current, [key]: !current[key] }));
    if (key === 'localModels' && opening) {
      refreshOllamaModels();
      const { userId: user } = useAuthStore.getState();
      if (user) {
        invoke<Record<string, unknown>>('check_local_tts_models', { userId: user })
          .then((reply) => live(setTtsModelStatus)(reply ?? null))
          .catch((error) => console.error('Failed to check TTS models:', error));
      }
    }
  };

  return {
    userId,
    password,
    collapsedCards,
    toggleCard,
    toast,
    showToast,
    zorvOptions,
    trustZorvId,
    setTrustZorvId,
    apiKeyStatus,
    blockPreferences,
    thresholdFields,
    blockLoading,
    difficulty,
    presets,
    relationshipLoading,
    googlePath,
    googleLoading,
    decisionConfig,
    decisionLoading,
    memoryConfig,
    memoryDraft,
    memoryLoading,
    trustProfile,
    trustLoading,
    gpuStatus,
    localModels,
    ttsModelStatus,
    pullProgress,
    pullingModel,
  };
}

export type SettingsFrame = ReturnType<typeof useSettingsFrame>;
