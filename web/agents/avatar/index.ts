// Cropping an image to a square avatar: the geometry, the interactive cropper,
// the crop overlay and the canvas step that turns the chosen area into PNG data.
export { ImageCropper, type ImageCropperProps, type CropShape } from './ImageCropper';
export { AvatarCropDialog, type AvatarCropDialogProps } from './AvatarCropDialog';
export { CropControls, type CropControlsProps } from './CropControls';
export { cropImageToCanvas, drawAreaToPng, loadImage, dataUrlPayload, AVATAR_MAX_SIDE } from './cropImageToCanvas';
export {
  clampOffset,
  clampZoom,
  cropAreaPixels,
  layoutFor,
  MAX_ZOOM,
  MIN_ZOOM,
  type Area,
  type CropLayout,
  type Point,
  type Size,
} from './cropGeometry';
