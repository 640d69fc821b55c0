import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { invoke, listenFn, type UnlistenFn } from '../ipc';
import { useAuthStore } from '../stores/authStore';
import { EMPTY_SELECTION, useNavigationStore } from '../stores/navigationStore';

export const REFRESH_PERIOD_MS = 60_000;
export const FRESHNESS_LIMIT_MS = 55_000;
/** Hash of an entry written locally before any fetch gave it one. */
export const LOCAL_UPDATE_HASH = 'local-update';

export interface ChainStateData {
  active_context: Record<string, unknown>;
  short_term_memory: Record<string, unknown>;
}

interface CacheEntry {
  data: ChainStateData;
  hash: string;
  timestamp: number;
}

interface Fetched {
  data: ChainStateData;
  hash: string;
}

export interface ChainStateEvent {
  zorv_id?: string;
  event_type?: string;
  [field: string]: unknown;
}

export interface ChainStateValue {
  getChainState(zorvId: string): ChainStateData | null;
  loadChainState(zorvId: string, force?: boolean): Promise<ChainStateData | null>;
  invalidateCache(zorvId: string): void;
  updateCache(zorvId: string, data: ChainStateData): void;
  isLoading(zorvId: string): boolean;
  startWatching(zorvId: string): Promise<void>;
  stopWatching(zorvId: string): Promise<void>;
  cacheVersion: number;
  lastEvent: ChainStateEvent | null;
}

/** What a screen needs of the chain-state cache to show a settings change. */
export type ChainState = Pick<ChainStateValue, 'invalidateCache' | 'loadChainState'>;

/** The cache's functions alone: they never change, so a screen that only calls them is not redrawn by chain events. */
export type ChainActions = Pick<
  ChainStateValue,
  'getChainState' | 'loadChainState' | 'invalidateCache' | 'updateCache' | 'startWatching' | 'stopWatching'
>;

const ChainStateContext = createContext<ChainStateValue | null>(null);
const ChainActionsContext = createContext<ChainActions | null>(null);

export function useChainState(): ChainStateValue {
  const value = useContext(ChainStateContext);
  if (!value) throw new Error('useChainState must be used within ChainStateProvider');
  return value;
}

export function useChainActions(): ChainActions {
  const value = useContext(ChainActionsContext);
  if (!value) throw new Error('useChainActions must be used within ChainStateProvider');
  return value;
}

/** The actions where a provider is above, else null: a card still works without one. */
export function useOptionalChainActions(): ChainActions | null {
  return useContext(ChainActionsContext);
}

// Credentials are read when a request is made, never from a render: after
// sign-out nothing is sent with the credentials that were just dropped.
const credentials = () => {
  const { userId, password } = useAuthStore.getState();
  return { userId, password };
};

/**
 * Whether a preview of the agent is on screen: the Blocks tab is shown with the
 * agent selected, in a window that is not hidden. Only then is a refresh worth
 * its cost; an agent off screen is marked stale and refreshed when it shows.
 */
export function isOnScreen(zorvId: string): boolean {
  if (typeof document !== 'undefined' && document.visibilityState === 'hidden') return false;
  const { currentTab, selectionByTab } = useNavigationStore.getState();
  return currentTab === 'blocks' && (selectionByTab.blocks ?? EMPTY_SELECTION).includes(zorvId);
}

async function fetchPreview(zorvId: string): Promise<Fetched | null> {
  const { userId, password } = credentials();
  if (!userId || !password) return null;
  try {
    const reply = await invoke('get_context_preview', { userId, zorvId, password });
    if (reply?.success === true) {
      return {
        data: { active_context: reply.active_context ?? {}, short_term_memory: reply.short_term_memory ?? {} },
        hash: reply.content_hash ?? '',
      };
    }
    console.error('Failed to fetch chain state:', reply?.error);
    return null;
  } catch (error) {
    console.error('Error fetching chain state:', error);
    return null;
  }
}

