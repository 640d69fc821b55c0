import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore, type KeyboardEvent } from 'react';
import {
  Avatar,
  cleanResponseText,
  Dots,
  EmojiPicker,
  GROUP_UPLOAD_FILTER,
  LinkedText,
  MessageImages,
  saveImage,
  chooseFiles,
  uploadFailure,
  ToolCallCard,
  TypewriterText,
  useChatStore,
} from '../chat';
import { resolveAvatarSrc } from '../core/helpers/avatar';
import { insertAtCaret } from '../core/helpers/caret';
import { errorText } from '../core/helpers/errorText';
import { convertFileSrc, invoke } from '../core/ipc';
import { useAuthStore } from '../core/stores/authStore';
import { GlassButton, GlassCard } from '../core/widgets';
import type { Zorv } from '../core/zorv';
import { useAudio, useRecogniser, type Recogniser } from '../voice';
import { HubClient, type HubClientSeams } from './hubClient';
import { p2pSettings } from './settings';

export const NO_HUB_NOTICE =
  'No conversation hub is set up in this copy of Zorvs: this conversation stays on this computer, so only your own Zorvs can take part.';
import {
  commitmentOf,
  orderItems,
  PeerConversation,
  turnKey,
  type ActionEntry,
  type Connection,
  type HistoryEntry,
  type PeerAudio,
  type PeerState,
} from './peerConversation';

export interface P2PConversationProps {
  selectedZorvs: readonly Zorv[];
  allZorvs: readonly Zorv[];
  connections: readonly unknown[];
  mode?: string;
  /** Test seams for the hub client (socket, fetch, plain schemes). */
  hubSeams?: Omit<HubClientSeams, 'sign'>;
}

export const DEFAULT_COLOR = '#00d4ff';
export const PROCESSING_COLOR = '#00d9ff';
export const REMOTE_COLOR = '#9945FF';
export const NOT_SUPPORTED = 'Speech recognition is not supported in this browser. Please use Chrome or Edge.';
const FAR_FROM_END_PX = 50;
const FOLLOW_MS = 300;

interface SpeakerStyle {
  name: string;
  color: string;
  avatar?: string;
  record?: Zorv;
  isConnection: boolean;
}

const colorOf = (zorv: Zorv) => (typeof zorv.favorite_color === 'string' && zorv.favorite_color ? zorv.favorite_color : DEFAULT_COLOR);
const avatarOf = (zorv: Zorv) =>
  (typeof zorv.avatar_url === 'string' && zorv.avatar_url) ||
  (typeof zorv.avatar_local_path === 'string' && zorv.avatar_local_path) ||
  undefined;
/** Avatar paths that are not web addresses are files, loaded through the shell's asset address. */
const avatarSource = (path: string | undefined) => (path && !path.startsWith('http') ? convertFileSrc(path) : path);

const isConnection = (value: unknown): value is Connection => value !== null && typeof value === 'object';

const BOUNCE = [0, 0.15, 0.3];
const BouncingDots = ({ color }: { color: string }) => <Dots color={color} motion="animate-bounce" seconds={0.6} delays={BOUNCE} />;

function Tile({
  name,
  color,
  avatar,
  subtitle,
  remote,
}: {
  name: string;
  color: string;
  avatar?: string;
  subtitle: string;
  remote: boolean;
}) {
  const [failed, setFailed] = useState(false);
  useEffect(() => setFailed(false), [avatar]);
  return (
    <div className="flex flex-col items-center gap-2" data-testid="p2p-participant">
      {avatar && !failed ? (
        <img
          src={avatar}
          alt={`${name} avatar`}
          onError={() => setFailed(true)}
          className="h-24 w-24 rounded-xl border-[3px] border-solid object-cover"
          style={{ borderColor: color, boxShadow: `0 0 20px ${color}60` }}
        />
      ) : (
        <div
          className="flex h-24 w-24 items-center justify-center rounded-xl border-[3px] border-solid text-3xl font-bold text-white"
          style={{ borderColor: color, background: `linear-gradient(135deg, ${color}, ${color}40)`, boxShadow: `0 0 20px ${color}60` }}
        >
          {name.charAt(0).toUpperCase()}
        </div>
      )}
      <div className="font-display font-bold" style={{ color }}>
        {name}
        {remote && ' (P2P)'}
      </div>
      <div className="text-xs text-text-secondary">{subtitle}</div>
    </div>
  );
}

