import { GlassButton, GlassCard, ModalOverlay } from '../../core/widgets';
import { CropControls, type CropControlsProps } from './CropControls';

// The overlay behind already blurs the page. WebKit draws a backdrop filter
// nested in another without the card's background, so the page would show
// through; an opaque card needs no filter of its own.
const OVER_BLURRED_BACKDROP = { backdropFilter: 'none', WebkitBackdropFilter: 'none' } as const;

export interface AvatarCropDialogProps
  extends
    Omit<CropControlsProps, 'cropShape' | 'height' | 'zoomStep' | 'accent'>,
    Partial<Pick<CropControlsProps, 'cropShape' | 'height' | 'zoomStep'>> {
  onCancel: () => void;
  onApply: () => void;
  saving?: boolean;
  title?: string;
  applyLabel?: string;
}

/** The crop overlay: above any dialog it was opened from, with its own zoom slider. */
export function AvatarCropDialog({
  onCancel,
  onApply,
  saving = false,
  title = 'Crop Avatar',
  applyLabel = 'Apply Crop',
  cropShape = 'round',
  height = 400,
  zoomStep = 0.1,
  ...controls
}: AvatarCropDialogProps) {
  return (
    <ModalOverlay zIndex={60} backdrop={70} onEscape={saving ? undefined : onCancel}>
      <div role="dialog" aria-modal="true" aria-label={title} className="my-auto w-full max-w-lg px-4">
        <GlassCard className="flex flex-col gap-4 bg-bg-secondary p-6" style={OVER_BLURRED_BACKDROP}>
          <h3 className="font-display text-xl font-bold text-text-primary">{title}</h3>
          <CropControls {...controls} cropShape={cropShape} height={height} zoomStep={zoomStep} />
          <div className="flex justify-end gap-3">
            <GlassButton variant="ghost" onClick={onCancel}>
              Cancel
            </GlassButton>
            <GlassButton onClick={onApply} loading={saving}>
              {applyLabel}
            </GlassButton>
          </div>
        </GlassCard>
      </div>
    </ModalOverlay>
  );
}
