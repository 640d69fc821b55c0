// The memory area's Settings cards: when open sessions are anchored and backed
// up ("⚓ Anchor & Backup"), and how past memories are recalled ("🔮 Block Recall").
import { useRef, useState } from 'react';
import type { BlockPreferenceArgs, BlockPreferences, MemoryConfig, RecallSettings } from '../core/commands';
import { errorText } from '../core/helpers';
import { invoke } from '../core/ipc';
import { useOptionalChainActions } from '../core/providers/ChainStateProvider';
import type { FramedSettingsCard, SettingsCardContext } from '../core/settings/cards';
import {
  changedKeys,
  parseThreshold,
  RECALL_WEIGHT_KEYS,
  thresholdHint,
  weightsBalanced,
  weightSum,
  THRESHOLD_MAX,
  THRESHOLD_MIN,
} from './format';

const withPassword = <A extends object>(args: A, password: string | null): A & { password?: string } =>
  password ? { ...args, password } : args;

const Loading = () => <p className="text-xs text-text-tertiary">Loading...</p>;

// ---- Anchor & Backup

export const DEFAULT_BLOCK_PREFERENCES: BlockPreferences = {
  individual_auto_anchor: true,
  individual_anchor_threshold: 10,
  group_auto_anchor: true,
  group_anchor_threshold: 5,
  auto_sync_ipfs_on_anchor: true,
  auto_sync_ipfs_periodic: true,
  auto_sync_ipfs_interval: 15,
};
export type { BlockPreferences };
type BooleanPreference = 'individual_auto_anchor' | 'group_auto_anchor' | 'auto_sync_ipfs_on_anchor' | 'auto_sync_ipfs_periodic';

const PREFERENCE_ARGUMENTS: Record<keyof BlockPreferences, keyof BlockPreferenceArgs> = {
  individual_auto_anchor: 'individualAutoAnchor',
  individual_anchor_threshold: 'individualAnchorThreshold',
  group_auto_anchor: 'groupAutoAnchor',
  group_anchor_threshold: 'groupAnchorThreshold',
  auto_sync_ipfs_on_anchor: 'autoSyncIpfsOnAnchor',
  auto_sync_ipfs_periodic: 'autoSyncIpfsPeriodic',
  auto_sync_ipfs_interval: 'autoSyncIpfsInterval',
};

export const SYNC_INTERVALS = [5, 15, 30, 60];

