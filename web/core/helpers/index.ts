export { hexToRgb, type Rgb } from './color';
export { formatBytes, formatBytesCompact } from './bytes';
export { resolveAvatarSrc, type AvatarFields } from './avatar';
export { showToast, type ToastState, type ToastType } from './toast';
export { createPacer, rateLimitWaitMs, sleep, PACING_MARGIN_MS, type Pacer } from './pacing';
export { errorText } from './errorText';
export { insertAtCaret } from './caret';
