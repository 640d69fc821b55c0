// The back face of a Zorv's card: its audio visualizer settings.
import { useEffect, useRef, useState } from 'react';
import { emit, invoke } from '../core/ipc';
import { useChainActions } from '../core/providers/ChainStateProvider';
import { useAuthStore } from '../core/stores/authStore';
import { errorText } from '../core/helpers';
import { GlassButton, SelectDropdown } from '../core/widgets';
import { STYLE_NUMBERS, WAVEFORM_STYLES } from './renderers/styles';
import { useVisualizerSettings } from './useVisualizerSettings';
import { DEFAULT_VISUALIZER_SETTINGS, saveVisualizerSettings, SETTINGS_CHANGED_EVENT, type VisualizerSettings } from './visualizerSettings';

const STYLE_OPTIONS = STYLE_NUMBERS.map((n) => ({ value: String(n), label: WAVEFORM_STYLES[n].name }));
const THEME_OPTIONS = [
  { value: 'zorv-color', label: 'Zorv Color' },
  { value: 'rainbow', label: 'Rainbow' },
  { value: 'neon-cyan', label: 'Neon Cyan' },
  { value: 'electric-purple', label: 'Electric Purple' },
  { value: 'matrix-green', label: 'Matrix Green' },
  { value: 'fire', label: 'Fire' },
  { value: 'ice', label: 'Ice' },
];
const GRADIENT_OPTIONS = [
  { value: 'solid', label: 'Solid' },
  { value: 'gradient-dark', label: 'Gradient Dark' },
  { value: 'gradient-complementary', label: 'Gradient Complementary' },
  { value: 'gradient-analogous', label: 'Gradient Analogous' },
];
const SMOOTHNESS_OPTIONS = ['low', 'medium', 'high', 'ultra'].map((value) => ({
  value,
  label: value.charAt(0).toUpperCase() + value.slice(1),
}));
const FALLBACK_MONITORS = [1, 2, 3].map((id) => ({ value: String(id), label: `External Monitor ${id}` }));

function Slider({
  label,
  value,
  min,
  max,
  step = 1,
  unit,
  onChange,
}: {
  label: string;
  value: number;
  min: number;
  max: number;
  step?: number;
  unit: string;
  onChange(value: number): void;
}) {
  return (
    <label className="flex flex-col gap-1 text-xs text-text-secondary">
      <span className="flex justify-between">
        <span>{label}</span>
        <span className="font-mono text-text-primary">{`${value}${unit}`}</span>
      </span>
      <input
        type="range"
        aria-label={label}
        min={min}
        max={max}
        step={step}
        value={value}
        onChange={(e) => onChange(Number(e.target.value))}
      />
    </label>
  );
}

