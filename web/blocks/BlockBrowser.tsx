// The Blocks tab: one agent's memory (context preview, short-term and
// long-term memory) on the left, the picked block or section on the right.
// From here the open session is anchored to the chain or discarded.
import { useCallback, useEffect, useEffectEvent, useMemo, useRef, useState, type MouseEvent, type ReactNode } from 'react';
import { anchorSession, deleteSessionBlock, discardSession } from '../chat';
import { hexToRgb, resolveAvatarSrc } from '../core/helpers';
import { emit, invoke } from '../core/ipc';
import { useChainState, type ChainStateData } from '../core/providers/ChainStateProvider';
import { GlassButton, GlassCard, ModalOverlay, SelectDropdown } from '../core/widgets';
import type { Zorv } from '../core/zorv';
import { BlockDetailView, type BlockRecord } from './BlockDetailView';
import { MEMORY_SOURCE_COLORS, getBlockTypeBadgeClasses, getBlockTypeBorderClass, getBlockTypeRingClass } from './colors';
import { ContextSectionsPanel, getContextSectionData, type ContextSection } from './ContextSectionsPanel';
import { formatBlockTimestamp, matchPercent } from './format';
import { SectionView, type SectionViewState } from './SectionViews';

type Loose = Record<string, any>;
export type BlockSource = 'session' | 'recent' | 'recalled' | 'permanent';

export interface BlockBrowserProps {
  selectedZorvs: readonly Zorv[];
  userId: string;
  password: string;
  isActive?: boolean;
  onZorvsChange?: () => void | Promise<void>;
}

export const PAGE_SIZE = 10;
export const TYPE_FILTER_OPTIONS = [
  { value: 'all', label: 'All Types' },
  ...['GENESIS', 'MESSAGE', 'ACTION', 'SUMMARY', 'GAME'].map((t) => ({ value: t, label: t })),
];

const errorMessage = (error: unknown) => (error instanceof Error ? error.message : String(error));
const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? '' : 's'}`;

/** Session numbers fall as blocks are added, so "newest first" is ascending. */
export function sortSessionRows(blocks: readonly BlockRecord[], newestFirst: boolean): BlockRecord[] {
  return [...blocks].sort((a, b) => (newestFirst ? a.block_number - b.block_number : b.block_number - a.block_number));
}

export function filterPermanentRows(blocks: readonly BlockRecord[], search: string, type: string, newestFirst: boolean): BlockRecord[] {
  const needle = search.toLowerCase();
  return blocks
    .filter((b) => (needle === '' || JSON.stringify(b).toLowerCase().includes(needle)) && (type === 'all' || b.block_type === type))
    .sort((a, b) => (newestFirst ? b.block_number - a.block_number : a.block_number - b.block_number));
}

/** The numbers a discard names: up to five, highest first, then how many more. */
export function selectedNumbersText(numbers: Iterable<number>): string {
  const sorted = [...numbers].sort((a, b) => b - a);
  const shown = sorted
    .slice(0, 5)
    .map((n) => `#${n}`)
    .join(', ');
  return sorted.length > 5 ? `${shown} +${sorted.length - 5} more` : shown;
}

function Timestamp({ value, fallback = '' }: { value: unknown; fallback?: string }) {
  const n = typeof value === 'number' ? value : 0;
  return <span className="text-xs text-text-tertiary">{n ? formatBlockTimestamp(n) : fallback}</span>;
}

const TypeBadge = ({ type }: { type: string }) => (
  <span className={`rounded px-1.5 text-xs ${getBlockTypeBadgeClasses(type)}`}>{type}</span>
);

function PagingFooter({ total, shown, onMore }: { total: number; shown: number; onMore: () => void }) {
  if (total <= shown) return null;
  return (
    <button type="button" className="mt-1 w-full rounded py-1 text-xs text-accent-primary hover:bg-white/5" onClick={onMore}>
      {`Show More (${total - shown} remaining)`}
    </button>
  );
}

