import { useState, type MouseEvent, type ReactNode } from 'react';
import { GlassButton, GlassCard } from '../../core/widgets';
import { getModelDisplayNameWithLocal } from '../../models';
import { zorvColor, type ZorvItemProps } from './itemProps';
import { formatVoiceLabel } from '../../voice';

const STATUS_COLORS: Readonly<Record<string, string>> = {
  active: '#00ff88',
  inactive: '#ff3366',
  busy: 'var(--color-accent-warning)',
};

const capitalised = (text: string) => text.charAt(0).toUpperCase() + text.slice(1);

function blockchainLabel(chain: string): string {
  return chain === 'bitcoincash' ? 'Bitcoin Cash' : chain;
}

function Figure({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div className="flex flex-col items-center">
      <span className="text-xs text-text-tertiary">{label}</span>
      <span className="text-sm font-semibold text-text-primary">{children}</span>
    </div>
  );
}

/** One Zorv of the dashboard's list view; a click anywhere selects it. */
export function ZorvListRow({
  zorv,
  onDelete,
  onReset,
  onSelect,
  getAvatarPath,
  toggleSelection,
  isSelected = false,
  dragHandleProps,
}: ZorvItemProps) {
  const color = zorvColor(zorv);
  const [imageFailed, setImageFailed] = useState(false);
  const avatar = getAvatarPath(zorv);
  const blocks = zorv.memory_blocks_count;
  const chain = zorv.home_blockchain;
  const status = typeof zorv.status === 'string' ? zorv.status : '';
  const voice = typeof zorv.voice_model === 'string' ? zorv.voice_model : '';
  const creator = typeof zorv.creator === 'string' ? zorv.creator : '';

  const press = (action: () => void) => (event: MouseEvent) => {
    event.stopPropagation();
    action();
  };

  return (
    <div data-testid="zorv-list-row" data-zorv-id={zorv.zorv_id} data-selected={isSelected}>
      <GlassCard
        variant="interactive"
        className="flex items-center gap-4 p-4"
        style={isSelected ? { border: `3px solid ${color}`, boxShadow: `0 0 20px ${color}60` } : undefined}
        onClick={(event) => toggleSelection(zorv.zorv_id, event.ctrlKey || event.metaKey, event.shiftKey)}
      >
        <div {...dragHandleProps} title="Drag to reorder" className="shrink-0 cursor-grab active:cursor-grabbing">
          {avatar && !imageFailed ? (
            <img
              src={avatar}
              alt={`${zorv.name} avatar`}
              onError={() => setImageFailed(true)}
              className="h-16 w-16 rounded-xl object-cover"
              style={{ border: `2px solid ${color}`, boxShadow: `0 0 10px ${color}40` }}
            />
          ) : (
            <div
              aria-hidden="true"
              className="flex h-16 w-16 items-center justify-center rounded-xl font-display text-2xl font-bold"
              style={{
                color,
                background: `linear-gradient(135deg, ${color}40, ${color}20)`,
                border: `2px solid ${color}`,
                boxShadow: `0 0 10px ${color}40`,
              }}
            >
              {(zorv.name ?? '').charAt(0).toUpperCase()}
            </div>
          )}
        </div>

        <div className="min-w-0 flex-1">
          <div className="truncate text-lg font-bold text-text-primary">{zorv.name}</div>
          <div className="truncate font-mono text-xs text-text-tertiary">{zorv.zorv_id}</div>
          <div className="mt-1 flex flex-wrap items-center gap-x-4 gap-y-1 text-sm text-text-secondary">
            <span>Model: {getModelDisplayNameWithLocal(zorv.ai_model)}</span>
            {voice ? <span>Voice: {formatVoiceLabel(voice)}</span> : null}
            <span className="flex items-center gap-1">
              Color:
              <span aria-hidden="true" className="inline-block h-3 w-3 rounded-full" style={{ background: color }} />
              {color}
            </span>
            {creator ? <span>By: {creator}</span> : null}
          </div>
        </div>

        <div className="flex shrink-0 items-center gap-6">
          {typeof blocks === 'number' ? <Figure label="Blocks">{blocks.toLocaleString()}</Figure> : null}
          {typeof chain === 'string' && chain !== '' ? <Figure label="Blockchain">{blockchainLabel(chain)}</Figure> : null}
          <Figure label="Status">
            <span className="flex items-center gap-1">
              <span
                data-testid="status-dot"
                aria-hidden="true"
                className="inline-block h-2 w-2 rounded-full"
                style={STATUS_COLORS[status] ? { background: STATUS_COLORS[status] } : undefined}
              />
              {capitalised(status)}
            </span>
          </Figure>
        </div>

        <div className="flex shrink-0 gap-2">
          <GlassButton size="sm" onClick={press(onSelect)}>
            Chat
          </GlassButton>
          {onReset ? (
            <GlassButton size="sm" variant="secondary" onClick={press(onReset)}>
              Reset
            </GlassButton>
          ) : null}
          <GlassButton size="sm" variant="danger" onClick={press(onDelete)}>
            Delete
          </GlassButton>
        </div>
      </GlassCard>
    </div>
  );
}
