export { hexToRgb, type Rgb } from './color';
export { formatBytes, formatBytesCompact } from './bytes';
export { resolveAvatarSrc, type AvatarFields } from './avatar';
export { showToast } from './toast';
