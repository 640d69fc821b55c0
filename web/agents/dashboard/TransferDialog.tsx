import { useState } from 'react';
import { useAuthStore } from '../../core/stores/authStore';
import { GlassButton, GlassCard, ModalOverlay } from '../../core/widgets';
import type { Zorv } from '../../core/zorv';
import { useWalletConnect, WalletConnectPanel } from '../../wallet';
import { lookUpPublicKey, transferZorv, type TransferStep } from './transfer';

const PROGRESS: Record<Exclude<TransferStep, 'idle'>, string> = {
  preparing: '1/3 Syncing to IPFS and re-encrypting for recipient...',
  signing: '2/3 Waiting for wallet signature...',
  finalizing: '3/3 Finalizing transfer and cleaning up...',
};
const BUTTON: Record<TransferStep, string> = {
  idle: 'Transfer Zorv',
  preparing: 'Preparing...',
  signing: 'Sign in Wallet...',
  finalizing: 'Finalizing...',
};

export interface TransferDialogProps {
  zorv: Zorv;
  onClose: () => void;
  onTransferringChange: (transferring: boolean) => void;
}

export function TransferDialog({ zorv, onClose, onTransferringChange }: TransferDialogProps) {
  const userId = useAuthStore((s) => s.userId);
  const wc = useWalletConnect();
  const [address, setAddress] = useState('');
  const [publicKey, setPublicKey] = useState('');
  const [confirmed, setConfirmed] = useState(false);
  const [step, setStep] = useState<TransferStep>('idle');
  const [transferring, setTransferring] = useState(false);
  const [lookingUp, setLookingUp] = useState(false);

  const lookup = async () => {
    if (!address || !userId) return;
    setLookingUp(true);
    const found = await lookUpPublicKey(userId, address);
    if ('key' in found) setPublicKey(found.key);
    else window.alert(found.alert);
    setLookingUp(false);
  };

  const transfer = async () => {
    const { userId: uid, password } = useAuthStore.getState();
    setTransferring(true);
    onTransferringChange(true);
    const outcome = await transferZorv(
      { zorv, userId: uid, password, recipientAddress: address, recipientPublicKey: publicKey, wallet: wc, confirmed },
      setStep,
    );
    setTransferring(false);
    onTransferringChange(false);
    window.alert(outcome.alert);
    if (outcome.done) onClose();
  };

  return (
    <ModalOverlay zIndex={50} backdrop={60} onEscape={transferring ? undefined : onClose}>
      <div role="dialog" aria-modal="true" aria-label={`Transfer ${zorv.name}`} className="my-auto w-full max-w-lg px-4">
        <GlassCard className="flex flex-col gap-4 bg-bg-secondary p-6">
          <h2 className="font-display text-xl text-text-primary">Transfer {zorv.name}</h2>
          <p className="text-sm text-accent-danger">WARNING: This action is IRREVERSIBLE. Your local copy will be permanently deleted.</p>
          <label className="flex flex-col gap-1 text-sm text-text-secondary">
            Recipient BCH Address
            <span className="flex gap-2">
              <input
                className="glass-input min-w-0 flex-1 font-mono text-sm"
                placeholder="bitcoincash:qz..."
                value={address}
                onChange={(e) => setAddress(e.target.value)}
              />
              <GlassButton
                variant="secondary"
                size="sm"
                title="Try to find public key from blockchain"
                disabled={!address || lookingUp}
                onClick={() => void lookup()}
              >
                {lookingUp ? '...' : 'Lookup'}
              </GlassButton>
            </span>
          </label>
          <label className="flex flex-col gap-1 text-sm text-text-secondary">
            <span>
              Recipient Public Key <span className="text-text-tertiary">(66 hex chars)</span>
            </span>
            <input
              className="glass-input font-mono text-sm"
              placeholder="02 or 03 followed by 64 hex characters"
              value={publicKey}
              onChange={(e) => setPublicKey(e.target.value)}
            />
            <span className="text-xs text-text-tertiary">Click "Lookup" to auto-resolve, or ask recipient for their public key</span>
          </label>
          <div className="flex flex-col gap-2 rounded-lg border border-glass-border p-3">
            <span className="text-sm font-medium text-text-secondary">Sign with Wallet</span>
            <WalletConnectPanel />
            <p className="text-xs text-text-tertiary">
              {wc.connected && wc.address
                ? `Connected: ${wc.address.slice(0, 28)}...`
                : 'Connect your BCH wallet — it will sign the NFT transfer. No private key needed.'}
            </p>
          </div>
          {transferring && step !== 'idle' ? <p className="animate-pulse text-sm text-accent-primary">{PROGRESS[step]}</p> : null}
          <label className="flex items-start gap-2 rounded-lg border border-accent-danger/40 bg-accent-danger/10 p-3 text-xs text-text-secondary">
            <input type="checkbox" checked={confirmed} onChange={(e) => setConfirmed(e.target.checked)} />
            <span>
              I understand that transferring <strong>{zorv.name}</strong> will permanently delete my local copy. The only way to recover
              this Zorv will be to import it from the recipient's wallet.
            </span>
          </label>
          <div className="flex justify-end gap-2">
            <GlassButton variant="secondary" disabled={transferring} onClick={onClose}>
              Cancel
            </GlassButton>
            <GlassButton
              variant="danger"
              disabled={transferring || !confirmed || !address || !publicKey || !wc.connected}
              onClick={() => void transfer()}
            >
              {BUTTON[step]}
            </GlassButton>
          </div>
        </GlassCard>
      </div>
    </ModalOverlay>
  );
}
