import { useCallback, useEffectEvent, useLayoutEffect, useRef, useState, type RefObject } from 'react';
import { errorText } from '../core/helpers/errorText';
import { PACING_MARGIN_MS, rateLimitWaitMs, sleep } from '../core/helpers/pacing';
import type { ChatReply } from '../core/commands';
import { invoke } from '../core/ipc';
import { useAuthStore } from '../core/stores/authStore';
import type { AudioContextValue } from '../voice';
import type { ChatAgent } from './AgentInfoPanel';
import { attachmentNote, BINARY_REFUSAL, imageQuestion, joinDescriptions, messageWithDocuments } from './attachments';
import { useChatStore, type ChatMessage, type UploadedFile } from './chatStore';
import { cleanResponseText, speechText } from './responseText';
import type { MessageHandling } from './useMessageHandling';

// The native side admits one send a half second: a message sent right after a
// quick (or cut) reply is refused unsent, so that refusal is waited out and the
// message sent again rather than dropped.
async function admitted<T>(send: () => Promise<T>): Promise<T> {
  for (let refusals = 0; ; refusals++) {
    try {
      return await send();
    } catch (error) {
      const wait = rateLimitWaitMs(error);
      if (wait === null || refusals >= 3) throw error;
      await sleep(wait + PACING_MARGIN_MS);
    }
  }
}
import type { ReplyStream } from './useReplyStream';

interface PendingReply {
  zorvName: string;
  content: string;
  timestamp?: number;
  blockNumber?: number;
  streaming?: boolean;
}

export const SESSION_EXPIRED = 'Session expired. Please log out and log back in.';
export const BACKEND_FAILED = 'Backend failed. Please try again or check the logs for details.';
export const NO_RESPONSE = 'Failed to get response from zorv';
export const STREAM_SEND_FAILED = 'Stream Mode send failed. Please try again.';
const PLACEHOLDER_MS = 50;
const RETRY_DELAY_MS = 100;
const EMPTY_FILES: UploadedFile[] = [];

function replyMessage(pending: PendingReply): ChatMessage {
  return {
    id: String(Date.now() + 1),
    sender: 'zorv',
    zorvName: pending.zorvName,
    content: pending.content,
    timestamp: pending.timestamp ? new Date(pending.timestamp > 1e12 ? pending.timestamp : pending.timestamp * 1000) : new Date(),
    ...(pending.blockNumber !== undefined ? { blockNumber: pending.blockNumber } : {}),
  };
}

export interface ChatSendOptions {
  agentRef: RefObject<ChatAgent | null>;
  audioRef: RefObject<AudioContextValue>;
  handling: MessageHandling;
  stream: ReplyStream;
  input: string;
  setInput: (text: string) => void;
  announceModel: (zorvId: string, newModel: string, newProvider?: string | null) => void;
  scrollToEnd: (force?: boolean) => void;
  /** Adds a new entry to the transcript (the store's own add only puts back entries it had). */
  addEntry?: (zorvId: string, message: ChatMessage) => void;
}

/**
 * Sending a message (typed, with attachments, or heard in Stream Mode), the
 * reply joining the transcript once spoken, and Retry and Discard of a failure.
 */
