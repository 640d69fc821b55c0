// The content of one memory block, with a view per block type. Fails soft:
// empty, sealed, undecryptable or malformed content gives a notice, and the
// rest of the tab stays usable.
import { Component, memo, useState, type ReactNode } from 'react';
import { convertFileSrc } from '../core/ipc';
import { useAuthStore } from '../core/stores/authStore';
import { getModelDisplayName } from '../models';
import { walletSettings } from '../wallet';
import { capitalizeWords, firstOf, firstUnderscoreLabel, formatGameDuration, formatSecondsDateTime, isObject } from './format';

type Loose = Record<string, any>;
const json = (value: unknown, indent?: number) => JSON.stringify(value, null, indent) ?? String(value);

function Disclosure({ summary, children }: { summary: ReactNode; children: ReactNode }) {
  return (
    <details className="mt-2">
      <summary className="cursor-pointer text-xs text-text-tertiary">{summary}</summary>
      {children}
    </details>
  );
}

const Pre = ({ value }: { value: unknown }) => (
  <pre className="mt-1 overflow-x-auto rounded bg-bg-tertiary p-2 font-mono text-xs text-text-secondary">{json(value, 2)}</pre>
);

export const RawContent = ({ content }: { content: unknown }) => <Pre value={content} />;

// ---- MESSAGE

export function MessageContent({ content }: { content: Loose }) {
  const message = firstOf(content, ['message_body', 'user_message', 'message']);
  const reply = firstOf(content, ['response', 'zorv_response']);
  return (
    <div className="flex flex-col gap-3">
      {message !== undefined && (
        <div className="border-l-2 border-accent-primary pl-3">
          <p className="text-xs text-text-tertiary">{content.message_type === 'human_to_zorv' ? 'User' : 'Message'}</p>
          <p className="whitespace-pre-wrap text-sm text-text-primary">{textOf(message)}</p>
        </div>
      )}
      {reply !== undefined && (
        <div className="border-l-2 border-accent-success pl-3">
          <p className="text-xs text-text-tertiary">Zorv</p>
          <p className="whitespace-pre-wrap text-sm text-text-primary">{textOf(reply)}</p>
        </div>
      )}
      {content.message_type && (
        <p className="text-xs text-text-tertiary">
          {`Type: ${content.message_type}`}
          {content.conversation_id ? ` | Conversation: ${content.conversation_id}` : ''}
        </p>
      )}
    </div>
  );
}

/** A value drawn as text; anything else is a shape this view does not take. */
function textOf(value: unknown): string {
  if (typeof value === 'string' || typeof value === 'number' || typeof value === 'boolean') return String(value);
  throw new Error(`expected text, got ${json(value)}`);
}

// ---- THOUGHT

export function ThoughtContent({ content }: { content: Loose }) {
  const chain: unknown[] = Array.isArray(content.reasoning_chain) ? content.reasoning_chain : [];
  return (
    <div className="rounded-lg border border-glass-border bg-bg-tertiary p-3">
      <div className="flex items-center justify-between">
        <span className="text-sm font-semibold">💭 Internal Thought</span>
        {content.confidence ? (
          <span className="text-xs text-text-tertiary">{`Confidence: ${Math.round(content.confidence * 100)}%`}</span>
        ) : null}
      </div>
      <p className="mt-2 whitespace-pre-wrap text-sm italic">
        {textOf(firstOf(content, ['thought', 'internal_monologue', 'content']) ?? '')}
      </p>
      {chain.length > 0 && (
        <>
          <p className="mt-2 text-xs font-semibold">Reasoning Chain:</p>
          <ol className="list-decimal pl-5 text-xs">
            {chain.map((step, i) => (
              <li key={i}>{textOf(step)}</li>
            ))}
          </ol>
        </>
      )}
    </div>
  );
}

// ---- ACTION

