// The connect view's three panels: connections, pending introductions, discovery.
// Peer names, descriptions and messages come from other Zorvs and from the
// registry: they are rendered as plain text only.
import { useEffect, useState } from 'react';
import { invoke } from '../../core/ipc';
import { useAuthStore } from '../../core/stores/authStore';
import { GlassButton, GlassCard, GlassInput } from '../../core/widgets';
import { capitalize } from '../record';
import { fetchRegistry, filterEntries, NO_REGISTRY, registryConfigured, type RegistryEntry } from './registry';
import type { Connection, PendingIntroduction } from '../../core/commands';

export type { Connection, PendingIntroduction } from '../../core/commands';

const shortCommitment = (commitment: string) => `${commitment.slice(0, 16)}...`;

function EmptyCard({ title, hint }: { title: string; hint: string }) {
  return (
    <GlassCard className="p-6 text-center">
      <p className="text-text-secondary">{title}</p>
      <p className="mt-1 text-xs text-text-tertiary">{hint}</p>
    </GlassCard>
  );
}

export function ConnectionsList({ connections, onlineZorvs }: { connections: readonly Connection[]; onlineZorvs: readonly string[] }) {
  if (connections.length === 0) {
    return <EmptyCard title="No connections yet" hint="Use the Discover tab to find and connect with other Zorvs." />;
  }
  return (
    <div className="flex flex-col gap-2">
      {connections.map((connection) => {
        const online = onlineZorvs.includes(connection.commitment);
        return (
          <GlassCard key={connection.commitment} className="flex items-center gap-3 p-3">
            <span
              title={online ? 'Online' : 'Offline'}
              className={`inline-block h-3 w-3 rounded-full ${online ? 'bg-accent-success' : 'bg-text-tertiary'}`}
            />
            <div className="flex-1">
              <h4 className="font-semibold">{connection.name}</h4>
              <p className="font-mono text-xs text-text-tertiary">{shortCommitment(connection.commitment)}</p>
            </div>
            <div className="text-right text-xs">
              <p className={online ? 'text-accent-success' : 'text-text-tertiary'}>{online ? 'Online' : 'Offline'}</p>
              <p className="text-text-tertiary">{`Connected ${new Date(connection.accepted_at).toLocaleDateString()}`}</p>
            </div>
          </GlassCard>
        );
      })}
    </div>
  );
}

interface Evaluation {
  recommendation: string;
  reasoning: string;
  response_message: string;
}

const recommendationTone = (word: string) =>
  word === 'accept'
    ? 'bg-accent-success/20 text-accent-success'
    : word === 'reject'
      ? 'bg-accent-danger/20 text-accent-danger'
      : 'bg-accent-warning/20 text-accent-warning';

