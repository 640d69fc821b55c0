// What the agents area offers the rest of the front end.
export { ZorvRoster, ZorvRosterCard, cardColor, type ZorvRosterCardProps } from './ZorvRoster';
export { DeleteZorvDialog, type DeleteZorvDialogProps } from './DeleteZorvDialog';
export { deleteZorv, sweepAlert, type DeleteReply, type DeleteRequest } from './deleteZorv';
export { updateZorvConfig, configArguments, patchZorvs, CONFIG_UPDATE_FAILED, type ZorvConfigUpdate } from './zorvConfig';
export { getModelDisplayName } from './modelName';
export { recalledMessage, SUMMARY_HEADING, type RecallReply } from './recall';
export { ZorvManager, usePinataFlag, type ZorvManagerProps } from './dashboard';
export { ZorvCard, inferProviderFromModel, type ZorvCardProps } from './card';
export {
  AvatarCropDialog,
  ImageCropper,
  cropImageToCanvas,
  cropAreaPixels,
  type Area as CropArea,
  type AvatarCropDialogProps,
  type ImageCropperProps,
} from './avatar';
export { CreateZorvModal, ZORV_CREATED_EVENT, type CreateZorvModalProps, type CreationWallet } from './create';
