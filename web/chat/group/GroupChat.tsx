import { useCallback, useEffect, useRef, useState, useSyncExternalStore, type CSSProperties, type KeyboardEvent } from 'react';
import { invoke, listenFn, type UnlistenFn } from '../../core/ipc';
import { resolveAvatarSrc } from '../../core/helpers/avatar';
import { useAvatarSrc } from '../../core/helpers/useAvatarSrc';
import { insertAtCaret } from '../../core/helpers/caret';
import { useAuthStore } from '../../core/stores/authStore';
import { GlassButton, GlassCard } from '../../core/widgets';
import type { Zorv } from '../../core/zorv';
import { getModelDisplayName } from '../../models';
import { formatVoiceNameOrNotSet, useAudio, useVoiceLibraryIfProvided } from '../../voice';
import { UPLOAD_FILTER } from '../attachments';
import { chooseFiles, uploadFailure } from '../chooseFiles';
import type { UploadedFile } from '../chatStore';
import { EmojiPicker } from '../EmojiPicker';
import { ToolCallCard } from '../tools';
import { TypewriterText } from '../TypewriterText';
import {
  cleanTurnText,
  DEFAULT_SPEAKER_COLOR,
  GroupConversation,
  statusLineOf,
  type GroupAudio,
  type GroupMessage,
  type ToolCallEntry,
  type ToolCallRecord,
} from './groupConversation';

export interface GroupChatProps {
  selectedZorvs: readonly Zorv[];
  allZorvs: readonly Zorv[];
  isP2P?: boolean;
}

// What a peer conversation takes: only plain text is put into a shared conversation.
export const GROUP_TEXT_EXTENSIONS = ['txt', 'md', 'json'];
export const GROUP_UPLOAD_FILTER = { name: 'Text Documents', extensions: GROUP_TEXT_EXTENSIONS };

const AT_END_DISTANCE_PX = 100;
const FOLLOW_INTERVAL_MS = 100;

const colorOf = (agent: Zorv | undefined) =>
  typeof agent?.favorite_color === 'string' && agent.favorite_color ? agent.favorite_color : DEFAULT_SPEAKER_COLOR;

// Image generators hand out blob-storage links without an extension; any other
// image link ends at its extension, so a query string after it stays in the text.
const IMAGE_LINK = /https?:\/\/(?:[^\s/)]+\.blob\.core\.windows\.net\/[^\s)]*|[^\s)]*?\.(?:png|jpe?g|gif|webp))/gi;

/** A message's images and the text left once their links are taken out. */
export function splitTurnContent(content: string): { images: string[]; text: string } {
  const cleaned = cleanTurnText(content);
  const images = cleaned.match(IMAGE_LINK) ?? [];
  return { images, text: cleaned.replace(IMAGE_LINK, '').trim() };
}

/** An image that removes itself when it fails, so the row closes up. */
export function Avatar({ src, alt, className, style }: { src?: string; alt: string; className: string; style?: CSSProperties }) {
  const [failed, setFailed] = useState(false);
  useEffect(() => setFailed(false), [src]);
  if (!src || failed) return null;
  return <img src={src} alt={alt} className={className} style={style} onError={() => setFailed(true)} />;
}

/** A participant's picture in the header: each of its places in turn, tried again when the roster reloads. */
function ParticipantAvatar({
  agent,
  userId,
  className,
  style,
}: {
  agent: Zorv;
  userId: string | null;
  className: string;
  style: CSSProperties;
}) {
  const { src, onError } = useAvatarSrc(agent, userId);
  if (!src) return null;
  return <img src={src} alt={`${agent.name} avatar`} className={className} style={style} onError={onError} />;
}

export function Dots({
  color,
  motion = 'animate-pulse',
  seconds = 1,
  delays = [0, 0.2, 0.4],
}: {
  color: string;
  motion?: string;
  seconds?: number;
  delays?: readonly number[];
}) {
  return (
    <span className="flex gap-1" aria-hidden="true">
      {delays.map((delay) => (
        <span
          key={delay}
          className={`h-1.5 w-1.5 ${motion} rounded-full`}
          style={{ backgroundColor: color, animationDuration: `${seconds}s`, animationDelay: `${delay}s` }}
        />
      ))}
    </span>
  );
}

interface RecognitionLike {
  continuous: boolean;
  interimResults: boolean;
  onresult: ((event: any) => void) | null;
  onerror: ((event: any) => void) | null;
  onend: (() => void) | null;
  start(): void;
  stop(): void;
}

