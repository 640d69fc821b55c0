import { memo, type ReactNode, type RefObject, type UIEvent } from 'react';
import { GlassButton } from '../core/widgets';
import type { PlaybackElement } from '../voice';
import type { ChatMessage } from './chatStore';
import { LinkedText, MessageBody, MessageImages } from './MessageBody';
import { cleanResponseText } from './responseText';
import { activityLabel, cardsForMessage, type ActiveTool, type ToolRecord } from './toolActivity';
import { ToolCallCard } from './tools';
import { TypewriterText } from './TypewriterText';
import type { ProcessingKind } from './useMessageHandling';

// One formatter for every entry: toLocaleTimeString builds a new one per call,
// which dominated a redraw of a long transcript. Same options, same text.
const TIME_OF_DAY = new Intl.DateTimeFormat(undefined, { hour: 'numeric', minute: 'numeric', second: 'numeric' });
const timeOfDay = (date: Date) => TIME_OF_DAY.format(new Date(date));

function Dots({ color, step = 0.2, size = 'h-2 w-2', bounce = false }: { color: string; step?: number; size?: string; bounce?: boolean }) {
  return (
    <span className="inline-flex items-center gap-1" aria-hidden="true">
      {[0, 1, 2].map((i) => (
        <span
          key={i}
          className={`${size} rounded-full ${bounce ? 'animate-bounce' : 'animate-pulse'}`}
          style={{ background: color, animationDelay: `${i * step}s` }}
        />
      ))}
    </span>
  );
}

export function ToolCards({ list, color }: { list: ToolRecord[]; color: string }) {
  if (list.length === 0) return null;
  return (
    <div className="flex max-w-[70%] flex-col self-start" data-testid="tool-cards">
      {list.map((record) => (
        <ToolCallCard
          key={`${record.blockNumber}-${record.timestamp}`}
          toolName={record.action_type}
          input={record.parameters}
          result={record.result}
          status={record.status}
          accentColor={color}
        />
      ))}
    </div>
  );
}

function SmallAvatar({ src, color, dim = false }: { src: string | null; color: string; dim?: boolean }) {
  if (!src) return null;
  return (
    <img
      src={src}
      alt=""
      onError={(event) => ((event.target as HTMLImageElement).style.display = 'none')}
      className={`h-8 w-8 rounded-full object-cover ${dim ? 'opacity-60' : ''}`}
      style={{ border: `1px solid ${color}`, boxShadow: `0 0 8px ${color}80` }}
    />
  );
}

export interface MessageRowsProps {
  messages: ChatMessage[];
  records: ToolRecord[];
  costs: Map<number, string>;
  placeholderId: string | null;
  typewriterId: string | null;
  color: string;
  avatar: string | null;
  userId: string | null;
  audioElement: PlaybackElement | null;
  onImageLoaded: (source: string) => void;
  onTypewriterComplete: () => void;
  onTypewriterGrowth: () => void;
}

// What every row is given alike.
type SharedRowProps = Pick<
  MessageRowsProps,
  'color' | 'avatar' | 'userId' | 'audioElement' | 'onImageLoaded' | 'onTypewriterComplete' | 'onTypewriterGrowth'
>;

interface MessageRowProps extends SharedRowProps {
  message: ChatMessage;
  cards: ToolRecord[] | null;
  cost: string | undefined;
  placeholder: boolean;
  typewriter: boolean;
}

// A row's cards are worked out afresh on every redraw; the same records in the same order are the same cards.
function sameRow(previous: MessageRowProps, next: MessageRowProps): boolean {
  for (const key of Object.keys(next) as (keyof MessageRowProps)[]) {
    if (key === 'cards') continue;
    if (!Object.is(previous[key], next[key])) return false;
  }
  const [a, b] = [previous.cards, next.cards];
  return a === b || (a !== null && b !== null && a.length === b.length && a.every((record, index) => record === b[index]));
}

