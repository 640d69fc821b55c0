// What the chat screen does for the visualizer: holds the selected Zorv's
// settings, follows the speech, opens, feeds and closes the visualizer window.
import { useCallback, useEffect, useRef, useState } from 'react';
import { emit_to, invoke, listenFn, type UnlistenFn } from '../core/ipc';
import type { VisualizerOverlayProps } from './VisualizerOverlay';
import type { AnalysedElement } from './useAudioAnalyzer';
import { useVisualizerSettings } from './useVisualizerSettings';
import {
  loadVisualizerSettings,
  PLAYBACK_UPDATE_EVENT,
  saveVisualizerSettings,
  SETTINGS_CHANGED_EVENT,
  SETTINGS_UPDATE_EVENT,
  TOGGLE_REQUEST_EVENT,
  VISUALIZER_WINDOW,
  type VisualizerSettings,
} from './visualizerSettings';

export const WINDOW_SETTLE_MS = 300;

export interface VisualizerAgent {
  zorv_id: string;
  favorite_color?: string | null;
}

export interface VisualizerControlInput {
  agent: VisualizerAgent | null;
  userId: string | null;
  password: string | null;
  audioElement: AnalysedElement | null;
  avatarUrl?: string | null;
  /** Invalidates and force-reloads the Zorv's cached chain state after a save. */
  refreshChainState(zorvId: string): void;
}

const favouriteOf = (agent: VisualizerAgent | null) => (agent?.favorite_color ? agent.favorite_color : '#00ff88');

/** The overlay's props, or null while no Zorv is selected. */
export function useVisualizerControl(input: VisualizerControlInput): VisualizerOverlayProps | null {
  const { agent, userId, password, audioElement } = input;
  const zorvId = agent?.zorv_id ?? null;
  // 1 and 2: loaded on a change of user or Zorv, and again when the card says the settings changed.
  const [settings, setSettings] = useVisualizerSettings(userId, zorvId, password);
  const [playing, setPlaying] = useState(false);
  const windowOpen = useRef(false);
  const latest = useRef({ input, settings });
  latest.current = { input, settings };

  const save = useCallback(
    (next: VisualizerSettings, failure: string) => {
      const { input: current } = latest.current;
      setSettings(next);
      const id = current.agent?.zorv_id;
      if (!current.userId || !id) return;
      saveVisualizerSettings(current.userId, id, next, current.password)
        .then(() => current.refreshChainState(id))
        .catch((error) => console.error(failure, error));
    },
    [setSettings],
  );

  useEffect(() => {
    const stops: UnlistenFn[] = [];
    let gone = false;
    const hold = (promise: Promise<UnlistenFn>) =>
      promise.then(
        (stop) => (gone ? stop() : stops.push(stop)),
        () => {},
      );
    hold(
      listenFn<{ zorvId?: string }>(SETTINGS_CHANGED_EVENT, ({ payload }) => {
        const { input: current } = latest.current;
        const id = current.agent?.zorv_id;
        if (!id || payload?.zorvId !== id || !current.userId) return;
        loadVisualizerSettings(current.userId, id, current.password)
          .then(setSettings)
          .catch((error) => console.error('Failed to reload visualizer settings:', error));
      }),
    );
    hold(
      listenFn(TOGGLE_REQUEST_EVENT, () => {
        const { settings: current } = latest.current;
        save({ ...current, enabled: !current.enabled }, 'Failed to save visualizer settings:');
      }),
    );
    return () => {
      gone = true;
      for (const stop of stops) stop();
    };
  }, [save, setSettings]);

  const windowSettings = useCallback(() => {
    const { input: current, settings: now } = latest.current;
    return { ...now, zorv_favorite_color: favouriteOf(current.agent) };
  }, []);

  // Playing follows the element.
  useEffect(() => {
    if (!audioElement) return;
    const on = () => {
      setPlaying(true);
      // A window whose page loaded after the first updates were sent would stay blank
      // for the whole reply; each sentence's start brings it up to date again.
      if (windowOpen.current) {
        emit_to(VISUALIZER_WINDOW, PLAYBACK_UPDATE_EVENT, { isPlaying: true }).catch(() => {});
        if (latest.current.input.agent) emit_to(VISUALIZER_WINDOW, SETTINGS_UPDATE_EVENT, windowSettings()).catch(() => {});
      }
    };
    const off = () => setPlaying(false);
    audioElement.addEventListener('play', on);
    audioElement.addEventListener('pause', off);
    audioElement.addEventListener('ended', off);
    return () => {
      audioElement.removeEventListener('play', on);
      audioElement.removeEventListener('pause', off);
      audioElement.removeEventListener('ended', off);
    };
  }, [audioElement, windowSettings]);

  useEffect(() => {
    emit_to(VISUALIZER_WINDOW, PLAYBACK_UPDATE_EVENT, { isPlaying: playing }).catch(() => {});
  }, [playing]);

  const favourite = favouriteOf(agent);
  useEffect(() => {
    if (settings.output_monitor > 0 && zorvId) emit_to(VISUALIZER_WINDOW, SETTINGS_UPDATE_EVENT, windowSettings()).catch(() => {});
  }, [
    settings.waveform_style,
    settings.color_theme,
    settings.gradient_style,
    settings.sensitivity,
    settings.animation_smoothness,
    settings.audio_offset_ms,
    settings.frequency_range,
    settings.output_monitor,
    zorvId,
    favourite,
    windowSettings,
  ]);

  // The window follows playing, enabled and the monitor.
  useEffect(() => {
    const monitor = settings.output_monitor;
    if (monitor === 0) {
      if (windowOpen.current) {
        windowOpen.current = false;
        invoke('close_visualizer_window').catch(() => {});
      }
      return;
    }
    if (playing && settings.enabled && !windowOpen.current) {
      windowOpen.current = true;
      invoke('create_visualizer_window', { monitorIndex: monitor }).then(
        () => {
          setTimeout(() => {
            emit_to(VISUALIZER_WINDOW, PLAYBACK_UPDATE_EVENT, { isPlaying: true }).catch((e) =>
              console.error('Failed to send playback state:', e),
            );
            if (latest.current.input.agent) {
              emit_to(VISUALIZER_WINDOW, SETTINGS_UPDATE_EVENT, windowSettings()).catch((e) =>
                console.error('Failed to send settings:', e),
              );
            }
          }, WINDOW_SETTLE_MS);
        },
        (error) => {
          windowOpen.current = false;
          console.error('Failed to create visualizer window:', error);
        },
      );
    } else if (!(playing && settings.enabled) && windowOpen.current) {
      windowOpen.current = false;
      invoke('close_visualizer_window').catch(() => {});
    }
  }, [playing, settings.enabled, settings.output_monitor, windowSettings]);

  if (!agent) return null;
  return {
    audioElement,
    isPlaying: playing,
    zorvFavoriteColor: favourite,
    waveformStyle: settings.waveform_style,
    colorTheme: settings.color_theme,
    gradientStyle: settings.gradient_style,
    sensitivity: settings.sensitivity,
    animationSmoothness: settings.animation_smoothness,
    audioOffsetMs: settings.audio_offset_ms,
    frequencyRange: settings.frequency_range,
    enabled: settings.enabled,
    outputMonitor: settings.output_monitor,
    avatarUrl: input.avatarUrl,
    onWaveformChange: (style) => save({ ...latest.current.settings, waveform_style: style }, 'Failed to save waveform style:'),
    onToggle: (enabled) => save({ ...latest.current.settings, enabled }, 'Failed to save visualizer toggle:'),
  };
}
