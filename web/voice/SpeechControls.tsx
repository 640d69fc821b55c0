// The chat screen's speech controls: dictation and Stream Mode buttons, the
// mode's status pill, the wake pill and the bubble of what is being heard.
import { useEffect, useState } from 'react';
import { findRecogniser, type RecogniserConstructor } from './speechRecognition';
import type { SpeechInput } from './useSpeechInput';

/** The page's recogniser once it is known (null where there is none). */
export function useRecogniser(): RecogniserConstructor | null {
  const [found, setFound] = useState<RecogniserConstructor | null>(null);
  useEffect(() => {
    let live = true;
    findRecogniser().then(
      (Recognition) => live && setFound(() => Recognition),
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);
  return found;
}

const BUTTON = 'rounded-lg px-2 py-2 text-xl hover:bg-bg-tertiary disabled:cursor-not-allowed disabled:opacity-50';

export function SpeechButtons({ speech, ttsEnabled, sending }: { speech: SpeechInput; ttsEnabled: boolean; sending: boolean }) {
  if (!speech.supported) return null;
  const modeTitle = speech.streamMode
    ? 'Stop Stream Mode (Ctrl+M)'
    : speech.wakeDetected
      ? 'Wake word detected — listening...'
      : 'Stream Mode — voice conversation (Ctrl+M)';
  return (
    <>
      {speech.streamMode ? null : (
        <button
          type="button"
          title={speech.dictating ? 'Stop recording' : 'Start voice input'}
          disabled={sending}
          onClick={speech.toggleDictation}
          className={`${BUTTON} ${speech.dictating ? 'animate-pulse bg-accent-danger/20 text-accent-danger' : ''}`}
        >
          {speech.dictating ? '🔴' : '🎤'}
        </button>
      )}
      {ttsEnabled ? (
        <button
          type="button"
          title={modeTitle}
          disabled={sending && !speech.streamMode}
          onClick={speech.toggleStreamMode}
          className={`${BUTTON} ${speech.streamMode ? 'animate-pulse bg-accent-danger/20 text-accent-danger' : speech.wakeDetected ? 'animate-pulse bg-accent-primary/20 text-accent-primary' : ''}`}
        >
          {speech.streamMode ? '⏹' : '🎙'}
        </button>
      ) : null}
    </>
  );
}

const DOT_CLASS = { listening: 'animate-pulse bg-red-500', paused: 'bg-yellow-400', waiting: 'bg-gray-500' } as const;
const DOT_TEXT = { listening: '— listening', paused: '— mic paused', waiting: '— waiting' } as const;

export function StreamModeIndicators({ speech, agentName, speaking }: { speech: SpeechInput; agentName: string; speaking: boolean }) {
  if (speech.streamMode) {
    return (
      <div
        data-testid="stream-mode-pill"
        className="mt-2 flex items-center gap-2 self-center rounded-full border border-glass-border bg-bg-tertiary px-3 py-1 text-xs text-text-secondary"
      >
        <span className={`h-2 w-2 rounded-full ${DOT_CLASS[speech.dot]}`} />
        <span>{'Stream Mode ' + DOT_TEXT[speech.dot] + ' (' + agentName + ')'}</span>
        <span className="text-text-tertiary">{speaking ? 'Space to interrupt' : 'Ctrl+M to stop'}</span>
      </div>
    );
  }
  if (speech.wakeName !== null) {
    return (
      <div
        data-testid="wake-pill"
        className="mt-2 flex animate-pulse items-center gap-2 self-center rounded-full border border-accent-primary bg-bg-tertiary px-3 py-1 text-xs text-accent-primary"
      >
        <span className="h-2 w-2 rounded-full bg-accent-primary" />
        <span>{'Wake word detected — listening... (' + speech.wakeName + ')'}</span>
      </div>
    );
  }
  return null;
}

export function InterimBubble({ speech }: { speech: SpeechInput }) {
  if (!speech.streamMode || speech.interimTranscript === '') return null;
  return (
    <div
      data-testid="interim-transcript"
      className="max-w-[85%] self-end rounded-xl bg-accent-primary px-4 py-3 italic text-white opacity-70"
    >
      {speech.interimTranscript + '...'}
    </div>
  );
}