/** One stored message after the tool cards of its turn; drawn again only when it or its cards change. */
const MessageRow = memo(function MessageRow({
  message,
  cards,
  cost,
  placeholder,
  typewriter,
  color,
  avatar,
  userId,
  audioElement,
  onImageLoaded,
  onTypewriterComplete,
  onTypewriterGrowth,
}: MessageRowProps) {
  const mine = message.sender === 'user';
  return (
    <>
      {cards ? <ToolCards list={cards} color={color} /> : null}
      <div
        data-testid="chat-message"
        data-sender={message.sender}
        className={`max-w-[70%] rounded-xl border px-4 py-3 ${mine ? 'self-end' : 'self-start bg-bg-tertiary'}`}
        style={mine ? { background: 'rgba(0, 188, 212, 0.12)', borderColor: '#00bcd4' } : { borderColor: color }}
      >
        <div className="mb-1 flex items-center gap-2 text-sm font-semibold">
          {mine ? (
            <span className="text-accent-primary">{userId}</span>
          ) : (
            <>
              <SmallAvatar src={avatar} color={color} />
              <span style={{ color }}>{message.zorvName}</span>
            </>
          )}
        </div>
        <div className="text-text-primary">
          {placeholder ? (
            <Dots color={color} step={0.1} size="h-1.5 w-1.5" bounce />
          ) : typewriter ? (
            <>
              <MessageImages content={message.content} onLoaded={onImageLoaded} reportFailure={false} />
              <TypewriterText
                text={cleanResponseText(message.content)}
                audioElement={audioElement}
                onComplete={onTypewriterComplete}
                onTextUpdate={onTypewriterGrowth}
              />
            </>
          ) : (
            <MessageBody content={message.content} onImageLoaded={onImageLoaded} />
          )}
        </div>
        <div className="mt-1 flex justify-between gap-3 text-[11px] text-text-tertiary">
          <span>{timeOfDay(message.timestamp)}</span>
          {cost ? <span data-testid="reply-cost">{cost}</span> : null}
        </div>
      </div>
    </>
  );
}, sameRow);

/**
 * The stored messages, each after the tool cards of its turn. Drawn again only
 * when one of its props changes: a streamed token redraws the stream bubble, not
 * this; a new message draws its own row, not every row before it.
 */
export const MessageRows = memo(function MessageRows({
  messages,
  records,
  costs,
  placeholderId,
  typewriterId,
  ...shared
}: MessageRowsProps) {
  return messages.map((message, index) => (
    <MessageRow
      key={message.id}
      message={message}
      cards={message.sender === 'user' ? null : cardsForMessage(messages, index, records)}
      cost={typeof message.blockNumber === 'number' ? costs.get(message.blockNumber) : undefined}
      placeholder={message.id === placeholderId}
      typewriter={message.id === typewriterId}
      {...shared}
    />
  ));
});

/** Where the turn under way stands, after the stored messages. */
export interface TurnState {
  loading: boolean;
  generatingAudio: boolean;
  streaming: boolean;
  shownStream: string;
  activeTools: ActiveTool[];
  processingKind: ProcessingKind;
  turnCards: ToolRecord[];
  error: string | null;
  failedMessage: string | null;
}

export interface TranscriptProps {
  agentName: string;
  color: string;
  avatar: string | null;
  rows: MessageRowsProps;
  turn: TurnState;
  listRef: RefObject<HTMLDivElement | null>;
  endRef: RefObject<HTMLDivElement | null>;
  onScroll: (event: UIEvent<HTMLDivElement>) => void;
  onRetry: () => void;
  onDiscard: () => void;
  /** What the speech input shows while it listens. */
  interim: ReactNode;
}

