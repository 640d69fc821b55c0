// Taps the speech element with an analyser and publishes a gated spectrum
// 30 to 60 times a second, also to the visualizer window.
import { useCallback, useEffect, useRef, useState } from 'react';
import { emit_to, invoke } from '../core/ipc';
import { frameRate, gainOf, gateSpectrum, offsetPosition, volumeOf, type Smoothness } from './analyser';

export interface AnalyzerFrame {
  frequencyData: Uint8Array;
  waveformData: Uint8Array;
  volume: number;
}

export interface AnalyzerOptions {
  fftSize?: number;
  sensitivity?: number;
  audioOffsetMs?: number;
  animationSmoothness?: Smoothness;
}

/** A media element, or the playback clock that stands in for one. */
export type AnalysedElement = EventTarget & { currentTime: number; duration: number; paused: boolean; ended?: boolean; src?: string };

/** How far the playback clock runs ahead of the native player (its text lead). */
const CLOCK_LEAD_SECS = 0.75;

function isMediaElement(element: AnalysedElement): boolean {
  return typeof HTMLMediaElement !== 'undefined' && element instanceof HTMLMediaElement;
}

function bytesOfDataUrl(url: string): ArrayBuffer {
  const binary = atob(url.slice(url.indexOf(',') + 1));
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes.buffer;
}

/**
 * The native player is no media element the page can tap: the page decodes the
 * same file itself and plays it, silent, into the analyser from where the
 * playback clock says the player is.
 */
async function feedFromFile(
  context: AudioContext,
  analyser: AnalyserNode,
  element: AnalysedElement,
): Promise<AudioBufferSourceNode | null> {
  const path = element.src;
  if (!path) return null;
  const url = await invoke('get_audio_base64', { filePath: path });
  const buffer = await context.decodeAudioData(bytesOfDataUrl(url));
  if (element.paused || element.src !== path) return null;
  const source = context.createBufferSource();
  source.buffer = buffer;
  source.connect(analyser);
  const offset = Math.max(0, element.currentTime - CLOCK_LEAD_SECS);
  source.start(0, Math.min(offset, buffer.duration));
  return source;
}

type AudioContextConstructor = new () => AudioContext;

function audioContextConstructor(): AudioContextConstructor | undefined {
  const scope = globalThis as unknown as { AudioContext?: AudioContextConstructor; webkitAudioContext?: AudioContextConstructor };
  return scope.AudioContext ?? scope.webkitAudioContext;
}

