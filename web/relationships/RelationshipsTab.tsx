// The Relationships tab: a selected Zorv's relationships as a grid of cards
// grouped by status, as a network, and its peer connections.
import type { Zorv } from '../core/zorv';
import { GlassButton, GlassCard } from '../core/widgets';
import { ClearanceOverridesDialog } from './ClearanceControls';
import { withDefaults } from './clearance';
import { ConnectionsList, DiscoverPanel, PendingIntroductionsList } from './connect/ConnectPanels';
import { RelationshipNetworkView } from './network/RelationshipNetworkView';
import { RelationshipCard } from './RelationshipCard';
import { cardKey } from './record';
import { useRelationshipsTab, type RelationshipsTabState, type View } from './useRelationshipsTab';

const VIEWS: readonly [View, string][] = [
  ['grid', '📋 Grid'],
  ['network', '🌐 Network'],
  ['connect', '🔗 Connect'],
];

const colorOf = (zorv: Zorv | undefined) =>
  typeof zorv?.favorite_color === 'string' && zorv.favorite_color ? zorv.favorite_color : '#00bcd4';

function Header({ tab }: { tab: RelationshipsTabState }) {
  const zorv = tab.selected;
  const color = colorOf(zorv);
  const avatar = typeof zorv?.avatar_url === 'string' && zorv.avatar_url !== '' ? zorv.avatar_url : undefined;
  return (
    <header className="flex items-center justify-between gap-3">
      <div className="flex items-center gap-3">
        {zorv &&
          (avatar ? (
            <img src={avatar} alt="" className="h-10 w-10 rounded-lg object-cover" style={{ border: `2px solid ${color}` }} />
          ) : (
            <div
              className="flex h-10 w-10 items-center justify-center rounded-lg font-bold"
              style={{ background: `${color}30`, border: `2px solid ${color}` }}
            >
              {zorv.name.charAt(0).toUpperCase()}
            </div>
          ))}
        <h2 className="font-display text-xl">
          {zorv ? (
            <>
              <span style={{ color }}>{`${zorv.name}'s`}</span> Relationships
            </>
          ) : (
            'Relationships'
          )}
        </h2>
        {zorv && (
          <span
            data-testid="relationship-count"
            className="rounded-full px-2 text-sm"
            style={{ color, background: `${color}30`, border: `1px solid ${color}50` }}
          >
            {tab.displayed.length}
          </span>
        )}
      </div>
      <div className="flex items-center gap-3">
        <span className="flex items-center gap-1 text-xs text-text-tertiary">
          <span className="inline-block h-2 w-2 rounded-full bg-gray-500" />
          Offline
        </span>
        {zorv &&
          VIEWS.map(([view, label]) => (
            <button
              key={view}
              type="button"
              aria-pressed={tab.view === view}
              onClick={() => tab.setView(view)}
              className={`rounded-lg px-3 py-1 text-sm ${tab.view === view ? 'bg-accent-primary text-white' : 'bg-glass-bg text-text-secondary'}`}
            >
              {label}
            </button>
          ))}
      </div>
    </header>
  );
}

function Notice({ icon, heading, text }: { icon?: string; heading: string; text?: string }) {
  return (
    <GlassCard className="flex flex-col items-center gap-2 p-8 text-center">
      {icon && <span className="text-4xl">{icon}</span>}
      <h3 className="font-display text-lg">{heading}</h3>
      {text && <p className="text-sm text-text-secondary">{text}</p>}
    </GlassCard>
  );
}

function ConnectPanel({ tab }: { tab: RelationshipsTabState }) {
  const zorv = tab.selected as Zorv;
  const commitment = typeof zorv.commitment === 'string' ? zorv.commitment : '';
  const tabs: readonly [typeof tab.connectView, string][] = [
    ['connections', `Connections (${tab.connections.length})`],
    ['pending', `Pending (${tab.pending.length})`],
    ['discover', 'Discover'],
  ];
  return (
    <div className="flex min-h-0 flex-1 flex-col gap-3">
      {tab.actionError && (
        <div role="alert" className="rounded-lg border border-accent-danger/40 bg-accent-danger/10 p-2 text-sm text-accent-danger">
          {tab.actionError}
        </div>
      )}
      <div className="grid grid-cols-3 gap-2">
        {tabs.map(([view, label]) => (
          <GlassButton
            key={view}
            size="sm"
            variant={tab.connectView === view ? 'primary' : 'secondary'}
            onClick={() => tab.setConnectView(view)}
          >
            {label}
          </GlassButton>
        ))}
      </div>
      <div className="min-h-0 flex-1 overflow-y-auto">
        {tab.connectView === 'connections' && <ConnectionsList connections={tab.connections} onlineZorvs={tab.online} />}
        {tab.connectView === 'pending' && (
          <PendingIntroductionsList
            pending={tab.pending}
            onAccept={(id) => void tab.accept(id)}
            onReject={(id) => void tab.reject(id)}
            loading={tab.actionLoading}
            zorvId={zorv.zorv_id}
          />
        )}
        {tab.connectView === 'discover' && (
          <DiscoverPanel
            onSendIntroduction={(to, message) => void tab.send(to, message)}
            onlineZorvs={tab.online}
            existingConnections={tab.connections.map((c) => c.commitment)}
            ownCommitment={commitment}
            loading={tab.actionLoading}
            zorvId={zorv.zorv_id}
          />
        )}
      </div>
    </div>
  );
}

