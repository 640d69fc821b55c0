// The visualizer window's page: draws what the main window sends it.
import { useEffect, useState } from 'react';
import { emit, listenFn, type UnlistenFn } from '../core/ipc';
import { Waveform } from './renderers/Waveform';
import { styleForKey, WAVEFORM_STYLES } from './renderers/styles';
import { resolveVisualizerColors } from './visualizerColors';
import {
  AUDIO_DATA_EVENT,
  DEFAULT_VISUALIZER_SETTINGS,
  PLAYBACK_UPDATE_EVENT,
  SETTINGS_UPDATE_EVENT,
  TOGGLE_REQUEST_EVENT,
  type VisualizerSettings,
} from './visualizerSettings';

type WindowSettings = Omit<VisualizerSettings, 'enabled' | 'output_monitor'> & { zorv_favorite_color: string };

// The window draws what the card's settings say, less the switch and the monitor it opens on.
const { enabled: _enabled, output_monitor: _monitor, ...DRAWN_DEFAULTS } = DEFAULT_VISUALIZER_SETTINGS;
const INITIAL: WindowSettings = { ...DRAWN_DEFAULTS, zorv_favorite_color: '#00ff88' };

export function VisualizerWindow() {
  const [playing, setPlaying] = useState(false);
  const [spectrum, setSpectrum] = useState<Uint8Array>(() => new Uint8Array(1024));
  const [settings, setSettings] = useState<WindowSettings>(INITIAL);
  const [size, setSize] = useState(() => ({ width: window.innerWidth, height: window.innerHeight }));

  useEffect(() => {
    const stops: UnlistenFn[] = [];
    let gone = false;
    const hold = (promise: Promise<UnlistenFn>) =>
      promise.then((stop) => (gone ? stop() : stops.push(stop))).catch((e) => console.error('🎵 VisualizerWindow: listen failed:', e));
    hold(listenFn<WindowSettings>(SETTINGS_UPDATE_EVENT, ({ payload }) => payload && setSettings({ ...INITIAL, ...payload })));
    hold(listenFn<{ isPlaying?: boolean }>(PLAYBACK_UPDATE_EVENT, ({ payload }) => setPlaying(payload?.isPlaying === true)));
    hold(
      listenFn<{ frequencyData?: number[] }>(AUDIO_DATA_EVENT, ({ payload }) => {
        if (Array.isArray(payload?.frequencyData)) setSpectrum(Uint8Array.from(payload.frequencyData));
      }),
    );
    return () => {
      gone = true;
      for (const stop of stops) stop();
    };
  }, []);

  useEffect(() => {
    const onResize = () => setSize({ width: window.innerWidth, height: window.innerHeight });
    window.addEventListener('resize', onResize);
    onResize();
    return () => window.removeEventListener('resize', onResize);
  }, []);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const chosen = styleForKey(event.key);
      if (chosen !== null) {
        event.preventDefault();
        setSettings((current) => ({ ...current, waveform_style: chosen }));
      } else if (event.key === 'v' || event.key === 'V') {
        event.preventDefault();
        emit(TOGGLE_REQUEST_EVENT).catch((e) => console.error('Failed to emit toggle request:', e));
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  let content = null;
  let failure: string | null = null;
  if (playing) {
    try {
      const style = WAVEFORM_STYLES[settings.waveform_style] ? settings.waveform_style : 1;
      const entry = WAVEFORM_STYLES[style];
      content = (
        <Waveform
          key={style}
          style={style}
          frequencyData={spectrum}
          colors={resolveVisualizerColors(settings.color_theme, settings.gradient_style, settings.zorv_favorite_color)}
          width={size.width}
          height={size.height}
          frequencyRange={settings.frequency_range}
          intensity={entry.intensity}
        />
      );
    } catch (error) {
      console.error('🎵 VisualizerWindow: Error rendering waveform:', error);
      failure = String(error);
    }
  }
  return (
    <div
      data-testid="visualizer-window"
      data-playing={playing ? 'true' : 'false'}
      data-style={settings.waveform_style}
      style={{
        position: 'fixed',
        top: 0,
        left: 0,
        width: size.width,
        height: size.height,
        margin: 0,
        padding: 0,
        overflow: 'hidden',
        background: '#000',
      }}
    >
      {failure !== null ? <p style={{ color: '#fff', padding: 16 }}>{`Error rendering waveform: ${failure}`}</p> : content}
    </div>
  );
}
