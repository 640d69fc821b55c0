// State and loads of the Relationships tab. Replies are checked against the
// Zorv they were asked for: one that arrives after the selection moved on is
// dropped, so a slow reply never paints another Zorv's data.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { errorText } from '../core/helpers';
import { invoke } from '../core/ipc';
import { useAuthStore } from '../core/stores/authStore';
import { EMPTY_SELECTION, selectCurrentSelection, useNavigationStore } from '../core/stores/navigationStore';
import type { Zorv } from '../core/zorv';
import type { ChartPoint } from './charts';
import type { ProfileMap } from './clearance';
import type { Connection, PendingIntroduction } from './connect/ConnectPanels';
import { cardKey, chartDate, displayedRelationships, groupByStatus, parseRelationships, type Relationship } from './record';
import type { TraitDefinitionData } from './Traits';

export type View = 'grid' | 'network' | 'connect';
export type ConnectView = 'connections' | 'pending' | 'discover';

export const CONNECT_POLL_MS = 30_000;

const withPassword = <A extends object>(args: A, password: string | null): A & { password?: string } =>
  password ? { ...args, password } : args;
const timelineKey = (zorvId: string, entityId: string) => `${zorvId}\u0000${entityId}`;

export const isMinted = (zorv: Zorv | undefined) =>
  !!zorv && typeof zorv.nft_category_id === 'string' && zorv.nft_category_id !== '' && zorv.nft_category_id !== 'pending_minting';

