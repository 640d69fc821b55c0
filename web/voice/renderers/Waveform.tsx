// One style's canvas: keeps the renderer's memory while shown and redraws at
// the display's frame rate from the latest inputs.
import { useEffect, useRef, useState } from 'react';
import type { VisualizerColors } from '../visualizerColors';
import type { AvatarImage, RenderInput, Renderer } from './common';
import { WAVEFORM_STYLES } from './styles';

export interface WaveformProps {
  style: number;
  frequencyData: ArrayLike<number>;
  colors?: VisualizerColors;
  width: number;
  height: number;
  frequencyRange: number;
  avatarUrl?: string | null;
  intensity?: number;
}

function useAvatar(url: string | null | undefined, wanted: boolean): AvatarImage {
  const [avatar, setAvatar] = useState<AvatarImage>({ state: url ? 'loading' : 'failed' });
  useEffect(() => {
    if (!wanted || !url) {
      setAvatar({ state: 'failed' });
      return;
    }
    setAvatar({ state: 'loading' });
    const image = new Image();
    image.crossOrigin = 'anonymous';
    let live = true;
    image.onload = () => live && setAvatar({ state: 'loaded', image });
    image.onerror = () => live && setAvatar({ state: 'failed' });
    image.src = url;
    return () => {
      live = false;
    };
  }, [url, wanted]);
  return avatar;
}

export function Waveform({ style, frequencyData, colors, width, height, frequencyRange, avatarUrl, intensity }: WaveformProps) {
  const entry = WAVEFORM_STYLES[style];
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const renderer = useRef<Renderer | null>(null);
  if (renderer.current === null && entry) renderer.current = entry.create();
  const avatar = useAvatar(avatarUrl, entry?.canvas === 'single');

  useEffect(() => {
    const canvas = canvasRef.current;
    const ctx = canvas?.getContext('2d');
    const drawer = renderer.current;
    if (!canvas || !ctx || !drawer || !entry) return;
    const input: RenderInput = {
      frequencyData,
      colors,
      width,
      height,
      frequencyRange,
      avatar,
      intensity: intensity ?? entry.intensity ?? 1,
    };
    const sized = canvas.width === width && canvas.height === height;
    if (entry.canvas !== 'kept' || !sized) {
      canvas.width = width;
      canvas.height = height;
    }
    const frame = () => {
      try {
        drawer.draw(ctx, input, Date.now());
      } catch (error) {
        console.error('Waveform frame failed:', error);
      }
    };
    if (entry.canvas === 'single') {
      frame();
      return;
    }
    let id = 0;
    const loop = () => {
      frame();
      id = requestAnimationFrame(loop);
    };
    id = requestAnimationFrame(loop);
    return () => cancelAnimationFrame(id);
  }, [entry, frequencyData, colors, width, height, frequencyRange, avatar, intensity]);

  if (!entry) return null;
  return (
    <canvas
      ref={canvasRef}
      data-testid={`waveform-${style}`}
      width={width}
      height={height}
      style={{ position: 'absolute', top: 0, left: 0 }}
    />
  );
}
