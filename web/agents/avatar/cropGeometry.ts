// Geometry of the crop view. The image is shown whole ("contain") inside the
// view at zoom 1; the crop frame is the largest square that fits the shown
// image, centred in the view. The user moves the image (offset of its centre
// from the view's centre, in view pixels) and zooms it about that centre; the
// frame stays put.

export interface Point {
  x: number;
  y: number;
}

export interface Size {
  width: number;
  height: number;
}

/** A rectangle of the source image, in its own pixels. */
export interface Area {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface CropLayout {
  /** The image's own size. */
  natural: Size;
  /** The image as shown at zoom 1. */
  media: Size;
  /** Side of the square crop frame, in view pixels. */
  frame: number;
}

export const MIN_ZOOM = 1;
export const MAX_ZOOM = 3;

export function clampZoom(zoom: number): number {
  if (!Number.isFinite(zoom)) return MIN_ZOOM;
  return Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, zoom));
}

/** The layout for an image in a view, or null while either has no size yet. */
export function layoutFor(natural: Size, view: Size): CropLayout | null {
  if (!(natural.width > 0 && natural.height > 0 && view.width > 0 && view.height > 0)) return null;
  const scale = Math.min(view.width / natural.width, view.height / natural.height);
  const media = { width: natural.width * scale, height: natural.height * scale };
  return { natural, media, frame: Math.min(media.width, media.height) };
}

/** The offset nearest to `offset` at which the frame still lies wholly on the image. */
export function clampOffset(offset: Point, zoom: number, layout: CropLayout): Point {
  const z = clampZoom(zoom);
  const limitX = Math.max(0, (layout.media.width * z - layout.frame) / 2);
  const limitY = Math.max(0, (layout.media.height * z - layout.frame) / 2);
  const clamp = (value: number, limit: number) => {
    const bounded = Math.min(limit, Math.max(-limit, Number.isFinite(value) ? value : 0));
    return bounded === 0 ? 0 : bounded; // no -0 in reported positions
  };
  return { x: clamp(offset.x, limitX), y: clamp(offset.y, limitY) };
}

/**
 * The source rectangle under the frame. Whole pixels, square, and never
 * reaching outside the image, so that a canvas drawn from it has no blank edge.
 */
export function cropAreaPixels(offset: Point, zoom: number, layout: CropLayout): Area {
  const z = clampZoom(zoom);
  const { x: ox, y: oy } = clampOffset(offset, z, layout);
  const toSource = layout.natural.width / layout.media.width;
  const naturalSide = Math.min(layout.natural.width, layout.natural.height);
  const side = Math.max(1, Math.min(naturalSide, Math.round((layout.frame / z) * toSource)));
  // Frame centre in shown-image coordinates at zoom 1, measured from its top-left.
  const centreX = layout.media.width / 2 - ox / z;
  const centreY = layout.media.height / 2 - oy / z;
  const x = Math.round(centreX * toSource - side / 2);
  const y = Math.round(centreY * toSource - side / 2);
  return {
    x: Math.min(Math.max(0, x), layout.natural.width - side),
    y: Math.min(Math.max(0, y), layout.natural.height - side),
    width: side,
    height: side,
  };
}