/** The Chat tab's conversation among several agents at once. */
export function GroupChat({ selectedZorvs, allZorvs, isP2P = false }: GroupChatProps) {
  const userId = useAuthStore((s) => s.userId);
  const voiceLibrary = useVoiceLibraryIfProvided();
  const audio = useAudio();
  const audioRef = useRef<GroupAudio>(audio);
  audioRef.current = audio;
  const participantsRef = useRef({ selected: selectedZorvs, all: allZorvs, isP2P });
  participantsRef.current = { selected: selectedZorvs, all: allZorvs, isP2P };

  const [conversation] = useState(
    () =>
      new GroupConversation({
        invoke: (command, args) => invoke(command, args),
        audio: () => audioRef.current,
        credentials: () => {
          const { userId: id, password } = useAuthStore.getState();
          return { userId: id, password };
        },
        participants: () => participantsRef.current,
      }),
  );
  const state = useSyncExternalStore(conversation.subscribe, conversation.getState);

  const [pickerOpen, setPickerOpen] = useState(false);
  const [recording, setRecording] = useState(false);
  const recognizer = useRef<RecognitionLike | null>(null);
  const inputRef = useRef<HTMLTextAreaElement>(null);
  const listRef = useRef<HTMLDivElement>(null);
  const atEnd = useRef(true);

  useEffect(() => {
    let unlisten: UnlistenFn | null = null;
    let live = true;
    listenFn<ToolCallRecord>('tool-call-event', (event) => conversation.onToolEvent(event.payload))
      .then((stop) => (live ? (unlisten = stop) : stop()))
      .catch((failure) => console.error('[ToolEvent] cannot listen:', failure));
    return () => {
      live = false;
      unlisten?.();
      conversation.dispose();
      recognizer.current?.stop();
      recognizer.current = null;
    };
  }, [conversation]);

  const scrollToEnd = useCallback(() => {
    const list = listRef.current;
    list?.scrollTo?.({ top: list.scrollHeight, behavior: 'smooth' });
  }, []);

  useEffect(() => {
    if (atEnd.current) scrollToEnd();
  }, [state.messages.length, scrollToEnd]);

  useEffect(() => {
    if (state.userMessageCount === 0) return;
    atEnd.current = true;
    scrollToEnd();
  }, [state.userMessageCount, scrollToEnd]);

  useEffect(() => {
    if (!state.revealingId) return;
    const timer = setInterval(() => atEnd.current && scrollToEnd(), FOLLOW_INTERVAL_MS);
    return () => clearInterval(timer);
  }, [state.revealingId, scrollToEnd]);

  const onScroll = () => {
    const list = listRef.current;
    if (list) atEnd.current = list.scrollHeight - list.scrollTop - list.clientHeight < AT_END_DISTANCE_PX;
  };

  const findAgent = (id: string | undefined) =>
    id ? (selectedZorvs.find((z) => z.zorv_id === id) ?? allZorvs.find((z) => z.zorv_id === id)) : undefined;
  const names = selectedZorvs.map((z) => z.name).join(' & ');

  const attachFiles = async () => {
    try {
      // Images and PDFs are listed too; the opening sends only the text files.
      for (const file of await chooseFiles(UPLOAD_FILTER, 'many')) if (file.type !== 'binary') conversation.addAttachment(file);
    } catch (failure) {
      console.error('[GroupChat] upload failed:', failure);
      conversation.setError(uploadFailure(failure));
    }
  };

  const insertEmoji = (emoji: string) => {
    setPickerOpen(false);
    insertAtCaret(inputRef.current, conversation.getState().input, emoji, conversation.setInput);
  };

  const toggleSpeech = () => {
    if (recording) {
      recognizer.current?.stop();
      recognizer.current = null;
      setRecording(false);
      return;
    }
    const Recognition = (window as unknown as { webkitSpeechRecognition?: new () => RecognitionLike }).webkitSpeechRecognition;
    if (!Recognition) {
      conversation.setError('Speech recognition not supported in this browser');
      return;
    }
    try {
      const recognition = new Recognition();
      recognition.continuous = true;
      recognition.interimResults = true;
      recognition.onresult = (event) => {
        const results = Array.from(event.results as ArrayLike<ArrayLike<{ transcript: string }>>);
        conversation.setInput(results.map((result) => result[0]?.transcript ?? '').join(''));
      };
      recognition.onerror = (event) => {
        console.error('Speech recognition error:', event?.error);
        setRecording(false);
      };
      recognition.onend = () => setRecording(false);
      recognition.start();
      recognizer.current = recognition;
      setRecording(true);
    } catch (failure) {
      console.error('Speech recognition error:', failure);
      setRecording(false);
    }
  };

  const send = () => void conversation.send();
  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key === 'Enter' && !event.shiftKey) {
      event.preventDefault();
      send();
    }
  };

  const looseCalls = state.toolCalls.filter((entry) => entry.messageId === undefined);
  const status = statusLineOf(state);
  const canSend = !state.isProcessing && (state.input.trim() !== '' || state.attachments.length > 0);

  const toolCard = (entry: ToolCallEntry) => {
    const agent = findAgent(entry.speakerId);
    return (
      <div key={`tool-${entry.timestamp}`} className="flex justify-start">
        <div className="max-w-[70%]">
          <ToolCallCard
            toolName={entry.action_type}
            input={entry.input}
            result={entry.result}
            status={entry.status}
            accentColor={colorOf(agent)}
            label={agent?.name}
            avatarUrl={agent ? resolveAvatarSrc(agent, userId) : undefined}
          />
        </div>
      </div>
    );
  };

  const messageRow = (message: GroupMessage) => {
    const agent = message.isUser ? undefined : findAgent(message.speakerId);
    const color = colorOf(agent);
    const revealing = message.id === state.revealingId;
    const parts = revealing ? null : splitTurnContent(message.content);
    return (
      <div key={message.id} data-testid="group-message" className={`flex ${message.isUser ? 'justify-end' : 'justify-start'}`}>
        <div
          className={`max-w-[70%] rounded-xl border-2 p-3 text-text-primary ${
            message.isUser ? 'border-accent-primary bg-accent-primary/20' : 'bg-bg-tertiary'
          }`}
          style={message.isUser ? undefined : { borderColor: color }}
        >
          <div className="mb-2 flex items-center gap-2">
            {agent && (
              <Avatar
                src={resolveAvatarSrc(agent, userId)}
                alt={message.speakerName}
                className="h-8 w-8 rounded-full border-2 object-cover"
                style={{ borderColor: color, boxShadow: `0 0 8px ${color}60` }}
              />
            )}
            <span
              className={`text-sm font-medium ${message.isUser ? 'text-accent-primary' : ''}`}
              style={message.isUser ? undefined : { color }}
            >
              {message.speakerName}
            </span>
          </div>
          <div className="whitespace-pre-wrap break-words">
            {revealing ? (
              <TypewriterText
                text={cleanTurnText(message.content)}
                audioElement={audio.audioElement}
                onComplete={conversation.onTypewriterComplete}
              />
            ) : (
              <>
                {parts!.images.map((src) => (
                  <img key={src} src={src} alt="Generated" className="mb-3 max-h-[400px] w-full rounded-lg object-contain" />
                ))}
                {parts!.text}
              </>
            )}
          </div>
        </div>
      </div>
    );
  };

  const statusRow = () => {
    if (!status) return null;
    const agent = findAgent(status.speakerId);
    const color = agent ? colorOf(agent) : DEFAULT_SPEAKER_COLOR;
    return (
      <div className="flex justify-start" data-testid="group-status">
        <div className="flex items-center gap-2 rounded-xl border-2 bg-bg-tertiary px-4 py-2" style={{ borderColor: color }}>
          {agent && (
            <Avatar
              src={resolveAvatarSrc(agent, userId)}
              alt={agent.name}
              className="h-8 w-8 rounded-full border-2 object-cover opacity-60"
              style={{ borderColor: color }}
            />
          )}
          {status.name ? (
            <span>
              <span className="text-sm font-medium" style={{ color }}>
                {status.name}
              </span>{' '}
              <span className="text-xs text-text-secondary">{status.label}</span>
            </span>
          ) : (
            <span className="text-sm text-text-secondary">{status.label || 'processing response'}</span>
          )}
          {status.label === 'ready' ? <span style={{ color }}>✓</span> : <Dots color={color} />}
        </div>
      </div>
    );
  };

  return (
    <div className="flex h-full flex-col gap-4" data-testid="group-chat" data-zorv-ids={selectedZorvs.map((z) => z.zorv_id).join(',')}>
      <GlassCard className="p-4">
        <div className="flex items-center justify-between gap-4">
          <div className="flex flex-wrap gap-6">
            {selectedZorvs.map((agent, index) => {
              const color = colorOf(agent);
              return (
                <div key={agent.zorv_id} className={`flex items-center gap-3 ${index > 0 ? 'border-l border-glass-border pl-6' : ''}`}>
                  <ParticipantAvatar
                    agent={agent}
                    userId={userId}
                    className="h-16 w-16 rounded-xl border-[3px] border-solid object-cover shadow-lg"
                    style={{ borderColor: color, boxShadow: `0 0 20px ${color}40` }}
                  />
                  <div style={{ color }}>
                    <div className="font-display text-lg font-bold">{agent.name}</div>
                    <div className="font-display text-sm font-medium">🤖 {getModelDisplayName(agent.ai_model)}</div>
                    <div className="font-display text-sm font-medium">
                      🎤 {formatVoiceNameOrNotSet(typeof agent.voice_model === 'string' ? agent.voice_model : null, voiceLibrary)}
                    </div>
                  </div>
                </div>
              );
            })}
          </div>
          {state.isStarted && (
            <div className="flex gap-2">
              {state.isPaused ? (
                <GlassButton size="sm" onClick={conversation.resumeConversation}>
                  Resume
                </GlassButton>
              ) : (
                <GlassButton size="sm" onClick={conversation.pauseConversation}>
                  Pause
                </GlassButton>
              )}
              <GlassButton size="sm" variant="danger" onClick={conversation.stopConversation}>
                Stop
              </GlassButton>
            </div>
          )}
        </div>
      </GlassCard>

      <GlassCard className="flex min-h-0 flex-1 flex-col p-4">
        <div ref={listRef} onScroll={onScroll} data-testid="group-message-list" className="flex-1 overflow-y-auto">
          {state.messages.length === 0 ? (
            <div className="flex h-full items-center justify-center text-text-tertiary">Start a conversation with {names}</div>
          ) : (
            <div className="flex flex-col gap-4 pb-4">
              {state.messages.map((message) => (
                <div key={message.id} className="flex flex-col gap-4">
                  {!message.isUser && state.toolCalls.filter((entry) => entry.messageId === message.id).map(toolCard)}
                  {messageRow(message)}
                </div>
              ))}
              {looseCalls.map(toolCard)}
              {statusRow()}
            </div>
          )}
        </div>
        {state.error && (
          <div
            role="alert"
            className="mt-3 flex items-start gap-2 rounded-lg border border-red-500/50 bg-red-500/20 p-3 text-sm text-red-300"
          >
            <span className="flex-1">{state.error}</span>
            <button type="button" aria-label="Dismiss error" onClick={() => conversation.setError(null)}>
              ✕
            </button>
          </div>
        )}
      </GlassCard>

      <GlassCard className="relative p-4">
        {state.attachments.length > 0 && (
          <div className="mb-3 flex flex-wrap gap-2" data-testid="group-attachments">
            {state.attachments.map((file: UploadedFile, index) => (
              <div
                key={`${file.path}-${index}`}
                className="relative w-[120px] rounded-lg border-2 border-accent-primary/50 bg-bg-tertiary p-2"
              >
                {file.type === 'image' ? (
                  <img src={file.data} alt="" className="h-20 w-20 rounded object-cover" />
                ) : (
                  <div className="flex h-20 w-20 items-center justify-center text-3xl">📄</div>
                )}
                <div className="text-xs font-medium" title={file.name}>
                  {file.name.length > 12 ? `${file.name.slice(0, 12)}...` : file.name}
                </div>
                <button
                  type="button"
                  title="Remove file"
                  onClick={() => conversation.removeAttachment(index)}
                  className="absolute -right-2 -top-2 h-5 w-5 rounded-full bg-accent-danger text-xs text-white"
                >
                  ✕
                </button>
              </div>
            ))}
          </div>
        )}
        {pickerOpen && <EmojiPicker onPick={insertEmoji} onClose={() => {}} />}
        <div className="flex items-end gap-2">
          <GlassButton
            size="sm"
            variant="ghost"
            title={recording ? 'Stop recording' : 'Start voice input'}
            className={recording ? 'animate-pulse bg-accent-danger/30' : undefined}
            disabled={state.isProcessing}
            onClick={toggleSpeech}
          >
            {recording ? '🔴' : '🎤'}
          </GlassButton>
          <GlassButton
            size="sm"
            variant="ghost"
            title="Upload file or image"
            disabled={state.isProcessing}
            onClick={() => void attachFiles()}
          >
            📎
          </GlassButton>
          <GlassButton
            size="sm"
            variant="ghost"
            title="Insert emoji"
            className={pickerOpen ? 'bg-accent-primary/30' : undefined}
            disabled={state.isProcessing}
            onClick={() => setPickerOpen((open) => !open)}
          >
            😊
          </GlassButton>
          <textarea
            ref={inputRef}
            rows={1}
            value={state.input}
            disabled={state.isProcessing}
            placeholder={`Message ${names}...`}
            onChange={(event) => conversation.setInput(event.target.value)}
            onKeyDown={onKeyDown}
            className="flex-1 resize-none rounded-lg border border-glass-border bg-bg-tertiary px-3 py-2 text-text-primary outline-none focus:border-accent-primary"
          />
          <GlassButton variant="primary" disabled={!canSend} onClick={send}>
            Send
          </GlassButton>
        </div>
      </GlassCard>
    </div>
  );
}
