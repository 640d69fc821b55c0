// One block in full: header facts, cryptographic data, token usage and cost,
// relationship and self-evaluation progressions, and its content.
import { useEffect, useState, type ReactNode } from 'react';
import { estimateTokenCost, formatCostBch, formatCostUsd } from '../chat';
import type { Zorv } from '../core/zorv';
import { BlockContentViewer } from './BlockContentViewer';
import { getBlockTypeBadgeClasses } from './colors';
import { capitalizeWords, formatBlockTimestamp, formatSecondsDateTime, isObject, signedOneDecimal, underscoresAsSpaces } from './format';
import { verifyParticipantSignature, type SignatureStatus } from './signatures';

type Loose = Record<string, any>;

export interface BlockRecord {
  block_number: number;
  block_type: string;
  timestamp?: number;
  content?: unknown;
  [field: string]: unknown;
}

export async function copyToClipboard(text: string): Promise<void> {
  try {
    await navigator.clipboard.writeText(text);
  } catch (error) {
    console.error('Failed to copy:', error);
  }
}

const CopyButton = ({ text, className = 'text-accent-primary' }: { text: string; className?: string }) => (
  <button type="button" className={`text-xs ${className}`} onClick={() => void copyToClipboard(text)}>
    Copy
  </button>
);

function Collapsible({
  title,
  open,
  onToggle,
  children,
  extra,
}: {
  title: ReactNode;
  open: boolean;
  onToggle: () => void;
  children: ReactNode;
  extra?: ReactNode;
}) {
  return (
    <div className="glass-card p-3">
      <button
        type="button"
        aria-expanded={open}
        className="flex w-full items-center gap-2 text-left text-sm font-semibold"
        onClick={onToggle}
      >
        {title}
        {extra}
        <span className="ml-auto text-xs">{open ? '▼' : '▶'}</span>
      </button>
      {open && <div className="mt-2 flex flex-col gap-2 text-sm">{children}</div>}
    </div>
  );
}

const HashBox = ({ label, value, copy = true }: { label: string; value: string; copy?: boolean }) => (
  <div>
    <p className="flex items-center justify-between text-xs text-text-tertiary">
      {label}
      {copy && <CopyButton text={value} />}
    </p>
    <p className="break-all rounded bg-bg-tertiary p-1.5 font-mono text-xs">{value}</p>
  </div>
);

const SIGNATURE_MARKS: Record<SignatureStatus | 'checking', { text: string; className: string }> = {
  verified: { text: '✓ Verified', className: 'text-green-400' },
  failed: { text: '✗ Does not verify', className: 'text-red-400' },
  unchecked: { text: 'Signed', className: 'text-text-secondary' },
  checking: { text: 'Signed', className: 'text-text-secondary' },
};

function ParticipantSignature({ entry, contentHash }: { entry: Loose; contentHash: unknown }) {
  const [status, setStatus] = useState<SignatureStatus | 'checking'>('checking');
  useEffect(() => {
    let current = true;
    setStatus('checking');
    verifyParticipantSignature(entry.public_key, entry.signature, contentHash)
      .then((result) => current && setStatus(result))
      .catch(() => current && setStatus('unchecked'));
    return () => {
      current = false;
    };
  }, [entry.public_key, entry.signature, contentHash]);
  const mark = SIGNATURE_MARKS[status];
  const signature = String(entry.signature ?? '');
  return (
    <div className="rounded bg-bg-tertiary p-2 text-xs" data-testid="participant-signature">
      <p className="flex justify-between">
        <span className="text-amber-400">{`Zorv: ${entry.zorv_id}`}</span>
        <span data-testid="signature-status" data-status={status} className={mark.className}>
          {mark.text}
        </span>
      </p>
      <p className="text-text-tertiary">Public Key:</p>
      <p className="break-all font-mono">{`${String(entry.public_key ?? '').slice(0, 40)}...`}</p>
      <p className="flex justify-between text-text-tertiary">
        Signature: <CopyButton text={signature} />
      </p>
      <p className="break-all font-mono">{`${signature.slice(0, 60)}...`}</p>
    </div>
  );
}

