import { memo, useState } from 'react';
import { convertFileSrc } from '../../core/ipc';
import { ChevronDownIcon, ChevronUpIcon, SpinnerIcon, ToolErrorIcon, ToolIcon } from './icons';
import { formatToolInput, formatToolResult, hexWithAlpha, RESULT_SHOWN_CHARS, truncateText } from './formatters';
import { toolDisplayName } from './toolNames';

export interface ToolCallCardProps {
  toolName: string;
  input?: unknown;
  result?: unknown;
  /** "in_progress", "failed", or any other word for a finished call. */
  status: string;
  accentColor: string;
  label?: string;
  avatarUrl?: string;
  turnNumber?: number;
}

/** A URL the page can load as it is; anything else is taken as a local file path. */
function avatarSource(value: string): string {
  if (value.startsWith('http') || value.startsWith('asset:') || value.startsWith('data:')) return value;
  return convertFileSrc(value);
}

/** One tool call in a conversation: collapsed to its name, opened to its input and result. */
export const ToolCallCard = memo(function ToolCallCard({
  toolName,
  input,
  result,
  status,
  accentColor,
  label,
  avatarUrl,
  turnNumber,
}: ToolCallCardProps) {
  const [expanded, setExpanded] = useState(false);
  const [avatarFailed, setAvatarFailed] = useState(false);
  const running = status === 'in_progress';
  const failed = status === 'failed';
  const formattedInput = formatToolInput(input, toolName);

  return (
    <div
      data-testid="tool-call-card"
      data-status={status}
      role="button"
      tabIndex={0}
      aria-expanded={running ? undefined : expanded}
      onClick={() => {
        if (!running) setExpanded((open) => !open);
      }}
      onKeyDown={(event) => {
        if (!running && (event.key === 'Enter' || event.key === ' ')) {
          event.preventDefault();
          setExpanded((open) => !open);
        }
      }}
      className="mb-2 cursor-pointer rounded-lg px-3 py-2 text-xs backdrop-blur-[4px] transition-all duration-200 hover:brightness-110"
      style={{ background: hexWithAlpha(accentColor, 0.1), border: `1px solid ${hexWithAlpha(accentColor, 0.3)}` }}
    >
      <div className="flex items-center justify-between gap-2">
        <div className="flex min-w-0 items-center gap-1.5 whitespace-nowrap">
          {avatarUrl && !avatarFailed ? (
            <img
              src={avatarSource(avatarUrl)}
              alt={label || 'Zorv'}
              onError={() => setAvatarFailed(true)}
              className="h-5 w-5 rounded-full object-cover"
              style={{ border: `1px solid ${accentColor}` }}
            />
          ) : null}
          {running ? <SpinnerIcon color={accentColor} /> : failed ? <ToolErrorIcon /> : <ToolIcon color={accentColor} />}
          {label ? (
            <span className="text-xs font-medium" style={{ color: accentColor }}>
              {label}
            </span>
          ) : null}
          <span className="text-text-secondary">{toolDisplayName(toolName)}</span>
          {turnNumber !== undefined ? <span className="text-text-tertiary">(Turn {turnNumber})</span> : null}
        </div>
        {running ? (
          <span className="flex items-center gap-1" data-testid="tool-running-dots">
            {[0, 200, 400].map((delay) => (
              <span
                key={delay}
                className="h-1 w-1 animate-pulse rounded-full"
                style={{ background: accentColor, animationDelay: `${delay}ms` }}
              />
            ))}
          </span>
        ) : expanded ? (
          <ChevronUpIcon className="text-text-tertiary" />
        ) : (
          <ChevronDownIcon className="text-text-tertiary" />
        )}
      </div>
      {expanded && !running ? (
        <div className="mt-2 pt-2" style={{ borderTop: `1px solid ${hexWithAlpha(accentColor, 0.2)}` }}>
          {formattedInput !== '' ? (
            <div className="mb-1 break-all">
              <span className="text-text-tertiary">Input: </span>
              <span className="text-text-secondary">{formattedInput}</span>
            </div>
          ) : null}
          <div>
            <span className="text-text-tertiary">Result: </span>
            <div
              data-testid="tool-result"
              className={`max-h-[120px] overflow-y-auto whitespace-pre-wrap ${failed ? 'text-red-400' : 'text-text-secondary'}`}
            >
              {truncateText(formatToolResult(result), RESULT_SHOWN_CHARS)}
            </div>
          </div>
        </div>
      ) : null}
    </div>
  );
});