/** The Chat tab's conversation with remote Zorvs through the conversation hub. */
export function P2PConversation({ selectedZorvs, allZorvs, connections, hubSeams }: P2PConversationProps) {
  const userId = useAuthStore((s) => s.userId);
  const password = useAuthStore((s) => s.password);
  const audio = useAudio();
  const audioRef = useRef<PeerAudio>(audio);
  audioRef.current = audio;
  const connectionList = useMemo(() => connections.filter(isConnection), [connections]);
  const participantsRef = useRef({ selected: selectedZorvs, all: allZorvs, connections: connectionList });
  participantsRef.current = { selected: selectedZorvs, all: allZorvs, connections: connectionList };

  const [conversation] = useState(() => {
    const credentials = () => {
      const { userId: id, password: secret } = useAuthStore.getState();
      return { userId: id, password: secret };
    };
    const hub = new HubClient({
      ...hubSeams,
      sign: (request) => {
        const { userId: id, password: secret } = credentials();
        return invoke('sign_p2p_hub_message', { userId: id, ...request, password: secret });
      },
    });
    return new PeerConversation({
      invoke: (command, args) => invoke(command, args),
      audio: () => audioRef.current,
      credentials,
      participants: () => participantsRef.current,
      hub,
    });
  });
  const state = useSyncExternalStore(conversation.subscribe, conversation.getState);
  const key = conversation.groupKey();
  const files = useChatStore((s) => s.uploadedFilesByZorv[key]) ?? [];

  useEffect(() => {
    conversation.activate();
    return () => conversation.dispose();
  }, [conversation]);

  const selectionIds = selectedZorvs.map((z) => z.zorv_id).join(',');
  useEffect(() => {
    void conversation.loadActions();
  }, [conversation, userId, password, selectionIds, state.conversationId, state.history.length]);

  const listRef = useRef<HTMLDivElement>(null);
  const scrollToEnd = useCallback(() => {
    const list = listRef.current;
    list?.scrollTo?.({ top: list.scrollHeight, behavior: 'smooth' });
  }, []);
  useEffect(scrollToEnd, [state.history.length, state.sending, scrollToEnd]);
  const typing = state.typingKey !== null;
  useEffect(() => {
    if (typing) return;
    const timer = setTimeout(scrollToEnd, 100);
    return () => clearTimeout(timer);
  }, [typing, scrollToEnd]);
  useEffect(() => {
    if (!typing && !state.sending) return;
    const timer = setInterval(() => {
      const list = listRef.current;
      if (list && list.scrollHeight - list.scrollTop - list.clientHeight >= FAR_FROM_END_PX) scrollToEnd();
    }, FOLLOW_MS);
    return () => clearInterval(timer);
  }, [typing, state.sending, scrollToEnd]);

  // ----- input row ------------------------------------------------------
  const Recognition = useRecogniser();
  const recognizer = useRef<Recogniser | null>(null);
  const [listening, setListening] = useState(false);
  const [pickerOpen, setPickerOpen] = useState(false);
  const inputRef = useRef<HTMLInputElement>(null);
  useEffect(() => () => recognizer.current?.stop(), []);

  const toggleSpeech = () => {
    if (listening) {
      recognizer.current?.stop();
      recognizer.current = null;
      setListening(false);
      return;
    }
    if (!Recognition) {
      conversation.setError(NOT_SUPPORTED);
      return;
    }
    conversation.setError(null);
    try {
      const recognition = new Recognition();
      recognition.continuous = true;
      recognition.interimResults = true;
      recognition.lang = 'en-US';
      recognition.onresult = (event) => {
        for (let i = event.resultIndex; i < event.results.length; i++) {
          const result = event.results[i];
          if (!result?.isFinal) continue;
          const heard = result[0]?.transcript ?? '';
          const input = conversation.getState().input;
          conversation.setInput(input === '' ? heard : `${input} ${heard}`);
        }
      };
      recognition.onerror = (event) => {
        conversation.setError(`Speech recognition error: ${event.error}`);
        recognizer.current = null;
        setListening(false);
      };
      recognition.onend = () => {
        recognizer.current = null;
        setListening(false);
      };
      recognition.start();
      recognizer.current = recognition;
      setListening(true);
    } catch (failure) {
      conversation.setError(`Speech recognition error: ${errorText(failure)}`);
      setListening(false);
    }
  };

  const attachFile = async () => {
    if (selectedZorvs.length === 0) return;
    try {
      for (const file of await chooseFiles(GROUP_UPLOAD_FILTER, 'one')) {
        if (file.type === 'text') useChatStore.getState().addUploadedFile(key, file);
      }
    } catch (failure) {
      conversation.setError(uploadFailure(failure));
    }
  };

  const insertEmoji = (emoji: string) => {
    setPickerOpen(false);
    insertAtCaret(inputRef.current, conversation.getState().input, emoji, conversation.setInput);
  };

  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === 'Enter' && !event.shiftKey) {
      event.preventDefault();
      if (!state.sending) conversation.submit();
    }
  };

  // ----- look-ups -------------------------------------------------------
  const styleOf = (id: string | null | undefined): SpeakerStyle | undefined => {
    if (!id) return undefined;
    const matches = (zorv: Zorv) => zorv.zorv_id === id || commitmentOf(zorv) === id;
    const own = selectedZorvs.find(matches);
    if (own) return { name: own.name, color: colorOf(own), avatar: avatarOf(own), record: own, isConnection: false };
    const other = allZorvs.find(matches);
    if (other) return { name: other.name, color: colorOf(other), avatar: avatarOf(other), record: other, isConnection: true };
    const connection = connectionList.find((c) => c.commitment === id);
    if (connection) return { name: connection.name || 'Unknown', color: REMOTE_COLOR, isConnection: true };
    return undefined;
  };
  const avatarFor = (style: SpeakerStyle | undefined) =>
    avatarSource(style?.avatar) ?? (style?.record ? resolveAvatarSrc(style.record, userId) : undefined);
  const ownZorvIds = new Set(allZorvs.map((z) => z.zorv_id));

  if (selectedZorvs.length === 0) {
    return (
      <div data-testid="p2p-conversation" data-connections={connections.length} className="flex h-full items-center justify-center">
        <GlassCard className="p-8 text-center">
          <h2 className="mb-2 font-display text-xl font-bold text-text-primary">P2P Network Conversation</h2>
          <p className="text-text-secondary">Select at least one Zorv to start a P2P conversation</p>
        </GlassCard>
      </div>
    );
  }

  const ownCommitments = new Set(selectedZorvs.map(commitmentOf).filter(Boolean));
  const invitable = connectionList.filter((c) => typeof c.commitment === 'string' && !ownCommitments.has(c.commitment));
  const remotes = conversation.remoteCommitments();
  const hasConversation = state.conversationId !== null;
  const canStart = remotes.length > 0 || selectedZorvs.length > 1;
  const blank = state.input.trim() === '' && files.length === 0;
  const items = state.history.length === 0 ? [] : orderItems(state.history, state.actions);

  const toolCard = (action: ActionEntry, index: number) => {
    const style = styleOf(action.zorv_id);
    return (
      <div key={`action-${index}-${action.zorv_id}-${action.timestamp}-${action.action_type}`} className="flex justify-start">
        <div className="max-w-[70%]">
          <ToolCallCard
            toolName={action.action_type}
            input={action.parameters}
            result={action.result}
            status={action.status}
            accentColor={style?.color ?? DEFAULT_COLOR}
            label={style?.name ?? 'Unknown'}
            avatarUrl={style?.record ? resolveAvatarSrc(style.record, userId) : undefined}
          />
        </div>
      </div>
    );
  };

  const onImageLoaded = (entry: HistoryEntry) => (source: string) => {
    // Only our own Zorvs' images are kept, and only from https: a peer's text never makes us fetch and store.
    if (ownZorvIds.has(entry.speaker_id) && /^https:\/\//i.test(source)) saveImage(userId, entry.speaker_id, source);
    scrollToEnd();
  };

  const bubble = (entry: HistoryEntry, index: number) => {
    const mine = entry.speaker_id === userId;
    const style = mine ? undefined : styleOf(entry.speaker_id);
    const color = style?.color ?? DEFAULT_COLOR;
    const typingThis = state.typingKey !== null && turnKey(entry) === state.typingKey && !state.selectedRemotes.includes(entry.speaker_id);
    return (
      <div
        key={`message-${index}-${entry.turn_number}`}
        data-testid="p2p-message"
        className={`flex ${mine ? 'justify-end' : 'justify-start'}`}
      >
        <div
          className={`max-w-[70%] rounded-xl border-2 p-3 text-text-primary ${mine ? 'border-accent-primary bg-accent-primary/20' : 'bg-bg-tertiary'}`}
          style={mine ? undefined : { borderColor: color }}
        >
          <div className="mb-2 flex items-center gap-2">
            {!mine && (
              <Avatar
                src={avatarFor(style)}
                alt={entry.speaker_name}
                className="h-8 w-8 rounded-full border-2 object-cover"
                style={{ borderColor: color }}
              />
            )}
            <span className={`text-sm font-medium ${mine ? 'text-accent-primary' : ''}`} style={mine ? undefined : { color }}>
              {entry.speaker_name}
            </span>
          </div>
          {typingThis ? (
            <div className="whitespace-pre-wrap break-words">
              <TypewriterText
                text={cleanResponseText(entry.message)}
                audioElement={audio.audioElement}
                onComplete={conversation.onTypingComplete}
              />
            </div>
          ) : (
            <>
              <MessageImages content={entry.message} onLoaded={onImageLoaded(entry)} />
              <div className="whitespace-pre-wrap break-words">
                <LinkedText text={cleanResponseText(entry.message)} />
              </div>
            </>
          )}
          <div className="mt-2 text-xs text-text-tertiary">Turn {entry.turn_number}</div>
        </div>
      </div>
    );
  };

  const statusBubble = (label: string, style: SpeakerStyle | undefined, fallbackColor: string, fallbackName?: string) => {
    const color = style?.color ?? fallbackColor;
    const name = style?.name ?? fallbackName;
    const avatar = avatarFor(style);
    return (
      <div className="flex justify-start" data-testid="p2p-status">
        <div className="flex items-center gap-2 rounded-xl border-2 bg-bg-tertiary px-4 py-2" style={{ borderColor: color }}>
          {avatar ? (
            <Avatar
              src={avatar}
              alt={name ?? ''}
              className="h-8 w-8 rounded-full border-2 object-cover opacity-60"
              style={{ borderColor: color }}
            />
          ) : (
            name && (
              <span
                className="flex h-8 w-8 items-center justify-center rounded-full text-sm font-bold opacity-60"
                style={{ backgroundColor: color }}
              >
                {name.charAt(0).toUpperCase()}
              </span>
            )
          )}
          {name && (
            <span className="text-sm font-medium" style={{ color }}>
              {name}
            </span>
          )}
          <span className="text-xs text-text-secondary">{label}</span>
          <BouncingDots color={color} />
        </div>
      </div>
    );
  };

  const speaking = state.stage.stage === 'generating_tts';
  const processing =
    !speaking &&
    (state.sending ||
      state.stage.stage === 'processing' ||
      (state.running && state.typingKey === null && state.pending.length === 0 && state.stage.stage === 'idle'));
  const stageStyle = (s: PeerState['stage']) =>
    s.zorvId === userId && s.zorvName ? { name: s.zorvName, color: PROCESSING_COLOR, isConnection: false } : styleOf(s.zorvId);

  return (
    <div data-testid="p2p-conversation" data-connections={connections.length} className="flex h-full flex-col gap-4">
      {(hubSeams?.hubHost ?? (() => p2pSettings().hubHost))().trim() === '' ? (
        <p
          data-testid="p2p-no-hub"
          className="rounded-lg border border-accent-warning/40 bg-accent-warning/10 px-4 py-2 text-sm text-accent-warning"
        >
          {NO_HUB_NOTICE}
        </p>
      ) : null}
      <GlassCard className="p-4">
        <div className="flex flex-wrap justify-center gap-6">
          {selectedZorvs.map((zorv) => (
            <Tile
              key={zorv.zorv_id}
              name={zorv.name}
              color={colorOf(zorv)}
              avatar={avatarSource(avatarOf(zorv)) ?? resolveAvatarSrc(zorv, userId)}
              subtitle={zorv.ai_model}
              remote={false}
            />
          ))}
          {remotes.map((commitment) => {
            const known = allZorvs.find((z) => commitmentOf(z) === commitment);
            const connection = connectionList.find((c) => c.commitment === commitment);
            const name = known?.name ?? connection?.name ?? 'Unknown';
            const model = known?.ai_model || (typeof connection?.ai_model === 'string' ? connection.ai_model : '');
            return (
              <Tile
                key={commitment}
                name={name}
                color={known ? colorOf(known) : REMOTE_COLOR}
                avatar={known ? avatarSource(avatarOf(known)) : undefined}
                subtitle={model || 'Remote Zorv'}
                remote
              />
            );
          })}
        </div>
      </GlassCard>

      {!hasConversation && invitable.length > 0 && (
        <div data-testid="p2p-invitations">
          <GlassCard className="p-4">
            <div className="mb-2 flex items-center justify-between">
              <h3 className="font-display font-bold text-text-primary">Invite Connections ({remotes.length} selected)</h3>
              {state.hubConnected && (
                <span className="flex items-center gap-2 text-xs text-accent-success">
                  <span className="h-2 w-2 rounded-full bg-accent-success" />
                  Connected
                </span>
              )}
            </div>
            <p className="mb-3 text-sm text-text-secondary">Select remote Zorvs to join this P2P conversation</p>
            <div className="flex flex-wrap gap-2">
              {invitable.map((connection) => {
                const commitment = connection.commitment as string;
                const chosen = state.selectedRemotes.includes(commitment);
                return (
                  <button
                    key={commitment}
                    type="button"
                    aria-pressed={chosen}
                    onClick={() => conversation.toggleRemote(commitment)}
                    className={`rounded-lg border px-3 py-1.5 text-sm ${chosen ? 'border-accent-secondary bg-accent-secondary/30 text-text-primary' : 'border-glass-border text-text-secondary'}`}
                  >
                    {connection.name || 'Unknown'}
                    {chosen && ' ✓'}
                  </button>
                );
              })}
            </div>
          </GlassCard>
        </div>
      )}

      {state.sessionId && (
        <div className="flex items-center gap-3 text-sm text-text-secondary" data-testid="p2p-session">
          <span className={`h-2 w-2 rounded-full ${state.hubConnected ? 'bg-accent-success' : 'bg-accent-danger'}`} />
          <span className="font-medium text-text-primary">P2P Network</span>
          <span>Session: {state.sessionId.slice(0, 8)}...</span>
          <span>{remotes.length} remote participant(s)</span>
        </div>
      )}

      <GlassCard className="flex min-h-0 flex-1 flex-col p-4">
        <div ref={listRef} data-testid="p2p-message-list" className="flex-1 overflow-y-auto">
          {state.history.length === 0 ? (
            <div className="flex h-full items-center justify-center text-text-tertiary">
              {canStart
                ? 'Start a P2P conversation by typing a message below'
                : 'Select connections above or add more local Zorvs to start'}
            </div>
          ) : (
            <div className="flex flex-col gap-4 pb-4">
              {items.map((item, index) => (item.kind === 'action' ? toolCard(item.action, index) : bubble(item.entry, index)))}
              {processing && statusBubble('processing response...', stageStyle(state.stage), PROCESSING_COLOR)}
              {speaking &&
                statusBubble('generating audio...', styleOf(state.stage.zorvId), DEFAULT_COLOR, state.stage.zorvName ?? 'Unknown')}
            </div>
          )}
        </div>
        {state.error && (
          <div role="alert" className="mt-3 rounded-lg border border-red-500/50 bg-red-500/20 p-3 text-sm text-red-300">
            Error: {state.error}
          </div>
        )}
      </GlassCard>

      <GlassCard className="relative p-4">
        {files.length > 0 && (
          <div className="mb-3 flex flex-wrap gap-2" data-testid="p2p-attachments">
            {files.map((file, index) => (
              <span
                key={`${file.name}-${index}`}
                className="flex items-center gap-2 rounded-lg border border-accent-primary/50 bg-bg-tertiary px-2 py-1 text-xs"
              >
                {file.name}
                <button
                  type="button"
                  title="Remove file"
                  onClick={() => useChatStore.getState().removeUploadedFile(key, file.name)}
                  className="text-accent-danger"
                >
                  ✕
                </button>
              </span>
            ))}
          </div>
        )}
        {pickerOpen && <EmojiPicker onPick={insertEmoji} onClose={() => setPickerOpen(false)} />}
        <div className="flex items-center gap-2">
          <GlassButton
            size="sm"
            variant="ghost"
            title={listening ? 'Stop voice input' : 'Start voice input'}
            disabled={state.sending}
            onClick={toggleSpeech}
          >
            {listening ? '⏹' : '🎤'}
          </GlassButton>
          <GlassButton size="sm" variant="ghost" title="Attach file" disabled={state.sending} onClick={() => void attachFile()}>
            📎
          </GlassButton>
          <GlassButton
            size="sm"
            variant="ghost"
            title="Insert emoji"
            disabled={state.sending}
            onClick={() => setPickerOpen((open) => !open)}
          >
            😊
          </GlassButton>
          {hasConversation &&
            (state.running ? (
              <GlassButton size="sm" variant="ghost" title="Pause Conversation" disabled={state.sending} onClick={conversation.pause}>
                ⏸
              </GlassButton>
            ) : (
              <GlassButton size="sm" variant="ghost" title="Resume Conversation" disabled={state.sending} onClick={conversation.resume}>
                ▶
              </GlassButton>
            ))}
          <input
            ref={inputRef}
            type="text"
            value={state.input}
            disabled={state.sending}
            placeholder={
              hasConversation
                ? 'Type to join the conversation...'
                : `Start a group conversation with ${selectedZorvs.map((z) => z.name).join(', ')}...`
            }
            onChange={(event) => conversation.setInput(event.target.value)}
            onKeyDown={onKeyDown}
            className="flex-1 rounded-lg border border-glass-border bg-bg-tertiary px-3 py-2 text-text-primary outline-none focus:border-accent-primary"
          />
          <GlassButton variant="primary" disabled={blank || state.sending} onClick={conversation.submit}>
            {hasConversation ? 'Send Message' : 'Start Conversation'}
          </GlassButton>
        </div>
        {hasConversation && (
          <p className="mt-2 text-xs text-text-tertiary" data-testid="p2p-footer">
            {state.running
              ? `🟢 Conversation running • ID: ${(state.conversationId ?? '').slice(0, 8)}... • You can join anytime by typing a message`
              : `⏸️ Conversation paused • ID: ${(state.conversationId ?? '').slice(0, 8)}... • Type a message or click Resume to continue`}
          </p>
        )}
      </GlassCard>
    </div>
  );
}