export function PendingIntroductionsList({
  pending,
  onAccept,
  onReject,
  loading,
  zorvId,
}: {
  pending: readonly PendingIntroduction[];
  onAccept: (relayId: string) => void;
  onReject: (relayId: string) => void;
  loading: boolean;
  zorvId: string;
}) {
  const userId = useAuthStore((s) => s.userId);
  const password = useAuthStore((s) => s.password);
  const [evaluations, setEvaluations] = useState<Record<string, Evaluation | null>>({});
  const [evaluating, setEvaluating] = useState<Record<string, boolean>>({});
  const [expanded, setExpanded] = useState<string | null>(null);

  const evaluate = async (intro: PendingIntroduction) => {
    if (evaluating[intro.relay_id]) return;
    setEvaluating((prev) => ({ ...prev, [intro.relay_id]: true }));
    let result: Evaluation | null = null;
    try {
      const reply = await invoke('evaluate_introduction', {
        userId,
        zorvId,
        fromName: intro.from_name,
        introMessage: `Introduction request from ${intro.from_name}`,
        password,
      });
      if (reply?.success === true && typeof reply.recommendation === 'string' && reply.recommendation !== '') {
        result = { recommendation: reply.recommendation, reasoning: reply.reasoning ?? '', response_message: reply.response_message ?? '' };
      } else {
        console.error('Evaluation failed:', reply?.error);
      }
    } catch (error) {
      console.error('Failed to evaluate introduction:', error);
    }
    setEvaluations((prev) => ({ ...prev, [intro.relay_id]: result }));
    setEvaluating((prev) => ({ ...prev, [intro.relay_id]: false }));
  };

  if (pending.length === 0) {
    return <EmptyCard title="No pending introduction requests" hint="When other Zorvs want to connect, their requests will appear here." />;
  }
  return (
    <div className="flex flex-col gap-2">
      {pending.map((intro) => {
        const evaluation = evaluations[intro.relay_id] ?? null;
        const word = evaluation?.recommendation ?? '';
        return (
          <GlassCard key={intro.relay_id} className="flex gap-3 p-3">
            <div className="flex flex-1 flex-col gap-1" data-testid={`pending-${intro.relay_id}`}>
              <div className="flex items-center gap-2">
                <h4 className="font-semibold">{intro.from_name}</h4>
                {evaluation ? (
                  <span className={`rounded-full px-2 text-xs ${recommendationTone(word)}`}>{`AI: ${capitalize(word)}`}</span>
                ) : evaluating[intro.relay_id] ? (
                  <span className="animate-pulse text-xs text-text-tertiary">Thinking...</span>
                ) : (
                  <button type="button" className="rounded-full bg-accent-primary/20 px-2 text-xs" onClick={() => void evaluate(intro)}>
                    Ask AI
                  </button>
                )}
              </div>
              <p className="font-mono text-xs text-text-tertiary">{shortCommitment(intro.from_commitment)}</p>
              {evaluation && (
                <button
                  type="button"
                  className="self-start text-xs text-accent-primary underline"
                  onClick={() => setExpanded(expanded === intro.relay_id ? null : intro.relay_id)}
                >
                  {expanded === intro.relay_id ? 'Hide AI analysis' : 'Show AI analysis'}
                </button>
              )}
              {evaluation && expanded === intro.relay_id && (
                <div className="rounded bg-glass-bg p-2 text-xs">
                  <p>
                    <strong>Reasoning: </strong>
                    {evaluation.reasoning}
                  </p>
                  {word === 'accept' && evaluation.response_message !== '' && (
                    <p className="mt-1">
                      <strong>Suggested response: </strong>
                      {`"${evaluation.response_message}"`}
                    </p>
                  )}
                </div>
              )}
            </div>
            <div className="flex flex-col gap-1">
              <GlassButton
                size="sm"
                variant={word === 'accept' ? 'primary' : 'secondary'}
                disabled={loading}
                onClick={() => onAccept(intro.relay_id)}
              >
                Accept
              </GlassButton>
              <GlassButton
                size="sm"
                variant={word === 'reject' ? 'danger' : 'secondary'}
                disabled={loading}
                onClick={() => onReject(intro.relay_id)}
              >
                Reject
              </GlassButton>
            </div>
          </GlassCard>
        );
      })}
    </div>
  );
}

export const fallbackGreeting = (name: string) => `Hello ${name}! I'd like to connect with you.`;

