import type { Dispatch, SetStateAction } from 'react';
import type { ZorvConfigArgs } from '../core/commands';
import { invoke } from '../core/ipc';
import type { ChainState } from '../core/providers/ChainStateProvider';
import type { Zorv } from '../core/zorv';

/** What an agent card may change; absent members stay as they are. */
export interface ZorvConfigUpdate {
  ai_model?: string;
  voice_model?: string;
  favorite_color?: string;
  tts_enabled?: boolean;
  evaluation_model?: string;
}

const TEXT_FIELDS = ['ai_model', 'voice_model', 'favorite_color', 'evaluation_model'] as const;

export const CONFIG_UPDATE_FAILED = 'Configuration update failed';

export function configArguments(update: ZorvConfigUpdate): ZorvConfigArgs {
  const args: ZorvConfigArgs = {};
  if (update.ai_model !== undefined) args.aiModel = update.ai_model;
  if (update.voice_model !== undefined) args.voiceModel = update.voice_model;
  if (update.favorite_color !== undefined) args.favoriteColor = update.favorite_color;
  if (update.tts_enabled !== undefined) args.ttsEnabled = update.tts_enabled;
  if (update.evaluation_model !== undefined) args.evaluationModel = update.evaluation_model;
  return args;
}

/** The roster with one record patched in place: empty texts leave a value, false is a value. */
export function patchZorvs(zorvs: Zorv[], zorvId: string, update: ZorvConfigUpdate): Zorv[] {
  return zorvs.map((zorv) => {
    if (zorv.zorv_id !== zorvId) return zorv;
    const patched: Zorv = { ...zorv };
    for (const field of TEXT_FIELDS) {
      const value = update[field];
      if (typeof value === 'string' && value !== '') patched[field] = value;
    }
    if (typeof update.tts_enabled === 'boolean') patched.tts_enabled = update.tts_enabled;
    return patched;
  });
}

interface Session {
  userId: string | null;
  password: string | null;
}

/**
 * The agent dashboard's configuration handler. A failed call, and a reply that
 * itself says it failed, are passed on to the calling card; the roster then
 * stays as it was.
 */
export async function updateZorvConfig(
  session: Session,
  zorvId: string,
  update: ZorvConfigUpdate,
  setZorvs: Dispatch<SetStateAction<Zorv[]>>,
  chainState: ChainState,
): Promise<void> {
  console.log('[VOICE_DEBUG] update_zorv_config', {
    zorvId,
    updates: update,
    userId: session.userId,
    hasPassword: Boolean(session.password),
  });
  let reply: unknown;
  try {
    reply = await invoke('update_zorv_config', {
      userId: session.userId,
      zorvId,
      ...configArguments(update),
      password: session.password,
    });
  } catch (error) {
    console.error('[VOICE_DEBUG] update_zorv_config failed:', error);
    throw error;
  }
  console.log('[VOICE_DEBUG] update_zorv_config reply:', reply);
  if (reply !== null && typeof reply === 'object' && (reply as { success?: unknown }).success === false) {
    const reported = (reply as { error?: unknown }).error;
    const message = typeof reported === 'string' && reported !== '' ? reported : CONFIG_UPDATE_FAILED;
    console.error('[VOICE_DEBUG] update_zorv_config refused:', message);
    throw message;
  }
  setZorvs((current) => patchZorvs(current, zorvId, update));
  chainState.invalidateCache(zorvId);
  await chainState.loadChainState(zorvId, true);
}