function CryptoData({ block, content }: { block: Loose; content: unknown }) {
  const signature = block.signature;
  const participants: Loose[] = Array.isArray(block.participant_signatures) ? block.participant_signatures : [];
  const contentSignatures =
    isObject(content) && isObject(content.participant_signatures) ? Object.entries(content.participant_signatures) : [];
  return (
    <>
      <HashBox label="Block Hash:" value={String(block.block_hash ?? '')} />
      <HashBox label="Previous Hash:" value={String(block.previous_hash ?? '')} />
      <HashBox label="Signature:" value={signature ? String(signature) : 'N/A'} copy={Boolean(signature) && signature !== 'N/A'} />
      {block.merkle_root && block.merkle_root !== 'N/A' && <HashBox label="Merkle Root:" value={String(block.merkle_root)} />}
      {participants.length > 0 && (
        <div className="border-t border-amber-500/40 pt-2">
          <p className="text-xs font-semibold">{`🎮 Participant Signatures (${participants.length}):`}</p>
          {block.content_hash && (
            <p className="flex items-center justify-between text-xs">
              Content Hash (signed by all): <CopyButton text={String(block.content_hash)} className="text-amber-400" />
            </p>
          )}
          {block.content_hash && <p className="break-all font-mono text-xs">{String(block.content_hash)}</p>}
          <div className="mt-1 flex max-h-64 flex-col gap-1 overflow-y-auto">
            {participants.map((entry, i) => (
              <ParticipantSignature key={i} entry={entry} contentHash={block.content_hash} />
            ))}
          </div>
        </div>
      )}
      {contentSignatures.length > 0 && (
        <div>
          <p className="text-xs font-semibold">{`Participant Signatures (${contentSignatures.length}):`}</p>
          {contentSignatures.map(([id, value]) => (
            <div key={id} className="flex flex-col text-xs">
              <p className="flex justify-between">
                <span className="font-mono">{`${id.slice(0, 12)}...`}</span>
                <CopyButton text={String(value)} />
              </p>
              <p className="break-all font-mono">{`${String(value).slice(0, 60)}...`}</p>
            </div>
          ))}
        </div>
      )}
    </>
  );
}

const hasTokens = (block: Loose) => Boolean(block.input_tokens || block.output_tokens || block.total_tokens);
const present = (value: unknown) => value !== undefined && value !== null;

function TokenUsage({ block }: { block: Loose }) {
  const estimate =
    block.model_used && present(block.input_tokens) && present(block.output_tokens)
      ? estimateTokenCost(String(block.model_used), Number(block.input_tokens), Number(block.output_tokens))
      : undefined;
  const row = (label: string, value: ReactNode, className = '') => (
    <p className="flex justify-between text-xs">
      <span className="text-text-tertiary">{label}</span>
      <span className={className}>{value}</span>
    </p>
  );
  return (
    <>
      {block.model_used && row('Model Used:', String(block.model_used))}
      {present(block.input_tokens) && row('Input Tokens:', Number(block.input_tokens).toLocaleString())}
      {present(block.output_tokens) && row('Output Tokens:', Number(block.output_tokens).toLocaleString())}
      {present(block.total_tokens) && row('Total Tokens:', Number(block.total_tokens).toLocaleString(), 'text-accent-secondary')}
      {estimate && row('Estimated Cost (USD):', `$${formatCostUsd(estimate.usd)}`)}
      {estimate && row('Estimated Cost (BCH):', `${formatCostBch(estimate.bch)} BCH`)}
    </>
  );
}

const Delta = ({ value }: { value: number }) => (
  <span className={value > 0 ? 'text-green-400' : 'text-red-400'}>{value > 0 ? `+${value}` : String(value)}</span>
);

