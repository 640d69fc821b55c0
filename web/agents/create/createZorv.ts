import { createPacer } from '../../core/helpers';
import { invoke } from '../../core/ipc';
import type { Zorv } from '../../core/zorv';
import { creationArguments, type CreationForm, type Session } from './form';

/** Page-wide event that a Zorv now exists; its detail is {zorv_id}. */
export const ZORV_CREATED_EVENT = 'zorv-created';

// The native side admits one creation every few seconds for all callers
// together: a creation that comes too soon after another is waited out.
const creations = createPacer(0);

/** Creates the Zorv without minting it; rejects with the command's error text. */
export function createZorv(session: Session, form: CreationForm): Promise<Zorv> {
  return creations.run(() => invoke('create_zorv', creationArguments(session, form)));
}

export function announceCreated(zorv: Pick<Zorv, 'zorv_id'>): void {
  window.dispatchEvent(new CustomEvent(ZORV_CREATED_EVENT, { detail: { zorv_id: zorv.zorv_id } }));
}

export const AVATAR_FILTERS = [{ name: 'Image', extensions: ['png', 'jpg', 'jpeg', 'gif', 'webp'] }];

/** The shell's file dialog for one image; null when the user cancels. */
export async function pickAvatarFile(): Promise<string | null> {
  const chosen = await invoke('plugin:dialog|open', {
    options: { title: 'Select Avatar Image', multiple: false, directory: false, filters: AVATAR_FILTERS },
  });
  if (Array.isArray(chosen)) return typeof chosen[0] === 'string' ? chosen[0] : null;
  return typeof chosen === 'string' && chosen !== '' ? chosen : null;
}