/** The conversation's scrolling list: the stored messages, then the turn under way. */
export function Transcript({
  agentName,
  color,
  avatar,
  rows,
  turn,
  listRef,
  endRef,
  onScroll,
  onRetry,
  onDiscard,
  interim,
}: TranscriptProps) {
  const { loading, generatingAudio, streaming, shownStream, activeTools, processingKind, error, failedMessage } = turn;
  const lastActive = activeTools[activeTools.length - 1];
  const activityShown = loading && !generatingAudio && lastActive !== undefined;
  return (
    <div ref={listRef} data-testid="message-list" onScroll={onScroll} className="flex min-h-0 flex-1 flex-col gap-3 overflow-y-auto pr-1">
      {rows.messages.length === 0 ? (
        <p className="m-auto text-text-tertiary">{'Start a conversation with ' + agentName}</p>
      ) : (
        <MessageRows {...rows} />
      )}
      {loading || generatingAudio || streaming ? <ToolCards key="turn-cards" list={turn.turnCards} color={color} /> : null}
      {generatingAudio ? (
        <div className="flex items-center gap-3 self-start rounded-xl border bg-bg-tertiary px-4 py-3" style={{ borderColor: color }}>
          <SmallAvatar src={avatar} color={color} dim />
          <div className="flex flex-col gap-1">
            <span className="text-sm font-semibold" style={{ color }}>
              {agentName}
            </span>
            <span className="flex items-center gap-2 text-sm text-text-secondary">
              Generating audio... <Dots color={color} />
            </span>
            <span className="h-1 w-48 overflow-hidden rounded bg-bg-quaternary">
              <span className="block h-full w-1/3" style={{ background: color, animation: 'tts-progress 1.5s ease-in-out infinite' }} />
            </span>
          </div>
        </div>
      ) : null}
      {activityShown ? (
        <div
          data-testid="tool-activity"
          className="flex items-center gap-3 self-start rounded-xl border bg-bg-tertiary px-4 py-3"
          style={{ borderColor: color }}
        >
          <SmallAvatar src={avatar} color={color} dim />
          <span className="text-sm font-semibold" style={{ color }}>
            {agentName}
          </span>
          <span className="text-sm text-text-secondary">{activityLabel(lastActive) + '...'}</span>
          <Dots color={color} />
        </div>
      ) : null}
      {streaming && shownStream !== '' ? (
        <div
          data-testid="stream-bubble"
          className="flex max-w-[85%] items-start gap-3 self-start rounded-xl border bg-bg-tertiary px-4 py-3"
          style={{ borderColor: color }}
        >
          <SmallAvatar src={avatar} color={color} />
          <div className="whitespace-pre-wrap break-words text-text-primary">
            <LinkedText text={shownStream} />
          </div>
        </div>
      ) : null}
      {loading && !generatingAudio && !activityShown ? (
        <div
          data-testid="processing"
          className="flex flex-col gap-2 self-start rounded-xl border bg-bg-tertiary px-4 py-3"
          style={{ borderColor: color }}
        >
          <span className="flex items-center gap-2 text-sm">
            <span className="font-semibold" style={{ color }}>
              {agentName}
            </span>
            <span className="text-text-secondary">
              {processingKind === 'document' ? 'processing document...' : 'processing response...'}
            </span>
            <Dots color={color} />
          </span>
          {processingKind === 'document' ? (
            <span className="h-1 w-48 overflow-hidden rounded bg-bg-quaternary">
              <span className="block h-full w-1/3 animate-pulse" style={{ background: color }} />
            </span>
          ) : null}
        </div>
      ) : null}
      {error !== null ? (
        <div
          role="alert"
          className="self-stretch rounded-xl border border-accent-danger/40 bg-accent-danger/10 px-4 py-3 text-sm text-accent-danger"
        >
          <p className="whitespace-pre-wrap">{'Error: ' + error}</p>
          {failedMessage !== null ? (
            <div className="mt-2 flex gap-2">
              <GlassButton size="sm" variant="secondary" disabled={loading} onClick={onRetry}>
                Retry
              </GlassButton>
              <GlassButton size="sm" variant="danger" disabled={loading} onClick={onDiscard}>
                Discard
              </GlassButton>
            </div>
          ) : null}
        </div>
      ) : null}
      {interim}
      <div ref={endRef} />
    </div>
  );
}
