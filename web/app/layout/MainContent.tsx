import { Suspense, useCallback, useEffect, useMemo, useState, type Dispatch, type ReactNode, type SetStateAction } from 'react';
import {
  CreateZorvModal,
  DeleteZorvDialog,
  ZorvManager,
  deleteZorv,
  usePinataFlag,
  recalledMessage,
  updateZorvConfig,
  type ZorvConfigUpdate,
} from '../../agents';
import { AutoIpfsBackups } from '../../backups';
import { invoke } from '../../core/ipc';
import { ModelModeBadge } from '../../models';
import { useChainActions } from '../../core/providers/ChainStateProvider';
import { useChatStore } from '../../chat';
import { SettingsTab } from '../settings/SettingsTab';
import { useAuthStore } from '../../core/stores/authStore';
import { EMPTY_SELECTION, useNavigationStore, type TabId } from '../../core/stores/navigationStore';
import type { Zorv } from '../../core/zorv';
import { BlockBrowser, ChatInterface, GamesTab, GroupChat, P2PConversation, RelationshipsTab, SkillsTab, WalletsTab } from './panels';

export interface MainContentProps {
  zorvs: Zorv[];
  setZorvs: Dispatch<SetStateAction<Zorv[]>>;
  onZorvsChange: () => Promise<void>;
}

export type ChatMode = 'local' | 'p2p';

/** The records whose ids are in the selection, in roster order; unknown ids drop out. */
export function agentsOf(zorvs: readonly Zorv[], selection: readonly string[]): Zorv[] {
  return zorvs.filter((zorv) => selection.includes(zorv.zorv_id));
}

/** The one agent of a one-id selection, when it still exists. */
export function singleAgentOf(zorvs: readonly Zorv[], selection: readonly string[]): Zorv | null {
  return selection.length === 1 ? (zorvs.find((zorv) => zorv.zorv_id === selection[0]) ?? null) : null;
}

/**
 * Stacks one layer; only the visible one takes pointer input. A hidden one is
 * inert as well: transparent, its controls would still take keyboard focus.
 * Each waits for its own tab's script, so the others draw without it. A layer
 * draws its tab only from the first visit on (sign-in does not pay for every
 * tab), and then keeps it, so a tab left and come back to keeps its state;
 * one that hosts what must work behind every tab is drawn from the start.
 */
function Layer({
  visible,
  scrolls,
  tab,
  always,
  children,
}: {
  visible: boolean;
  scrolls?: boolean;
  tab: string;
  always?: boolean;
  children: ReactNode;
}) {
  const [visited, setVisited] = useState(visible || always === true);
  if (visible && !visited) setVisited(true);
  return (
    <section
      data-tab={tab}
      data-visible={visible}
      inert={!visible}
      className={`absolute inset-0 ${scrolls ? 'overflow-y-auto' : 'overflow-hidden'} ${
        // A hidden layer's changes (a flag answered late, a tab's own state) show
        // nothing, so they start no transition: each would keep the whole window
        // drawing frames under software compositing.
        visible ? 'z-10 opacity-100' : 'pointer-events-none z-0 opacity-0 [&_*]:transition-none!'
      }`}
    >
      {visited || visible ? <Suspense fallback={null}>{children}</Suspense> : null}
    </section>
  );
}

function ModeButton({
  label,
  current,
  side,
  onPress,
  filled,
}: {
  label: string;
  current: boolean;
  side: 'left' | 'right';
  onPress: () => void;
  filled: string;
}) {
  return (
    <button
      type="button"
      aria-pressed={current}
      onClick={onPress}
      className={`px-4 py-1.5 text-sm font-medium transition-colors ${side === 'left' ? 'rounded-l-lg' : 'rounded-r-lg'} ${
        current
          ? `${filled} text-bg-primary`
          : 'border border-glass-border bg-glass-bg text-text-secondary backdrop-blur-[16px] hover:text-text-primary'
      }`}
    >
      {label}
    </button>
  );
}