const Signed = ({ value }: { value: unknown }) => {
  const { text, tone } = signedOneDecimal(value);
  return <span className={tone === 'up' ? 'text-green-400' : tone === 'down' ? 'text-red-400' : 'text-text-secondary'}>{text}</span>;
};

const SENTIMENT_ICONS: Readonly<Record<string, string>> = { positive: '😊', negative: '😞', significant: '⭐' };

function RelationshipUpdates({ updates, zorvs }: { updates: Loose; zorvs: readonly Zorv[] }) {
  return (
    <>
      {Object.entries(updates).map(([id, delta]: [string, Loose]) => {
        const named = zorvs.find((z) => z.zorv_id === id);
        const nonZero = (key: string) => present(delta?.[key]) && delta[key] !== 0;
        const trust = isObject(delta?.trust_updates) ? Object.entries(delta.trust_updates) : [];
        return (
          <div key={id} className="rounded bg-bg-tertiary p-2 text-xs" data-testid="relationship-update">
            <p className="font-semibold">
              {`👤 ${named ? named.name : id}`}
              {named && <span className="ml-1 text-text-tertiary">{`(${id.slice(0, 8)}...)`}</span>}
            </p>
            {nonZero('messages_sent_delta') && (
              <p>
                Messages Sent: <Delta value={delta.messages_sent_delta} />
              </p>
            )}
            {nonZero('messages_received_delta') && (
              <p>
                Messages Received: <Delta value={delta.messages_received_delta} />
              </p>
            )}
            {nonZero('collaborations_delta') && (
              <p>
                Collaborations: <Delta value={delta.collaborations_delta} />
              </p>
            )}
            {nonZero('successful_collaborations_delta') && (
              <p>
                ✓ Successful: <span className="text-green-400">{`+${delta.successful_collaborations_delta}`}</span>
              </p>
            )}
            {nonZero('failed_collaborations_delta') && (
              <p>
                ✗ Failed: <span className="text-red-400">{`+${delta.failed_collaborations_delta}`}</span>
              </p>
            )}
            {trust.length > 0 && (
              <div>
                <p className="text-text-tertiary">Trust Changes:</p>
                {trust.map(([metric, change]) => (
                  <p key={metric}>
                    {`${capitalizeWords(metric)}: `}
                    {typeof change === 'number' ? <Signed value={change} /> : String(change)}
                  </p>
                ))}
              </div>
            )}
            {delta?.shared_experience && (
              <div>
                <p className="text-text-tertiary">Shared Experience:</p>
                <p>
                  {`${SENTIMENT_ICONS[delta.shared_experience.sentiment] ?? '📝'} `}
                  <strong>{String(delta.shared_experience.event ?? '')}</strong>
                </p>
                {present(delta.shared_experience.details) && (
                  <pre className="overflow-x-auto font-mono">{JSON.stringify(delta.shared_experience.details, null, 2)}</pre>
                )}
              </div>
            )}
            {delta?.interaction_timestamp && <p>{`Last Interaction: ${formatSecondsDateTime(delta.interaction_timestamp)}`}</p>}
          </div>
        );
      })}
    </>
  );
}

const metricValue = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) ? value : 0);

export function overallScore(metrics: Loose): number {
  const keys = Object.keys(metrics);
  if (keys.length === 0) return 0;
  return keys.reduce((sum, key) => sum + metricValue(metrics[key]), 0) / keys.length;
}

const metricTone = (value: number) => (value >= 80 ? 'green' : value >= 60 ? 'yellow' : 'orange');
const TONE_CLASSES = {
  green: { text: 'text-green-400', bar: 'bg-green-400' },
  yellow: { text: 'text-yellow-400', bar: 'bg-yellow-400' },
  orange: { text: 'text-orange-400', bar: 'bg-orange-400' },
};