export function useBlockSettingsCard({ userId, password, live, showToast, zorvOptions }: SettingsCardContext) {
  const chain = useOptionalChainActions();
  const [blockPreferences, setBlockPreferences] = useState<BlockPreferences>(DEFAULT_BLOCK_PREFERENCES);
  const [thresholdFields, setThresholdFields] = useState<[string, string]>(['10', '5']);
  const [blockLoading, setBlockLoading] = useState(true);
  const [blockSaving, setBlockSaving] = useState(false);

  const load = () => {
    setBlockLoading(true);
    invoke('get_block_preferences', withPassword({ userId }, password))
      .then((reply) => {
        if (!reply || typeof reply !== 'object') throw new Error('unreadable reply');
        live(setBlockPreferences)(reply);
        live(setThresholdFields)([String(reply.individual_anchor_threshold), String(reply.group_anchor_threshold)]);
      })
      .catch((error) => console.error('Failed to load block preferences:', error))
      .finally(() => live(setBlockLoading)(false));
  };

  const refreshChainState = async () => {
    if (!chain) return;
    for (const zorv of zorvOptions) chain.invalidateCache(zorv.zorv_id);
    await Promise.all(zorvOptions.map((zorv) => chain.loadChainState(zorv.zorv_id, true).catch(() => null)));
  };

  const update = async (key: keyof BlockPreferences, value: boolean | number, after: (reply: BlockPreferences) => Promise<void> | void) => {
    setBlockSaving(true);
    try {
      const change: BlockPreferenceArgs = { [PREFERENCE_ARGUMENTS[key]]: value };
      const reply = await invoke('update_block_preferences', withPassword({ userId, ...change }, password));
      live(setBlockPreferences)(reply);
      await after(reply);
    } catch (error) {
      const interval = key === 'auto_sync_ipfs_interval';
      console.error(interval ? 'Failed to update sync interval:' : 'Failed to update preference:', error);
      showToast(`${interval ? 'Error updating sync interval' : 'Error updating preference'}: ${errorText(error)}`, 'error');
      load();
    } finally {
      live(setBlockSaving)(false);
    }
  };

  const toggle = (key: BooleanPreference, value: boolean) => {
    setBlockPreferences((prev) => ({ ...prev, [key]: value }));
    void update(key, value, refreshChainState);
  };

  const commitThreshold = (which: 0 | 1) => {
    const key = which === 0 ? 'individual_anchor_threshold' : 'group_anchor_threshold';
    const value = parseThreshold(thresholdFields[which]);
    if (value === blockPreferences[key]) return;
    void update(key, value, async (reply) => {
      live(setThresholdFields)([String(reply.individual_anchor_threshold), String(reply.group_anchor_threshold)]);
      await refreshChainState();
    });
  };

  const changeInterval = (minutes: number) => {
    setBlockPreferences((prev) => ({ ...prev, auto_sync_ipfs_interval: minutes }));
    void update('auto_sync_ipfs_interval', minutes, () => {});
  };

  const checkbox = (key: BooleanPreference, label: string) => (
    <label className="flex items-center justify-between text-sm">
      {label}
      <input type="checkbox" checked={blockPreferences[key]} disabled={blockSaving} onChange={(e) => toggle(key, e.target.checked)} />
    </label>
  );

  const threshold = (which: 0 | 1, label: string, emptyCounts: number) => (
    <label className="flex items-center gap-2 text-sm">
      Anchor every
      <input
        type="number"
        aria-label={label}
        min={THRESHOLD_MIN}
        max={THRESHOLD_MAX}
        className="glass-input w-16 rounded px-2 py-0.5"
        value={thresholdFields[which]}
        disabled={blockSaving}
        onChange={(e) => {
          const text = e.target.value;
          setThresholdFields((prev) => (which === 0 ? [text, prev[1]] : [prev[0], text]));
        }}
        onBlur={() => commitThreshold(which)}
      />
      <span className="text-xs text-text-tertiary">{`blocks (~${thresholdHint(thresholdFields[which], emptyCounts)} msgs)`}</span>
    </label>
  );

  const body = () =>
    blockLoading ? (
      <Loading />
    ) : (
      <div data-testid="card-body-blockSettings" className="flex flex-col gap-3">
        <section className="flex flex-col gap-2 rounded-lg border border-glass-border p-3">
          <h4 className="font-semibold">⚓ Auto-Anchor</h4>
          <p className="text-xs text-text-secondary">Individual Chat</p>
          {checkbox('individual_auto_anchor', 'Auto-anchor enabled')}
          {blockPreferences.individual_auto_anchor && threshold(0, 'Individual anchor threshold', 10)}
          <hr className="border-glass-border" />
          <p className="text-xs text-text-secondary">Group Chat</p>
          {checkbox('group_auto_anchor', 'Auto-anchor enabled')}
          {blockPreferences.group_auto_anchor && threshold(1, 'Group anchor threshold', 5)}
        </section>
        <section className="flex flex-col gap-2 rounded-lg border border-glass-border p-3">
          <h4 className="font-semibold">☁️ IPFS Backup (Pinata)</h4>
          {checkbox('auto_sync_ipfs_on_anchor', 'After each anchor')}
          <p className="text-xs text-text-tertiary">Upload to Pinata immediately after every auto-anchor (new CID replaces old)</p>
          <hr className="border-glass-border" />
          {checkbox('auto_sync_ipfs_periodic', 'Periodic background sync')}
          <label
            className={`flex items-center justify-between text-sm ${!blockPreferences.auto_sync_ipfs_periodic || blockSaving ? 'opacity-50' : ''}`}
          >
            Sync every
            <select
              aria-label="Sync every"
              className="glass-input rounded px-2 py-0.5"
              value={blockPreferences.auto_sync_ipfs_interval}
              disabled={!blockPreferences.auto_sync_ipfs_periodic || blockSaving}
              onChange={(e) => changeInterval(Number(e.target.value))}
            >
              {SYNC_INTERVALS.map((minutes) => (
                <option key={minutes} value={minutes}>{`${minutes} minutes`}</option>
              ))}
            </select>
          </label>
        </section>
      </div>
    );

  return { blockPreferences, thresholdFields, blockLoading, blockSaving, load, body };
}

