import { useId } from 'react';
import { MAX_ZOOM, MIN_ZOOM, type Area, type Point } from './cropGeometry';
import { ImageCropper, type CropShape } from './ImageCropper';

export interface CropControlsProps {
  image: string;
  crop: Point;
  zoom: number;
  onCropChange: (crop: Point) => void;
  onZoomChange: (zoom: number) => void;
  onCropComplete: (area: Area) => void;
  cropShape: CropShape;
  height: number;
  zoomStep: number;
  /** The slider's colour; without it the theme's accent. */
  accent?: string;
}

/** The cropper and its zoom slider, as every crop dialog shows them. */
export function CropControls({
  image,
  crop,
  zoom,
  onCropChange,
  onZoomChange,
  onCropComplete,
  cropShape,
  height,
  zoomStep,
  accent,
}: CropControlsProps) {
  const zoomId = useId();
  return (
    <>
      <ImageCropper
        image={image}
        crop={crop}
        zoom={zoom}
        cropShape={cropShape}
        height={height}
        onCropChange={onCropChange}
        onZoomChange={onZoomChange}
        onCropComplete={onCropComplete}
      />
      <div className="flex items-center gap-3">
        <label htmlFor={zoomId} className="text-sm text-text-secondary">
          Zoom
        </label>
        <input
          id={zoomId}
          type="range"
          min={MIN_ZOOM}
          max={MAX_ZOOM}
          step={zoomStep}
          value={zoom}
          onChange={(event) => onZoomChange(Number(event.target.value))}
          className={accent === undefined ? 'flex-1 accent-accent-primary' : 'flex-1'}
          style={accent === undefined ? undefined : { accentColor: accent }}
        />
      </div>
    </>
  );
}
