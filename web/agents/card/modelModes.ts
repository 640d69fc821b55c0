import { useEffect, useRef, useState } from 'react';
import type { ModelPreferencesReply } from '../../core/commands';
import { invoke } from '../../core/ipc';

export interface ModelModes {
  modelLocked: boolean;
  lockedToModel: string | null;
  revolverMode: boolean;
  revolverModePool: string[];
  autonomousMode: boolean;
  autonomousModePool: string[];
}

export const NO_MODES: ModelModes = {
  modelLocked: false,
  lockedToModel: null,
  revolverMode: false,
  revolverModePool: [],
  autonomousMode: false,
  autonomousModePool: [],
};

const list = (value: unknown): string[] => (Array.isArray(value) ? value.filter((v): v is string => typeof v === 'string') : []);

/** The modes a preferences reply describes; an older backend without the autonomous flag implies it. */
export function modesFromReply(reply: ModelPreferencesReply): ModelModes {
  const modelLocked = reply.model_locked === true;
  const revolverMode = reply.revolver_mode === true;
  return {
    modelLocked,
    lockedToModel: typeof reply.locked_to === 'string' ? reply.locked_to : null,
    revolverMode,
    revolverModePool: list(reply.revolver_mode_pool),
    autonomousMode: typeof reply.autonomous_mode === 'boolean' ? reply.autonomous_mode : !modelLocked && !revolverMode,
    autonomousModePool: list(reply.autonomous_mode_pool),
  };
}

const REVOLVER_RING = 'inset 0 0 0 4px rgba(34, 197, 94, 0.8)';
const REVOLVER_GLOW = '0 0 20px rgba(34, 197, 94, 0.5)';
const AUTONOMOUS_RING = 'inset 0 0 0 4px rgba(168, 85, 247, 0.8)';
const AUTONOMOUS_GLOW = '0 0 20px rgba(168, 85, 247, 0.5)';

/** The front face's shadow for the modes: both rings inside, then both glows. */
export function modeShadow(revolverMode: boolean, autonomousMode: boolean): string | undefined {
  const parts = [
    revolverMode && REVOLVER_RING,
    autonomousMode && AUTONOMOUS_RING,
    revolverMode && REVOLVER_GLOW,
    autonomousMode && AUTONOMOUS_GLOW,
  ].filter((part): part is string => typeof part === 'string');
  return parts.length > 0 ? parts.join(', ') : undefined;
}

/**
 * The agent's model modes, loaded whenever the session or the agent changes
 * once `wanted` (the card has been on screen), not for every card of the roster.
 */
export function useModelModes(userId: string | null, zorvId: string, password: string | null, wanted = true) {
  const [modes, setModes] = useState<ModelModes>(NO_MODES);
  const ticket = useRef(0);

  useEffect(() => {
    if (!userId || !wanted) return;
    const mine = ++ticket.current;
    invoke('get_model_preferences', { userId, zorvId, password }).then(
      (reply) => {
        if (mine === ticket.current && reply?.success === true) setModes(modesFromReply(reply));
      },
      (error) => console.error('Failed to load model preferences:', error),
    );
  }, [userId, zorvId, password, wanted]);

  return [modes, setModes] as const;
}