// ---- Block Recall

export const DEFAULT_MEMORY_CONFIG: MemoryConfig = {
  recall_threshold: 15,
  max_recalls: 5,
  decay_rate: 0.1,
  semantic_weight: 0.4,
  keyword_weight: 0.3,
  temporal_weight: 0.15,
  relationship_weight: 0.1,
};
export type { MemoryConfig };

interface SliderSpec {
  key: keyof RecallSettings;
  label: string;
  min: number;
  max: number;
  step: number;
  whole?: boolean;
  digits: number;
  hint: (config: MemoryConfig) => string;
}

export function decayHint(rate: number): string {
  if (rate <= 0.2) return 'Slow decay - older memories stay relevant longer';
  if (rate >= 0.8) return 'Fast decay - strongly favors recent memories';
  return 'Moderate decay - balanced recency preference';
}

const MAIN_SLIDERS: readonly SliderSpec[] = [
  {
    key: 'recall_threshold',
    label: 'Recall Threshold',
    min: 0,
    max: 100,
    step: 1,
    digits: 1,
    hint: () => 'Minimum relevance score (0-100) to recall a memory',
  },
  {
    key: 'max_recalls',
    label: 'Max Recalls',
    min: 1,
    max: 20,
    step: 1,
    whole: true,
    digits: 0,
    hint: () => 'Maximum memories to inject per query',
  },
  {
    key: 'decay_rate',
    label: 'Temporal Decay Rate',
    min: 0.01,
    max: 1,
    step: 0.01,
    digits: 2,
    hint: (c) => decayHint(Number(c.decay_rate)),
  },
];

const WEIGHT_HINTS: Record<(typeof RECALL_WEIGHT_KEYS)[number], [string, string]> = {
  semantic_weight: ['Semantic Weight', 'Meaning/context similarity via embeddings'],
  keyword_weight: ['Keyword Weight', 'Exact word/phrase matches'],
  temporal_weight: ['Temporal Weight', 'Recency boost for newer memories'],
  relationship_weight: ['Relationship Weight', 'Boost for memories involving close relationships'],
};
const WEIGHT_SLIDERS: readonly SliderSpec[] = RECALL_WEIGHT_KEYS.map((key) => ({
  key,
  label: WEIGHT_HINTS[key][0],
  min: 0,
  max: 1,
  step: 0.05,
  digits: 2,
  hint: () => WEIGHT_HINTS[key][1],
}));