export function MainContent({ zorvs, setZorvs, onZorvsChange }: MainContentProps) {
  const userId = useAuthStore((s) => s.userId);
  const password = useAuthStore((s) => s.password);
  const currentTab = useNavigationStore((s) => s.currentTab);
  const chatSelection = useNavigationStore((s) => s.selectionByTab.dashboard ?? EMPTY_SELECTION);
  const blocksSelection = useNavigationStore((s) => s.selectionByTab.blocks ?? EMPTY_SELECTION);
  const currentSelection = useNavigationStore((s) => s.selectionByTab[s.currentTab] ?? EMPTY_SELECTION);
  const addMessage = useChatStore((s) => s.addMessage);
  const chainState = useChainActions();
  const pinataFlag = usePinataFlag(userId, password);

  const [createOpen, setCreateOpen] = useState(false);
  const [deleteTarget, setDeleteTarget] = useState<Zorv | null>(null);
  const [chatMode, setChatMode] = useState<ChatMode>('local');
  const [deletePassword, setDeletePassword] = useState('');
  const [sweepAddress, setSweepAddress] = useState('');
  const [deleting, setDeleting] = useState(false);
  const [connections, setConnections] = useState<unknown[]>([]);
  const [recalling, setRecalling] = useState(false);

  const chatAgents = useMemo(() => agentsOf(zorvs, chatSelection), [zorvs, chatSelection]);
  const blocksAgents = useMemo(() => agentsOf(zorvs, blocksSelection), [zorvs, blocksSelection]);
  const singleAgent = useMemo(() => singleAgentOf(zorvs, chatSelection), [zorvs, chatSelection]);
  // Only whether the transcript is empty: a new message must not redraw every tab.
  const recallOffered = useChatStore((s) => singleAgent !== null && (s.messagesByZorv[singleAgent.zorv_id]?.length ?? 0) === 0);

  useEffect(() => {
    if (chatMode !== 'p2p' || !userId || zorvs.length === 0) return;
    const agent = zorvs.find((zorv) => chatSelection.includes(zorv.zorv_id)) ?? zorvs[0];
    // Not cancelled: whichever reply comes last sets the list.
    invoke('get_connections', { userId, zorvId: agent.zorv_id }).then(
      (reply) => {
        if (reply?.success === true && Array.isArray(reply.connections)) setConnections(reply.connections);
      },
      (error) => console.error('Failed to fetch connections:', error),
    );
  }, [chatMode, userId, zorvs, chatSelection]);

  const recallLast = async () => {
    if (!singleAgent || !userId || !password) return;
    setRecalling(true);
    try {
      const reply = await invoke('recall_last_context', {
        userId,
        zorvId: singleAgent.zorv_id,
        password,
      });
      const message = recalledMessage(reply, singleAgent, Date.now());
      if (message) addMessage(singleAgent.zorv_id, message);
    } catch (error) {
      console.error('Failed to recall last context:', error);
    }
    setRecalling(false);
  };

  const closeDeleteDialog = () => {
    setDeleteTarget(null);
    setDeletePassword('');
    setSweepAddress('');
    setDeleting(false);
  };

  const confirmDelete = async () => {
    if (!deleteTarget || deleting) return;
    setDeleting(true);
    const alertText = await deleteZorv({
      userId,
      zorvId: deleteTarget.zorv_id,
      password: deletePassword,
      sweepAddress,
    });
    // window.alert blocks until dismissed; the roster reloads after it.
    if (alertText !== null) window.alert(alertText);
    closeDeleteDialog();
    await onZorvsChange();
  };

  const handleUpdateZorvConfig = useCallback(
    (zorvId: string, update: ZorvConfigUpdate) => updateZorvConfig(useAuthStore.getState(), zorvId, update, setZorvs, chainState),
    [setZorvs, chainState],
  );

  const visible = (tab: TabId) => currentTab === tab;
  const groupVisible = chatAgents.length >= 2;

  return (
    <main className="relative min-w-0 flex-1 overflow-hidden">
      {/* Behind every tab: the automatic backups, and the chat screen's speech input (wake phrase, Ctrl+M, Space). */}
      <AutoIpfsBackups userId={userId} password={password} pinataFlag={pinataFlag} />
      <Layer tab="dashboard" visible={visible('dashboard')} always>
        <div className="flex h-full flex-col">
          <div className="flex items-center justify-between border-b border-glass-border bg-bg-secondary/50 px-4 py-3">
            <ModelModeBadge zorvId={singleAgent?.zorv_id ?? null} userId={userId ?? ''} password={password ?? ''} />
            <div className="flex items-center gap-2">
              <span className="text-sm text-text-secondary">Chat Mode:</span>
              <div className="flex">
                <ModeButton
                  label="Local"
                  side="left"
                  filled="bg-accent-primary"
                  current={chatMode === 'local'}
                  onPress={() => setChatMode('local')}
                />
                <ModeButton
                  label="P2P Network"
                  side="right"
                  filled="bg-accent-secondary"
                  current={chatMode === 'p2p'}
                  onPress={() => setChatMode('p2p')}
                />
              </div>
            </div>
            <div className="flex min-w-[100px] justify-end">
              {chatMode === 'local' && recallOffered ? (
                <button
                  type="button"
                  title="Load the most recent message or summary into the chat"
                  disabled={recalling}
                  onClick={() => void recallLast()}
                  className={`rounded-lg border border-accent-primary/30 bg-accent-primary/10 px-3 py-1 text-sm font-medium text-accent-primary hover:bg-accent-primary/20 ${
                    recalling ? 'cursor-not-allowed opacity-50' : ''
                  }`}
                >
                  {recalling ? 'Loading...' : 'Recall Last'}
                </button>
              ) : null}
            </div>
          </div>
          <div data-testid="chat-local" className={`relative min-h-0 flex-1 ${chatMode === 'local' ? '' : 'hidden'}`}>
            <div
              data-visible={groupVisible}
              inert={!groupVisible}
              className={`absolute inset-0 p-6 ${groupVisible ? 'z-10 opacity-100' : 'pointer-events-none z-0 opacity-0'}`}
            >
              <GroupChat selectedZorvs={chatAgents} allZorvs={zorvs} />
            </div>
            <div
              data-visible={!groupVisible}
              inert={groupVisible}
              className={`absolute inset-0 p-6 ${groupVisible ? 'pointer-events-none z-0 opacity-0' : 'z-10 opacity-100'}`}
            >
              <ChatInterface selectedZorvs={chatAgents} allZorvs={zorvs} />
            </div>
          </div>
          <div data-testid="chat-p2p" className={`min-h-0 flex-1 p-6 ${chatMode === 'p2p' ? '' : 'hidden'}`}>
            <P2PConversation selectedZorvs={chatAgents} mode="p2p" allZorvs={zorvs} connections={connections} />
          </div>
        </div>
      </Layer>
      <Layer tab="blocks" visible={visible('blocks')}>
        <BlockBrowser
          selectedZorvs={blocksAgents}
          userId={userId ?? ''}
          password={password ?? ''}
          isActive={visible('blocks')}
          onZorvsChange={onZorvsChange}
        />
      </Layer>
      <Layer tab="zorvs" visible={visible('zorvs')} scrolls>
        <ZorvManager
          zorvs={zorvs}
          onCreateZorv={() => setCreateOpen(true)}
          onDeleteZorv={(zorv) => {
            setDeletePassword('');
            setSweepAddress('');
            setDeleteTarget(zorv);
          }}
          onUpdateZorvConfig={handleUpdateZorvConfig}
          onZorvsChange={onZorvsChange}
        />
        <CreateZorvModal isOpen={createOpen} onClose={() => setCreateOpen(false)} onZorvsChange={onZorvsChange} />
      </Layer>
      <Layer tab="relationships" visible={visible('relationships')}>
        <RelationshipsTab zorvs={zorvs} />
      </Layer>
      <Layer tab="skills" visible={visible('skills')}>
        <SkillsTab zorvs={zorvs} />
      </Layer>
      <Layer tab="games" visible={visible('games')}>
        <GamesTab zorvs={zorvs} />
      </Layer>
      <Layer tab="economy" visible={visible('economy')} scrolls>
        <WalletsTab
          zorvs={zorvs}
          selectedZorvIds={currentSelection}
          onZorvSelect={(zorvId) => useNavigationStore.getState().toggleSelection(zorvId, false, false)}
        />
      </Layer>
      <Layer tab="settings" visible={visible('settings')} scrolls>
        <SettingsTab />
      </Layer>
      {deleteTarget ? (
        <DeleteZorvDialog
          zorv={deleteTarget}
          password={deletePassword}
          sweepAddress={sweepAddress}
          deleting={deleting}
          sessionPassword={password}
          onPasswordChange={setDeletePassword}
          onSweepAddressChange={setSweepAddress}
          onCancel={closeDeleteDialog}
          onConfirm={() => void confirmDelete()}
        />
      ) : null}
    </main>
  );
}