export function useAudioAnalyzer(element: AnalysedElement | null | undefined, options: AnalyzerOptions = {}) {
  const { fftSize = 2048, sensitivity = 50, audioOffsetMs = 0, animationSmoothness = 'medium' } = options;
  const [isAnalyzing, setIsAnalyzing] = useState(false);
  const [analyzerData, setAnalyzerData] = useState<AnalyzerFrame | null>(null);
  const [audioContext, setAudioContext] = useState<AudioContext | null>(null);
  const contextRef = useRef<AudioContext | null>(null);
  const analyserRef = useRef<AnalyserNode | null>(null);
  const frameId = useRef<number | null>(null);
  const running = useRef(false);
  const lastFrame = useRef(0);
  const settings = useRef({ sensitivity, animationSmoothness, audioOffsetMs });
  settings.current = { sensitivity, animationSmoothness, audioOffsetMs };

  const stopAnalyzing = useCallback(() => {
    if (frameId.current !== null) cancelAnimationFrame(frameId.current);
    frameId.current = null;
    running.current = false;
    setIsAnalyzing(false);
    setAnalyzerData(null);
  }, []);

  const startAnalyzing = useCallback(() => {
    const analyser = analyserRef.current;
    if (!analyser || running.current) return;
    running.current = true;
    setIsAnalyzing(true);
    const frequency = new Uint8Array(analyser.frequencyBinCount);
    const waveform = new Uint8Array(analyser.frequencyBinCount);
    const tick = (time: number) => {
      if (!running.current) return;
      frameId.current = requestAnimationFrame(tick);
      const rate = frameRate(settings.current.animationSmoothness);
      if (rate !== null && time - lastFrame.current < 1000 / rate) return;
      lastFrame.current = time;
      analyser.getByteFrequencyData(frequency);
      analyser.getByteTimeDomainData(waveform);
      const gain = gainOf(settings.current.sensitivity);
      const gated = gateSpectrum(frequency, gain);
      setAnalyzerData({ frequencyData: gated, waveformData: Uint8Array.from(waveform), volume: volumeOf(waveform, gain) });
      emit_to('visualizer', 'visualizer-audio-data', { frequencyData: Array.from(gated) }).catch(() => {});
    };
    frameId.current = requestAnimationFrame(tick);
  }, []);

  // Set-up, once an element is given.
  useEffect(() => {
    if (!element || contextRef.current) return;
    const Constructor = audioContextConstructor();
    try {
      if (!Constructor) throw new Error('no audio context in this web view');
      const context = new Constructor();
      contextRef.current = context;
      setAudioContext(context);
      const analyser = context.createAnalyser();
      analyser.fftSize = fftSize;
      analyser.smoothingTimeConstant = 0.6;
      analyser.minDecibels = -80;
      analyser.maxDecibels = -10;
      analyserRef.current = analyser;
      if (!isMediaElement(element)) {
        // Heard through the native player already: the page's copy stays silent.
        const mute = context.createGain();
        mute.gain.value = 0;
        analyser.connect(mute);
        mute.connect(context.destination);
        return;
      }
      try {
        const source = context.createMediaElementSource(element as unknown as HTMLMediaElement);
        source.connect(analyser);
        analyser.connect(context.destination);
      } catch (error) {
        // The analyser stays unfed and reads silence.
        if (error instanceof Error && /already|connected/i.test(error.message)) {
          console.warn('Audio element already connected to a source. Visualizer will not work.');
        } else {
          console.error('Failed to initialize audio analyzer:', error);
        }
      }
    } catch (error) {
      console.error('Failed to initialize audio analyzer:', error);
    }
  }, [element, fftSize]);

  // Play state of the element.
  useEffect(() => {
    if (!element) return;
    let fed: AudioBufferSourceNode | null = null;
    const unfeed = () => {
      try {
        fed?.stop();
      } catch {
        // Already ended.
      }
      fed?.disconnect();
      fed = null;
    };
    const feed = () => {
      const context = contextRef.current;
      const analyser = analyserRef.current;
      if (!context || !analyser || isMediaElement(element)) return;
      unfeed();
      feedFromFile(context, analyser, element).then(
        (source) => {
          if (source) fed = source;
        },
        (error) => console.error('Failed to feed the audio analyzer:', error),
      );
    };
    const onPlay = () => {
      const target = offsetPosition(element.currentTime, element.duration, settings.current.audioOffsetMs);
      if (target !== null) element.currentTime = target;
      const context = contextRef.current;
      if (context?.state === 'suspended') void context.resume().catch(() => {});
      feed();
      startAnalyzing();
    };
    const onStop = () => {
      unfeed();
      stopAnalyzing();
    };
    element.addEventListener('play', onPlay);
    element.addEventListener('pause', onStop);
    element.addEventListener('ended', onStop);
    if (!element.paused && !element.ended) {
      feed();
      startAnalyzing();
    }
    return () => {
      unfeed();
      element.removeEventListener('play', onPlay);
      element.removeEventListener('pause', onStop);
      element.removeEventListener('ended', onStop);
    };
  }, [element, startAnalyzing, stopAnalyzing]);

  useEffect(
    () => () => {
      if (frameId.current !== null) cancelAnimationFrame(frameId.current);
      running.current = false;
      const context = contextRef.current;
      if (context && context.state !== 'closed') void context.close().catch(() => {});
      contextRef.current = null;
      analyserRef.current = null;
    },
    [],
  );

  return { isAnalyzing, analyzerData, audioContext, startAnalyzing, stopAnalyzing };
}