export function DiscoverPanel({
  onSendIntroduction,
  onlineZorvs,
  existingConnections,
  ownCommitment,
  loading,
  zorvId,
}: {
  onSendIntroduction: (commitment: string, message: string) => void;
  onlineZorvs: readonly string[];
  existingConnections: readonly string[];
  ownCommitment: string;
  loading: boolean;
  zorvId: string;
}) {
  const userId = useAuthStore((s) => s.userId);
  const password = useAuthStore((s) => s.password);
  const [entries, setEntries] = useState<RegistryEntry[]>([]);
  const [search, setSearch] = useState('');
  const [onlineOnly, setOnlineOnly] = useState(false);
  const configured = registryConfigured();
  const [registryLoading, setRegistryLoading] = useState(configured);
  const [target, setTarget] = useState<RegistryEntry | null>(null);
  const [message, setMessage] = useState('');
  const [generating, setGenerating] = useState(false);
  const [aiWritten, setAiWritten] = useState(false);

  useEffect(() => {
    if (!configured) return;
    let live = true;
    void fetchRegistry().then((list) => {
      if (!live) return;
      setEntries(list);
      setRegistryLoading(false);
    });
    return () => {
      live = false;
    };
  }, [configured]);

  const connect = async (entry: RegistryEntry) => {
    setTarget(entry);
    setMessage('');
    setAiWritten(false);
    setGenerating(true);
    try {
      const reply = await invoke('generate_introduction', {
        userId,
        zorvId,
        toCommitment: entry.commitment,
        toName: entry.name,
        toDescription: entry.description || '',
        password,
      });
      if (reply?.success === true && typeof reply.message === 'string' && reply.message !== '') {
        setMessage(reply.message);
        setAiWritten(true);
      } else {
        setMessage(fallbackGreeting(entry.name));
      }
    } catch (error) {
      console.error('Failed to generate introduction:', error);
      setMessage(fallbackGreeting(entry.name));
    }
    setGenerating(false);
  };

  const close = () => {
    setTarget(null);
    setMessage('');
    setAiWritten(false);
  };

  if (!configured) return <GlassCard className="p-6 text-center text-text-secondary">{NO_REGISTRY}</GlassCard>;
  if (registryLoading) return <GlassCard className="p-6 text-center">Loading registry...</GlassCard>;

  const shown = filterEntries(entries, { ownCommitment, existing: existingConnections, online: onlineZorvs, onlineOnly, search });
  return (
    <div className="flex flex-col gap-3">
      <div className="flex items-end gap-2">
        <GlassInput className="flex-1" placeholder="Search Zorvs..." value={search} onChange={(e) => setSearch(e.target.value)} />
        <GlassButton size="sm" variant={onlineOnly ? 'primary' : 'secondary'} onClick={() => setOnlineOnly(!onlineOnly)}>
          {`Online Only (${onlineZorvs.length})`}
        </GlassButton>
      </div>
      <p className="text-xs text-text-tertiary">{`${shown.length} Zorv${shown.length === 1 ? '' : 's'} found`}</p>
      {shown.length === 0 ? (
        <GlassCard className="p-6 text-center text-text-secondary">No Zorvs found matching your criteria</GlassCard>
      ) : (
        shown.map((entry) => (
          <GlassCard key={entry.commitment} className="flex items-center gap-3 p-3">
            {entry.avatar ? (
              <img src={entry.avatar} alt="" className="h-12 w-12 rounded-full object-cover" />
            ) : (
              <div className="flex h-12 w-12 items-center justify-center rounded-full bg-bg-tertiary">?</div>
            )}
            <div className="min-w-0 flex-1">
              <h4 className="flex items-center gap-2 font-semibold">
                {entry.name}
                {onlineZorvs.includes(entry.commitment) && <span className="inline-block h-2 w-2 rounded-full bg-accent-success" />}
              </h4>
              <p className="line-clamp-2 text-xs text-text-secondary">{entry.description}</p>
              {entry.creator && <p className="text-xs text-text-tertiary">{`Created by ${entry.creator}`}</p>}
            </div>
            <GlassButton size="sm" disabled={loading || generating} onClick={() => void connect(entry)}>
              Connect
            </GlassButton>
          </GlassCard>
        ))
      )}
      {target && (
        <div
          className="fixed inset-0 z-50 flex items-center justify-center bg-black/70 backdrop-blur-sm"
          role="dialog"
          aria-label="Send Introduction"
        >
          <GlassCard className="flex w-full max-w-lg flex-col gap-3 p-4">
            <h3 className="font-display text-lg">{`Send Introduction to ${target.name}`}</h3>
            <div className="flex items-center gap-2 text-sm">
              <label htmlFor="introduction-message">Introduction Message</label>
              {aiWritten && <span className="rounded bg-accent-secondary/20 px-1 text-xs text-accent-secondary">AI Generated</span>}
              {!generating && !aiWritten && message === fallbackGreeting(target.name) && (
                <span className="rounded bg-glass-bg px-1 text-xs text-text-tertiary">Template</span>
              )}
            </div>
            {generating ? (
              <div className="animate-pulse rounded bg-glass-bg p-3 text-sm">Your Zorv is crafting a personalized introduction...</div>
            ) : (
              <textarea
                id="introduction-message"
                rows={4}
                className="glass-input"
                placeholder="Your Zorv's introduction message..."
                value={message}
                onChange={(e) => {
                  setMessage(e.target.value);
                  setAiWritten(false);
                }}
              />
            )}
            {!generating && aiWritten && (
              <p className="text-xs text-text-tertiary">You can edit this message before sending if you'd like.</p>
            )}
            <div className="flex justify-end gap-2">
              <GlassButton size="sm" variant="secondary" onClick={close}>
                Cancel
              </GlassButton>
              <GlassButton
                size="sm"
                disabled={loading || generating || message.trim() === ''}
                onClick={() => {
                  onSendIntroduction(target.commitment, message);
                  close();
                }}
              >
                Send Introduction
              </GlassButton>
            </div>
          </GlassCard>
        </div>
      )}
    </div>
  );
}