/** The per-agent cache of context previews, kept fresh by a timer and by the backend's chain events. */
export function ChainStateProvider({ children }: { children?: ReactNode }) {
  const userId = useAuthStore((s) => s.userId);
  const password = useAuthStore((s) => s.password);

  // Mutable on purpose: reads and unchanged refreshes must not redraw.
  const cache = useRef(new Map<string, CacheEntry>());
  const tracked = useRef(new Set<string>());
  const watched = useRef(new Set<string>());
  const loading = useRef(new Set<string>());
  const stale = useRef(new Set<string>());
  // Refreshes under way, and whether another (forced or not) was asked for meanwhile.
  const refreshing = useRef(new Map<string, { again: boolean; always: boolean }>());
  const [loadingIds, setLoadingIds] = useState<ReadonlySet<string>>(new Set());
  const [cacheVersion, setCacheVersion] = useState(0);
  const [lastEvent, setLastEvent] = useState<ChainStateEvent | null>(null);

  const bump = useCallback(() => setCacheVersion((version) => version + 1), []);
  const syncLoading = useCallback(() => setLoadingIds(new Set(loading.current)), []);

  const getChainState = useCallback((zorvId: string) => {
    const entry = cache.current.get(zorvId);
    if (!entry) return null;
    tracked.current.add(zorvId);
    return entry.data;
  }, []);

  const loadChainState = useCallback(
    async (zorvId: string, force = false) => {
      tracked.current.add(zorvId);
      // A change made elsewhere (a chat turn, a setting) for an agent nobody
      // looks at: fetched when it shows instead of now.
      if (force && !isOnScreen(zorvId)) {
        stale.current.add(zorvId);
        return cache.current.get(zorvId)?.data ?? null;
      }
      const entry = cache.current.get(zorvId);
      const startedAt = Date.now();
      if (entry && !force && startedAt - entry.timestamp < FRESHNESS_LIMIT_MS) return entry.data;
      if (loading.current.has(zorvId)) return entry?.data ?? null;
      loading.current.add(zorvId);
      syncLoading();
      try {
        const fetched = await fetchPreview(zorvId);
        if (!fetched) return cache.current.get(zorvId)?.data ?? null;
        const current = cache.current.get(zorvId);
        if (!current || current.hash !== fetched.hash || force) {
          cache.current.set(zorvId, { data: fetched.data, hash: fetched.hash, timestamp: startedAt });
          bump();
        } else {
          current.timestamp = startedAt;
        }
        return fetched.data;
      } finally {
        loading.current.delete(zorvId);
        syncLoading();
      }
    },
    [bump, syncLoading],
  );

  const invalidateCache = useCallback(
    (zorvId: string) => {
      cache.current.delete(zorvId);
      bump();
    },
    [bump],
  );

  const updateCache = useCallback(
    (zorvId: string, data: ChainStateData) => {
      const hash = cache.current.get(zorvId)?.hash ?? LOCAL_UPDATE_HASH;
      cache.current.set(zorvId, { data, hash, timestamp: Date.now() });
      bump();
    },
    [bump],
  );

  const isLoading = useCallback((zorvId: string) => loadingIds.has(zorvId), [loadingIds]);

  const startWatching = useCallback(async (zorvId: string) => {
    const { userId: user, password: secret } = credentials();
    if (!user || !secret || watched.current.has(zorvId)) return;
    try {
      await invoke('start_event_watcher_cmd', { userId: user, zorvId, password: secret });
      watched.current.add(zorvId);
      console.log('[ChainState] Started watching events for zorv ' + zorvId);
    } catch (error) {
      console.error('[ChainState] Failed to start event watcher for ' + zorvId + ':', error);
    }
  }, []);

  const stopWatching = useCallback(async (zorvId: string) => {
    const { userId: user } = credentials();
    if (!user || !watched.current.has(zorvId)) return;
    try {
      await invoke('stop_event_watcher_cmd', { userId: user, zorvId });
      watched.current.delete(zorvId);
      console.log('[ChainState] Stopped watching events for zorv ' + zorvId);
    } catch (error) {
      console.error('[ChainState] Failed to stop event watcher for ' + zorvId + ':', error);
    }
  }, []);

  // A fresh fetch outside loadChainState: the reply is written as it arrives.
  // One at a time per agent: asks that come while one runs make one more.
  const refresh = useCallback(
    async (zorvId: string, always: boolean): Promise<void> => {
      if (!isOnScreen(zorvId)) {
        stale.current.add(zorvId);
        return;
      }
      const running = refreshing.current.get(zorvId);
      if (running) {
        running.again = true;
        running.always ||= always;
        return;
      }
      const state = { again: false, always };
      refreshing.current.set(zorvId, state);
      try {
        stale.current.delete(zorvId);
        const fetched = await fetchPreview(zorvId);
        if (fetched) {
          const current = cache.current.get(zorvId);
          if (always || !current || current.hash !== fetched.hash) {
            cache.current.set(zorvId, { data: fetched.data, hash: fetched.hash, timestamp: Date.now() });
            bump();
          } else {
            current.timestamp = Date.now();
          }
        }
      } finally {
        refreshing.current.delete(zorvId);
      }
      if (state.again) await refresh(zorvId, state.always);
    },
    [bump],
  );

  // An agent that comes on screen (its tab shown, the window back) with a stale
  // or dropped preview is refreshed then.
  useEffect(() => {
    const showing = () => {
      for (const zorvId of [...tracked.current]) {
        if ((stale.current.has(zorvId) || !cache.current.has(zorvId)) && isOnScreen(zorvId)) void refresh(zorvId, true);
      }
    };
    const unsubscribe = useNavigationStore.subscribe(showing);
    document.addEventListener('visibilitychange', showing);
    return () => {
      unsubscribe();
      document.removeEventListener('visibilitychange', showing);
    };
  }, [refresh]);

  useEffect(() => {
    let released = false;
    let stop: UnlistenFn | null = null;
    listenFn<ChainStateEvent>('chain-state-event', ({ payload }) => {
      if (released) return;
      try {
        const event = payload ?? {};
        console.log('[ChainState] Received event:', event.event_type, 'for zorv:', event.zorv_id);
        setLastEvent(event);
        const zorvId = event.zorv_id;
        if (!zorvId) return;
        cache.current.delete(zorvId);
        bump();
        if (tracked.current.has(zorvId)) void refresh(zorvId, true);
      } catch (error) {
        console.error('[ChainState] Event handling failed:', error);
      }
    }).then(
      (unlisten) => {
        if (released) unlisten();
        else {
          stop = unlisten;
          console.log('[ChainState] Event listener set up');
        }
      },
      (error) => console.error('[ChainState] Failed to set up event listener:', error),
    );
    return () => {
      released = true;
      stop?.();
    };
  }, [userId, password, bump, refresh]);

  useEffect(() => {
    if (!userId || !password) return;
    const timer = setInterval(() => {
      const now = Date.now();
      for (const zorvId of [...tracked.current]) {
        const entry = cache.current.get(zorvId);
        if (!entry || now - entry.timestamp >= FRESHNESS_LIMIT_MS) void refresh(zorvId, false);
      }
    }, REFRESH_PERIOD_MS);
    return () => clearInterval(timer);
  }, [userId, password, refresh]);

  // Leaving a user (sign-out unmounts the layout): the backend stops watching
  // for the user who asked, one agent after another.
  useEffect(() => {
    const watchedSet = watched.current;
    const trackedSet = tracked.current;
    const cached = cache.current;
    return () => {
      const ids = [...watchedSet];
      trackedSet.clear();
      cached.clear();
      if (!userId || ids.length === 0) {
        watchedSet.clear();
        return;
      }
      void (async () => {
        for (const zorvId of ids) {
          try {
            await invoke('stop_event_watcher_cmd', { userId, zorvId });
          } catch {
            // The watcher ends with the backend's session anyway.
          }
        }
        for (const zorvId of ids) watchedSet.delete(zorvId);
      })();
    };
  }, [userId]);

  const value = useMemo<ChainStateValue>(
    () => ({
      getChainState,
      loadChainState,
      invalidateCache,
      updateCache,
      isLoading,
      startWatching,
      stopWatching,
      cacheVersion,
      lastEvent,
    }),
    [getChainState, loadChainState, invalidateCache, updateCache, isLoading, startWatching, stopWatching, cacheVersion, lastEvent],
  );

  const actions = useMemo<ChainActions>(
    () => ({ getChainState, loadChainState, invalidateCache, updateCache, startWatching, stopWatching }),
    [getChainState, loadChainState, invalidateCache, updateCache, startWatching, stopWatching],
  );

  return (
    <ChainActionsContext.Provider value={actions}>
      <ChainStateContext.Provider value={value}>{children}</ChainStateContext.Provider>
    </ChainActionsContext.Provider>
  );
}