function SelfEvaluation({ evaluation }: { evaluation: Loose }) {
  const metrics = isObject(evaluation.metrics) ? evaluation.metrics : null;
  const score = metrics ? overallScore(metrics) : 0;
  const list = (value: unknown): unknown[] => (Array.isArray(value) ? value : []);
  return (
    <>
      {evaluation.evaluation_summary && (
        <div className="rounded bg-bg-tertiary p-2">
          <p className="text-xs font-semibold">Summary</p>
          <p className="italic">{`"${evaluation.evaluation_summary}"`}</p>
        </div>
      )}
      {metrics && (
        <div className="rounded bg-bg-tertiary p-2">
          <p className="text-xs font-semibold">Overall Score</p>
          <div className="h-2 rounded bg-bg-quaternary">
            <div className="h-full rounded bg-gradient-to-r from-accent-primary to-accent-secondary" style={{ width: `${score}%` }} />
          </div>
          <p data-testid="overall-score">{score.toFixed(1)}</p>
        </div>
      )}
      {metrics && (
        <div className="rounded bg-bg-tertiary p-2">
          <p className="text-xs font-semibold">Performance Metrics</p>
          <div className="grid grid-cols-2 gap-2">
            {Object.entries(metrics).map(([name, raw]) => {
              const value = metricValue(raw);
              const tone = TONE_CLASSES[metricTone(value)];
              return (
                <div key={name} data-testid={`metric-${name}`} data-tone={metricTone(value)} className="text-xs">
                  <p className="flex justify-between">
                    <span>{capitalizeWords(underscoresAsSpaces(name))}</span>
                    <span className={tone.text}>{Math.round(value)}</span>
                  </p>
                  <div className="h-1 rounded bg-bg-quaternary">
                    <div className={`h-full rounded ${tone.bar}`} style={{ width: `${value}%` }} />
                  </div>
                </div>
              );
            })}
          </div>
        </div>
      )}
      {list(evaluation.strengths).length > 0 && (
        <div className="rounded bg-bg-tertiary p-2">
          <p className="text-xs font-semibold">💪 Strengths</p>
          {list(evaluation.strengths).map((s, i) => (
            <p key={i}>
              <span className="text-green-400">✓</span> {String(s)}
            </p>
          ))}
        </div>
      )}
      {list(evaluation.areas_for_improvement).length > 0 && (
        <div className="rounded bg-bg-tertiary p-2">
          <p className="text-xs font-semibold">📈 Areas for Improvement</p>
          {list(evaluation.areas_for_improvement).map((s, i) => (
            <p key={i}>
              <span className="text-accent-warning">→</span> {String(s)}
            </p>
          ))}
        </div>
      )}
      {evaluation.reasoning && (
        <div className="rounded bg-bg-tertiary p-2">
          <p className="text-xs font-semibold">Reasoning</p>
          <p>{String(evaluation.reasoning)}</p>
        </div>
      )}
    </>
  );
}

export function groupSkillDetections(detections: readonly Loose[]) {
  const groups = new Map<string, { total: number; detections: Loose[] }>();
  for (const detection of detections) {
    const id = String(detection?.skill_id || 'unknown');
    const group = groups.get(id) ?? { total: 0, detections: [] };
    group.total += metricValue(detection?.xp_amount);
    group.detections.push(detection);
    groups.set(id, group);
  }
  return [...groups.entries()].map(([skillId, group]) => ({ skillId, ...group }));
}

function SkillsProgression({ detections }: { detections: Loose[] }) {
  return (
    <>
      {groupSkillDetections(detections).map(({ skillId, total, detections: list }) => (
        <div key={skillId} className="rounded bg-bg-tertiary p-2 text-xs" data-testid={`skill-${skillId}`}>
          {/* Skill names come from the skills area; until it is here the id stands in. */}
          <p className="flex justify-between font-semibold">
            <span>{skillId}</span>
            <span className="text-green-400">{`+${total} XP`}</span>
          </p>
          {list.map((d, i) => {
            const details: Loose = isObject(d.tool_details) ? d.tool_details : {};
            return (
              <div key={i} className="mt-1 border-l border-glass-border pl-2">
                <p>{`🔧 ${d.tool_used || 'Unknown tool'} +${d.xp_amount ?? 0} XP`}</p>
                {d.evidence && <p className="text-text-secondary">{String(d.evidence)}</p>}
                {details.query && <p>{`Query: "${String(details.query).slice(0, 50)}..."`}</p>}
                {details.url && <p>{`URL: ${String(details.url).slice(0, 50)}...`}</p>}
                {details.prompt && <p>{`Prompt: "${String(details.prompt).slice(0, 50)}..."`}</p>}
                {details.topic && <p>{`Topic: ${details.topic}`}</p>}
              </div>
            );
          })}
        </div>
      ))}
    </>
  );
}

