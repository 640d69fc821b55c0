// One relationship in the grid: header, and when expanded its scores, traits,
// clearance, charts and figures.
import type { Zorv } from '../core/zorv';
import { GlassCard } from '../core/widgets';
import { MetricBar, MetricGroup, RelationshipTimelineChart, TrustRadarChart, type ChartPoint } from './charts';
import { ClearanceSelector } from './ClearanceControls';
import type { ProfileMap } from './clearance';
import { buildMetricGroups, NEGATIVE_DYNAMICS } from './metrics';
import {
  capitalize,
  displayName,
  entityColor,
  formatDate,
  formatDuration,
  formatResponseTime,
  statusIcon,
  type Relationship,
} from './record';
import { TraitPanel, type TraitDefinitionData } from './Traits';

const OWNER_GLOW = {
  boxShadow: '0 0 12px rgba(255, 191, 0, 0.3), 0 0 24px rgba(255, 191, 0, 0.15)',
  border: '1px solid rgba(255, 191, 0, 0.4)',
};

export interface RelationshipCardProps {
  relationship: Relationship;
  zorvs: readonly Zorv[];
  isOwner: boolean;
  expanded: boolean;
  onToggle: () => void;
  detailed: boolean;
  onToggleDetailed: () => void;
  timeline?: ChartPoint[];
  profiles: ProfileMap;
  traits: Record<string, TraitDefinitionData>;
  zorvId: string;
  userId: string;
  password: string;
  onTraitHidden: (trait: string, value: boolean) => void;
  onClearanceChange: (profile: string) => void;
  onOpenOverrides: () => void;
}

function Row({ label, value, tone }: { label: string; value: string | number; tone?: string }) {
  return (
    <div className="flex justify-between text-xs">
      <span className="text-text-secondary">{label}</span>
      <span className={tone}>{value}</span>
    </div>
  );
}

