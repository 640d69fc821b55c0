import { memo } from 'react';
import { getModelDisplayName } from '../models';
import { useAvatarSrc } from '../core/helpers/useAvatarSrc';
import type { Zorv } from '../core/zorv';
import { formatVoiceNameOrNotSet, useVoiceLibraryIfProvided } from '../voice';

export interface ChatAgent extends Zorv {
  favorite_color?: string;
  tts_enabled?: boolean;
  voice_model?: string | null;
  creator?: string | null;
  home_blockchain?: string | null;
  birth_timestamp?: number | null;
  avatar_url?: string | null;
  avatar_local_path?: string | null;
}

export const DEFAULT_AGENT_COLOR = '#00bcd4';
export const agentColor = (agent: ChatAgent) => agent.favorite_color || DEFAULT_AGENT_COLOR;

// One formatter for every header: toLocaleDateString builds a new one per call.
const BIRTH_DATE = new Intl.DateTimeFormat('en-US', { month: 'short', day: 'numeric', year: 'numeric' });

/** "Mar 5, 2025" for Unix seconds. */
export function formatBirth(seconds: number | null | undefined): string {
  if (!seconds) return 'Unknown';
  return BIRTH_DATE.format(new Date(seconds * 1000));
}

function Column({ label, color, children }: { label: string; color: string; children: React.ReactNode }) {
  return (
    <div className="flex min-w-0 flex-col">
      <span className="text-[10px] font-medium uppercase tracking-wider text-text-tertiary">{label}</span>
      {/* A long value (a model's full tag) wraps in its column rather than being cut off. */}
      <span className="flex items-center gap-1 text-sm font-semibold [overflow-wrap:anywhere]" style={{ color }}>
        {children}
      </span>
    </div>
  );
}

/** The chat's header card: who the agent is and which model answers. Drawn again only when one of those changes. */
export const AgentInfoPanel = memo(function AgentInfoPanel({
  agent,
  model,
  userId,
}: {
  agent: ChatAgent;
  model: string;
  userId: string | null;
}) {
  const { src: avatar, onError: onAvatarError } = useAvatarSrc(agent, userId);
  const library = useVoiceLibraryIfProvided();
  const color = agentColor(agent);
  const chain = agent.home_blockchain;
  return (
    <div
      data-testid="agent-info-panel"
      className="sticky top-0 z-10 mb-3 flex items-center gap-4 rounded-xl bg-bg-secondary/70 p-3 backdrop-blur-md"
      style={{ borderLeft: `4px solid ${color}` }}
    >
      {avatar ? (
        <img
          src={avatar}
          alt={`${agent.name} avatar`}
          onError={onAvatarError}
          className="h-16 w-16 shrink-0 rounded-lg object-cover"
          style={{ border: `2px solid ${color}`, boxShadow: `0 0 15px ${color}` }}
        />
      ) : (
        <div
          data-testid="avatar-fallback"
          className="flex h-16 w-16 shrink-0 items-center justify-center rounded-lg text-2xl font-bold text-bg-primary"
          style={{ background: `linear-gradient(135deg, ${color}, ${color}66)`, border: `2px solid ${color}` }}
        >
          {agent.name.charAt(0).toUpperCase()}
        </div>
      )}
      <div className="grid min-w-0 flex-1 grid-cols-4 gap-x-4 gap-y-2 xl:grid-cols-7">
        <Column label="Name" color={color}>
          {agent.name}
        </Column>
        <Column label="Model" color={color}>
          {'🤖 ' + getModelDisplayName(model)}
        </Column>
        <Column label="Zorv ID" color={color}>
          {'🆔 ' + agent.zorv_id.slice(0, 8)}
        </Column>
        <Column label="Voice" color={color}>
          {'🎤 ' + formatVoiceNameOrNotSet(agent.voice_model, library)}
        </Column>
        <Column label="Creator" color={color}>
          {'👤 ' + (agent.creator || 'Unknown')}
        </Column>
        <Column label="Blockchain" color={color}>
          {chain === 'bitcoincash' ? (
            <>
              <img src="/bitcoin_cash_logo.svg" alt="BCH" className="h-4 w-4" />
              Bitcoin Cash
            </>
          ) : (
            '⛓️ ' + (chain || 'Unknown')
          )}
        </Column>
        <Column label="Born" color={color}>
          {agent.birth_timestamp ? '🎂 ' + formatBirth(agent.birth_timestamp) : 'Unknown'}
        </Column>
      </div>
    </div>
  );
});
