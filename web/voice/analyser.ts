// The analyser's arithmetic, apart from the audio graph so it reads as a table.

export const BIN_COUNT = 1024;

export type Smoothness = 'low' | 'medium' | 'high' | 'ultra' | string;

/** Frames per second by smoothness; null for "ultra", which takes every display frame. */
export function frameRate(smoothness: Smoothness): number | null {
  switch (smoothness) {
    case 'low':
      return 30;
    case 'high':
      return 60;
    case 'ultra':
      return null;
    default:
      return 45;
  }
}

/** 0.5 at 0 %, 1.25 at 50 %, 2 at 100 %. */
export function gainOf(sensitivity: number): number {
  return 0.5 + (sensitivity / 100) * 1.5;
}

/** RMS of the time-domain bytes (128 = silence) times the gain, at most 1. */
export function volumeOf(waveform: ArrayLike<number>, gain: number): number {
  if (waveform.length === 0) return 0;
  let sum = 0;
  for (let i = 0; i < waveform.length; i++) {
    const x = (waveform[i] - 128) / 128;
    sum += x * x;
  }
  return Math.min(1, Math.sqrt(sum / waveform.length) * gain);
}

const FLOOR = 25;
const SPIKE_RISE = 40;

/** Drops the lowest bins, quiet bins and isolated spikes; amplifies the rest. */
export function gateSpectrum(raw: ArrayLike<number>, gain: number): Uint8Array {
  const out = new Uint8Array(raw.length);
  for (let i = 0; i < raw.length; i++) {
    const value = raw[i];
    if (i < 5 || value < FLOOR) continue;
    const left = i > 0 ? raw[i - 1] : 0;
    const right = i + 1 < raw.length ? raw[i + 1] : 0;
    const neighbours = (left + right) / 2;
    if (value - neighbours > SPIKE_RISE && neighbours < FLOOR) continue;
    out[i] = Math.min(255, Math.trunc(value * gain));
  }
  return out;
}

/** Where the offset moves a starting element, or null when it would leave the recording. */
export function offsetPosition(currentTime: number, duration: number, offsetMs: number): number | null {
  if (offsetMs === 0) return null;
  const target = currentTime + offsetMs / 1000;
  if (!(target >= 0) || !Number.isFinite(duration) || target > duration) return null;
  return target;
}
