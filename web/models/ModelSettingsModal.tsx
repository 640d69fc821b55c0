// The "Model Settings" dialog of one Zorv: Manual, Revolver or Autonomous,
// and the two pools picked from the catalogue. Any host may mount it; it stays
// mounted while closed and draws nothing then.
import { useEffect, useRef, useState } from 'react';
import type { SuccessReply } from '../core/commands';
import { errorText } from '../core/helpers';
import { emit, invoke } from '../core/ipc';
import { useChainActions } from '../core/providers/ChainStateProvider';
import { useAuthStore } from '../core/stores/authStore';
import { GlassButton, GlassCard, ModalOverlay } from '../core/widgets';
import { useModelCatalogStore, type ModelInfo } from './catalogStore';
import { MODEL_MODE_CHANGED, type ModelModeChangedPayload } from './ModelModeBadge';
import { aiProviders, getModelMode, providerDisplayName, type ModelMode } from './providers';

export const ZORV_SETTINGS_CHANGED = 'zorv-settings-changed';

export interface ModelSettingsUpdate {
  modelLocked: boolean;
  revolverMode: boolean;
  revolverModePool: string[];
  autonomousMode: boolean;
  autonomousModePool: string[];
  modelMode: ModelMode;
}

export interface ModelSettingsModalProps {
  isOpen: boolean;
  zorvId: string;
  zorvName: string;
  currentModel: string;
  modelLocked: boolean;
  revolverMode: boolean;
  revolverModePool: readonly string[];
  autonomousMode: boolean;
  autonomousModePool: readonly string[];
  onClose: () => void;
  onUpdate: (update: ModelSettingsUpdate) => void;
}

export const modelKey = (provider: string, model: string) => `${provider}:${model}`;

/** Configured providers with catalogue models, then the local server when it lists any. */
export function listedProviders(configured: readonly string[], models: Record<string, ModelInfo[]>): string[] {
  const has = (provider: string) => Array.isArray(models[provider]) && models[provider].length > 0;
  const listed = configured.filter((provider) => Object.prototype.hasOwnProperty.call(models, provider) && has(provider));
  if (Object.prototype.hasOwnProperty.call(models, 'ollama') && has('ollama') && !listed.includes('ollama')) listed.push('ollama');
  return listed;
}

/** A stored pool as model keys: empty means every listed model; a bare model id matches under every provider. */
export function initialSelection(pool: readonly string[], providers: readonly string[], models: Record<string, ModelInfo[]>): string[] {
  const all = providers.flatMap((provider) => (models[provider] ?? []).map((model) => ({ provider, id: model.value })));
  if (pool.length === 0) return all.map(({ provider, id }) => modelKey(provider, id));
  return all
    .filter(({ provider, id }) => pool.includes(modelKey(provider, id)) || pool.includes(id))
    .map(({ provider, id }) => modelKey(provider, id));
}

interface Switches {
  manual: boolean;
  revolver: boolean;
  autonomous: boolean;
}

const fromProps = (revolverMode: boolean, autonomousMode: boolean): Switches => ({
  autonomous: autonomousMode,
  revolver: revolverMode && !autonomousMode,
  manual: !revolverMode && !autonomousMode,
});

/** One press of a switch; exactly one mode stays on. */
export function pressSwitch(current: Switches, pressed: keyof Switches): Switches {
  if (pressed === 'manual') {
    if (current.manual && !current.revolver && !current.autonomous) return current;
    return { manual: true, revolver: false, autonomous: false };
  }
  if (current[pressed]) return { ...current, [pressed]: false, manual: true };
  return { manual: false, revolver: pressed === 'revolver', autonomous: pressed === 'autonomous' };
}

function Switch({ on, label, onPress }: { on: boolean; label: string; onPress: () => void }) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={on}
      aria-label={label}
      onClick={onPress}
      className={`relative inline-flex shrink-0 items-center rounded-full transition-colors ${on ? 'bg-green-500' : 'bg-red-500/60'}`}
      style={{ width: 48, height: 24 }}
    >
      <span className="absolute rounded-full bg-white transition-all" style={{ width: 16, height: 16, left: on ? 28 : 4 }} />
    </button>
  );
}

