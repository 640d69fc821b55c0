import type { Area } from './cropGeometry';

/** Avatars are made no larger than this; a bigger crop is scaled down. */
export const AVATAR_MAX_SIDE = 512;

export function loadImage(url: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const image = new Image();
    // Without it, an asset-protocol image taints the canvas and the export throws.
    image.crossOrigin = 'anonymous';
    image.onload = () => resolve(image);
    image.onerror = () => reject(new Error(`Failed to load image: ${url}`));
    image.src = url;
  });
}

/** The base64 payload of a data URL: everything after its first comma. */
export function dataUrlPayload(dataUrl: string): string {
  const comma = dataUrl.indexOf(',');
  if (comma < 0) throw new Error('Canvas export gave no data URL');
  return dataUrl.slice(comma + 1);
}

/**
 * Draws `area` of the image (source pixels) into a square canvas of the
 * smallest of its width, its height and 512 pixels, and returns that canvas
 * as PNG base64 without the data-URL prefix.
 */
export async function cropImageToCanvas(imageUrl: string, area: Area): Promise<string> {
  const image = await loadImage(imageUrl);
  const side = Math.max(1, Math.floor(Math.min(area.width, area.height, AVATAR_MAX_SIDE)));
  const canvas = document.createElement('canvas');
  canvas.width = side;
  canvas.height = side;
  const context = canvas.getContext('2d');
  if (!context) throw new Error('Canvas 2D context unavailable');
  context.drawImage(image, area.x, area.y, area.width, area.height, 0, 0, side, side);
  return dataUrlPayload(canvas.toDataURL('image/png'));
}
