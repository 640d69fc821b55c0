import { memo, useEffect, useRef, useState } from 'react';
import { useAudio, type PlaybackElement } from '../voice';

export const FALLBACK_CHARS_PER_SECOND = 40;
export const STALL_LIMIT_MS = 800;
export const START_THRESHOLD_SECS = 0.1;
export const LEAD_SECS = 0.05;
export const COMPLETION_DELAY_MS = 150;
export const SAFETY_LIMIT_MS = 120_000;

export interface TypewriterTextProps {
  text: string;
  audioElement: PlaybackElement | null | undefined;
  onComplete?: () => void;
  onTextUpdate?: () => void;
}

/** The part of the text that chunk `current` of `total` speaks: [start, end). */
export function chunkRange(length: number, total: number, current: number): [number, number] {
  if (total <= 1) return [0, length];
  const size = Math.ceil(length / total);
  return [Math.min(length, (current - 1) * size), Math.min(current * size, length)];
}

const knownDuration = (duration: number) => Number.isFinite(duration) && duration > 0;

/** Reveals a reply as its speech plays; types at a steady pace when the audio is of no use. */
export const TypewriterText = memo(function TypewriterText({ text, audioElement, onComplete, onTextUpdate }: TypewriterTextProps) {
  const { totalChunks, currentChunk, isLastChunk } = useAudio();
  const [shown, setShown] = useState(0);
  const shownRef = useRef(0);
  // Read when called, so that new callbacks do not restart the reveal.
  const onCompleteRef = useRef(onComplete);
  const onTextUpdateRef = useRef(onTextUpdate);
  onCompleteRef.current = onComplete;
  onTextUpdateRef.current = onTextUpdate;

  useEffect(() => {
    const length = text.length;
    const show = (count: number) => {
      const next = Math.min(length, Math.max(shownRef.current, count));
      if (next === shownRef.current) return false;
      shownRef.current = next;
      setShown(next);
      return true;
    };

    if (!audioElement) {
      show(length);
      onCompleteRef.current?.();
      return;
    }
    const element = audioElement;

    let done = false;
    let fallback = false;
    let fallbackStart = 0;
    let frame: number | null = null;
    let safety: ReturnType<typeof setTimeout> | null = null;
    let completion: ReturnType<typeof setTimeout> | null = null;
    const startedAt = performance.now();
    const [rangeStart, rangeEnd] = chunkRange(length, totalChunks, currentChunk);
    const rangeLength = rangeEnd - rangeStart;
    let rate: number | null = null;

    const clearSafety = () => {
      if (safety !== null) clearTimeout(safety);
      safety = null;
    };
    const cancelFrame = () => {
      if (frame !== null) cancelAnimationFrame(frame);
      frame = null;
    };
    const finish = (delayed: boolean) => {
      if (done) return;
      done = true;
      clearSafety();
      cancelFrame();
      show(length);
      if (delayed) completion = setTimeout(() => onCompleteRef.current?.(), COMPLETION_DELAY_MS);
      else onCompleteRef.current?.();
    };
    const switchToFallback = () => {
      if (fallback || done) return;
      fallback = true;
      fallbackStart = performance.now();
      clearSafety();
    };
    const grow = (count: number) => {
      if (show(count)) onTextUpdateRef.current?.();
    };
    const schedule = () => {
      if (!done) frame = requestAnimationFrame(tick);
    };
    const onEnded = () => {
      if (isLastChunk) finish(true);
      else {
        show(rangeEnd);
        schedule();
      }
    };

    function tick() {
      frame = null;
      if (done) return;
      const now = performance.now();
      if (!fallback) {
        const stalled = now - startedAt > STALL_LIMIT_MS && element.currentTime < START_THRESHOLD_SECS;
        if (element.error || (element.ended && element.currentTime === 0) || stalled) switchToFallback();
      }
      if (fallback) {
        const count = Math.min(length, Math.floor(((now - fallbackStart) / 1000) * FALLBACK_CHARS_PER_SECOND));
        if (count >= length) return finish(true);
        grow(Math.max(1, count));
        return schedule();
      }
      if (element.ended) return onEnded();
      if (!knownDuration(element.duration)) {
        if (length > 0) show(1);
        return schedule();
      }
      if (rate === null) rate = rangeLength / element.duration;
      const lead = Math.ceil(rate * LEAD_SECS);
      const position = Math.floor(element.currentTime * rate);
      const revealed = Math.min(rangeLength, position + lead);
      grow(Math.max(1, rangeStart + revealed));
      if (!element.paused) return schedule();
      if (element.ended) return onEnded();
      if (element.error) switchToFallback();
      schedule();
    }

    const onPlay = () => {
      if (!done && !fallback) rate = null;
    };
    const onEndedEvent = () => {
      if (done) return;
      cancelFrame();
      tick();
    };
    const onError = () => switchToFallback();
    const onDurationChange = () => {
      if (knownDuration(element.duration)) rate = rangeLength / element.duration;
    };
    const onVisibility = () => {
      if (document.hidden) finish(false);
    };

    safety = setTimeout(() => {
      if (done) return;
      console.warn('[TypewriterText] Safety timeout reached (120s), forcing complete');
      finish(false);
    }, SAFETY_LIMIT_MS);
    element.addEventListener('play', onPlay);
    element.addEventListener('ended', onEndedEvent);
    element.addEventListener('error', onError);
    element.addEventListener('durationchange', onDurationChange);
    document.addEventListener('visibilitychange', onVisibility);

    if (element.error || (element.ended && element.currentTime === 0)) {
      switchToFallback();
      schedule();
    } else if (element.ended) {
      finish(false);
    } else {
      schedule();
    }

    return () => {
      done = true;
      clearSafety();
      cancelFrame();
      if (completion !== null) clearTimeout(completion);
      element.removeEventListener('play', onPlay);
      element.removeEventListener('ended', onEndedEvent);
      element.removeEventListener('error', onError);
      element.removeEventListener('durationchange', onDurationChange);
      document.removeEventListener('visibilitychange', onVisibility);
    };
  }, [text, audioElement, totalChunks, currentChunk, isLastChunk]);

  return <span className="whitespace-pre-wrap break-words">{text.slice(0, shown)}</span>;
});
