import { useCallback, useEffect, useEffectEvent, useMemo, useRef, useState, type CSSProperties } from 'react';
import { DashboardBackups } from '../../backups';
import { useChatStore } from '../../chat';
import { invoke } from '../../core/ipc';
import { resolveAvatarSrc } from '../../core/helpers';
import { PINNING_SERVICE_URL } from '../../core/settings';
import { useAuthStore } from '../../core/stores/authStore';
import { EMPTY_SELECTION, useNavigationStore } from '../../core/stores/navigationStore';
import { GlassButton, GlassCard } from '../../core/widgets';
import type { Zorv } from '../../core/zorv';
import { ScanWalletDialog, TotalBalanceBox } from '../../wallet';
import type { ZorvConfigUpdate } from '../zorvConfig';
import { ZORV_CARD_HEIGHT, ZorvCard, useSeenOnScreen } from '../card';
import type { ZorvItemProps } from './itemProps';
import { displayOrder, matchingZorvs, moveId, storedOrderOf, useZorvOrderStore } from './order';
import { usePinataFlag } from './pinata';
import { page, resetZorv } from './resetZorv';
import { ResetZorvDialog } from './ResetZorvDialog';
import { SortableContext, useSortable } from './sortable';
import { TransferDialog } from './TransferDialog';
import { ZorvListRow } from './ZorvListRow';

export type DashboardView = 'grid' | 'list';

export const NOT_AVAILABLE_YET = 'Not available yet';
const PINATA_KEYS_PAGE = `${PINNING_SERVICE_URL}/developers/api-keys`;

export interface ZorvManagerProps {
  zorvs: readonly Zorv[];
  onCreateZorv: () => void;
  onDeleteZorv: (zorv: Zorv) => void;
  onUpdateZorvConfig: (zorvId: string, updates: ZorvConfigUpdate) => Promise<void>;
  /**
   * The frame's roster reload, which mounts every screen afresh. A reset uses
   * it in place of reloading the page: the master password lives in memory
   * only, so a reloaded page would sign the user out.
   */
  onZorvsChange?: () => Promise<void>;
}

type ItemProps = Omit<ZorvItemProps, 'dragHandleProps'>;

function sortableStyle(transform: string | undefined, transition: string | undefined, dragging: boolean): CSSProperties {
  return { transform, transition, opacity: dragging ? 0.5 : 1, position: 'relative', zIndex: dragging ? 20 : undefined };
}

/**
 * A card of the grid is drawn once it has come on screen; until then it holds
 * its place at the card's height with its name only. A roster of a hundred
 * then shows in the frame after it arrives instead of building every card's
 * faces first, and scrolling draws the rest as they appear.
 */
export function SortableZorvCard(props: ItemProps) {
  const { setNodeRef, handleProps, transform, transition, isDragging } = useSortable(props.zorv.zorv_id);
  const box = useRef<HTMLDivElement | null>(null);
  const seen = useSeenOnScreen(box);
  const ref = useCallback(
    (node: HTMLDivElement | null) => {
      box.current = node;
      setNodeRef(node);
    },
    [setNodeRef],
  );
  return (
    <div ref={ref} data-sortable-id={props.zorv.zorv_id} style={sortableStyle(transform, transition, isDragging)}>
      {seen ? (
        <ZorvCard {...props} dragHandleProps={handleProps} />
      ) : (
        <div
          data-testid="zorv-card-placeholder"
          className="rounded-lg border border-glass-border bg-glass-bg p-6"
          style={{ height: ZORV_CARD_HEIGHT }}
        >
          <p className="truncate font-display text-lg text-text-primary">{props.zorv.name}</p>
        </div>
      )}
    </div>
  );
}

export function SortableZorvRow(props: ItemProps) {
  const { setNodeRef, handleProps, transform, transition, isDragging } = useSortable(props.zorv.zorv_id);
  return (
    <div ref={setNodeRef} data-sortable-id={props.zorv.zorv_id} style={sortableStyle(transform, transition, isDragging)}>
      <ZorvListRow {...props} dragHandleProps={handleProps} />
    </div>
  );
}

function openOutside(url: string) {
  invoke('open_external_url', { url }).catch(() => window.open(url, '_blank'));
}

function ViewButton({ label, active, onPress }: { label: string; active: boolean; onPress: () => void }) {
  return (
    <button
      type="button"
      aria-pressed={active}
      onClick={onPress}
      className={`rounded-lg px-3 py-2 text-sm font-medium transition-colors ${
        active ? 'bg-accent-primary text-bg-primary' : 'border border-glass-border bg-glass-bg text-text-secondary hover:text-text-primary'
      }`}
    >
      {label}
    </button>
  );
}

/** Header controls whose tools are not part of this build yet. */

function pinataMissingAlert(): string {
  return `Pinata API key not configured.\n\nTo transfer your Zorv, you need to add your Pinata JWT in:\nSettings → API Keys → Pinata IPFS\n\nGet a free API key at: ${PINATA_KEYS_PAGE}`;
}