export function ActionContent({ content }: { content: unknown }) {
  if (!isObject(content)) {
    return (
      <div className="rounded-lg border border-red-500/40 bg-red-500/10 p-3 text-sm text-red-400">
        <p className="font-semibold">⚠️ Invalid ACTION Block</p>
        <p>{`Content is not an object: ${json(content)}`}</p>
      </div>
    );
  }
  const actionType = content.action_type ?? content.type ?? 'Unknown';
  const result = content.result ?? content.observation;
  const cost = content.cost_estimate ?? content.cost;
  const isSearch = isObject(result) && 'query' in result;
  const description = isSearch
    ? `Search query: "${result.query ?? 'N/A'}"`
    : (content.action ?? content.action_description ?? 'Action executed');
  const failed = isObject(result) && (result.success === false || Boolean(result.error));
  return (
    <div className="flex flex-col gap-3">
      <div className="rounded-lg border border-accent-warning/40 bg-accent-warning/10 p-3">
        <p className="text-sm font-semibold text-accent-warning">{`⚡ Action: ${actionType}`}</p>
        <p className="text-sm">{textOf(description)}</p>
        {cost !== undefined && cost !== null && <p className="text-xs text-text-tertiary">{`Estimated cost: $${cost}`}</p>}
      </div>
      {result !== undefined && result !== null && (
        <div
          data-testid="action-result"
          data-failed={failed}
          className={`rounded-lg border p-3 ${failed ? 'border-red-500/40 bg-red-500/10' : 'border-accent-success/40 bg-accent-success/10'}`}
        >
          <p className="text-sm font-semibold">{failed ? '❌ Error' : '📊 Result'}</p>
          {isObject(result) && result.error && (
            <p className="mt-1 rounded bg-red-500/20 p-2 text-sm text-red-300">{String(result.error)}</p>
          )}
          {isSearch ? (
            <SearchResults result={result} />
          ) : typeof result === 'string' ? (
            <p className="whitespace-pre-wrap text-sm">{result}</p>
          ) : (
            <Pre value={result} />
          )}
        </div>
      )}
    </div>
  );
}

function SearchResults({ result }: { result: Loose }) {
  const items: unknown[] = Array.isArray(result.results) ? result.results : [];
  if (items.length === 0) {
    return (
      <div className="text-sm">
        <p>Search completed but no results were returned.</p>
        {'success' in result && <p>{`Status: ${result.success ? '✅ Success' : '❌ Failed'}`}</p>}
      </div>
    );
  }
  return (
    <ul className="mt-2 flex flex-col gap-2">
      {items.map((item, i) =>
        isObject(item) ? (
          <li key={i} className="rounded bg-bg-tertiary p-2 text-sm">
            {item.content && <p className="whitespace-pre-wrap">{String(item.content)}</p>}
            {item.source && <p className="text-xs text-text-tertiary">{`Source: ${item.source}`}</p>}
            {item.title && <p className="font-semibold">{String(item.title)}</p>}
            {item.url && (
              <a href={String(item.url)} target="_blank" rel="noopener noreferrer" className="break-all text-accent-primary underline">
                {String(item.url)}
              </a>
            )}
            {item.snippet && !item.content && <p className="text-text-secondary">{String(item.snippet)}</p>}
          </li>
        ) : (
          <li key={i} className="text-sm text-red-400">{`Invalid result item: ${json(item)}`}</li>
        ),
      )}
    </ul>
  );
}

// ---- OBSERVATION and DECISION

export function ObservationContent({ content }: { content: Loose }) {
  const source = firstOf(content, ['observation_source', 'source']) ?? 'Unknown';
  const data = firstOf(content, ['observation_data', 'data', 'observation']);
  return (
    <div className="rounded-lg border border-blue-500/40 bg-blue-500/10 p-3">
      <div className="flex justify-between">
        <span className="text-sm font-semibold">{`👁️ Observation from ${source}`}</span>
        {content.reliability_score ? (
          <span className="text-xs">{`Reliability: ${Math.round(content.reliability_score * 100)}%`}</span>
        ) : null}
      </div>
      {data !== undefined && <p className="mt-2 whitespace-pre-wrap text-sm">{typeof data === 'string' ? data : json(data, 2)}</p>}
      {content.related_action_block !== undefined && content.related_action_block !== null && (
        <p className="mt-1 text-xs text-text-tertiary">{`Related to Action Block #${content.related_action_block}`}</p>
      )}
    </div>
  );
}

