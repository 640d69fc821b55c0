// The dashboard's agent card and the naming rules it shares.
export { ZORV_CARD_HEIGHT, ZorvCard, cardColorOf, type ZorvCardProps } from './ZorvCard';
export type { DragHandleProps } from './FrontFace';
export type { UpdateConfig } from './editors';
export { inferProviderFromModel, modelLabel, voiceLabel } from './options';
export { modeShadow } from './modelModes';
export { useSeenOnScreen } from './onScreen';
