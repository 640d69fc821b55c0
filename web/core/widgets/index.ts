export { GlassCard, type GlassCardProps, type GlassCardVariant } from './GlassCard';
export { GlassButton, type GlassButtonProps, type GlassButtonVariant, type GlassButtonSize } from './GlassButton';
export { GlassInput, type GlassInputProps } from './GlassInput';
export { SelectDropdown, type SelectDropdownProps, type SelectOption } from './SelectDropdown';
export { CenteredToast, useCenteredToast, TOAST_EXIT_MS, type ToastState, type ToastType } from './CenteredToast';
export { ModalOverlay, type ModalOverlayProps, type BackdropLevel } from './ModalOverlay';
export { PulsingBackdrop } from './PulsingBackdrop';
export { RESTING_PULSE, RESTING_PULSES, REDUCED_MOTION_QUERY, prefersReducedMotion } from './motion';
export { modalOpen, useModalLayer } from './modalStack';