function Grid({ tab, zorvs }: { tab: RelationshipsTabState; zorvs: readonly Zorv[] }) {
  const profiles = withDefaults(tab.profiles);
  return (
    <div className="flex flex-col gap-4">
      {tab.groups.map((group) => (
        <section key={group.status} data-testid={`group-${group.status}`}>
          <h3 className="mb-2 text-sm font-semibold text-text-secondary">{`${group.icon} ${group.label} (${group.items.length})`}</h3>
          <div className="grid grid-cols-1 items-start gap-3 md:grid-cols-4">
            {group.items.map((r, index) => {
              const key = cardKey(r.entity_id, index);
              return (
                <RelationshipCard
                  key={key}
                  relationship={r}
                  zorvs={zorvs}
                  isOwner={r.entity_id === tab.userId}
                  expanded={tab.expanded.has(key)}
                  onToggle={() => tab.toggleExpanded(key)}
                  detailed={tab.detailed.has(key)}
                  onToggleDetailed={() => tab.toggleDetailed(key)}
                  timeline={tab.timelineOf(r.entity_id)}
                  profiles={profiles}
                  traits={tab.traits}
                  zorvId={tab.selectedId ?? ''}
                  userId={tab.userId ?? ''}
                  password={tab.password ?? ''}
                  onTraitHidden={(trait, value) => tab.hideTrait(r.entity_id, trait, value)}
                  onClearanceChange={(profile) => tab.changeClearance(r.entity_id, profile)}
                  onOpenOverrides={() => tab.setOverridesEntity(r.entity_id)}
                />
              );
            })}
          </div>
        </section>
      ))}
    </div>
  );
}

function Content({ tab, zorvs }: { tab: RelationshipsTabState; zorvs: readonly Zorv[] }) {
  if (!tab.selectedId) return <Notice icon="👈" heading="Select a Zorv" text="Choose a zorv from the roster to view its relationships" />;
  if (tab.view === 'connect' && tab.selected) {
    if (tab.minted) return <ConnectPanel tab={tab} />;
    return (
      <GlassCard className="flex flex-col gap-2 p-6 text-center">
        <h3 className="font-display text-lg text-accent-warning">NFT Required</h3>
        <p>{`${tab.selected.name} must be minted as an NFT before connecting with other Zorvs.`}</p>
        <p className="text-xs text-text-tertiary">
          A Zorv is minted when it is made with a wallet paired through WalletConnect and a Bitcoin Cash Electrum server.
        </p>
      </GlassCard>
    );
  }
  if (tab.loading) return <Notice heading="Loading relationships..." />;
  if (tab.displayed.length === 0)
    return <Notice icon="💬" heading="No Relationships Yet" text="Start conversations to build relationships" />;
  if (tab.view === 'network' && tab.selected) {
    return (
      <div style={{ height: 'calc(100vh - 250px)' }} className="w-full">
        <RelationshipNetworkView
          relationships={tab.displayed}
          centerZorv={tab.selected}
          allZorvs={zorvs}
          onNodeClick={tab.openFromNetwork}
        />
      </div>
    );
  }
  return <Grid tab={tab} zorvs={zorvs} />;
}

export function RelationshipsTab({ zorvs }: { zorvs: readonly Zorv[] }) {
  const tab = useRelationshipsTab(zorvs);
  const dialogFor = tab.overridesEntity !== null ? tab.raw.find((r) => r.entity_id === tab.overridesEntity) : undefined;
  return (
    <div className="flex h-full flex-col gap-4 overflow-y-auto p-4" data-testid="relationships-tab">
      <Header tab={tab} />
      <Content tab={tab} zorvs={zorvs} />
      {dialogFor && (
        <ClearanceOverridesDialog
          isOpen
          entityId={dialogFor.entity_id}
          entityName={dialogFor.entity_name || dialogFor.entity_id}
          currentProfile={dialogFor.clearance_profile}
          currentFieldGrants={dialogFor.clearance_field_grants ?? []}
          currentFieldDenials={dialogFor.clearance_field_denials ?? []}
          zorvId={tab.selectedId ?? ''}
          userId={tab.userId ?? ''}
          password={tab.password ?? ''}
          onClose={() => tab.setOverridesEntity(null)}
          onSave={tab.saveOverrides}
        />
      )}
    </div>
  );
}