export function DecisionContent({ content }: { content: Loose }) {
  const has = (key: string) => content[key] !== undefined && content[key] !== null;
  return (
    <div className="rounded-lg border border-pink-500/40 bg-pink-500/10 p-3 text-sm">
      <p className="font-semibold">{`⚖️ Decision: ${content.decision ?? 'Unknown'}`}</p>
      {has('from_value') && has('to_value') && (
        <p>
          {'Changed from '}
          <span className="font-mono text-accent-warning">{String(content.from_value)}</span>
          {' to '}
          <span className="font-mono text-accent-success">{String(content.to_value)}</span>
        </p>
      )}
      {content.reasoning && (
        <>
          <p className="mt-1 text-xs font-semibold">Reasoning:</p>
          <p className="whitespace-pre-wrap">{textOf(content.reasoning)}</p>
        </>
      )}
      {content.impact_assessment && <p className="mt-1">{`Impact: ${capitalizeWords(String(content.impact_assessment))}`}</p>}
    </div>
  );
}

// ---- GENESIS

export const GENESIS_TOOL_LIST = [
  { id: 'get_system_state', name: 'Get System State', icon: '📊' },
  { id: 'update_system_state', name: 'Update System State', icon: '✏️' },
  { id: 'get_skill_tree', name: 'Skill Tree', icon: '🌳' },
  { id: 'recall_similar', name: 'Recall Similar', icon: '🧠' },
  { id: 'store_knowledge', name: 'Store Knowledge', icon: '📚' },
  { id: 'switch_model', name: 'Switch Model', icon: '🔄' },
  { id: 'play_game', name: 'Play Game', icon: '🎮' },
  { id: 'send_bch', name: 'Send BCH', icon: '💰' },
  { id: 'get_relationship_context', name: 'Relationship Context', icon: '🤝' },
  { id: 'verify_chain_integrity', name: 'Verify Chain', icon: '🛡️' },
  { id: 'develop_code', name: 'Develop Code', icon: '💻' },
  { id: 'web_search', name: 'Web Search', icon: '🌐' },
  { id: 'browse_url', name: 'Browse URL', icon: '🔗' },
  { id: 'generate_image', name: 'Generate Image', icon: '🎨' },
  { id: 'describe_my_avatar', name: 'Describe Avatar', icon: '🖼️' },
  { id: 'recall', name: 'Memory Recall', icon: '🔍' },
  { id: 'process_document', name: 'Process Document', icon: '📄' },
] as const;

const IPFS_CID = /^[A-Za-z0-9]{10,128}$/;

/**
 * The genesis avatar's address, first match wins: its IPFS cid through the
 * gateway of the settings, its https address, then a local file of the
 * signed-in user's own data through the asset protocol. Files elsewhere are
 * never loaded: a block's content is data, not a licence to read what it names.
 */
