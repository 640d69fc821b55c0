// A Zorv's visualizer settings as the front end holds them.
import { invoke } from '../core/ipc';
import type { VisualizerSettings } from '../core/commands';

export type { VisualizerSettings } from '../core/commands';

export const DEFAULT_VISUALIZER_SETTINGS: Readonly<VisualizerSettings> = Object.freeze({
  enabled: false,
  waveform_style: 1,
  color_theme: 'zorv-color',
  gradient_style: 'gradient-dark',
  sensitivity: 50,
  animation_smoothness: 'medium',
  audio_offset_ms: 0,
  frequency_range: 20,
  output_monitor: 0,
});

const KEYS = Object.keys(DEFAULT_VISUALIZER_SETTINGS) as (keyof VisualizerSettings)[];

/** The reply over the defaults: a field the reply lacks (or gives as null) takes its default. */
export function withDefaults(reply: Partial<Record<keyof VisualizerSettings, unknown>> | null | undefined): VisualizerSettings {
  const out: Record<string, unknown> = { ...DEFAULT_VISUALIZER_SETTINGS };
  for (const key of KEYS) {
    const value = reply?.[key];
    if (value !== undefined && value !== null) out[key] = value;
  }
  return out as unknown as VisualizerSettings;
}

/** Only the nine fields, in their order: what is saved. */
export function settingsJson(settings: VisualizerSettings): string {
  const out: Record<string, unknown> = {};
  for (const key of KEYS) out[key] = settings[key];
  return JSON.stringify(out);
}

export async function loadVisualizerSettings(userId: string, zorvId: string, password: string | null): Promise<VisualizerSettings> {
  const reply = await invoke('get_visualizer_settings', { userId, zorvId, password });
  return withDefaults(reply);
}

export function saveVisualizerSettings(userId: string, zorvId: string, settings: VisualizerSettings, password: string | null) {
  return invoke('save_visualizer_settings', {
    userId,
    zorvId,
    settings: settingsJson(settings),
    password,
  });
}

export const VISUALIZER_WINDOW = 'visualizer';
export const SETTINGS_UPDATE_EVENT = 'visualizer-settings-update';
export const PLAYBACK_UPDATE_EVENT = 'visualizer-playback-update';
export const AUDIO_DATA_EVENT = 'visualizer-audio-data';
export const TOGGLE_REQUEST_EVENT = 'visualizer-toggle-request';
export const SETTINGS_CHANGED_EVENT = 'visualizer-settings-changed';