function ProviderCheckbox({
  checked,
  indeterminate,
  label,
  className,
  onChange,
}: {
  checked: boolean;
  indeterminate: boolean;
  label: string;
  className: string;
  onChange: () => void;
}) {
  const ref = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (ref.current) ref.current.indeterminate = indeterminate;
  }, [indeterminate]);
  return (
    <input
      ref={ref}
      type="checkbox"
      aria-label={label}
      className={className}
      checked={checked}
      onClick={(event) => event.stopPropagation()}
      onChange={onChange}
    />
  );
}

export function ModelSettingsModal(props: ModelSettingsModalProps) {
  const { isOpen, zorvId, zorvName, currentModel, revolverMode, autonomousMode, modelLocked, onClose, onUpdate } = props;
  const userId = useAuthStore((s) => s.userId);
  const password = useAuthStore((s) => s.password);
  const chainState = useChainActions();
  const isLoaded = useModelCatalogStore((s) => s.isLoaded);
  const models = useModelCatalogStore((s) => s.models);
  const formatModelName = useModelCatalogStore((s) => s.formatModelName);

  const [switches, setSwitches] = useState<Switches>(() => fromProps(revolverMode, autonomousMode));
  const [revolverSelection, setRevolverSelection] = useState<string[]>([]);
  const [autonomousSelection, setAutonomousSelection] = useState<string[]>([]);
  const [configuredProviders, setConfiguredProviders] = useState<string[] | null>(null);
  const [expanded, setExpanded] = useState<ReadonlySet<string>>(new Set());
  const [saving, setSaving] = useState(false);
  const [providerLoading, setProviderLoading] = useState(false);
  const [saveError, setSaveError] = useState<string | null>(null);
  // An early save would replace the stored pools with selections not built yet.
  const [selectionsReady, setSelectionsReady] = useState(false);

  useEffect(() => {
    setSwitches(fromProps(revolverMode, autonomousMode));
  }, [isOpen, modelLocked, revolverMode, autonomousMode]);

  useEffect(() => {
    if (!isOpen) return;
    setSaveError(null);
    void useModelCatalogStore.getState().fetchModels();
    const session = useAuthStore.getState();
    if (!session.userId || !session.password) return;
    let current = true;
    setProviderLoading(true);
    invoke('get_configured_api_keys', { userId: session.userId, password: session.password })
      .then((reply) => {
        if (current) setConfiguredProviders(aiProviders(Array.isArray(reply?.providers) ? reply.providers : []));
      })
      .catch((error) => console.error('Failed to load configured providers:', error))
      .finally(() => {
        if (current) setProviderLoading(false);
      });
    return () => {
      current = false;
    };
  }, [isOpen]);

  const providers = listedProviders(configuredProviders ?? [], models);

  useEffect(() => {
    if (!isLoaded || configuredProviders === null) return;
    const listed = listedProviders(configuredProviders, models);
    setRevolverSelection(initialSelection(props.revolverModePool, listed, models));
    setAutonomousSelection(initialSelection(props.autonomousModePool, listed, models));
    setSelectionsReady(true);
    // The pools are compared by content: a host may hand a new array of the same entries at each render.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [isLoaded, models, configuredProviders, props.revolverModePool.join('\n'), props.autonomousModePool.join('\n')]);

  if (!isOpen) return null;

  const mode = getModelMode(switches.autonomous, switches.revolver);
  const loading = !isLoaded || providerLoading;

  const save = async () => {
    if (!userId) return;
    setSaving(true);
    setSaveError(null);
    const steps: [string, () => Promise<SuccessReply>][] = [
      [
        'set_model_lock',
        () =>
          invoke('set_model_lock', { userId, zorvId, locked: switches.manual, modelName: switches.manual ? currentModel : null, password }),
      ],
      ['set_revolver_mode', () => invoke('set_revolver_mode', { userId, zorvId, enabled: switches.revolver, password })],
      ['set_autonomous_mode', () => invoke('set_autonomous_mode', { userId, zorvId, enabled: switches.autonomous, password })],
      ['set_revolver_mode_pool', () => invoke('set_revolver_mode_pool', { userId, zorvId, pool: [...revolverSelection], password })],
      ['set_autonomous_mode_pool', () => invoke('set_autonomous_mode_pool', { userId, zorvId, pool: [...autonomousSelection], password })],
    ];
    try {
      for (const [command, send] of steps) {
        const reply = await send();
        if (reply?.success === false) {
          // Later commands would act on a state the backend has just refused.
          setSaveError(reply.error || `${command} failed`);
          setSaving(false);
          return;
        }
      }
    } catch (error) {
      console.error('Failed to save settings:', error);
      setSaveError(errorText(error));
      setSaving(false);
      return;
    }
    const update: ModelSettingsUpdate = {
      modelLocked: switches.manual,
      revolverMode: switches.revolver,
      revolverModePool: [...revolverSelection],
      autonomousMode: switches.autonomous,
      autonomousModePool: [...autonomousSelection],
      modelMode: mode,
    };
    onUpdate(update);
    const payload: ModelModeChangedPayload = {
      zorvId,
      modelLocked: update.modelLocked,
      revolverMode: update.revolverMode,
      autonomousMode: update.autonomousMode,
      modelMode: mode,
    };
    emit(MODEL_MODE_CHANGED, payload).catch((error) => console.error(`Failed to emit ${MODEL_MODE_CHANGED}:`, error));
    emit(ZORV_SETTINGS_CHANGED, { zorvId }).catch((error) => console.error(`Failed to emit ${ZORV_SETTINGS_CHANGED}:`, error));
    try {
      chainState.invalidateCache(zorvId);
      await chainState.loadChainState(zorvId, true);
    } catch (error) {
      console.error('Failed to refresh context preview:', error);
    }
    onClose();
    setSaving(false);
  };

  const toggleExpanded = (provider: string) =>
    setExpanded((current) => {
      const next = new Set(current);
      if (next.has(provider)) next.delete(provider);
      else next.add(provider);
      return next;
    });

  const providerList = (
    list: 'revolver' | 'autonomous',
    selection: string[],
    setSelection: (update: (current: string[]) => string[]) => void,
  ) => {
    if (providers.length === 0) {
      return <p className="text-xs text-text-tertiary">No providers configured. Add API keys in Settings.</p>;
    }
    const tint = list === 'revolver' ? 'accent-cyan-500' : 'accent-purple-500';
    return (
      <div className="flex flex-col gap-1" data-testid={`${list}-providers`}>
        {providers.map((provider) => {
          const keys = (models[provider] ?? []).map((model) => modelKey(provider, model.value));
          const picked = keys.filter((key) => selection.includes(key)).length;
          const all = keys.length > 0 && picked === keys.length;
          const open = expanded.has(provider);
          const name = providerDisplayName(provider);
          return (
            <div key={provider}>
              <div
                role="button"
                tabIndex={0}
                aria-expanded={open}
                aria-label={`${name} ${picked}/${keys.length}`}
                className="flex cursor-pointer items-center gap-2 rounded px-1 py-1 text-sm hover:bg-white/5"
                onClick={() => toggleExpanded(provider)}
                onKeyDown={(event) => {
                  if (event.key === 'Enter' || event.key === ' ') toggleExpanded(provider);
                }}
              >
                <span aria-hidden="true" className="w-3 text-xs text-text-tertiary">
                  {open ? '▼' : '▶'}
                </span>
                <ProviderCheckbox
                  label={`All ${name} models`}
                  className={tint}
                  checked={all}
                  indeterminate={picked > 0 && !all}
                  onChange={() =>
                    setSelection((current) =>
                      all ? current.filter((key) => !keys.includes(key)) : [...current, ...keys.filter((key) => !current.includes(key))],
                    )
                  }
                />
                <span className="text-text-primary">{name}</span>
                <span className="ml-auto text-xs text-text-tertiary">{`${picked}/${keys.length}`}</span>
              </div>
              {open ? (
                <div className="ml-6 flex max-h-48 flex-col gap-1 overflow-y-auto">
                  {(models[provider] ?? []).map((model) => {
                    const key = modelKey(provider, model.value);
                    return (
                      <label key={key} className="flex items-center gap-2 text-xs text-text-secondary">
                        <input
                          type="checkbox"
                          className={tint}
                          checked={selection.includes(key)}
                          onChange={() =>
                            setSelection((current) => (current.includes(key) ? current.filter((k) => k !== key) : [...current, key]))
                          }
                        />
                        {model.label}
                      </label>
                    );
                  })}
                </div>
              ) : null}
            </div>
          );
        })}
      </div>
    );
  };

  const plural = (n: number) => `${n} model${n === 1 ? '' : 's'}`;
  const ring = switches.autonomous ? 'ring-2 ring-purple-500' : switches.revolver ? 'ring-2 ring-green-500' : '';

  return (
    <ModalOverlay backdrop={50} zIndex={50} onBackdropClick={onClose} onEscape={onClose}>
      <div onClick={(event) => event.stopPropagation()} className="my-auto w-full max-w-lg" role="dialog" aria-label="Model Settings">
        <GlassCard className={`max-h-[85vh] overflow-y-auto p-6 ${ring}`}>
          <div className="mb-1 flex items-center justify-between">
            <h2 className="font-display text-lg text-text-primary">Model Settings</h2>
            <button type="button" aria-label="Close" className="text-xl text-text-tertiary" onClick={onClose}>
              ×
            </button>
          </div>
          <p className="mb-4 text-sm text-text-secondary">
            Configure model behavior for <strong className="text-text-primary">{zorvName}</strong>
          </p>
          {loading ? (
            <div className="flex items-center gap-2 py-6 text-sm text-text-tertiary">
              <span className="animate-spin" aria-hidden="true">
                ⚙️
              </span>
              Loading models...
            </div>
          ) : (
            <div className="flex flex-col gap-4">
              <section className="flex flex-col gap-2">
                <div className="flex items-center gap-2">
                  <span aria-hidden="true">{switches.manual ? '🔒' : '🔓'}</span>
                  <h3 className="flex-1 font-semibold text-text-primary">Manual</h3>
                  <Switch on={switches.manual} label="Manual" onPress={() => setSwitches((s) => pressSwitch(s, 'manual'))} />
                </div>
                <p className="text-xs text-text-secondary">Prevent the zorv from switching to a different AI model during conversations.</p>
                <div
                  className={`rounded p-2 text-xs ${switches.manual ? 'bg-green-500/10 text-green-400' : 'bg-white/5 text-text-secondary'}`}
                >
                  {switches.manual ? 'Locked to: ' : 'Will lock to: '}
                  {formatModelName(currentModel)}
                </div>
              </section>
              <section className="flex flex-col gap-2">
                <div className="flex items-center gap-2">
                  <span aria-hidden="true">🎰</span>
                  <h3 className="flex-1 font-semibold text-text-primary">Revolver</h3>
                  <Switch on={switches.revolver} label="Revolver" onPress={() => setSwitches((s) => pressSwitch(s, 'revolver'))} />
                </div>
                <p className="text-xs text-text-secondary">
                  Rotate between different AI models for each response. Enhances privacy by distributing queries.
                </p>
                {switches.revolver ? (
                  <>
                    <p className="text-xs text-text-tertiary">Select models to include in rotation:</p>
                    {providerList('revolver', revolverSelection, setRevolverSelection)}
                    <p className="text-xs text-text-tertiary">{`${plural(revolverSelection.length)} selected for rotation`}</p>
                  </>
                ) : null}
              </section>
              <section className="flex flex-col gap-2">
                <div className="flex items-center gap-2">
                  <span aria-hidden="true">🧠</span>
                  <h3 className="flex-1 font-semibold text-text-primary">Autonomous</h3>
                  <Switch on={switches.autonomous} label="Autonomous" onPress={() => setSwitches((s) => pressSwitch(s, 'autonomous'))} />
                </div>
                <p className="text-xs text-text-secondary">Autonomously choose from selected models based on the task.</p>
                {switches.autonomous ? (
                  <>
                    <p className="text-xs text-text-tertiary">Select models available for autonomous selection:</p>
                    {providerList('autonomous', autonomousSelection, setAutonomousSelection)}
                    <p className="text-xs text-text-tertiary">{`${plural(autonomousSelection.length)} available for selection`}</p>
                  </>
                ) : null}
              </section>
            </div>
          )}
          {saveError ? (
            <p role="alert" className="mt-3 text-xs text-accent-danger">
              {saveError}
            </p>
          ) : null}
          <div className="mt-4 flex justify-end gap-2">
            <GlassButton variant="secondary" size="sm" onClick={onClose}>
              Cancel
            </GlassButton>
            <GlassButton size="sm" loading={saving} disabled={loading || !selectionsReady} onClick={() => void save()}>
              Save Changes
            </GlassButton>
          </div>
        </GlassCard>
      </div>
    </ModalOverlay>
  );
}
