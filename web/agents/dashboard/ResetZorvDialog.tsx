import { GlassButton, GlassCard, ModalOverlay } from '../../core/widgets';
import type { Zorv } from '../../core/zorv';

const DELETED_ITEMS = [
  'All conversation blocks (except genesis)',
  'All relationships and evaluations',
  'All skill progress and history',
  'Semantic search index',
  'Snapshots and audio cache',
];

export interface ResetZorvDialogProps {
  zorv: Zorv;
  resetting: boolean;
  onCancel: () => void;
  onConfirm: () => void;
}

export function ResetZorvDialog({ zorv, resetting, onCancel, onConfirm }: ResetZorvDialogProps) {
  return (
    <ModalOverlay backdrop={70} blur zIndex={50} onEscape={resetting ? undefined : onCancel}>
      <div role="dialog" aria-modal="true" aria-labelledby="reset-zorv-title" className="mx-4 my-auto w-full max-w-md">
        <GlassCard className="p-6">
          <h2 id="reset-zorv-title" className="mb-4 font-display text-xl text-accent-warning">
            Reset {zorv.name}?
          </h2>
          <p className="mb-3 text-text-primary">This will reset the zorv to a fresh state (like a new save slot).</p>
          <p className="mb-2 text-sm font-semibold text-accent-danger">The following will be DELETED:</p>
          <ul className="mb-3 list-inside list-disc text-sm text-text-secondary">
            {DELETED_ITEMS.map((item) => (
              <li key={item}>{item}</li>
            ))}
          </ul>
          <p className="mb-6 text-sm text-text-secondary">The genesis block, NFT info, and cryptographic identity will be preserved.</p>
          <div className="flex justify-end gap-3">
            <GlassButton variant="secondary" disabled={resetting} onClick={onCancel}>
              Cancel
            </GlassButton>
            <GlassButton variant="danger" disabled={resetting} onClick={onConfirm}>
              {resetting ? 'Resetting...' : 'Reset Zorv'}
            </GlassButton>
          </div>
        </GlassCard>
      </div>
    </ModalOverlay>
  );
}
