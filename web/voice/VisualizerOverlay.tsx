// The in-chat visualizer: a black band over the top of the main window while the Zorv speaks. It leaves the part
// below uncovered (the host says where its conversation starts), so the reply being spoken can still be read.
import { useEffect, useRef, useState } from 'react';
import { Waveform } from './renderers/Waveform';
import { styleForKey, WAVEFORM_STYLES } from './renderers/styles';
import { useAudioAnalyzer, type AnalysedElement } from './useAudioAnalyzer';
import { resolveOverlayColors } from './visualizerColors';

export interface VisualizerOverlayProps {
  audioElement: AnalysedElement | null;
  isPlaying: boolean;
  zorvFavoriteColor: string;
  waveformStyle: number;
  colorTheme: string;
  gradientStyle: string;
  sensitivity: number;
  animationSmoothness: string;
  audioOffsetMs: number;
  frequencyRange: number;
  enabled: boolean;
  outputMonitor: number;
  avatarUrl?: string | null;
  /** How far down the band reaches, in pixels; without it, OVERLAY_SHARE of the window. */
  coverHeight?: number | null;
  onWaveformChange(style: number): void;
  onToggle(enabled: boolean): void;
}

/** The share of the window's height the band covers, from the top, when the host gives no height. */
export const OVERLAY_SHARE = 0.5;

export const isTextEntry = (target: EventTarget | null) =>
  target instanceof HTMLElement && (target.tagName === 'INPUT' || target.tagName === 'TEXTAREA');

function useWindowSize() {
  const [size, setSize] = useState(() => ({ width: window.innerWidth, height: window.innerHeight }));
  useEffect(() => {
    const onResize = () => setSize({ width: window.innerWidth, height: window.innerHeight });
    window.addEventListener('resize', onResize);
    onResize();
    return () => window.removeEventListener('resize', onResize);
  }, []);
  return size;
}

export function VisualizerOverlay(props: VisualizerOverlayProps) {
  const { isPlaying, enabled, outputMonitor } = props;
  const [style, setStyle] = useState(props.waveformStyle);
  useEffect(() => setStyle(props.waveformStyle), [props.waveformStyle]);
  const { width, height } = useWindowSize();
  const analyzer = useAudioAnalyzer(isPlaying ? props.audioElement : null, {
    fftSize: 2048,
    sensitivity: props.sensitivity,
    audioOffsetMs: props.audioOffsetMs,
    animationSmoothness: props.animationSmoothness,
  });
  const latest = useRef(props);
  latest.current = props;

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (isTextEntry(event.target)) return;
      const chosen = styleForKey(event.key);
      if (chosen !== null) {
        event.preventDefault();
        setStyle(chosen);
        latest.current.onWaveformChange(chosen);
      } else if (event.key === 'v' || event.key === 'V') {
        event.preventDefault();
        latest.current.onToggle(!latest.current.enabled);
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  const visible = isPlaying && enabled && analyzer.isAnalyzing && outputMonitor === 0;
  if (!visible) return null;
  const entry = WAVEFORM_STYLES[style];
  const data = analyzer.analyzerData;
  return (
    <div
      data-testid="visualizer-overlay"
      style={{
        position: 'fixed',
        top: 0,
        left: 0,
        right: 0,
        height: props.coverHeight ? `${props.coverHeight}px` : `${OVERLAY_SHARE * 100}%`,
        zIndex: 9999,
        background: '#000',
        pointerEvents: 'none',
      }}
    >
      {entry && data ? (
        <Waveform
          key={style}
          style={style}
          frequencyData={data.frequencyData}
          colors={resolveOverlayColors(props.colorTheme, props.gradientStyle, props.zorvFavoriteColor)}
          width={width}
          height={props.coverHeight || Math.round(height * OVERLAY_SHARE)}
          frequencyRange={props.frequencyRange}
          avatarUrl={entry.canvas === 'single' ? props.avatarUrl : undefined}
          intensity={entry.intensity}
        />
      ) : null}
      <span className="absolute bottom-2 right-3 font-mono text-xs text-white opacity-30">1-9, 0, -, =: Switch Style | V: Toggle</span>
    </div>
  );
}
