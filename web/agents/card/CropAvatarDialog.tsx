import { useId } from 'react';
import { createPortal } from 'react-dom';
import { ImageCropper, MAX_ZOOM, MIN_ZOOM, type Area, type Point } from '../avatar';
import { withAlpha } from './FrontFace';

export interface CropAvatarDialogProps {
  image: string;
  color: string;
  crop: Point;
  zoom: number;
  saving: boolean;
  onCropChange: (crop: Point) => void;
  onZoomChange: (zoom: number) => void;
  onCropComplete: (area: Area) => void;
  onCancel: () => void;
  onSave: () => void;
}

/**
 * The card's crop dialog. It lives in the page's body: the card's flip layer
 * is transformed, and a fixed overlay inside it would be held to the card.
 */
export function CropAvatarDialog(props: CropAvatarDialogProps) {
  const zoomId = useId();
  return createPortal(
    <div
      data-testid="crop-overlay"
      className="fixed inset-0 z-60 flex items-center justify-center"
      style={{ background: 'rgba(0,0,0,0.85)' }}
      onClick={(event) => {
        if (event.target === event.currentTarget) props.onCancel();
      }}
    >
      <div
        role="dialog"
        aria-modal="true"
        aria-label="Crop Avatar"
        className="flex w-[24rem] max-w-full flex-col gap-4 rounded-xl bg-bg-secondary p-5"
        style={{ border: `1px solid ${withAlpha(props.color, '40')}` }}
      >
        <h3 className="font-display text-lg font-bold text-text-primary">Crop Avatar</h3>
        <ImageCropper
          image={props.image}
          crop={props.crop}
          zoom={props.zoom}
          cropShape="rect"
          height={300}
          onCropChange={props.onCropChange}
          onZoomChange={props.onZoomChange}
          onCropComplete={props.onCropComplete}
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
            step={0.01}
            value={props.zoom}
            style={{ accentColor: props.color }}
            className="flex-1"
            onChange={(event) => props.onZoomChange(Number(event.target.value))}
          />
        </div>
        <div className="flex justify-end gap-3">
          <button type="button" className="glass-button-secondary px-4 py-2 text-sm" onClick={props.onCancel}>
            Cancel
          </button>
          <button
            type="button"
            disabled={props.saving}
            className="rounded-lg px-4 py-2 text-sm font-semibold text-black disabled:opacity-50"
            style={{ background: props.color }}
            onClick={props.onSave}
          >
            {props.saving ? 'Saving...' : 'Save Photo'}
          </button>
        </div>
      </div>
    </div>,
    document.body,
  );
}