function TraitChips({ changes }: { changes: Loose }) {
  const list = (key: string): string[] => (Array.isArray(changes[key]) ? changes[key] : []);
  const any = ['assigned', 'strengthened', 'weakened', 'removed'].some((k) => list(k).length > 0);
  if (!any) return null;
  return (
    <div>
      <p className="text-xs">🧬 Trait Changes</p>
      <div className="flex flex-wrap gap-1 text-xs">
        {list('assigned').map((t) => (
          <span key={`a${t}`} className="text-green-400">
            {`+${t} `}
            <small>(NEW)</small>
          </span>
        ))}
        {list('strengthened').map((t) => (
          <span key={`s${t}`} className="text-blue-400">{`↑${t}`}</span>
        ))}
        {list('weakened').map((t) => (
          <span key={`w${t}`} className="text-orange-400">{`↓${t}`}</span>
        ))}
        {list('removed').map((t) => (
          <span key={`r${t}`} className="text-red-400 line-through">
            {t}
          </span>
        ))}
      </div>
    </div>
  );
}

function SummaryRelationships({ affected }: { affected: Loose }) {
  return (
    <>
      {Object.entries(affected).map(([key, entry]: [string, Loose]) => {
        const traits = isObject(entry?.trait_changes) && isObject(entry.trait_changes[key]) ? entry.trait_changes[key] : null;
        const moments: unknown[] = Array.isArray(entry?.key_moments) ? entry.key_moments : [];
        return (
          <div key={key} className="rounded bg-bg-tertiary p-2 text-xs">
            <p className="flex justify-between">
              <span className="text-accent-primary">{key}</span>
              <span>{`${entry?.message_count ?? 0} messages`}</span>
            </p>
            {entry?.evaluation_summary && <p className="italic">{`"${entry.evaluation_summary}"`}</p>}
            {isObject(entry?.deltas) && (
              <div className="grid grid-cols-2 gap-1">
                {Object.entries(entry.deltas).map(([metric, value]) => (
                  <p key={metric}>
                    {`${metric}: `}
                    <Signed value={value} />
                  </p>
                ))}
              </div>
            )}
            {entry?.reasoning && (
              <details>
                <summary className="cursor-pointer">View AI Reasoning</summary>
                <p>{String(entry.reasoning)}</p>
              </details>
            )}
            {moments.length > 0 && (
              <details>
                <summary className="cursor-pointer">{`Key Moments (${moments.length})`}</summary>
                <ul className="list-disc pl-4">
                  {moments.map((m, i) => (
                    <li key={i}>{String(m)}</li>
                  ))}
                </ul>
              </details>
            )}
            {traits && <TraitChips changes={traits} />}
          </div>
        );
      })}
    </>
  );
}

export interface BlockDetailViewProps {
  block: BlockRecord;
  content?: unknown;
  selectedZorvs: readonly Zorv[];
  contentOpen: boolean;
  onContentToggle: () => void;
}