function transferTitle(pinata: boolean | null, selected: Zorv | undefined): string {
  if (pinata === false) return '⚠️ Pinata API key required - Configure in Settings → API Keys';
  if (!selected) return 'Select a Zorv to transfer';
  // Only a Zorv with its token can change hands; minting it needs a paired wallet and an Electrum server.
  if (!selected.nft_category_id) return `${selected.name} has no NFT yet, so it cannot be transferred`;
  return 'Transfer selected Zorv to new owner';
}

function PinataBanner() {
  return (
    <div role="alert" className="mx-6 mt-4 flex items-start gap-3 rounded-lg border border-yellow-500/40 bg-yellow-500/10 p-4">
      <span aria-hidden="true" className="text-xl">
        ⚠️
      </span>
      <div className="flex-1 text-sm">
        <p className="font-semibold text-yellow-400">Pinata API Key Required</p>
        <p className="text-text-secondary">To sync or transfer Zorvs to IPFS, add your Pinata JWT in Settings → API Keys.</p>
        <a
          href={PINATA_KEYS_PAGE}
          target="_blank"
          rel="noreferrer"
          className="text-yellow-400 hover:underline"
          onClick={(event) => {
            event.preventDefault();
            openOutside(PINATA_KEYS_PAGE);
          }}
        >
          Get a free API key →
        </a>
      </div>
    </div>
  );
}