export function useBlockRecallCard({ userId, password, live, showToast }: SettingsCardContext) {
  const [memoryConfig, setMemoryConfig] = useState<MemoryConfig>(DEFAULT_MEMORY_CONFIG);
  const [memoryDraft, setMemoryDraft] = useState<MemoryConfig>(DEFAULT_MEMORY_CONFIG);
  const [memoryLoading, setMemoryLoading] = useState(true);
  const [advancedOpen, setAdvancedOpen] = useState(false);
  // The release handler compares against the newest copies, not the render's.
  const copies = useRef({ saved: memoryConfig, edited: memoryDraft });
  copies.current = { saved: memoryConfig, edited: memoryDraft };

  const load = () => {
    setMemoryLoading(true);
    invoke('get_memory_config', withPassword({ userId }, password))
      .then((reply) => {
        if (reply?.success === true && reply.config) {
          live(setMemoryConfig)(reply.config);
          live(setMemoryDraft)(reply.config);
        }
      })
      .catch((error) => console.error('Failed to load memory config:', error))
      .finally(() => live(setMemoryLoading)(false));
  };

  const edit = (key: string, value: number) => {
    const next = { ...copies.current.edited, [key]: value };
    copies.current.edited = next;
    setMemoryDraft(next);
  };

  const release = async () => {
    const { edited, saved } = copies.current;
    const changes = changedKeys(edited, saved);
    if (Object.keys(changes).length === 0) return;
    copies.current.saved = edited;
    setMemoryConfig(edited);
    try {
      await invoke('update_memory_config', withPassword({ userId, configJson: JSON.stringify(changes) }, password));
    } catch (error) {
      console.error('Failed to update memory config:', error);
      showToast(`Error updating config: ${errorText(error)}`, 'error');
      load();
    }
  };

  const slider = (spec: SliderSpec) => {
    const value = Number(memoryDraft[spec.key]) || 0;
    return (
      <div key={spec.key} className="flex flex-col gap-1">
        <div className="flex justify-between text-sm">
          <span>{spec.label}</span>
          <span data-testid={`value-${spec.key}`}>{spec.whole ? String(value) : value.toFixed(spec.digits)}</span>
        </div>
        <input
          type="range"
          aria-label={spec.label}
          min={spec.min}
          max={spec.max}
          step={spec.step}
          value={value}
          onChange={(e) => edit(spec.key, spec.whole ? parseInt(e.target.value, 10) : parseFloat(e.target.value))}
          onPointerUp={() => void release()}
          onMouseUp={() => void release()}
          onTouchEnd={() => void release()}
        />
        <p className="text-xs text-text-tertiary">{spec.hint(memoryDraft)}</p>
      </div>
    );
  };

  const sum = weightSum(memoryDraft);
  const body = () => (
    <div data-testid="card-body-blockRecall" className="flex flex-col gap-3">
      <p className="text-xs text-text-secondary">Configure how memories are recalled and injected into conversations.</p>
      {memoryLoading ? (
        <Loading />
      ) : (
        <>
          {MAIN_SLIDERS.map(slider)}
          <button
            type="button"
            aria-expanded={advancedOpen}
            className="flex items-center gap-1 text-left text-sm"
            onClick={() => setAdvancedOpen(!advancedOpen)}
          >
            <span className={`inline-block transition-transform ${advancedOpen ? 'rotate-90' : ''}`}>▶</span>
            Advanced Recall Settings
          </button>
          {advancedOpen && (
            <div className="flex flex-col gap-3 pl-4">
              <p className="text-xs text-text-tertiary">
                Scoring weights determine how different factors contribute to relevance. Should sum to ~1.0.
              </p>
              {WEIGHT_SLIDERS.map(slider)}
              <p className="text-sm">
                {'Total Weight Sum: '}
                <span
                  data-testid="weight-sum"
                  data-balanced={weightsBalanced(sum)}
                  className={weightsBalanced(sum) ? 'text-accent-success' : 'text-accent-warning'}
                >
                  {sum.toFixed(2)}
                </span>
              </p>
            </div>
          )}
        </>
      )}
    </div>
  );

  return { memoryConfig, memoryDraft, memoryLoading, load, body };
}

// The mount loads start in `loadStep` order; step 6 is the tab's own agent list.
export const blockSettingsCard: FramedSettingsCard = {
  key: 'blockSettings',
  column: 1,
  title: '⚓ Anchor & Backup',
  useCard: useBlockSettingsCard,
  loadStep: 2,
};
export const blockRecallCard: FramedSettingsCard = {
  key: 'blockRecall',
  column: 1,
  title: '🔮 Block Recall',
  useCard: useBlockRecallCard,
  loadStep: 7,
};
