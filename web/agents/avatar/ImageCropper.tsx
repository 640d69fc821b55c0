import { useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent, type MouseEvent } from 'react';
import { clampOffset, clampZoom, cropAreaPixels, layoutFor, type Area, type Point, type Size } from './cropGeometry';

export type CropShape = 'round' | 'rect';

export interface ImageCropperProps {
  image: string;
  /** Offset of the image's centre from the view's centre, in view pixels. */
  crop: Point;
  zoom: number;
  onCropChange: (crop: Point) => void;
  onZoomChange?: (zoom: number) => void;
  /** The source-pixel area under the frame, each time a move or zoom has settled. */
  onCropComplete?: (area: Area) => void;
  cropShape?: CropShape;
  /** Height of the view in pixels; it takes its container's width. */
  height?: number;
  className?: string;
}

const KEY_STEP_PX = 10;
const KEY_ZOOM_STEP = 0.1;
const WHEEL_ZOOM_PER_PX = 0.002;
const NO_SIZE: Size = { width: 0, height: 0 };

/**
 * A square crop frame over an image: drag (or the arrow keys) to move the
 * image under it, the wheel (or + and -) to zoom. Position and zoom are the
 * caller's state; the cropper only asks for changes.
 */
export function ImageCropper({
  image,
  crop,
  zoom,
  onCropChange,
  onZoomChange,
  onCropComplete,
  cropShape = 'round',
  height = 400,
  className = '',
}: ImageCropperProps) {
  const viewRef = useRef<HTMLDivElement>(null);
  const [view, setView] = useState<Size>(NO_SIZE);
  // The size belongs to the image it was read from: a new image has none until it loads.
  const [loaded, setLoaded] = useState<{ src: string; size: Size } | null>(null);
  const natural = loaded?.src === image ? loaded.size : NO_SIZE;
  const [dragging, setDragging] = useState(false);
  const drag = useRef<{ start: Point; from: Point } | null>(null);
  const layout = useMemo(() => layoutFor(natural, view), [natural, view]);
  const z = clampZoom(zoom);

  useEffect(() => {
    const element = viewRef.current;
    if (!element) return;
    const measure = () => {
      const box = element.getBoundingClientRect();
      setView((old) => (old.width === box.width && old.height === box.height ? old : { width: box.width, height: box.height }));
    };
    measure();
    if (typeof ResizeObserver !== 'undefined') {
      const observer = new ResizeObserver(measure);
      observer.observe(element);
      return () => observer.disconnect();
    }
    window.addEventListener('resize', measure);
    return () => window.removeEventListener('resize', measure);
  }, []);

  const move = useCallback(
    (next: Point) => {
      if (!layout) return;
      const clamped = clampOffset(next, z, layout);
      if (clamped.x !== crop.x || clamped.y !== crop.y) onCropChange(clamped);
    },
    [layout, z, crop.x, crop.y, onCropChange],
  );

  const zoomTo = useCallback(
    (next: number) => {
      const clamped = clampZoom(Math.round(next * 100) / 100);
      if (clamped !== zoom) onZoomChange?.(clamped);
    },
    [zoom, onZoomChange],
  );

  // Zooming out can leave the frame past the image's edge: pull it back.
  useEffect(() => {
    if (!layout) return;
    const clamped = clampOffset(crop, z, layout);
    if (clamped.x !== crop.x || clamped.y !== crop.y) onCropChange(clamped);
  }, [layout, z, crop, onCropChange]);

  const completeRef = useRef(onCropComplete);
  completeRef.current = onCropComplete;
  useEffect(() => {
    if (!layout || dragging) return;
    completeRef.current?.(cropAreaPixels({ x: crop.x, y: crop.y }, z, layout));
  }, [layout, z, crop.x, crop.y, dragging]);

  // Moves and releases are followed on the window, so a drag that leaves the view still ends.
  useEffect(() => {
    if (!dragging) return;
    const onMove = (event: globalThis.MouseEvent) => {
      const held = drag.current;
      if (!held) return;
      move({ x: held.from.x + event.clientX - held.start.x, y: held.from.y + event.clientY - held.start.y });
    };
    const onUp = () => {
      drag.current = null;
      setDragging(false);
    };
    window.addEventListener('mousemove', onMove);
    window.addEventListener('mouseup', onUp);
    return () => {
      window.removeEventListener('mousemove', onMove);
      window.removeEventListener('mouseup', onUp);
    };
  }, [dragging, move]);

  // React's wheel listeners are passive; the page must not scroll while zooming.
  useEffect(() => {
    const element = viewRef.current;
    if (!element) return;
    const onWheel = (event: WheelEvent) => {
      event.preventDefault();
      zoomTo(z - event.deltaY * WHEEL_ZOOM_PER_PX);
    };
    element.addEventListener('wheel', onWheel, { passive: false });
    return () => element.removeEventListener('wheel', onWheel);
  }, [z, zoomTo]);

  const onMouseDown = (event: MouseEvent<HTMLDivElement>) => {
    if (event.button !== 0) return;
    event.preventDefault();
    drag.current = { start: { x: event.clientX, y: event.clientY }, from: crop };
    setDragging(true);
  };

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    const steps: Record<string, Point> = {
      ArrowLeft: { x: -KEY_STEP_PX, y: 0 },
      ArrowRight: { x: KEY_STEP_PX, y: 0 },
      ArrowUp: { x: 0, y: -KEY_STEP_PX },
      ArrowDown: { x: 0, y: KEY_STEP_PX },
    };
    const step = steps[event.key];
    if (step) {
      event.preventDefault();
      move({ x: crop.x + step.x, y: crop.y + step.y });
    } else if (event.key === '+' || event.key === '=') {
      event.preventDefault();
      zoomTo(z + KEY_ZOOM_STEP);
    } else if (event.key === '-') {
      event.preventDefault();
      zoomTo(z - KEY_ZOOM_STEP);
    }
  };

  const media = layout?.media;
  return (
    <div
      ref={viewRef}
      role="application"
      aria-label="Crop area"
      tabIndex={0}
      onMouseDown={onMouseDown}
      onKeyDown={onKeyDown}
      className={`relative w-full select-none overflow-hidden rounded-lg bg-black outline-none focus-visible:ring-2 focus-visible:ring-accent-primary ${
        dragging ? 'cursor-grabbing' : 'cursor-grab'
      } ${className}`}
      style={{ height, touchAction: 'none' }}
    >
      <img
        src={image}
        alt=""
        crossOrigin="anonymous"
        draggable={false}
        onLoad={(event) => {
          const img = event.currentTarget;
          setLoaded({ src: image, size: { width: img.naturalWidth, height: img.naturalHeight } });
        }}
        className="pointer-events-none absolute max-w-none"
        style={
          media
            ? {
                left: (view.width - media.width) / 2,
                top: (view.height - media.height) / 2,
                width: media.width,
                height: media.height,
                transform: `translate(${crop.x}px, ${crop.y}px) scale(${z})`,
                transformOrigin: 'center',
              }
            : { visibility: 'hidden' }
        }
      />
      {layout ? (
        <div
          data-testid="crop-frame"
          data-shape={cropShape}
          aria-hidden="true"
          className="pointer-events-none absolute left-1/2 top-1/2 border border-white/60"
          style={{
            width: layout.frame,
            height: layout.frame,
            transform: 'translate(-50%, -50%)',
            borderRadius: cropShape === 'round' ? '50%' : 0,
            boxShadow: '0 0 0 9999em rgba(0, 0, 0, 0.55)',
          }}
        />
      ) : null}
    </div>
  );
}
