// The twelve waveform styles by number, as the overlay, the window and the card know them.
import { classicBars, dotMatrix, polygonMorph, radialSpectrum, smoothWaveform, symmetricBars } from './basicStyles';
import type { Renderer } from './common';
import { avatarVisualizer, spectrumRings, vuMeters, waterRipples } from './memoryStyles';

/** How a style treats its canvas: cleared at each restart, kept and faded, or one frame per input. */
export type CanvasUse = 'fresh' | 'kept' | 'single';

export interface WaveformStyle {
  name: string;
  create(): Renderer;
  canvas: CanvasUse;
  intensity?: number;
}

export const WAVEFORM_STYLES: Readonly<Record<number, WaveformStyle>> = {
  1: { name: 'Classic Bars', create: classicBars, canvas: 'fresh' },
  2: { name: 'Symmetric Bars', create: symmetricBars, canvas: 'fresh' },
  3: { name: 'Smooth Waveform', create: smoothWaveform, canvas: 'fresh' },
  4: { name: 'Radial Spectrum', create: radialSpectrum, canvas: 'fresh' },
  5: { name: 'Dot Matrix', create: dotMatrix, canvas: 'fresh' },
  6: { name: 'Polygon Morph', create: polygonMorph, canvas: 'fresh' },
  7: { name: 'Water Ripples', create: () => waterRipples(), canvas: 'kept' },
  8: { name: 'Spectrum Rings', create: spectrumRings, canvas: 'kept' },
  9: { name: 'VU Meters', create: vuMeters, canvas: 'kept' },
  10: { name: 'Avatar Glow', create: () => avatarVisualizer(), canvas: 'single', intensity: 2 },
  11: { name: 'Avatar Spectrum', create: () => avatarVisualizer(), canvas: 'single', intensity: 4 },
  12: { name: 'Avatar Cosmic', create: () => avatarVisualizer(), canvas: 'single', intensity: 6 },
};

export const STYLE_NUMBERS = Object.keys(WAVEFORM_STYLES).map(Number);

/** The style a key selects: "1" to "9", "0" for 10, "-"/"_" for 11, "="/"+" for 12. */
export function styleForKey(key: string): number | null {
  if (key.length === 1 && key >= '1' && key <= '9') return Number(key);
  switch (key) {
    case '0':
      return 10;
    case '-':
    case '_':
      return 11;
    case '=':
    case '+':
      return 12;
    default:
      return null;
  }
}