export function RelationshipCard(props: RelationshipCardProps) {
  const { relationship: r, zorvs, isOwner, expanded, detailed } = props;
  const favourite = entityColor(r, zorvs);
  const groups = buildMetricGroups(r);
  const negative = groups.find((g) => g.title === NEGATIVE_DYNAMICS);
  return (
    <GlassCard className="flex flex-col p-3" style={isOwner ? OWNER_GLOW : undefined}>
      <button type="button" aria-expanded={expanded} className="flex items-center gap-2 text-left" onClick={props.onToggle}>
        <span>{statusIcon(r.status)}</span>
        <span
          className={`flex-1 truncate font-semibold ${favourite ? '' : 'text-text-primary'}`}
          style={favourite ? { color: favourite } : undefined}
        >
          {displayName(r, zorvs)}
        </span>
        {isOwner && <span className="rounded-full bg-yellow-500/20 px-2 text-xs text-yellow-300">👤 You</span>}
        <span className="text-xs">{expanded ? '▼' : '▶'}</span>
      </button>
      {expanded && (
        <div className="mt-2 flex max-h-[600px] flex-col gap-3 overflow-y-auto" data-testid={`card-body-${r.entity_id}`}>
          <div className="flex flex-col gap-1">
            <Row label="Overall Trust:" value={`${Math.round(r.trust || 0)}/100`} />
            <MetricBar value={r.trust} color="#4CAF50" />
            <Row label="Compatibility:" value={`${Math.round(r.compatibility || 0)}/100`} />
            <MetricBar value={r.compatibility} color="#00aaff" />
            {r.is_best_friend && (
              <span className="self-start rounded-full bg-yellow-500/20 px-2 text-xs text-yellow-300">⭐ Best Friend</span>
            )}
          </div>
          {isOwner ? (
            <div>
              <p className="text-xs text-text-secondary">🧬 Role</p>
              <span className="rounded-full bg-yellow-500/20 px-2 text-xs text-yellow-300">👑 Owner</span>
            </div>
          ) : (
            <TraitPanel
              entityId={r.entity_id}
              traitScores={r.trait_scores ?? {}}
              traitDefinitions={props.traits}
              manualOverrides={r.manual_trait_overrides ?? {}}
              zorvId={props.zorvId}
              userId={props.userId}
              password={props.password}
              onTraitOverride={props.onTraitHidden}
              disabled={!props.password}
              maxDisplay={6}
            />
          )}
          <div>
            <ClearanceSelector
              entityId={r.entity_id}
              currentProfile={r.clearance_profile}
              profiles={props.profiles}
              zorvId={props.zorvId}
              userId={props.userId}
              password={props.password}
              onClearanceChange={props.onClearanceChange}
              onOpenAdvanced={props.onOpenOverrides}
              disabled={!props.password}
            />
            {r.clearance_field_grants.length > 0 && (
              <p className="mt-1 text-xs text-green-400">{`+ Extra access: ${r.clearance_field_grants.join(', ')}`}</p>
            )}
            {r.clearance_field_denials.length > 0 && (
              <p className="mt-1 text-xs text-red-400">{`- Restricted: ${r.clearance_field_denials.join(', ')}`}</p>
            )}
          </div>
          <button
            type="button"
            className="flex w-full items-center justify-center gap-1 rounded border border-glass-border py-1 text-xs"
            onClick={props.onToggleDetailed}
          >
            {detailed ? 'Hide Detailed Metrics' : 'Show Detailed Metrics'}
            <span className={`inline-block transition-transform ${detailed ? 'rotate-180' : ''}`}>▼</span>
          </button>
          {detailed && (
            <div className="flex flex-col gap-2">
              <h4 className="text-sm font-semibold">Core Trust Profile</h4>
              <TrustRadarChart
                reliability={r.reliability}
                honesty={r.honesty}
                loyalty={r.loyalty}
                respect={r.respect}
                expertise={r.expertise}
                color={favourite ?? '#4A90E2'}
              />
              {groups
                .filter((g) => g.title !== NEGATIVE_DYNAMICS)
                .map((g) => (
                  <MetricGroup key={g.title} title={g.title} icon={g.icon} metrics={g.metrics} />
                ))}
              {negative && negative.metrics.length > 0 && (
                <MetricGroup title={negative.title} icon={negative.icon} metrics={negative.metrics} />
              )}
              {props.timeline && props.timeline.length > 0 && (
                <>
                  <h4 className="text-sm font-semibold">Relationship Progression</h4>
                  <RelationshipTimelineChart data={props.timeline} />
                </>
              )}
              <section className="flex flex-col gap-1">
                <h4 className="text-sm font-semibold">💬 Communication &amp; Stats</h4>
                <Row label="Sent:" value={r.messages_sent} />
                <Row label="Received:" value={r.messages_received} />
                <Row label="Success:" value={r.collaborations_successful} tone="text-green-400" />
                <Row label="Failed:" value={r.collaborations_failed} tone="text-red-400" />
              </section>
              <section className="flex flex-col gap-1">
                <h4 className="text-sm font-semibold">📊 Insights</h4>
                <Row label="Duration:" value={formatDuration(r.first_contact)} />
                <Row label="First Contact:" value={formatDate(r.first_contact)} />
                <Row label="Last Interaction:" value={formatDate(r.last_interaction)} />
                {(r.interaction_frequency_per_day ?? 0) > 0 && (
                  <Row label="Daily Interactions:" value={(r.interaction_frequency_per_day as number).toFixed(1)} />
                )}
                {(r.response_time_avg ?? 0) > 0 && <Row label="Avg Response:" value={formatResponseTime(r.response_time_avg)} />}
                {r.communication_style && r.communication_style !== 'unknown' && (
                  <Row label="Style:" value={capitalize(r.communication_style)} />
                )}
              </section>
            </div>
          )}
        </div>
      )}
    </GlassCard>
  );
}