function CardHeader({
  open,
  onToggle,
  icon,
  title,
  badge,
  children,
}: {
  open: boolean;
  onToggle: () => void;
  icon: string;
  title: string;
  badge: string;
  children?: ReactNode;
}) {
  return (
    <div className="flex items-center gap-2">
      <button type="button" aria-expanded={open} className="flex flex-1 items-center gap-2 text-left" onClick={onToggle}>
        <span>{icon}</span>
        <span className="font-semibold">{title}</span>
        <span className="rounded bg-bg-quaternary px-1.5 text-xs">{badge}</span>
      </button>
      {open && children}
      {/* The title button already toggles; this arrow is a second target for the mouse only. */}
      <button type="button" aria-hidden tabIndex={-1} className="text-xs" onClick={onToggle}>
        {open ? '▼' : '▶'}
      </button>
    </div>
  );
}

function Avatar({ zorv, userId }: { zorv: Zorv; userId: string }) {
  const [failed, setFailed] = useState(false);
  const color = (zorv.favorite_color as string) || '#00ff88';
  const src = resolveAvatarSrc(zorv, userId);
  useEffect(() => setFailed(false), [src]);
  if (src && !failed) {
    return (
      <img
        src={src}
        alt={zorv.name}
        className="h-12 w-12 rounded-lg border-2 object-cover"
        style={{ borderColor: color }}
        onError={() => setFailed(true)}
      />
    );
  }
  const rgb = hexToRgb(color);
  return (
    <div
      className="flex h-12 w-12 items-center justify-center rounded-lg border-2 text-lg font-bold"
      style={{ borderColor: color, color, backgroundColor: rgb ? `rgba(${rgb.r}, ${rgb.g}, ${rgb.b}, 0.2)` : undefined }}
    >
      {zorv.name.charAt(0).toUpperCase()}
    </div>
  );
}

