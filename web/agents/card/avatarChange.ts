// Changing a card's avatar: pick a file, crop it at full resolution, store it
// and point the agent at it.
import { errorText } from '../../core/helpers';
import { convertFileSrc, invoke } from '../../core/ipc';
import { drawAreaToPng, type Area } from '../avatar';

export const IMAGE_FILTER = { name: 'Image', extensions: ['png', 'jpg', 'jpeg', 'gif', 'webp'] } as const;

/** The chosen image as a URL the page can load, or null when the user cancelled. */
export async function pickAvatarImage(): Promise<string | null> {
  const chosen = await invoke('plugin:dialog|open', {
    options: { multiple: false, directory: false, filters: [IMAGE_FILTER] },
  });
  const path = Array.isArray(chosen) ? chosen[0] : chosen;
  return typeof path === 'string' && path !== '' ? convertFileSrc(path) : null;
}

/**
 * The area (source pixels) as PNG base64 without its data-URL prefix. Unlike
 * the creation wizard's crop this keeps the full resolution: the user chose
 * this picture for this agent and may want it sharp.
 */
function cropAreaToPng(imageUrl: string, area: Area): Promise<string> {
  return drawAreaToPng(imageUrl, area, { width: Math.max(1, Math.round(area.width)), height: Math.max(1, Math.round(area.height)) });
}

/** `localPath`: where the backend filed the new picture, when it says so. */
export type AvatarSaveOutcome = { saved: true; localPath: string | null } | { saved: false; alert: string };

/** Crops, stores and applies the avatar; every failure comes back as the alert to show. */
export async function saveCardAvatar(userId: string | null, zorvId: string, imageUrl: string, area: Area): Promise<AvatarSaveOutcome> {
  try {
    const base64Data = await cropAreaToPng(imageUrl, area);
    const avatarPath = await invoke('save_cropped_avatar', { base64Data });
    const reply = await invoke('update_zorv_avatar', { userId, zorvId, avatarPath });
    if (reply?.success === true) {
      const localPath = typeof reply.avatar_local_path === 'string' && reply.avatar_local_path !== '' ? reply.avatar_local_path : null;
      return { saved: true, localPath };
    }
    return { saved: false, alert: `Failed to update avatar: ${reply?.error ?? ''}` };
  } catch (error) {
    console.error('Failed to change avatar:', error);
    return { saved: false, alert: `Error: ${errorText(error)}` };
  }
}