export function useChatSend({
  agentRef,
  audioRef,
  handling,
  stream,
  input,
  setInput,
  announceModel,
  scrollToEnd,
  addEntry,
}: ChatSendOptions) {
  const [error, setError] = useState<string | null>(null);
  const [failedMessage, setFailedMessage] = useState<string | null>(null);
  // Only a reply that made a block leaves one to discard before a retry.
  const [failedBlock, setFailedBlock] = useState<number | undefined>(undefined);
  const [pending, setPending] = useState<PendingReply | null>(null);
  const [pendingSpeech, setPendingSpeech] = useState('');
  const [typewriterId, setTypewriterId] = useState<string | null>(null);
  const [placeholderId, setPlaceholderId] = useState<string | null>(null);
  const [generatingAudio, setGeneratingAudio] = useState(false);
  const lastHandledContent = useRef<string | null>(null);
  // Each send is numbered: one that a later send overtook, by cutting its stream
  // short, leaves the screen's state to the later one when its own answer comes.
  const sendNumber = useRef(0);
  const { loading, loadingRef, sendGuard, setLoadingState, setProcessingKind, endHandling } = handling;
  const { streamingRef, beginStream, settleStream, interruptStream, abandonStream } = stream;

  const storeAdd = useChatStore((s) => s.addMessage);
  const addMessage = addEntry ?? storeAdd;
  const clearMessages = useChatStore((s) => s.clearMessages);
  const clearUploadedFiles = useChatStore((s) => s.clearUploadedFiles);

  const sendText = useCallback(
    async (current: ChatAgent, message: string, user: string, secret: string): Promise<{ reply: ChatReply; streamed: boolean }> => {
      if (current.tts_enabled === true && current.streaming_tts_enabled !== false) {
        beginStream();
        audioRef.current.startStreamingPlayback();
        const reply = await admitted(() =>
          invoke('send_message_streaming', { userId: user, zorvId: current.zorv_id, message, password: secret }),
        );
        return { reply, streamed: true };
      }
      return {
        reply: await admitted(() => invoke('send_message', { userId: user, zorvId: current.zorv_id, message, password: secret })),
        streamed: false,
      };
    },
    [audioRef, beginStream],
  );

  const failSend = useCallback(
    (text: string, message: string, blockNumber?: number | null) => {
      setError(message);
      setFailedMessage(text);
      setFailedBlock(typeof blockNumber === 'number' ? blockNumber : undefined);
      endHandling();
    },
    [endHandling],
  );

  const acceptReply = useCallback(
    (current: ChatAgent, reply: ChatReply, content: string, streamed: boolean) => {
      // The end event normally carries the text; without it the reply itself closes the stream.
      if (streamed) settleStream(content, reply.block_number);
      const accepted: PendingReply = {
        zorvName: reply.zorv_name || current.name,
        content,
        ...(typeof reply.timestamp === 'number' ? { timestamp: reply.timestamp } : {}),
        ...(typeof reply.block_number === 'number' ? { blockNumber: reply.block_number } : {}),
        streaming: reply.streaming === true || streamed,
      };
      const { userId: user, password: secret } = useAuthStore.getState();
      if (!accepted.streaming && (current.tts_enabled !== true || !user || !secret)) {
        // Nothing to speak first: the reply joins the transcript in the render its answer
        // causes, not in a second one after it.
        if (content !== lastHandledContent.current) {
          lastHandledContent.current = content;
          addMessage(current.zorv_id, replyMessage(accepted));
        }
        endHandling();
      } else {
        setPending(accepted);
        setPendingSpeech(cleanResponseText(content));
      }
      if (reply.current_model) announceModel(current.zorv_id, reply.current_model, reply.current_provider);
    },
    [announceModel, settleStream, addMessage, endHandling],
  );

  const send = useCallback(async () => {
    // A streamed reply whose text is coming, or being spoken, is cut short by the next
    // message even while its own send has not been answered yet.
    if (loadingRef.current || (sendGuard.current && !streamingRef.current)) return;
    sendGuard.current = true;
    const number = ++sendNumber.current;
    const overtaken = () => number !== sendNumber.current;
    // The stop goes first: the backend stops every reply of this Zorv it holds,
    // so a stop overtaken by the next message would cut that reply too.
    if (streamingRef.current) await interruptStream(true);
    const current = agentRef.current;
    const { userId: user, password: secret } = useAuthStore.getState();
    const text = input;
    const attached = current ? useChatStore.getState().getUploadedFiles(current.zorv_id) : EMPTY_FILES;
    if ((text.trim() === '' && attached.length === 0) || !current || !user) {
      sendGuard.current = false;
      return;
    }
    if (!secret) {
      setError(SESSION_EXPIRED);
      sendGuard.current = false;
      return;
    }
    const sentAt = Date.now();
    addMessage(current.zorv_id, {
      id: String(sentAt),
      sender: 'user',
      content: text + attachmentNote(attached),
      timestamp: new Date(sentAt),
    });
    setInput('');
    clearUploadedFiles(current.zorv_id);
    scrollToEnd(true);
    setLoadingState(true);
    setProcessingKind('response');
    setError(null);
    try {
      if (attached.length === 0) {
        const { reply, streamed } = await sendText(current, text, user, secret);
        if (overtaken()) return;
        if (reply?.success === true && reply.response) {
          acceptReply(current, reply, reply.response, streamed);
        } else if (reply?.success !== true) {
          if (streamed) abandonStream();
          failSend(text, reply?.error || NO_RESPONSE, reply?.block_number);
        } else {
          endHandling();
        }
        return;
      }
      if (attached.some((file) => file.type === 'binary')) {
        setError(BINARY_REFUSAL);
        endHandling();
        return;
      }
      const images = attached.filter((file) => file.type === 'image');
      const documents = attached.filter((file) => file.type === 'text' || file.type === 'pdf');
      const message = messageWithDocuments(text, attached);
      if (images.length > 0 || attached.some((file) => file.type === 'pdf')) setProcessingKind('document');
      const descriptions: string[] = [];
      for (const [index, image] of images.entries()) {
        const number = index + 1;
        const analysis = await invoke('analyze_image', {
          userId: user,
          zorvId: current.zorv_id,
          imageBase64: image.data.slice(image.data.indexOf(',') + 1),
          userMessage: imageQuestion(text, number, images.length),
          password: secret,
        });
        if (overtaken()) return;
        if (analysis?.success !== true || !analysis.description) {
          failSend(text, analysis?.error || `Failed to analyze image ${number}`);
          return;
        }
        descriptions.push(analysis.description);
      }
      const described = descriptions.length > 0 ? joinDescriptions(descriptions) : '';
      if (documents.length === 0) {
        acceptReply(current, { success: true, zorv_name: current.name }, described, false);
        return;
      }
      const { reply, streamed } = await sendText(current, message, user, secret);
      if (overtaken()) return;
      if (reply?.success !== true || !reply.response) {
        if (streamed) abandonStream();
        failSend(text, reply?.error || NO_RESPONSE, reply?.block_number);
        return;
      }
      acceptReply(current, reply, described ? `${described}\n\n${reply.response}` : reply.response, streamed);
    } catch (failure) {
      console.error('Failed to process message:', failure);
      if (overtaken()) return;
      if (streamingRef.current) abandonStream();
      failSend(text, BACKEND_FAILED);
    }
  }, [
    agentRef,
    sendGuard,
    loadingRef,
    streamingRef,
    input,
    setInput,
    interruptStream,
    addMessage,
    clearUploadedFiles,
    scrollToEnd,
    setLoadingState,
    setProcessingKind,
    sendText,
    acceptReply,
    failSend,
    endHandling,
    abandonStream,
  ]);
  const sendRef = useRef(send);
  sendRef.current = send;

  // Stream Mode's send: the text as heard, always streamed.
  const sendStreamMessage = useCallback(
    async (text: string) => {
      const current = agentRef.current;
      const { userId: user, password: secret } = useAuthStore.getState();
      if (text.trim() === '' || !user || !secret || !current || sendGuard.current) return;
      sendGuard.current = true;
      sendNumber.current += 1;
      const sentAt = Date.now();
      addMessage(current.zorv_id, {
        id: String(sentAt),
        sender: 'user',
        content: text.charAt(0).toUpperCase() + text.slice(1),
        timestamp: new Date(sentAt),
      });
      scrollToEnd(true);
      setLoadingState(true);
      beginStream();
      audioRef.current.startStreamingPlayback();
      try {
        const reply = await admitted(() =>
          invoke('send_message_streaming', { userId: user, zorvId: current.zorv_id, message: text, password: secret }),
        );
        if (reply?.success === true && reply.response) {
          acceptReply(current, reply, reply.response, true);
        } else {
          // A stream left open would keep the microphone paused for good.
          abandonStream();
          setError(reply?.error || STREAM_SEND_FAILED);
        }
      } catch (failure) {
        console.error('[StreamMode] Send failed:', failure);
        abandonStream();
        setError(STREAM_SEND_FAILED);
      } finally {
        setLoadingState(false);
        sendGuard.current = false;
      }
    },
    [agentRef, audioRef, sendGuard, addMessage, scrollToEnd, setLoadingState, beginStream, acceptReply, abandonStream],
  );

  // A reply waiting to join the transcript: spoken first when the agent has speech on.
  const showPending = useEffectEvent(() => {
    if (!pending) return;
    const current = agentRef.current;
    const finish = () => {
      setPending(null);
      setPendingSpeech('');
      endHandling();
    };
    if (pending.streaming || !current) return finish();
    if (pending.content === lastHandledContent.current) return finish();
    lastHandledContent.current = pending.content;
    const message = replyMessage(pending);
    const { userId: user, password: secret } = useAuthStore.getState();
    if (current.tts_enabled !== true || !user || !secret) {
      addMessage(current.zorv_id, message);
      return finish();
    }
    setGeneratingAudio(true);
    let cancelled = false;
    void (async () => {
      try {
        await audioRef.current.playTTS(user, current.zorv_id, speechText(pendingSpeech), secret);
        // A reply being spoken is in its Zorv's transcript even when the screen has moved
        // on meanwhile (the agent reselected, another one chosen): only its reveal is dropped.
        if (cancelled) return addMessage(current.zorv_id, message);
        setGeneratingAudio(false);
        addMessage(current.zorv_id, message);
        setPlaceholderId(message.id);
        setTimeout(() => {
          setPlaceholderId(null);
          setTypewriterId(message.id);
        }, PLACEHOLDER_MS);
      } catch (failure) {
        console.error('[ChatInterface] TTS error:', failure);
        const text = errorText(failure);
        if (!text.includes('TTS skipped')) setError('TTS error: ' + text);
        setGeneratingAudio(false);
        addMessage(current.zorv_id, message);
      } finally {
        finish();
      }
    })();
    return () => {
      cancelled = true;
    };
    // The pending speech text is set together with the reply.
  });
  // Before the paint: the reply joins the transcript in the frame its answer arrived in, not one frame later.
  useLayoutEffect(() => showPending(), [pending]);

  // ---- Retry and Discard ----

  const trimToLastUserMessage = (id: string) => {
    const transcript = useChatStore.getState().getMessages(id);
    let last = -1;
    for (let i = transcript.length - 1; i >= 0; i--) {
      if (transcript[i].sender === 'user') {
        last = i;
        break;
      }
    }
    if (last < 0) return;
    clearMessages(id);
    for (const entry of transcript.slice(0, last)) storeAdd(id, entry);
  };

  const discardLastBlock = (current: ChatAgent) => {
    const { userId: user, password: secret } = useAuthStore.getState();
    return invoke('discard_last_block', {
      userId: user,
      zorvId: current.zorv_id,
      password: secret,
    });
  };

  const retry = async () => {
    const current = agentRef.current;
    if (!current || failedMessage === null || loading) return;
    if (failedBlock !== undefined) {
      try {
        await discardLastBlock(current);
      } catch (failure) {
        console.error('Failed to discard block before retry:', failure);
      }
    }
    setError(null);
    trimToLastUserMessage(current.zorv_id);
    setInput(failedMessage);
    setFailedMessage(null);
    setFailedBlock(undefined);
    setTimeout(() => void sendRef.current(), RETRY_DELAY_MS);
  };

  const discard = async () => {
    const current = agentRef.current;
    if (!current || loading) return;
    if (failedBlock === undefined) {
      // The failed reply stored nothing: the newest block is the last good exchange's.
      trimToLastUserMessage(current.zorv_id);
    } else {
      try {
        const reply = await discardLastBlock(current);
        if (reply?.success === true) trimToLastUserMessage(current.zorv_id);
        else console.error('Failed to discard block:', reply?.error);
      } catch (failure) {
        console.error('Failed to discard block:', failure);
      }
    }
    setError(null);
    setFailedMessage(null);
    setFailedBlock(undefined);
  };

  /** Escape: the reply being spoken or revealed is dropped with the transcript. */
  const clearReply = useCallback(() => {
    setError(null);
    setPendingSpeech('');
    setTypewriterId(null);
    setPlaceholderId(null);
    setGeneratingAudio(false);
  }, []);

  /** Another agent selected: nothing of the last one's reply carries over. */
  const forgetReply = useCallback(() => {
    setPending(null);
    setPendingSpeech('');
    setTypewriterId(null);
    setGeneratingAudio(false);
    setError(null);
  }, []);

  const endTypewriter = useCallback(() => setTypewriterId(null), []);

  return {
    error,
    setError,
    failedMessage,
    typewriterId,
    placeholderId,
    generatingAudio,
    send,
    sendStreamMessage,
    retry,
    discard,
    clearReply,
    forgetReply,
    endTypewriter,
  };
}
