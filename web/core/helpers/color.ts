export interface Rgb {
  r: number;
  g: number;
  b: number;
}

const SIX_DIGIT_HEX = /^#?([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i;

/** "#00ff88" (the "#" optional, any case) to channels; null for any other text. */
export function hexToRgb(color: string): Rgb | null {
  const match = typeof color === 'string' ? SIX_DIGIT_HEX.exec(color) : null;
  if (!match) return null;
  return { r: parseInt(match[1], 16), g: parseInt(match[2], 16), b: parseInt(match[3], 16) };
}