export function genesisAvatarSrc(
  avatar: unknown,
  userId: string | null | undefined,
  dataDir: string | null | undefined,
  gateway: string = walletSettings().ipfsGatewayBase,
): string | undefined {
  if (!isObject(avatar)) return undefined;
  if (typeof avatar.ipfs_cid === 'string' && IPFS_CID.test(avatar.ipfs_cid) && /^https:\/\//i.test(gateway)) {
    return `${gateway.replace(/\/+$/, '')}/ipfs/${avatar.ipfs_cid}`;
  }
  if (typeof avatar.url === 'string' && /^https:\/\//i.test(avatar.url)) return avatar.url;
  if (!userId || !dataDir) return undefined;
  const candidate = [avatar.local_path, avatar.path].find((p) => typeof p === 'string' && p !== '');
  if (typeof candidate !== 'string' || /^[a-z][a-z0-9+.-]*:/i.test(candidate)) return undefined;
  if (candidate.split('/').some((segment) => segment === '..' || segment === '.')) return undefined;
  const root = `${dataDir.replace(/\/+$/, '')}/users/${userId}/`;
  if (!candidate.startsWith(root)) return undefined;
  return convertFileSrc(candidate);
}

const CHAIN_NAMES: Readonly<Record<string, string>> = {
  bitcoincash: 'Bitcoin Cash',
  bitcoin_cash: 'Bitcoin Cash',
  bitcoin: 'Bitcoin',
  ethereum: 'Ethereum',
};

export function chainName(homeBlockchain: unknown): string {
  if (typeof homeBlockchain !== 'string' || homeBlockchain === '') return 'Unknown';
  return CHAIN_NAMES[homeBlockchain.toLowerCase()] ?? homeBlockchain;
}

const GENESIS_VOICE_PROVIDERS: Readonly<Record<string, string>> = { openai: 'OpenAI', elevenlabs: 'ElevenLabs', google: 'Google' };

export function genesisVoiceLabel(voice: unknown): string {
  if (typeof voice !== 'string' || voice === '') return 'Not specified';
  const colon = voice.indexOf(':');
  if (colon < 0) return voice;
  const provider = voice.slice(0, colon);
  const name = voice.slice(colon + 1);
  return `${GENESIS_VOICE_PROVIDERS[provider.toLowerCase()] ?? provider}: ${name.charAt(0).toUpperCase()}${name.slice(1)}`;
}

const Row = ({ label, children }: { label: string; children: ReactNode }) => (
  <div className="flex justify-between gap-2 text-xs">
    <span className="text-text-tertiary">{label}</span>
    <span className="break-all text-right text-text-primary">{children}</span>
  </div>
);

export function GenesisContent({ content }: { content: Loose }) {
  const userId = useAuthStore((s) => s.userId);
  const dataDir = useAuthStore((s) => s.dataDir);
  const [imageFailed, setImageFailed] = useState(false);
  const src = genesisAvatarSrc(content.avatar, userId, dataDir);
  const color = content.favorite_color || '#1a1a2e';
  const minted = Boolean(content.nft_category_id) && content.nft_category_id !== 'pending_minting';
  const chain = String(content.home_blockchain ?? '');
  const prompt = firstOf(content, ['genesis_prompt', 'prompt']);
  return (
    <div className="flex flex-col gap-3">
      <section className="flex items-center gap-3 rounded-lg bg-bg-tertiary p-3">
        {src && !imageFailed ? (
          <img src={src} alt="avatar" className="h-20 w-20 rounded-lg object-cover" onError={() => setImageFailed(true)} />
        ) : (
          <div
            data-testid="genesis-avatar-placeholder"
            className="flex h-20 w-20 items-center justify-center rounded-lg text-3xl"
            style={{ backgroundColor: color }}
          >
            🌟
          </div>
        )}
        <div>
          <p className="flex items-center gap-2 font-semibold">
            {content.zorv_name || 'Unnamed Zorv'}
            {content.favorite_color && (
              <span
                title={`Favorite color: ${content.favorite_color}`}
                className="inline-block h-2 w-2 rounded-full"
                style={{ backgroundColor: content.favorite_color }}
              />
            )}
          </p>
          {content.creator && <p className="text-xs text-text-tertiary">{`Created by ${content.creator}`}</p>}
          {content.birth_timestamp && (
            <p className="text-xs text-text-tertiary">{`Born ${formatSecondsDateTime(content.birth_timestamp)}`}</p>
          )}
        </div>
      </section>
      {prompt && (
        <section className="rounded-lg bg-bg-tertiary p-3">
          <p className="text-xs font-semibold">Genesis Prompt</p>
          <p className="whitespace-pre-wrap text-sm">{textOf(prompt)}</p>
        </section>
      )}
      <section className="flex flex-col gap-1 rounded-lg bg-bg-tertiary p-3">
        <p className="text-xs font-semibold">Configuration</p>
        {content.zorv_id && (
          <Row label="Zorv ID">
            <span className="font-mono">{content.zorv_id}</span>
          </Row>
        )}
        <Row label="AI Provider">{content.ai_provider ? capitalizeWords(String(content.ai_provider)) : 'Unknown'}</Row>
        <Row label="AI Model">{content.ai_model ? getModelDisplayName(String(content.ai_model)) : 'Not specified'}</Row>
        <Row label="Voice">{genesisVoiceLabel(content.voice_model ?? content.voice)}</Row>
      </section>
      <section className="flex flex-col gap-1 rounded-lg bg-bg-tertiary p-3">
        <p className="flex items-center gap-2 text-xs font-semibold">
          Network
          {minted && <span className="rounded bg-emerald-500/20 px-1 text-emerald-400">NFT Minted</span>}
        </p>
        <Row label="Blockchain">
          {(chain === 'bitcoincash' || chain === 'bitcoin_cash') && (
            <img src="/bitcoin_cash_logo.svg" alt="BCH" className="mr-1 inline h-3 w-3" />
          )}
          {chainName(content.home_blockchain)}
        </Row>
        {content.wallet?.p2sh_address && (
          <Row label="Zorv Wallet">
            <span className="font-mono">{content.wallet.p2sh_address}</span>
          </Row>
        )}
        <Row label="Category">{content.nft_category_id || 'Not minted'}</Row>
        <Row label="Mint TX">{content.mint_txid || 'Not minted'}</Row>
      </section>
      <section className="rounded-lg bg-bg-tertiary p-3">
        <p className="text-xs font-semibold">
          {'Tools '}
          <span className="text-text-tertiary">{`(${GENESIS_TOOL_LIST.length} available)`}</span>
        </p>
        <div className="mt-1 flex flex-wrap gap-1">
          {GENESIS_TOOL_LIST.map((tool) => (
            <span key={tool.id} className="rounded bg-bg-quaternary px-2 py-0.5 text-xs">{`${tool.icon} ${tool.name}`}</span>
          ))}
        </div>
      </section>
    </div>
  );
}

// ---- SUMMARY

export function summaryRange(blocks: readonly number[]): string {
  if (blocks.length === 0) return 'Unknown';
  const low = Math.min(...blocks);
  const high = Math.max(...blocks);
  return low === high ? `Block #${low}` : `Blocks #${low}-${high}`;
}

export function SummaryContent({ content }: { content: Loose }) {
  const blocks: number[] = Array.isArray(content.summarized_blocks) ? content.summarized_blocks : [];
  const points: unknown[] = firstOf(content, ['key_points', 'key_insights']) ?? [];
  const text = firstOf(content, ['summary_text', 'summary', 'content']);
  return (
    <div className="rounded-lg border border-accent-success/40 bg-accent-success/10 p-3 text-sm">
      <div className="flex justify-between">
        <span className="font-semibold">📝 Summary</span>
        <span className="text-xs" data-testid="summary-type">
          {firstUnderscoreLabel(String(content.summary_type || 'unknown'))}
        </span>
      </div>
      <div className="mt-2 flex flex-col gap-1 rounded bg-bg-tertiary p-2 text-xs">
        <p>
          Covers: <span data-testid="summary-covers">{summaryRange(blocks)}</span>
        </p>
        <p>
          Block Count: <span data-testid="summary-count">{content.block_count ?? blocks.length ?? 0}</span>
        </p>
        {content.session_id && (
          <p>
            Session: <span className="font-mono text-[10px]">{content.session_id}</span>
          </p>
        )}
        {content.model_used && <p>{`Model: ${content.model_used}`}</p>}
        {blocks.length > 0 && (
          <Disclosure summary={`Show all block numbers (${blocks.length})`}>
            <p>{blocks.join(', ')}</p>
          </Disclosure>
        )}
      </div>
      {text !== undefined && <p className="mt-2 whitespace-pre-wrap">{textOf(text)}</p>}
      {Array.isArray(points) && points.length > 0 && (
        <>
          <p className="mt-2 text-xs font-semibold">Key Points:</p>
          <ul className="list-disc pl-5">
            {points.map((point, i) => (
              <li key={i}>{textOf(point)}</li>
            ))}
          </ul>
        </>
      )}
    </div>
  );
}

// ---- GAME

export function gameOutcome(content: Loose): string {
  switch (content.result) {
    case '1-0':
      return `${content.white_player?.id ?? 'Unknown'} wins`;
    case '0-1':
      return `${content.black_player?.id ?? 'Unknown'} wins`;
    case '1/2-1/2':
      return 'Draw';
    default:
      return content.result ? String(content.result) : '?';
  }
}

function PlayerRow({ player, square, winner }: { player: Loose | undefined; square: string; winner: boolean }) {
  return (
    <div
      data-testid="game-player"
      data-winner={winner}
      className={`flex items-center gap-2 rounded p-2 text-sm ${winner ? 'bg-green-500/20' : 'bg-bg-tertiary'}`}
    >
      <span>{square}</span>
      <span>{player?.id ?? 'Unknown'}</span>
      {player?.type === 'zorv' && <span className="rounded bg-bg-quaternary px-1 text-xs">Zorv</span>}
      {player?.type === 'human' && <span className="rounded bg-bg-quaternary px-1 text-xs">Human</span>}
      {winner && <span>👑</span>}
    </div>
  );
}

export function GameContent({ content }: { content: Loose }) {
  const chat: Loose[] = Array.isArray(content.chat_log) ? content.chat_log : [];
  return (
    <div className="rounded-lg border border-amber-500/40 bg-amber-500/10 p-3 text-sm">
      <p className="font-semibold">{`♟️ ${capitalizeWords(`${content.game_type || 'unknown'} Game`)}`}</p>
      <p className="text-xs">{`${gameOutcome(content)} by ${content.termination || 'unknown'}`}</p>
      <div className="mt-2 flex flex-col gap-1">
        <PlayerRow player={content.white_player} square="⬜" winner={content.result === '1-0'} />
        <p className="text-center text-xs text-text-tertiary">vs</p>
        <PlayerRow player={content.black_player} square="⬛" winner={content.result === '0-1'} />
      </div>
      <div className="mt-2 grid grid-cols-3 gap-2 text-center text-xs">
        <div>
          <p className="text-text-tertiary">Moves</p>
          <p>{content.total_moves ?? 0}</p>
        </div>
        <div>
          <p className="text-text-tertiary">Duration</p>
          <p data-testid="game-duration">{formatGameDuration(content.duration_seconds ?? 0)}</p>
        </div>
        <div>
          <p className="text-text-tertiary">XP Earned</p>
          <p className="text-green-400">{`+${content.xp_earned ?? 0}`}</p>
        </div>
      </div>
      {content.pgn && (
        <Disclosure
          summary={
            <>
              📋 PGN Notation <span className="float-right">{`${content.total_moves ?? 0} moves`}</span>
            </>
          }
        >
          <pre className="max-h-40 overflow-auto font-mono text-xs">{String(content.pgn)}</pre>
        </Disclosure>
      )}
      {chat.length > 0 && (
        <Disclosure
          summary={
            <>
              💬 Game Chat <span className="float-right">{`${chat.length} messages`}</span>
            </>
          }
        >
          {chat.map((entry, i) => (
            <div key={i} className="mt-1 rounded bg-bg-tertiary p-1 text-xs">
              <span className="text-amber-400">{entry.sender_id}</span>
              {entry.sender_type === 'zorv' && <span className="ml-1 rounded bg-bg-quaternary px-1">Zorv</span>}
              <span className="float-right">{`Move ${entry.move_number ?? '?'}`}</span>
              <p>{textOf(entry.message ?? '')}</p>
            </div>
          ))}
        </Disclosure>
      )}
    </div>
  );
}

// ---- LEARNING

const LEARNING_KINDS: Readonly<Record<string, { icon: string; box: string; text: (c: Loose) => unknown }>> = {
  fact: { icon: '📝', box: 'bg-blue-500/10 border-blue-500/30', text: (c) => c.fact },
  procedure: { icon: '📋', box: 'bg-green-500/10 border-green-500/30', text: (c) => c.procedure },
  synthesis: { icon: '🔗', box: 'bg-purple-500/10 border-purple-500/30', text: (c) => c.synthesis },
  insight: { icon: '💡', box: 'bg-yellow-500/10 border-yellow-500/30', text: (c) => c.insight },
  pattern: { icon: '🔄', box: 'bg-cyan-500/10 border-cyan-500/30', text: (c) => c.pattern },
  relationship: { icon: '👥', box: 'bg-pink-500/10 border-pink-500/30', text: (c) => c.relationship_description },
  threat: { icon: '⚠️', box: 'bg-red-500/10 border-red-500/30', text: (c) => c.threat_description || c.threat_type },
  trust: { icon: '🤝', box: 'bg-emerald-500/10 border-emerald-500/30', text: (c) => c.trust_description },
};
const OTHER_LEARNING = { icon: '📚', box: 'bg-blue-500/10 border-blue-500/30', text: (c: Loose) => json(c, 2) };

export function LearningContent({ content }: { content: Loose }) {
  const type = String(content.learning_type ?? '');
  const kind = Object.prototype.hasOwnProperty.call(LEARNING_KINDS, type) ? LEARNING_KINDS[type] : OTHER_LEARNING;
  const text = kind.text(content);
  return (
    <div className={`rounded-lg border p-3 text-sm ${kind.box}`}>
      <p className="font-semibold uppercase">{`${kind.icon} ${`${type || 'unknown'}`.replace('_', ' ')} learned`}</p>
      {content.confidence !== undefined && content.confidence !== null && <p className="text-xs">{`${content.confidence}% confidence`}</p>}
      {text !== undefined && text !== null && <p className="mt-1 whitespace-pre-wrap">{textOf(text)}</p>}
      {type === 'threat' && content.severity && (
        <div className="mt-2 rounded bg-red-500/20 p-2 text-xs text-red-300">
          ⚠️ {`Severity: ${content.severity}`}
          {content.threat_type && <span>{` Type: ${content.threat_type}`}</span>}
        </div>
      )}
      {(content.source_block !== undefined || content.source_category) && (
        <p className="mt-2 text-xs text-text-tertiary">
          {content.source_block !== undefined && `Source: Block #${content.source_block}`}
          {content.source_block_type && ` (${content.source_block_type})`}
          {content.source_category && ` • Category: ${content.source_category}`}
        </p>
      )}
    </div>
  );
}

// ---- the viewer

const VIEWS: Readonly<Record<string, (props: { content: any }) => ReactNode>> = {
  MESSAGE: MessageContent,
  THOUGHT: ThoughtContent,
  ACTION: ActionContent,
  OBSERVATION: ObservationContent,
  DECISION: DecisionContent,
  GENESIS: GenesisContent,
  SUMMARY: SummaryContent,
  GAME: GameContent,
  LEARNING: LearningContent,
};

function RenderingError({ error, content }: { error: unknown; content: unknown }) {
  const message = error instanceof Error ? error.message : String(error);
  return (
    <div role="alert" className="rounded-lg border border-red-500/40 bg-red-500/10 p-3 text-sm text-red-400">
      <p className="font-semibold">❌ Rendering Error</p>
      <p>{`Failed to render block content: ${message}`}</p>
      <Disclosure summary="Show raw content">
        <Pre value={content} />
      </Disclosure>
    </div>
  );
}

class ContentBoundary extends Component<{ content: unknown; children: ReactNode }, { error: unknown }> {
  state = { error: undefined as unknown };
  static getDerivedStateFromError(error: unknown) {
    return { error: error ?? 'unknown error' };
  }
  componentDidCatch(error: unknown) {
    console.error('BlockContentViewer rendering error:', error);
  }
  render() {
    if (this.state.error !== undefined) return <RenderingError error={this.state.error} content={this.props.content} />;
    return this.props.children;
  }
}

const isEmpty = (content: unknown) =>
  content === undefined || content === null || (typeof content === 'object' && Object.keys(content as object).length === 0);

function ViewerBody({ blockType, content }: { blockType: string; content: unknown }) {
  if (isEmpty(content)) {
    return (
      <div role="alert" className="rounded-lg border border-red-500/40 bg-red-500/10 p-3 text-sm text-red-400">
        <p className="font-semibold">⚠️ No Content Available</p>
        <p>{`This block appears to be empty or failed to load. Content: ${json(content ?? null)}`}</p>
      </div>
    );
  }
  if (isObject(content) && 'ciphertext' in content && 'nonce' in content) {
    return (
      <div role="alert" className="rounded-lg border border-yellow-500/40 bg-yellow-500/10 p-3 text-sm text-yellow-300">
        <p className="font-semibold">🔒 Content Still Encrypted</p>
        <p>This block's content is encrypted and could not be decrypted. This may be due to:</p>
        <ul className="list-disc pl-5">
          <li>Incorrect password provided</li>
          <li>Decryption failed on the backend</li>
          <li>Missing master key</li>
        </ul>
        <Disclosure summary="Show encrypted data">
          <Pre value={content} />
        </Disclosure>
      </div>
    );
  }
  if (isObject(content) && 'error' in content) {
    return (
      <div role="alert" className="rounded-lg border border-red-500/40 bg-red-500/10 p-3 text-sm text-red-400">
        <p className="font-semibold">❌ Decryption Error</p>
        <p>{String(content.error)}</p>
      </div>
    );
  }
  const View = Object.prototype.hasOwnProperty.call(VIEWS, blockType) ? VIEWS[blockType] : RawContent;
  if (View !== ActionContent && View !== RawContent && !isObject(content)) {
    throw new Error(`content is not an object: ${json(content)}`);
  }
  return <View content={content} />;
}

export const BlockContentViewer = memo(function BlockContentViewer({ blockType, content }: { blockType: string; content: unknown }) {
  return (
    <ContentBoundary key={`${blockType}:${json(content)}`} content={content}>
      <ViewerBody blockType={blockType} content={content} />
    </ContentBoundary>
  );
});
