import type { Area, Size } from './cropGeometry';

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
 * Draws `area` of the image (source pixels) into a canvas of `size` and
 * returns that canvas as PNG base64 without the data-URL prefix.
 */
export async function drawAreaToPng(imageUrl: string, area: Area, size: Size): Promise<string> {
  const image = await loadImage(imageUrl);
  const canvas = document.createElement('canvas');
  canvas.width = size.width;
  canvas.height = size.height;
  const context = canvas.getContext('2d');
  if (!context) throw new Error('Canvas 2D context unavailable');
  context.drawImage(image, area.x, area.y, area.width, area.height, 0, 0, size.width, size.height);
  return dataUrlPayload(canvas.toDataURL('image/png'));
}

/**
 * The creation wizard's avatar: `area` drawn into a square of the smallest of
 * its width, its height and 512 pixels.
 */
export function cropImageToCanvas(imageUrl: string, area: Area): Promise<string> {
  const side = Math.max(1, Math.floor(Math.min(area.width, area.height, AVATAR_MAX_SIDE)));
  return drawAreaToPng(imageUrl, area, { width: side, height: side });
}