export function BlockBrowser({ selectedZorvs, userId, password, isActive = false, onZorvsChange }: BlockBrowserProps) {
  const { getChainState, loadChainState, cacheVersion } = useChainState();
  const zorv = selectedZorvs.length === 1 ? selectedZorvs[0] : null;
  const zorvId = zorv?.zorv_id ?? null;

  const [sessionBlocks, setSessionBlocks] = useState<BlockRecord[]>([]);
  const [permanentBlocks, setPermanentBlocks] = useState<BlockRecord[]>([]);
  const loadedRef = useRef<{ id: string | null; loaded: boolean }>({ id: null, loaded: false });
  const [loadingBlocks, setLoadingBlocks] = useState(false);
  const [preview, setPreview] = useState<ChainStateData | null>(null);
  const [contextLoading, setContextLoading] = useState(false);
  const [showPreview, setShowPreview] = useState(true);
  const [selectedBlock, setSelectedBlock] = useState<BlockRecord | null>(null);
  const [selectedSource, setSelectedSource] = useState<BlockSource | null>(null);
  const [selectedContent, setSelectedContent] = useState<unknown>(undefined);
  const [selectedSection, setSelectedSection] = useState<ContextSection | null>(null);
  const [multi, setMulti] = useState<ReadonlySet<number>>(new Set());
  const [rangeAnchor, setRangeAnchor] = useState<number | null>(null);
  const [sessionShown, setSessionShown] = useState(PAGE_SIZE);
  const [permanentShown, setPermanentShown] = useState(PAGE_SIZE);
  const [sessionNewestFirst, setSessionNewestFirst] = useState(true);
  const [permanentNewestFirst, setPermanentNewestFirst] = useState(true);
  const [search, setSearch] = useState('');
  const [typeFilter, setTypeFilter] = useState('all');
  const [shortOpen, setShortOpen] = useState(false);
  const [longOpen, setLongOpen] = useState(false);
  const [sessionGroupOpen, setSessionGroupOpen] = useState(false);
  const [recentOpen, setRecentOpen] = useState(false);
  const [recalledOpen, setRecalledOpen] = useState(false);
  const [anchorDialog, setAnchorDialog] = useState(false);
  const [discardDialog, setDiscardDialog] = useState(false);
  const [anchoring, setAnchoring] = useState(false);
  const [contentOpen, setContentOpen] = useState(true);
  const [privateOpen, setPrivateOpen] = useState(false);
  const [publicOpen, setPublicOpen] = useState(false);
  const [openCategories, setOpenCategories] = useState<ReadonlySet<string>>(new Set());

  const sectionView: SectionViewState = {
    privateOpen,
    publicOpen,
    openCategories,
    setPrivateOpen,
    setPublicOpen,
    toggleCategory: (key) =>
      setOpenCategories((prev) => {
        const next = new Set(prev);
        if (next.has(key)) next.delete(key);
        else next.add(key);
        return next;
      }),
  };

  // Handlers read the latest values through this, so that an effect never
  // runs again merely because a callback was rebuilt.
  const latest = useRef({ zorvId, userId, password, getChainState, loadChainState });
  latest.current = { zorvId, userId, password, getChainState, loadChainState };

  const loadBlocks = useCallback(async (): Promise<{ session: number; permanent: number } | undefined> => {
    const { zorvId: id, userId: user, password: pw } = latest.current;
    if (!id) return undefined;
    setLoadingBlocks(true);
    try {
      const reply = await invoke('get_zorv_blocks', { userId: user, zorvId: id, password: pw || null });
      if (reply?.success) {
        const session = reply.session_blocks ?? [];
        const permanent = reply.permanent_blocks ?? [];
        setSessionBlocks(session);
        setPermanentBlocks(permanent);
        setSessionShown(PAGE_SIZE);
        setPermanentShown(PAGE_SIZE);
        setMulti(new Set());
        setRangeAnchor(null);
        return { session: session.length, permanent: permanent.length };
      }
      console.error('Failed to load blocks:', reply?.error);
      window.alert(`Failed to load blocks: ${reply?.error}`);
    } catch (error) {
      console.error('Failed to load blocks:', error);
      window.alert(`Failed to load blocks: ${errorMessage(error)}`);
    } finally {
      setLoadingBlocks(false);
    }
    return undefined;
  }, []);

  const loadContextPreview = useCallback(async (force = false) => {
    const { zorvId: id, getChainState: cached, loadChainState: load } = latest.current;
    if (!id) return;
    const hit = cached(id);
    if (hit && !force) setPreview(hit);
    if (!hit) setContextLoading(true);
    try {
      const fresh = await load(id, force);
      if (fresh) setPreview(fresh);
    } catch (error) {
      console.warn('Failed to load context preview:', error);
      if (!hit) setPreview(null);
    } finally {
      setContextLoading(false);
    }
  }, []);

  useEffect(() => {
    if (zorvId === loadedRef.current.id && loadedRef.current.loaded) return;
    setSessionBlocks([]);
    setPermanentBlocks([]);
    setSelectedBlock(null);
    setSelectedSource(null);
    setSelectedSection(null);
    loadedRef.current = { id: null, loaded: false };
    setPreview(zorvId ? latest.current.getChainState(zorvId) : null);
    if (!zorvId) return;
    let current = true;
    (async () => {
      await loadBlocks();
      await loadContextPreview(false);
      if (current) loadedRef.current = { id: zorvId, loaded: true };
    })().catch((error) => console.error('Failed to load blocks:', error));
    return () => {
      current = false;
    };
  }, [zorvId, loadBlocks, loadContextPreview]);

  // Runs on visibility and on cache changes only; the Zorv it reads is the current one.
  const refreshVisible = useEffectEvent(() => {
    if (!isActive || !zorvId || loadedRef.current.id !== zorvId || !loadedRef.current.loaded) return;
    void loadBlocks();
    const cached = latest.current.getChainState(zorvId);
    if (cached) {
      setPreview(cached);
      setSelectedSection((section) => {
        if (!section) return section;
        const data = getContextSectionData(cached, section.type);
        return data === undefined || data === null ? section : { ...section, data };
      });
    }
  });
  useEffect(() => refreshVisible(), [isActive, cacheVersion]);

  const sessionRows = useMemo(() => sortSessionRows(sessionBlocks, sessionNewestFirst), [sessionBlocks, sessionNewestFirst]);
  const permanentRows = useMemo(
    () => filterPermanentRows(permanentBlocks, search, typeFilter, permanentNewestFirst),
    [permanentBlocks, search, typeFilter, permanentNewestFirst],
  );
  const memory: Loose = preview?.short_term_memory ?? {};
  const recentBlocks = memory.recent_permanent?.blocks;
  const recentList: Loose[] = useMemo(() => (Array.isArray(recentBlocks) ? recentBlocks : []), [recentBlocks]);
  const recalledList: Loose[] = Array.isArray(memory.semantic_recalls?.blocks) ? memory.semantic_recalls.blocks : [];
  const recentRows = useMemo(
    () => [...recentList].sort((a, b) => (sessionNewestFirst ? b.block_number - a.block_number : a.block_number - b.block_number)),
    [recentList, sessionNewestFirst],
  );
  const shortTermCount =
    sessionBlocks.length + (Number(memory.recent_permanent?.count) || 0) + (Number(memory.semantic_recalls?.count) || 0);

  const select = (block: BlockRecord, source: BlockSource) => {
    setSelectedBlock(block);
    setSelectedSource(source);
    setSelectedSection(null);
    setSelectedContent(block.content);
    setContentOpen(true);
  };

  const handleBlockClick = (block: BlockRecord, source: BlockSource, event: MouseEvent) => {
    try {
      const number = block.block_number;
      if (source === 'session' && (event.ctrlKey || event.metaKey || event.shiftKey)) {
        if (event.shiftKey) {
          window.getSelection?.()?.removeAllRanges();
          if (rangeAnchor !== null) {
            const next = new Set(multi);
            if (next.size === 0) next.add(rangeAnchor);
            const low = Math.min(rangeAnchor, number);
            const high = Math.max(rangeAnchor, number);
            for (const b of sessionBlocks) if (b.block_number >= low && b.block_number <= high) next.add(b.block_number);
            setMulti(next);
          }
        } else {
          const next = new Set(multi);
          if (next.size === 0 && rangeAnchor !== null && rangeAnchor !== number) next.add(rangeAnchor);
          if (next.has(number)) next.delete(number);
          else next.add(number);
          setMulti(next);
        }
        setRangeAnchor(number);
        select(block, 'session');
        return;
      }
      setMulti(new Set());
      setRangeAnchor(source === 'session' ? number : null);
      select(block, source);
    } catch (error) {
      console.error('Error setting selected block:', error);
      window.alert(`Error displaying block: ${errorMessage(error)}`);
    }
  };

  const handleMemoryClick = (entry: Loose, source: 'recent' | 'recalled', event: MouseEvent) => {
    const block = permanentBlocks.find((b) => b.block_number === entry.block_number);
    if (block) handleBlockClick(block, source, event);
  };

  const handleSectionSelect = (section: ContextSection | null) => {
    setSelectedSection(section && selectedSection?.type === section.type ? null : section);
    if (section) {
      setSelectedBlock(null);
      setSelectedSource(null);
    }
  };

  const sessionArgs = () => ({ userId, zorvId: zorvId ?? '', password });

  const confirmAnchor = async () => {
    setAnchorDialog(false);
    setAnchoring(true);
    try {
      await anchorSession(sessionArgs());
      await loadBlocks();
      await loadContextPreview(true);
      await onZorvsChange?.();
    } catch (error) {
      console.error('Failed to anchor session:', error);
      window.alert(`Failed to anchor session: ${errorMessage(error)}`);
    } finally {
      setAnchoring(false);
    }
  };

  const clearSelection = () => {
    setSelectedBlock(null);
    setSelectedSource(null);
    setMulti(new Set());
    setRangeAnchor(null);
  };

  const discardAll = async () => {
    setDiscardDialog(false);
    try {
      const reply = await discardSession(sessionArgs());
      await loadBlocks();
      await loadContextPreview(false);
      clearSelection();
      if (reply?.current_model) await emit('zorv-model-changed', { zorvId, newModel: reply.current_model });
    } catch (error) {
      console.error('Failed to discard session:', error);
      window.alert(`Failed to discard session: ${errorMessage(error)}`);
    }
  };

  const discardSelected = async () => {
    let targets: BlockRecord[];
    if (multi.size > 0) {
      targets = [...multi].map((n) => sessionBlocks.find((b) => b.block_number === n)).filter((b): b is BlockRecord => Boolean(b));
    } else if (selectedBlock && selectedBlock.block_number < 0) {
      targets = [selectedBlock];
    } else {
      window.alert('Only session blocks can be discarded individually.');
      return;
    }
    targets.sort((a, b) => a.block_number - b.block_number);
    setDiscardDialog(false);
    try {
      for (const target of targets) {
        await deleteSessionBlock({ ...sessionArgs(), blockNumber: target.block_number, timestamp: target.timestamp });
      }
      await loadBlocks();
      await loadContextPreview(false);
      clearSelection();
    } catch (error) {
      console.error('Failed to discard block(s):', error);
      window.alert(`Failed to discard block(s): ${errorMessage(error)}`);
    }
  };

  if (!zorv) {
    return (
      <div data-testid="block-browser" data-active={isActive} className="flex h-full items-center justify-center p-6">
        <GlassCard className="p-8 text-center">
          <p className="text-4xl">🧠</p>
          <h2 className="font-display text-lg">Block Browser</h2>
          <p className="text-sm text-text-secondary">Select a single zorv from the roster to view its memory blocks</p>
        </GlassCard>
      </div>
    );
  }

  const color = (zorv.favorite_color as string) || '#00ff88';
  const selectedIsSession = Boolean(selectedBlock && selectedSource === 'session');
  const m = sessionBlocks.length;
  const n = multi.size;
  const session = MEMORY_SOURCE_COLORS.session;

  const sessionRow = (block: BlockRecord) => {
    const isSelected = selectedBlock?.block_number === block.block_number && selectedSource === 'session';
    const isMulti = multi.has(block.block_number);
    return (
      <div
        key={block.block_number}
        role="button"
        tabIndex={0}
        data-testid="session-row"
        data-block={block.block_number}
        data-multi={isMulti || undefined}
        className={`cursor-pointer select-none rounded border border-dashed border-l-4 ${session.border} ${getBlockTypeBorderClass(block.block_type)} bg-sky-400/5 p-2 ${
          isSelected
            ? `ring-2 ${getBlockTypeRingClass(block.block_type)}`
            : isMulti
              ? 'bg-accent-warning/10 ring-2 ring-accent-warning'
              : ''
        }`}
        onMouseDown={(e) => e.shiftKey && e.preventDefault()}
        onClick={(e) => handleBlockClick(block, 'session', e)}
      >
        <div className="flex items-center gap-2 text-sm">
          {isMulti && <span className="text-accent-warning">✓</span>}
          <span className={session.text}>{`Block #${block.block_number}`}</span>
          <TypeBadge type={block.block_type} />
          <span className="ml-auto">
            <Timestamp value={block.timestamp} />
          </span>
        </div>
      </div>
    );
  };

  const memoryRow = (entry: Loose, source: 'recent' | 'recalled') => {
    const isSelected = selectedBlock?.block_number === entry.block_number && selectedSource === source;
    return (
      <div
        key={`${source}-${entry.block_number}`}
        role="button"
        tabIndex={0}
        data-testid={`${source}-row`}
        className={`cursor-pointer rounded border-l-4 ${getBlockTypeBorderClass(entry.block_type)} bg-bg-tertiary p-2 text-sm ${
          isSelected ? `ring-2 ${getBlockTypeRingClass(entry.block_type)}` : ''
        }`}
        onClick={(e) => handleMemoryClick(entry, source, e)}
      >
        <div className="flex items-center gap-2">
          <span>{`Block #${entry.block_number}`}</span>
          <TypeBadge type={String(entry.block_type ?? '')} />
          <span className="ml-auto">
            <Timestamp value={entry.timestamp} fallback="No timestamp" />
          </span>
          {source === 'recalled' && (
            <span className={`text-xs ${MEMORY_SOURCE_COLORS.recalled.text}`}>{`${matchPercent(entry.relevance_score)}% match`}</span>
          )}
        </div>
      </div>
    );
  };

  const group = (
    icon: string,
    title: string,
    count: number,
    source: keyof typeof MEMORY_SOURCE_COLORS,
    open: boolean,
    toggle: () => void,
    body: ReactNode,
  ) => (
    <div className="mt-2">
      <button
        type="button"
        aria-expanded={open}
        className={`flex w-full items-center gap-2 text-left text-sm ${MEMORY_SOURCE_COLORS[source].text}`}
        onClick={toggle}
      >
        <span>{icon}</span>
        <span>{title}</span>
        <span className={`rounded px-1.5 text-xs ${MEMORY_SOURCE_COLORS[source].background}`}>{count}</span>
        <span className="ml-auto text-xs">{open ? '▼' : '▶'}</span>
      </button>
      {open && <div className="mt-1 flex flex-col gap-1">{body}</div>}
    </div>
  );

  const headerControls = (
    total: number,
    shown: number,
    setShown: (n: number) => void,
    newestFirst: boolean,
    setNewestFirst: (v: boolean) => void,
  ) => (
    <span className="flex items-center gap-1 text-xs">
      {total > PAGE_SIZE && (
        <button type="button" onClick={() => setShown(total)}>
          Show All
        </button>
      )}
      {Math.min(shown, total) > PAGE_SIZE && (
        <button type="button" onClick={() => setShown(PAGE_SIZE)}>
          Minimize
        </button>
      )}
      <button
        type="button"
        title={newestFirst ? 'Showing newest first' : 'Showing oldest first'}
        onClick={() => setNewestFirst(!newestFirst)}
      >
        {newestFirst ? '↓ New' : '↑ Old'}
      </button>
    </span>
  );

  return (
    <div data-testid="block-browser" data-active={isActive} className="flex h-full gap-4 p-4">
      <div className="flex w-2/5 flex-col gap-3 overflow-y-auto">
        <div className="flex items-center gap-2">
          <h2 className="font-display text-lg">Block Browser</h2>
          <button
            type="button"
            aria-label={showPreview ? 'Hide context preview' : 'Show context preview'}
            title={showPreview ? 'Hide context preview' : 'Show context preview'}
            aria-pressed={showPreview}
            className={`ml-auto rounded p-1 ${showPreview ? 'bg-accent-primary/20 text-accent-primary' : ''}`}
            onClick={() => setShowPreview(!showPreview)}
          >
            💡
          </button>
          <button
            type="button"
            aria-label="Refresh blocks"
            title="Refresh blocks"
            disabled={loadingBlocks}
            className="rounded p-1"
            onClick={() => void loadBlocks()}
          >
            <span className={`inline-block ${loadingBlocks ? 'animate-spin' : ''}`}>↻</span>
          </button>
        </div>
        {showPreview && (
          <>
            <div className="flex items-center gap-3">
              <Avatar zorv={zorv} userId={userId} />
              <span className="font-semibold" style={{ color }}>
                {zorv.name}
              </span>
              <GlassButton
                size="sm"
                variant="secondary"
                title="Refresh blocks and context"
                disabled={loadingBlocks || contextLoading}
                onClick={() => void loadBlocks().then(() => loadContextPreview(true))}
              >
                {loadingBlocks || contextLoading ? 'Loading...' : 'Refresh'}
              </GlassButton>
            </div>
            <ContextSectionsPanel
              data={preview?.active_context}
              shortTermMemory={preview?.short_term_memory}
              loading={contextLoading && !preview}
              favoriteColor={color}
              selectedSection={selectedSection?.type ?? null}
              onSectionSelect={handleSectionSelect}
            />
            <hr className="border-glass-border" />
          </>
        )}

        <GlassCard className="border-l-4 border-l-amber-400 p-3">
          <CardHeader
            open={shortOpen}
            onToggle={() => setShortOpen(!shortOpen)}
            icon="🧠"
            title="Short-term Memory"
            badge={plural(shortTermCount, 'block')}
          >
            {headerControls(sessionRows.length, sessionShown, setSessionShown, sessionNewestFirst, setSessionNewestFirst)}
          </CardHeader>
          {shortOpen && (
            <div className="mt-2">
              {m > 0 ? (
                <>
                  <div className="flex gap-2">
                    <GlassButton size="sm" variant="primary" onClick={() => setAnchorDialog(true)}>
                      ⚓ Anchor Session
                    </GlassButton>
                    <GlassButton size="sm" variant="danger" onClick={() => setDiscardDialog(true)}>
                      🗑️ Discard
                    </GlassButton>
                  </div>
                  {group(
                    '⚡',
                    'Current Session',
                    m,
                    'session',
                    sessionGroupOpen,
                    () => setSessionGroupOpen(!sessionGroupOpen),
                    <>
                      {m >= 2 && <p className="text-xs text-text-tertiary">Tip: Ctrl+click to select multiple, Shift+click for range</p>}
                      {sessionRows.slice(0, sessionShown).map(sessionRow)}
                      <PagingFooter
                        total={sessionRows.length}
                        shown={sessionShown}
                        onMore={() => setSessionShown(Math.min(sessionRows.length, sessionShown + PAGE_SIZE))}
                      />
                    </>,
                  )}
                </>
              ) : (
                <p className="text-xs text-text-tertiary">No session blocks - start a conversation to create short-term memories</p>
              )}
              {recentList.length > 0 &&
                group(
                  '📚',
                  'Recent History',
                  Number(memory.recent_permanent?.count) || 0,
                  'recent',
                  recentOpen,
                  () => setRecentOpen(!recentOpen),
                  recentRows.map((e) => memoryRow(e, 'recent')),
                )}
              {recalledList.length > 0 &&
                group(
                  '🔮',
                  'Recalled Memories',
                  Number(memory.semantic_recalls?.count) || 0,
                  'recalled',
                  recalledOpen,
                  () => setRecalledOpen(!recalledOpen),
                  recalledList.map((e) => memoryRow(e, 'recalled')),
                )}
            </div>
          )}
        </GlassCard>

        <GlassCard className="border-l-4 border-l-cyan-400 p-3">
          <CardHeader
            open={longOpen}
            onToggle={() => setLongOpen(!longOpen)}
            icon="💾"
            title="Long-term Memory"
            badge={plural(permanentBlocks.length, 'block')}
          >
            {headerControls(permanentRows.length, permanentShown, setPermanentShown, permanentNewestFirst, setPermanentNewestFirst)}
          </CardHeader>
          {longOpen && (
            <div className="mt-2 flex flex-col gap-1">
              <div className="flex gap-2">
                <input
                  className="glass-input flex-1 rounded px-2 py-1 text-sm"
                  placeholder="Search blocks..."
                  value={search}
                  onChange={(e) => setSearch(e.target.value)}
                />
                <SelectDropdown value={typeFilter} onChange={setTypeFilter} options={TYPE_FILTER_OPTIONS} className="w-32" />
              </div>
              {permanentBlocks.length === 0 ? (
                <p className="text-xs text-text-tertiary">No permanent blocks yet</p>
              ) : permanentRows.length === 0 ? (
                <p className="text-xs text-text-tertiary">No blocks match your search</p>
              ) : (
                <>
                  {permanentRows.slice(0, permanentShown).map((block) => {
                    const isSelected = selectedBlock?.block_number === block.block_number && selectedSource === 'permanent';
                    return (
                      <div
                        key={block.block_number}
                        role="button"
                        tabIndex={0}
                        data-testid="permanent-row"
                        data-block={block.block_number}
                        className={`cursor-pointer rounded border-l-4 ${getBlockTypeBorderClass(block.block_type)} bg-bg-tertiary p-2 text-sm ${
                          isSelected ? `ring-2 ${getBlockTypeRingClass(block.block_type)}` : ''
                        }`}
                        onClick={(e) => handleBlockClick(block, 'permanent', e)}
                      >
                        <div className="flex items-center gap-2">
                          <span>{`Block #${block.block_number}`}</span>
                          <TypeBadge type={block.block_type} />
                          <span className="ml-auto">
                            <Timestamp value={block.timestamp} />
                          </span>
                        </div>
                      </div>
                    );
                  })}
                  <PagingFooter
                    total={permanentRows.length}
                    shown={permanentShown}
                    onMore={() => setPermanentShown(Math.min(permanentRows.length, permanentShown + PAGE_SIZE))}
                  />
                </>
              )}
            </div>
          )}
        </GlassCard>
      </div>

      <div className="flex-1 overflow-y-auto">
        {selectedSection ? (
          <SectionView section={selectedSection} view={sectionView} userId={userId} />
        ) : selectedBlock ? (
          <BlockDetailView
            block={selectedBlock}
            content={selectedContent}
            selectedZorvs={selectedZorvs}
            contentOpen={contentOpen}
            onContentToggle={() => setContentOpen(!contentOpen)}
          />
        ) : (
          <div className="flex h-full flex-col items-center justify-center text-center text-text-tertiary">
            <p className="text-4xl">📄</p>
            <p className="font-semibold">No Block Selected</p>
            <p className="text-sm">Click on a block or context section to view details</p>
          </div>
        )}
      </div>

      {discardDialog && (
        <ModalOverlay backdrop={70} blur onBackdropClick={() => setDiscardDialog(false)} onEscape={() => setDiscardDialog(false)}>
          <GlassCard className="max-w-md p-6">
            <div role="dialog" aria-label="Discard Session Blocks">
              <h3 className="mb-3 font-semibold">⚠️ Discard Session Blocks?</h3>
              {n > 0 ? (
                <div className="mb-2 rounded bg-bg-tertiary p-2 text-sm">
                  <p className="text-xs text-text-tertiary">Selected Blocks:</p>
                  <p>{`${plural(n, 'block')} selected`}</p>
                  <p className="font-mono text-xs">{selectedNumbersText(multi)}</p>
                </div>
              ) : selectedIsSession && selectedBlock ? (
                <div className="mb-2 rounded bg-bg-tertiary p-2 text-sm">
                  <p className="text-xs text-text-tertiary">Selected Block:</p>
                  <p>{`Block #${selectedBlock.block_number} (${selectedBlock.block_type})`}</p>
                </div>
              ) : null}
              <p className="text-sm">
                {n > 0
                  ? `You can discard the ${n} selected block${n === 1 ? '' : 's'} or all ${m} session blocks. This action cannot be undone.`
                  : selectedIsSession
                    ? `You can discard the selected session block or all ${m} session blocks. This action cannot be undone.`
                    : `Are you sure you want to discard all ${m} session blocks? This action cannot be undone.`}
              </p>
              <div className="mt-4 flex justify-end gap-2">
                <GlassButton size="sm" variant="secondary" onClick={() => setDiscardDialog(false)}>
                  Cancel
                </GlassButton>
                {(n > 0 || selectedIsSession) && (
                  <GlassButton size="sm" variant="secondary" className="text-accent-warning" onClick={() => void discardSelected()}>
                    {n > 0 ? `Discard ${n} Selected` : 'Discard Selected'}
                  </GlassButton>
                )}
                <GlassButton size="sm" variant="danger" onClick={() => void discardAll()}>
                  Discard All
                </GlassButton>
              </div>
            </div>
          </GlassCard>
        </ModalOverlay>
      )}

      {anchorDialog && (
        <ModalOverlay backdrop={70} blur onBackdropClick={() => setAnchorDialog(false)} onEscape={() => setAnchorDialog(false)}>
          <GlassCard className="max-w-md p-6">
            <div role="dialog" aria-label="Anchor Session to Chain">
              <h3 className="mb-3 font-semibold">⚓ Anchor Session to Chain?</h3>
              <div className="mb-2 rounded bg-bg-tertiary p-2 text-sm">
                <p className="text-xs text-text-tertiary">Session Blocks to Anchor:</p>
                <p>{plural(m, 'block')}</p>
              </div>
              <p className="text-sm">
                {`This will permanently commit ${plural(m, 'session block')} to `}
                <strong>{zorv.name}</strong>
                {"'s memory chain. These memories will become part of their permanent identity and cannot be undone."}
              </p>
              <div className="mt-4 flex justify-end gap-2">
                <GlassButton size="sm" variant="secondary" onClick={() => setAnchorDialog(false)}>
                  Cancel
                </GlassButton>
                <GlassButton size="sm" variant="primary" onClick={() => void confirmAnchor()}>
                  ⚓ Anchor to Chain
                </GlassButton>
              </div>
            </div>
          </GlassCard>
        </ModalOverlay>
      )}

      {anchoring && (
        <ModalOverlay backdrop={80} blur>
          <div role="status" className="flex flex-col items-center gap-2 text-center">
            <span className="animate-pulse text-5xl">⚓</span>
            <p className="font-semibold">Anchoring Blocks...</p>
            <p className="text-sm text-text-secondary">Converting session blocks to permanent blockchain entries.</p>
            <div className="h-1 w-64 animate-pulse rounded bg-accent-primary" />
          </div>
        </ModalOverlay>
      )}
    </div>
  );
}