export function BlockDetailView({ block, content, selectedZorvs, contentOpen, onContentToggle }: BlockDetailViewProps) {
  const [cryptoOpen, setCryptoOpen] = useState(false);
  const [tokensOpen, setTokensOpen] = useState(false);
  const [relationsOpen, setRelationsOpen] = useState(false);
  const [skillsOpen, setSkillsOpen] = useState(false);
  const [evaluationOpen, setEvaluationOpen] = useState(false);
  const [summaryRelationsOpen, setSummaryRelationsOpen] = useState(false);
  useEffect(() => {
    setCryptoOpen(false);
    setTokensOpen(false);
    setRelationsOpen(false);
    setSkillsOpen(false);
  }, [block.block_number]);

  const shown = content ?? block.content;
  const summary = block.block_type === 'SUMMARY' && isObject(shown) ? shown : null;
  const updates = isObject(block.relationship_updates) ? block.relationship_updates : {};
  const detections: Loose[] = summary && Array.isArray(summary.skill_detections) ? summary.skill_detections : [];
  const affected = summary && isObject(summary.relationships_affected) ? summary.relationships_affected : {};
  const totalXp = detections.reduce((sum, d) => sum + metricValue(d?.xp_amount), 0);

  return (
    <div className="flex flex-col gap-3" data-testid="block-detail">
      <div className="glass-card p-3">
        <h3 className="flex items-center gap-2 font-semibold">
          {`Block #${block.block_number}`}
          <span className={`rounded px-1.5 text-xs ${getBlockTypeBadgeClasses(block.block_type)}`}>{block.block_type}</span>
        </h3>
        <div className="mt-2 grid grid-cols-2 gap-1 text-xs">
          <span className="text-text-tertiary">Timestamp:</span>
          <span>{block.timestamp ? formatBlockTimestamp(block.timestamp) : ''}</span>
          <span className="text-text-tertiary">Creator:</span>
          <span>{String(block.creator ?? '')}</span>
          <span className="text-text-tertiary">Encrypted:</span>
          <span>{block.encrypted ? '🔒 Yes' : '🔓 No'}</span>
        </div>
      </div>
      <Collapsible title="Cryptographic Data" open={cryptoOpen} onToggle={() => setCryptoOpen(!cryptoOpen)}>
        <CryptoData block={block} content={shown} />
      </Collapsible>
      {hasTokens(block) && (
        <Collapsible title="Token Usage & Cost" open={tokensOpen} onToggle={() => setTokensOpen(!tokensOpen)}>
          <TokenUsage block={block} />
        </Collapsible>
      )}
      {Object.keys(updates).length > 0 && (
        <Collapsible
          title="Relationship Progression"
          extra={<span className="rounded bg-bg-quaternary px-1 text-xs">{Object.keys(updates).length}</span>}
          open={relationsOpen}
          onToggle={() => setRelationsOpen(!relationsOpen)}
        >
          <RelationshipUpdates updates={updates} zorvs={selectedZorvs} />
        </Collapsible>
      )}
      {summary && isObject(summary.self_evaluation) && (
        <Collapsible title="🪞 Self Evaluation" open={evaluationOpen} onToggle={() => setEvaluationOpen(!evaluationOpen)}>
          <SelfEvaluation evaluation={summary.self_evaluation} />
        </Collapsible>
      )}
      {detections.length > 0 && (
        <Collapsible
          title="⭐ Skills Progression"
          extra={<span className="text-xs">{`(+${totalXp} XP)`}</span>}
          open={skillsOpen}
          onToggle={() => setSkillsOpen(!skillsOpen)}
        >
          <SkillsProgression detections={detections} />
        </Collapsible>
      )}
      {Object.keys(affected).length > 0 && (
        <Collapsible
          title="🤝 Relationship Progression"
          extra={<span className="text-xs">{`(${Object.keys(affected).length} evaluated)`}</span>}
          open={summaryRelationsOpen}
          onToggle={() => setSummaryRelationsOpen(!summaryRelationsOpen)}
        >
          <SummaryRelationships affected={affected} />
        </Collapsible>
      )}
      <Collapsible title="Block Content" open={contentOpen} onToggle={onContentToggle}>
        <BlockContentViewer blockType={block.block_type} content={shown} />
      </Collapsible>
    </div>
  );
}
