// The creation wizard and the pieces other screens may reuse.
export { CreateZorvModal, type CreateZorvModalProps } from './CreateZorvModal';
export { ZORV_CREATED_EVENT, createZorv, announceCreated } from './createZorv';
export { creationArguments, DEFAULT_FORM, type CreationForm } from './form';
export type { CreationWallet } from './wallet';
