// The user's voice library, loaded once per user and shared by every screen that offers voices.
import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from 'react';
import { invoke } from '../core/ipc';
import { useAuthStore } from '../core/stores/authStore';

export interface VoiceLibraryEntry {
  name: string;
  voice_type?: string | null;
  language?: string | null;
  design_prompt?: string | null;
  clone_audio_path?: string | null;
  clone_audio_text?: string | null;
  [field: string]: unknown;
}

export type VoiceLibrary = Readonly<Record<string, VoiceLibraryEntry>>;

export interface VoiceLibraryValue {
  voiceLibrary: VoiceLibrary;
  refreshVoiceLibrary(): Promise<void>;
  isLoading: boolean;
}

const VoiceLibraryContext = createContext<VoiceLibraryValue | null>(null);
const EMPTY: VoiceLibrary = Object.freeze({});

export function useVoiceLibrary(): VoiceLibraryValue {
  const value = useContext(VoiceLibraryContext);
  if (!value) throw new Error('useVoiceLibrary must be used within a VoiceLibraryProvider');
  return value;
}

/** The library for screens that may also be drawn outside the provider (tests, galleries). */
export function useVoiceLibraryIfProvided(): VoiceLibrary {
  return useContext(VoiceLibraryContext)?.voiceLibrary ?? EMPTY;
}

const isPlainObject = (value: unknown): value is Record<string, VoiceLibraryEntry> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

export function VoiceLibraryProvider({ children }: { children?: ReactNode }) {
  const userId = useAuthStore((s) => s.userId);
  const [voiceLibrary, setVoiceLibrary] = useState<VoiceLibrary>(EMPTY);
  const [isLoading, setIsLoading] = useState(false);

  const refreshVoiceLibrary = useCallback(async () => {
    if (!userId) return;
    setIsLoading(true);
    try {
      const reply = await invoke('get_voice_library', { userId });
      if (reply?.success === true && isPlainObject(reply.voice_library)) {
        const library = reply.voice_library;
        console.log('[VoiceLibraryContext] Refreshed voice library:', Object.keys(library).length, 'voices');
        setVoiceLibrary(library);
      }
    } catch (error) {
      console.error('[VoiceLibraryContext] Failed to load voice library:', error);
    } finally {
      setIsLoading(false);
    }
  }, [userId]);

  useEffect(() => {
    if (userId) void refreshVoiceLibrary();
  }, [userId, refreshVoiceLibrary]);

  const value = useMemo(() => ({ voiceLibrary, refreshVoiceLibrary, isLoading }), [voiceLibrary, refreshVoiceLibrary, isLoading]);
  return <VoiceLibraryContext.Provider value={value}>{children}</VoiceLibraryContext.Provider>;
}
