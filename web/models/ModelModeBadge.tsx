import { useEffect, useRef, useState } from 'react';
import type { ModelPreferencesReply } from '../core/commands';
import { invoke, listenFn, type UnlistenFn } from '../core/ipc';
import type { ModelMode } from './providers';

export const MODEL_MODE_CHANGED = 'model-mode-changed';

export interface ModelModeChangedPayload {
  zorvId: string;
  modelLocked: boolean;
  revolverMode: boolean;
  autonomousMode: boolean;
  modelMode: ModelMode;
}

/** The badge's own reading of the two flags: revolver first, unlike `getModelMode`. */
export function badgeMode(reply: ModelPreferencesReply): ModelMode {
  if (reply.revolver_mode === true) return 'revolver';
  if (reply.autonomous_mode === true) return 'autonomous';
  return 'manual';
}

const LOOKS: Record<ModelMode, { icon: string; name: string; background: string; border: string; color: string }> = {
  revolver: { icon: '🎰', name: 'Revolver', background: '#22c55e33', border: '#22c55e4d', color: '#4ade80' },
  autonomous: { icon: '🤖', name: 'Autonomous', background: '#a855f733', border: '#a855f74d', color: '#c084fc' },
  manual: { icon: '🔒', name: 'Manual', background: '#eab30833', border: '#eab3084d', color: '#facc15' },
};

export interface ModelModeBadgeProps {
  zorvId: string | null;
  userId: string | null;
  password: string | null;
}

export function ModelModeBadge({ zorvId, userId, password }: ModelModeBadgeProps) {
  const [mode, setMode] = useState<ModelMode>('manual');
  // The reply carries no Zorv id: one that comes after the selection moved on is dropped.
  const request = useRef(0);

  useEffect(() => {
    const ticket = ++request.current;
    if (!zorvId || !userId || !password) {
      setMode('manual');
      return;
    }
    invoke('get_model_preferences', { userId, zorvId, password }).then(
      (reply) => {
        if (ticket !== request.current) return;
        if (reply?.success === true) setMode(badgeMode(reply));
      },
      (error) => {
        if (ticket !== request.current) return;
        console.error('Failed to fetch model mode:', error);
        setMode('manual');
      },
    );
  }, [zorvId, userId, password]);

  useEffect(() => {
    let stop: UnlistenFn | null = null;
    let ended = false;
    listenFn<ModelModeChangedPayload>(MODEL_MODE_CHANGED, ({ payload }) => {
      if (ended || !payload || payload.zorvId !== zorvId) return;
      // The event is newer than any reply still on its way.
      request.current++;
      setMode(payload.modelMode);
    }).then(
      (unlisten) => (ended ? unlisten() : (stop = unlisten)),
      (error) => console.error(`Failed to listen for ${MODEL_MODE_CHANGED}:`, error),
    );
    return () => {
      ended = true;
      stop?.();
    };
  }, [zorvId]);

  if (!zorvId) return null;
  const look = LOOKS[mode] ?? LOOKS.manual;
  return (
    <div
      className="flex items-center whitespace-nowrap"
      style={{ gap: '0.5rem' }}
      data-testid="model-mode-badge"
      data-mode={mode}
      data-zorv-id={zorvId}
    >
      <span className="text-text-secondary" style={{ fontSize: '0.875rem' }}>
        Model Mode:
      </span>
      <span
        className="flex items-center"
        style={{
          gap: '0.25rem',
          padding: '0.125rem 0.5rem',
          borderRadius: '0.25rem',
          fontSize: '0.75rem',
          fontWeight: 500,
          background: look.background,
          border: `1px solid ${look.border}`,
          color: look.color,
        }}
      >
        <span aria-hidden="true">{look.icon}</span>
        <span>{look.name}</span>
      </span>
    </div>
  );
}