/** The Dashboard tab: every Zorv as a card or a row, in the order the user drags them into. */
export function ZorvManager({ zorvs, onCreateZorv, onDeleteZorv, onUpdateZorvConfig, onZorvsChange }: ZorvManagerProps) {
  const userId = useAuthStore((s) => s.userId);
  const password = useAuthStore((s) => s.password);
  const dataDir = useAuthStore((s) => s.dataDir);
  const selection = useNavigationStore((s) => s.selectionByTab.zorvs ?? EMPTY_SELECTION);
  const toggleSelection = useNavigationStore((s) => s.toggleSelection);
  const switchTabAndSelect = useNavigationStore((s) => s.switchTabAndSelect);
  const storedOrder = useZorvOrderStore((s) => storedOrderOf(s, userId));
  const setZorvOrder = useZorvOrderStore((s) => s.setZorvOrder);
  const pinata = usePinataFlag(userId, password);

  const [view, setView] = useState<DashboardView>('grid');
  const [search, setSearch] = useState('');
  const [resetTarget, setResetTarget] = useState<Zorv | null>(null);
  const [resetting, setResetting] = useState(false);
  const [sweepMessage, setSweepMessage] = useState<string | null>(null);
  const [scanOpen, setScanOpen] = useState(false);
  const [importing, setImporting] = useState(false);
  const [transferTarget, setTransferTarget] = useState<Zorv | null>(null);
  const [transferring, setTransferring] = useState(false);

  const selectedZorv = zorvs.find((zorv) => zorv.zorv_id === selection[0]);
  const openTransfer = () => {
    const target = zorvs.find((zorv) => zorv.zorv_id === selection[0]);
    if (!target) return window.alert('Please select a Zorv to transfer');
    if (!target.nft_category_id) {
      return window.alert('This Zorv does not have an NFT. Please mint an NFT first before transferring.');
    }
    if (pinata === false) return window.alert(pinataMissingAlert());
    setTransferTarget(target);
  };

  // A new user starts from the roster's own order; later arrivals join at the end by display order.
  const rosterSize = zorvs.length;
  const seedOrder = useEffectEvent(() => {
    if (!userId || rosterSize === 0) return;
    if (useZorvOrderStore.getState().getZorvOrder(userId).length === 0) {
      setZorvOrder(
        userId,
        zorvs.map((zorv) => zorv.zorv_id),
      );
    }
    // Only a change in size or user re-seeds; the roster itself is read as it is then.
  });
  useEffect(() => seedOrder(), [rosterSize, userId, setZorvOrder]);

  const ordered = useMemo(() => (userId ? displayOrder(zorvs, storedOrder) : [...zorvs]), [zorvs, storedOrder, userId]);
  const shown = useMemo(() => matchingZorvs(ordered, search), [ordered, search]);
  const shownIds = useMemo(() => shown.map((zorv) => zorv.zorv_id), [shown]);

  const move = useCallback(
    (activeId: string, overId: string) => {
      if (!userId) return;
      // Positions come from the full order, so Zorvs hidden by the search shift too.
      const next = moveId(
        ordered.map((zorv) => zorv.zorv_id),
        activeId,
        overId,
      );
      if (next) setZorvOrder(userId, next);
    },
    [ordered, userId, setZorvOrder],
  );

  const confirmReset = async () => {
    if (!resetTarget || resetting) return;
    setResetting(true);
    const zorvId = resetTarget.zorv_id;
    const restart = onZorvsChange
      ? async () => {
          // What a page reload would have dropped for this Zorv: its on-screen transcript.
          useChatStore.getState().clearMessages(zorvId);
          useChatStore.getState().clearUploadedFiles(zorvId);
          await onZorvsChange();
        }
      : page.reload;
    await resetZorv(useAuthStore.getState(), resetTarget, restart);
    setResetting(false);
    setResetTarget(null);
  };

  const itemProps = (zorv: Zorv): ItemProps => ({
    zorv,
    allZorvs: zorvs,
    onDelete: () => onDeleteZorv(zorv),
    onReset: () => setResetTarget(zorv),
    onSelect: () => switchTabAndSelect('dashboard', zorv.zorv_id),
    onUpdateConfig: onUpdateZorvConfig,
    getAvatarPath: (z) => resolveAvatarSrc(z, userId),
    toggleSelection,
    isSelected: selection.includes(zorv.zorv_id),
  });

  let content;
  if (zorvs.length === 0) {
    content = (
      <GlassCard className="mx-auto max-w-md p-10 text-center">
        <div aria-hidden="true" className="mb-4 text-5xl">
          🤖
        </div>
        <h2 className="mb-2 font-display text-xl text-text-primary">No Zorvs Yet</h2>
        <p className="mb-6 text-text-secondary">Create your first Zorv to get started with AI conversations</p>
        <GlassButton onClick={onCreateZorv}>+ Create Your First Zorv</GlassButton>
      </GlassCard>
    );
  } else if (shown.length === 0) {
    content = <p className="py-12 text-center text-text-secondary">{`No zorvs match "${search}"`}</p>;
  } else if (view === 'grid') {
    content = (
      // Columns follow the panel's width, not the window's: the roster sidebar takes its share.
      <div data-testid="zorv-grid" className="grid grid-cols-1 gap-6 @3xl:grid-cols-2 @5xl:grid-cols-3 @7xl:grid-cols-4">
        {shown.map((zorv) => (
          <SortableZorvCard key={zorv.zorv_id} {...itemProps(zorv)} />
        ))}
      </div>
    );
  } else {
    content = (
      <div data-testid="zorv-list" className="flex flex-col gap-3">
        {shown.map((zorv) => (
          <SortableZorvRow key={zorv.zorv_id} {...itemProps(zorv)} />
        ))}
      </div>
    );
  }

  return (
    <div data-testid="zorv-manager" className="flex min-h-full flex-col">
      <div className="flex flex-wrap items-center justify-between gap-4 border-b border-glass-border bg-bg-secondary/50 px-6 py-4">
        <div className="flex flex-wrap items-center gap-3">
          <div className="flex gap-1">
            <ViewButton label="🔲 Grid" active={view === 'grid'} onPress={() => setView('grid')} />
            <ViewButton label="☰ List" active={view === 'list'} onPress={() => setView('list')} />
          </div>
          <input
            type="search"
            aria-label="Search zorvs"
            placeholder="Search zorvs..."
            value={search}
            onChange={(event) => setSearch(event.target.value)}
            className="glass-input w-56 py-2 text-sm"
          />
          <span data-testid="zorv-count" className="text-sm text-text-tertiary">
            {`${shown.length} of ${zorvs.length} zorvs`}
          </span>
        </div>
        <div className="flex flex-wrap items-center gap-2">
          <GlassButton
            variant="secondary"
            size="sm"
            title="Scan your connected wallet for Zorv NFTs"
            disabled={importing}
            onClick={() => setScanOpen(true)}
          >
            {importing ? 'Scanning...' : 'Scan Wallet'}
          </GlassButton>
          <GlassButton
            variant="secondary"
            size="sm"
            title={transferTitle(pinata, selectedZorv)}
            disabled={transferring || !selectedZorv?.nft_category_id}
            onClick={openTransfer}
          >
            {transferring ? 'Transferring...' : 'Transfer'}
          </GlassButton>
          <DashboardBackups userId={userId} password={password} dataDir={dataDir} pinataFlag={pinata} />
          <GlassButton size="sm" onClick={onCreateZorv}>
            + New Zorv
          </GlassButton>
          <TotalBalanceBox zorvs={zorvs} onMessage={setSweepMessage} />
        </div>
        {sweepMessage ? (
          <p
            role="status"
            className={`w-full break-words rounded px-3 py-1 text-right text-xs ${
              sweepMessage.startsWith('✓') ? 'bg-accent-success/10 text-accent-success' : 'bg-accent-danger/10 text-accent-danger'
            }`}
          >
            {sweepMessage}
          </p>
        ) : null}
      </div>

      {pinata === false ? <PinataBanner /> : null}

      <div className="@container flex-1 p-6">
        <SortableContext ids={shownIds} onMove={move}>
          {content}
        </SortableContext>
      </div>

      <ScanWalletDialog isOpen={scanOpen} onClose={() => setScanOpen(false)} pinataConfigured={pinata} onImportingChange={setImporting} />
      {transferTarget ? (
        <TransferDialog zorv={transferTarget} onClose={() => setTransferTarget(null)} onTransferringChange={setTransferring} />
      ) : null}

      {resetTarget ? (
        <ResetZorvDialog
          zorv={resetTarget}
          resetting={resetting}
          onCancel={() => setResetTarget(null)}
          onConfirm={() => void confirmReset()}
        />
      ) : null}
    </div>
  );
}
