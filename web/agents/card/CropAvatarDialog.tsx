import { createPortal } from 'react-dom';
import { CropControls, type CropControlsProps } from '../avatar';
import { withAlpha } from './FrontFace';

export interface CropAvatarDialogProps extends Omit<CropControlsProps, 'cropShape' | 'height' | 'zoomStep' | 'accent'> {
  color: string;
  saving: boolean;
  onCancel: () => void;
  onSave: () => void;
}

/**
 * The card's crop dialog. It lives in the page's body: the card's flip layer
 * is transformed, and a fixed overlay inside it would be held to the card.
 */
export function CropAvatarDialog({ color, saving, onCancel, onSave, ...controls }: CropAvatarDialogProps) {
  return createPortal(
    <div
      data-testid="crop-overlay"
      className="fixed inset-0 z-60 flex items-center justify-center"
      style={{ background: 'rgba(0,0,0,0.85)' }}
      onClick={(event) => {
        if (event.target === event.currentTarget) onCancel();
      }}
    >
      <div
        role="dialog"
        aria-modal="true"
        aria-label="Crop Avatar"
        className="flex w-[24rem] max-w-full flex-col gap-4 rounded-xl bg-bg-secondary p-5"
        style={{ border: `1px solid ${withAlpha(color, '40')}` }}
      >
        <h3 className="font-display text-lg font-bold text-text-primary">Crop Avatar</h3>
        <CropControls {...controls} cropShape="rect" height={300} zoomStep={0.01} accent={color} />
        <div className="flex justify-end gap-3">
          <button type="button" className="glass-button-secondary px-4 py-2 text-sm" onClick={onCancel}>
            Cancel
          </button>
          <button
            type="button"
            disabled={saving}
            className="rounded-lg px-4 py-2 text-sm font-semibold text-black disabled:opacity-50"
            style={{ background: color }}
            onClick={onSave}
          >
            {saving ? 'Saving...' : 'Save Photo'}
          </button>
        </div>
      </div>
    </div>,
    document.body,
  );
}