export function VisualizerSettingsFace({
  zorvId,
  onFlip,
  showToast,
}: {
  zorvId: string;
  onFlip(): void;
  /** The hosting card's toast. */
  showToast?: (message: string, type?: 'success' | 'error') => void;
}) {
  const userId = useAuthStore((s) => s.userId);
  const password = useAuthStore((s) => s.password);
  const chain = useChainActions();
  const [settings, setSettings] = useVisualizerSettings(userId, zorvId, password);
  const [monitors, setMonitors] = useState(FALLBACK_MONITORS);
  const [saving, setSaving] = useState(false);
  const monitorRef = useRef(settings.output_monitor);
  monitorRef.current = settings.output_monitor;

  // The monitor list, read again at every change of the choice.
  useEffect(() => {
    let live = true;
    invoke('get_available_monitors').then(
      (reply) => live && setMonitors((reply?.monitors ?? []).map((m) => ({ value: String(m.id), label: m.name }))),
      () => live && setMonitors(FALLBACK_MONITORS),
    );
    return () => {
      live = false;
    };
  }, [settings.output_monitor]);

  // A card that goes away while a monitor is chosen takes the window with it.
  useEffect(
    () => () => {
      if (monitorRef.current > 0) invoke('close_visualizer_window').catch(() => {});
    },
    [],
  );

  const refresh = () => {
    chain.invalidateCache(zorvId);
    void chain.loadChainState(zorvId, true);
  };

  const store = async (next: VisualizerSettings) => {
    if (!userId) return;
    setSaving(true);
    try {
      const reply = await saveVisualizerSettings(userId, zorvId, next, password);
      if (reply?.success === false) throw reply.error || 'the settings were not saved';
      showToast?.('Settings Saved', 'success');
      refresh();
      // Every save, not only a new monitor: the chat screen holds its own copy and would speak the next reply with
      // the old one (a visualizer just switched on stayed off until another Zorv was chosen).
      emit(SETTINGS_CHANGED_EVENT, { zorvId }).catch(() => {});
    } catch (error) {
      console.error('Failed to save visualizer settings:', error);
      showToast?.(`Error: ${errorText(error)}`, 'error');
    } finally {
      setSaving(false);
    }
  };

  const set = <K extends keyof VisualizerSettings>(key: K, value: VisualizerSettings[K]) => setSettings((s) => ({ ...s, [key]: value }));

  const chooseMonitor = async (value: number) => {
    const previous = settings.output_monitor;
    const next = { ...settings, output_monitor: value };
    setSettings(next);
    if (previous > 0 || value !== previous) invoke('close_visualizer_window').catch(() => {});
    await store(next);
  };

  const monitorOptions = [{ value: '0', label: 'Main Window (Overlay)' }, ...monitors];
  return (
    <div data-testid="visualizer-face" className="glass-card relative flex h-full flex-col gap-3 overflow-y-auto p-4">
      <div className="flex items-center justify-between">
        <button type="button" title="Flip to front" aria-label="Flip to front" className="text-xl" onClick={onFlip}>
          🔄
        </button>
        <h3 className="font-display text-lg text-text-primary">Audio Visualizer Settings</h3>
        <button
          type="button"
          role="switch"
          aria-checked={settings.enabled}
          title={settings.enabled ? 'Visualizer on' : 'Visualizer off'}
          className="text-xl"
          onClick={() => {
            const next = { ...settings, enabled: !settings.enabled };
            setSettings(next);
            void store(next);
          }}
        >
          {settings.enabled ? '🎵' : '🚫'}
        </button>
      </div>
      <label className="flex flex-col gap-1 text-xs text-text-secondary">
        Waveform Style
        <SelectDropdown
          value={String(settings.waveform_style)}
          options={STYLE_OPTIONS}
          onChange={(v) => set('waveform_style', Number(v))}
        />
      </label>
      <label className="flex flex-col gap-1 text-xs text-text-secondary">
        Color Theme
        <SelectDropdown value={settings.color_theme} options={THEME_OPTIONS} onChange={(v) => set('color_theme', v)} />
      </label>
      {settings.color_theme === 'zorv-color' ? (
        <label className="flex flex-col gap-1 text-xs text-text-secondary">
          Gradient Style
          <SelectDropdown value={settings.gradient_style} options={GRADIENT_OPTIONS} onChange={(v) => set('gradient_style', v)} />
        </label>
      ) : null}
      <Slider label="Sensitivity" value={settings.sensitivity} min={0} max={100} unit="%" onChange={(v) => set('sensitivity', v)} />
      <label className="flex flex-col gap-1 text-xs text-text-secondary">
        Animation Smoothness
        <SelectDropdown
          value={settings.animation_smoothness}
          options={SMOOTHNESS_OPTIONS}
          onChange={(v) => set('animation_smoothness', v)}
        />
      </label>
      <Slider
        label="Audio Offset"
        value={settings.audio_offset_ms}
        min={-500}
        max={500}
        step={10}
        unit="ms"
        onChange={(v) => set('audio_offset_ms', v)}
      />
      <Slider
        label="Frequency Range"
        value={settings.frequency_range}
        min={1}
        max={100}
        unit="%"
        onChange={(v) => set('frequency_range', v)}
      />
      <label className="flex flex-col gap-1 text-xs text-text-secondary">
        Output Monitor
        <SelectDropdown value={String(settings.output_monitor)} options={monitorOptions} onChange={(v) => void chooseMonitor(Number(v))} />
      </label>
      <div className="mt-auto flex gap-2">
        <GlassButton size="sm" disabled={saving} onClick={() => void store(settings)}>
          💾 Save Settings
        </GlassButton>
        <GlassButton size="sm" variant="secondary" onClick={() => setSettings({ ...DEFAULT_VISUALIZER_SETTINGS })}>
          🔄 Reset
        </GlassButton>
      </div>
    </div>
  );
}