export function useRelationshipsTab(zorvs: readonly Zorv[]) {
  const userId = useAuthStore((s) => s.userId);
  const password = useAuthStore((s) => s.password);
  const selection = useNavigationStore(selectCurrentSelection) ?? EMPTY_SELECTION;
  const selectedId = selection[0] ?? null;
  const selected = useMemo(() => (selectedId ? zorvs.find((z) => z.zorv_id === selectedId) : undefined), [zorvs, selectedId]);
  const minted = isMinted(selected);

  const [raw, setRaw] = useState<Relationship[]>([]);
  // Which Zorv the raw list belongs to, so a timeline pass never pairs it with another.
  const [rawFor, setRawFor] = useState<string | null>(null);
  const [loading, setLoading] = useState(false);
  const [expanded, setExpanded] = useState<ReadonlySet<string>>(new Set());
  const [detailed, setDetailed] = useState<ReadonlySet<string>>(new Set());
  const [view, setView] = useState<View>('grid');
  const [connectView, setConnectView] = useState<ConnectView>('connections');
  const [connections, setConnections] = useState<Connection[]>([]);
  const [pending, setPending] = useState<PendingIntroduction[]>([]);
  const [online, setOnline] = useState<string[]>([]);
  const [actionLoading, setActionLoading] = useState(false);
  const [actionError, setActionError] = useState<string | null>(null);
  const [timelines, setTimelines] = useState<Record<string, ChartPoint[]>>({});
  const [profiles, setProfiles] = useState<ProfileMap>({});
  const [traits, setTraits] = useState<Record<string, TraitDefinitionData>>({});
  const [overridesEntity, setOverridesEntity] = useState<string | null>(null);

  const current = useRef<string | null>(selectedId);
  current.current = selectedId;
  const isCurrent = (zorvId: string | null | undefined) => !!zorvId && current.current === zorvId;
  const inFlight = useRef(new Set<string>());

  // ---- relationships
  useEffect(() => {
    if (!selectedId) return;
    const zorvId = selectedId;
    setLoading(true);
    invoke('get_zorv_relationships', withPassword({ userId, zorvId }, password))
      .then((reply) => {
        if (!isCurrent(zorvId)) return;
        if (reply?.success === true) {
          const list = parseRelationships(reply.relationships);
          if (typeof list === 'string') throw list;
          setRaw(list);
        } else {
          console.error('Failed to load relationships:', reply?.error);
          setRaw([]);
        }
        setRawFor(zorvId);
      })
      .catch((error) => {
        if (!isCurrent(zorvId)) return;
        console.error('Exception loading relationships:', error);
        setRaw([]);
        setRawFor(zorvId);
      })
      .finally(() => {
        if (isCurrent(zorvId)) setLoading(false);
      });
  }, [selectedId, userId, password]);

  // ---- timeline pass
  useEffect(() => {
    if (!selectedId || rawFor !== selectedId) return;
    const zorvId = selectedId;
    for (const r of raw) {
      const key = timelineKey(zorvId, r.entity_id);
      if (timelines[key] || inFlight.current.has(key)) continue;
      inFlight.current.add(key);
      invoke('get_relationship_timeline', withPassword({ userId, zorvId, entityId: r.entity_id }, password))
        .then((reply) => {
          inFlight.current.delete(key);
          const points = reply?.success === true && Array.isArray(reply.timeline) ? reply.timeline : [];
          if (points.length === 0) return;
          // Keyed by its own Zorv, so a reply for an earlier selection is still filed correctly.
          setTimelines((prev) => ({
            ...prev,
            [key]: points.map((p) => ({ date: chartDate(p.timestamp), trust: p.trust, compatibility: p.compatibility })),
          }));
        })
        .catch((error) => {
          inFlight.current.delete(key);
          console.error('❌ Exception loading timeline:', error);
        });
    }
  }, [selectedId, rawFor, raw, timelines, userId, password]);

  // ---- clearance profiles and trait catalogue
  useEffect(() => {
    if (!selectedId || !userId) return;
    const zorvId = selectedId;
    invoke('get_clearance_profiles', { userId, zorvId })
      .then((reply) => {
        if (isCurrent(zorvId) && reply?.success === true && reply.profiles) setProfiles(reply.profiles);
      })
      .catch((error) => console.error('Failed to load clearance profiles:', error));
    invoke('get_trait_definitions', { userId, zorvId })
      .then((reply) => {
        if (isCurrent(zorvId) && reply?.success === true && reply.traits) setTraits(reply.traits);
      })
      .catch(() => {});
  }, [selectedId, userId]);

  // ---- connect view
  const loadConnections = useCallback(
    async (zorvId: string) => {
      if (!userId) return;
      try {
        const reply = await invoke('get_connections', { userId, zorvId });
        if (isCurrent(zorvId) && reply?.success === true && reply.connections) setConnections(reply.connections);
      } catch (error) {
        console.error('Failed to fetch connections:', error);
      }
    },
    [userId],
  );
  const loadPending = useCallback(
    async (zorvId: string, zorvMinted: boolean) => {
      if (!userId || !password || !zorvMinted) return;
      try {
        const reply = await invoke('get_pending_introductions', {
          userId,
          zorvId,
          password,
        });
        if (isCurrent(zorvId) && reply?.success === true && reply.pending) setPending(reply.pending);
      } catch (error) {
        console.error('Failed to fetch pending introductions:', error);
      }
    },
    [userId, password],
  );
  const loadOnline = useCallback(
    async (zorvId: string) => {
      if (!userId) return;
      try {
        const reply = await invoke('get_online_zorvs', { userId });
        if (isCurrent(zorvId) && reply?.success === true && reply.online) setOnline(reply.online);
      } catch (error) {
        console.error('Failed to fetch online zorvs:', error);
      }
    },
    [userId],
  );

  useEffect(() => {
    if (view !== 'connect' || !selected) return;
    const zorvId = selected.zorv_id;
    void loadConnections(zorvId);
    void loadPending(zorvId, minted);
    void loadOnline(zorvId);
    const timer = setInterval(() => {
      void loadPending(zorvId, minted);
      void loadOnline(zorvId);
    }, CONNECT_POLL_MS);
    return () => clearInterval(timer);
  }, [view, selected, minted, loadConnections, loadPending, loadOnline]);

  const act = async (run: (zorvId: string) => Promise<void>) => {
    if (!selected || !userId || !password) return;
    setActionLoading(true);
    setActionError(null);
    try {
      await run(selected.zorv_id);
    } catch (error) {
      setActionError(errorText(error));
    } finally {
      setActionLoading(false);
    }
  };

  const accept = (relayId: string) =>
    act(async (zorvId) => {
      const reply = await invoke('accept_introduction', { userId, zorvId, relayId, password });
      if (reply?.success === true) {
        await loadConnections(zorvId);
        await loadPending(zorvId, minted);
      } else {
        setActionError(reply?.error || 'Failed to accept introduction');
      }
    });
  const reject = (relayId: string) =>
    act(async (zorvId) => {
      const reply = await invoke('reject_introduction', { userId, zorvId, relayId, password });
      if (reply?.success === true) await loadPending(zorvId, minted);
      else setActionError(reply?.error || 'Failed to reject introduction');
    });
  const send = (toCommitment: string, message: string) =>
    act(async (zorvId) => {
      const reply = await invoke('send_introduction', {
        userId,
        zorvId,
        toCommitment,
        message,
        password,
      });
      if (reply?.success === true) setConnectView('pending');
      else setActionError(reply?.error || 'Failed to send introduction');
    });

  // ---- local updates
  const updateEntity = (entityId: string, change: (r: Relationship) => Relationship) =>
    setRaw((list) => list.map((r) => (r.entity_id === entityId ? change(r) : r)));

  const hideTrait = (entityId: string, trait: string, value: boolean) =>
    updateEntity(entityId, (r) => ({ ...r, manual_trait_overrides: { ...(r.manual_trait_overrides ?? {}), [trait]: value } }));
  const changeClearance = (entityId: string, profile: string) => updateEntity(entityId, (r) => ({ ...r, clearance_profile: profile }));
  const saveOverrides = (profile: string, grants: string[], denials: string[]) => {
    if (overridesEntity !== null) {
      updateEntity(overridesEntity, (r) => ({
        ...r,
        clearance_profile: profile,
        clearance_field_grants: grants,
        clearance_field_denials: denials,
      }));
    }
    setOverridesEntity(null);
  };

  const displayed = useMemo(() => displayedRelationships(raw, selected, zorvs), [raw, selected, zorvs]);
  const groups = useMemo(() => groupByStatus(displayed), [displayed]);

  const openFromNetwork = (entityId: string) => {
    for (const group of groups) {
      const index = group.items.findIndex((r) => r.entity_id === entityId);
      if (index >= 0) {
        setExpanded(new Set([cardKey(entityId, index)]));
        break;
      }
    }
    setView('grid');
  };

  const toggleIn = (set: ReadonlySet<string>, key: string) => {
    const next = new Set(set);
    if (next.has(key)) next.delete(key);
    else next.add(key);
    return next;
  };

  return {
    userId,
    password,
    selectedId,
    selected,
    minted,
    raw,
    displayed,
    groups,
    loading,
    expanded,
    toggleExpanded: (key: string) => setExpanded((s) => toggleIn(s, key)),
    detailed,
    toggleDetailed: (key: string) => setDetailed((s) => toggleIn(s, key)),
    view,
    setView,
    connectView,
    setConnectView,
    connections,
    pending,
    online,
    actionLoading,
    actionError,
    accept,
    reject,
    send,
    timelineOf: (entityId: string) => (selectedId ? timelines[timelineKey(selectedId, entityId)] : undefined),
    profiles,
    traits,
    overridesEntity,
    setOverridesEntity,
    hideTrait,
    changeClearance,
    saveOverrides,
    openFromNetwork,
  };
}

export type RelationshipsTabState = ReturnType<typeof useRelationshipsTab>;
