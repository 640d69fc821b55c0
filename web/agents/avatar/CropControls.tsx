import { useId } from 'react';
import { MAX_ZOOM, MIN_ZOOM } from './cropGeometry';
import { ImageCropper, type ImageCropperProps } from './ImageCropper';

export interface CropControlsProps extends Required<Omit<ImageCropperProps, 'className'>> {
  zoomStep: number;
  /** The slider's colour; without it the theme's accent. */
  accent?: string;
}

/** The cropper and its zoom slider, as every crop dialog shows them. */
export function CropControls({ zoomStep, accent, ...cropper }: CropControlsProps) {
  const zoomId = useId();
  return (
    <>
      <ImageCropper {...cropper} />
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
          value={cropper.zoom}
          onChange={(event) => cropper.onZoomChange(Number(event.target.value))}
          className={accent === undefined ? 'flex-1 accent-accent-primary' : 'flex-1'}
          style={accent === undefined ? undefined : { accentColor: accent }}
        />
      </div>
    </>
  );
}
