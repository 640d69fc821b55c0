import { useCallback, useRef, useState } from 'react';

export type ProcessingKind = 'response' | 'document' | null;

/**
 * Whether a message is being handled, and which kind of work it waits on.
 * Timers and listeners read the refs, never a render's copy.
 */
export function useMessageHandling() {
  const [loading, setLoading] = useState(false);
  const [processingKind, setProcessingKindState] = useState<ProcessingKind>(null);
  const loadingRef = useRef(false);
  const processingRef = useRef<ProcessingKind>(null);
  // Held from the first line of a send, before any state of it is drawn.
  const sendGuard = useRef(false);

  const setLoadingState = useCallback((value: boolean) => {
    loadingRef.current = value;
    setLoading(value);
  }, []);

  const setProcessingKind = useCallback((kind: ProcessingKind) => {
    processingRef.current = kind;
    setProcessingKindState(kind);
  }, []);

  const endHandling = useCallback(() => {
    setLoadingState(false);
    sendGuard.current = false;
    setProcessingKind(null);
  }, [setLoadingState, setProcessingKind]);

  return { loading, loadingRef, processingKind, processingRef, sendGuard, setLoadingState, setProcessingKind, endHandling };
}

export type MessageHandling = ReturnType<typeof useMessageHandling>;
