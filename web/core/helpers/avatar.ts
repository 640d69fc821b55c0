import { convertFileSrc } from '../ipc';
import { useAuthStore } from '../stores/authStore';

/** The agent fields the avatar source is chosen from. */
export interface AvatarFields {
  avatar_url?: string | null;
  avatar_local_path?: string | null;
  name?: string | null;
  zorv_id?: string | null;
}

/**
 * Image source of an agent's avatar: its URL, else its local file, else the
 * conventional file in the agent's chain folder below the data root (the
 * data directory that sign-in reported). Never checks that the file exists.
 */
export function resolveAvatarSrc(
  zorv: AvatarFields,
  userId: string | null | undefined,
  dataRoot: string | null | undefined = useAuthStore.getState().dataDir,
): string | undefined {
  if (zorv.avatar_url) return zorv.avatar_url;
  if (zorv.avatar_local_path) return convertFileSrc(zorv.avatar_local_path);
  if (userId && zorv.name && zorv.zorv_id && dataRoot) {
    const root = dataRoot.replace(/\/+$/, '');
    const id = zorv.zorv_id;
    return convertFileSrc(`${root}/users/${userId}/zorvs/${zorv.name}_${id}/chain/${id}_avatar.png`);
  }
  return undefined;
}
