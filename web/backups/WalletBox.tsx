// The wallet check of the restore dialogs: connect (pairing a new wallet by
// QR code when none is connected) and sign the backup-key label.
import { QRCodeSVG } from 'qrcode.react';
import { useCallback, useEffect, useRef, useState } from 'react';
import { errorText } from '../core/helpers';
import { GlassButton } from '../core/widgets';
import { copyToClipboard } from '../wallet';
import { COPIED_MS } from './settings';
import { proveWalletOwnership } from './walletSignature';

export interface WalletProofState {
  signature: string;
  address: string;
  pairingUri: string;
  connecting: boolean;
  error: string | null;
  copied: boolean;
  connectAndSign: () => Promise<void>;
  copyUri: () => Promise<void>;
  clear: () => void;
}

/**
 * `reportFailure` shapes a failed connection: the sign-in dialogs show it,
 * the Dashboard's dialog only logs it.
 */
export function useWalletProof(reportFailure: 'show' | 'log', fallbackAddress?: string | null): WalletProofState {
  const [signature, setSignature] = useState('');
  const [address, setAddress] = useState('');
  const [pairingUri, setPairingUri] = useState('');
  const [connecting, setConnecting] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [copied, setCopied] = useState(false);
  const copiedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(
    () => () => {
      if (copiedTimer.current) clearTimeout(copiedTimer.current);
    },
    [],
  );

  const connectAndSign = async () => {
    setConnecting(true);
    setError(null);
    setPairingUri('');
    try {
      const proof = await proveWalletOwnership(setPairingUri, fallbackAddress);
      setSignature(proof.signature);
      setAddress(proof.address);
    } catch (failure) {
      if (reportFailure === 'show') setError(`Wallet connection failed: ${errorText(failure)}`);
      else console.error('WC sign failed:', failure);
    } finally {
      setPairingUri('');
      setConnecting(false);
    }
  };

  const copyUri = async () => {
    if (!(await copyToClipboard(pairingUri))) return;
    setCopied(true);
    if (copiedTimer.current) clearTimeout(copiedTimer.current);
    copiedTimer.current = setTimeout(() => setCopied(false), COPIED_MS);
  };

  const clear = useCallback(() => {
    setSignature('');
    setAddress('');
    setPairingUri('');
    setError(null);
  }, []);

  return { signature, address, pairingUri, connecting, error, copied, connectAndSign, copyUri, clear };
}

function PairingCode({ proof, size }: { proof: WalletProofState; size: number }) {
  if (!proof.pairingUri) return null;
  return (
    <div className="mt-3 flex flex-col items-center gap-2">
      <p className="text-xs text-text-secondary">Scan with Cashonize or Zapit:</p>
      <div className="rounded-lg bg-white p-2">
        <QRCodeSVG value={proof.pairingUri} size={size} data-testid="backup-wallet-qr" />
      </div>
      <GlassButton type="button" variant="secondary" size="sm" onClick={() => void proof.copyUri()}>
        {proof.copied ? '✓ Copied!' : 'Copy URL'}
      </GlassButton>
    </div>
  );
}

/** The Dashboard's box: "Required: Wallet 2FA"; with a `waiver`, why no signature is asked. */
export function TwoFactorWalletBox({ proof, note, waiver }: { proof: WalletProofState; note: string; waiver?: string | null }) {
  if (waiver && !proof.signature) {
    return (
      <div className="rounded-lg border border-glass-border bg-glass-bg p-3" data-testid="wallet-2fa">
        <p className="text-xs font-semibold uppercase tracking-wide text-text-secondary">Wallet 2FA</p>
        <p className="mt-1 text-xs text-text-secondary">{waiver}</p>
      </div>
    );
  }
  return (
    <div className="rounded-lg border border-glass-border bg-glass-bg p-3" data-testid="wallet-2fa">
      <p className="text-xs font-semibold uppercase tracking-wide text-accent-warning">Required: Wallet 2FA</p>
      {proof.signature ? (
        <div className="mt-2 flex items-center justify-between gap-2">
          <p className="font-mono text-sm text-accent-success">✓ {proof.address.slice(0, 16)}...</p>
          <GlassButton type="button" variant="ghost" size="sm" onClick={proof.clear}>
            Clear Signature
          </GlassButton>
        </div>
      ) : (
        <>
          <p className="mt-1 text-xs text-text-secondary">{note}</p>
          <GlassButton
            type="button"
            variant="secondary"
            size="sm"
            className="mt-2"
            disabled={proof.connecting}
            onClick={() => void proof.connectAndSign()}
          >
            {proof.connecting ? 'Connecting...' : '🔗 Connect & Sign Wallet'}
          </GlassButton>
        </>
      )}
      <PairingCode proof={proof} size={140} />
    </div>
  );
}

/**
 * The sign-in dialogs' box: "Wallet Authentication". With a `waiver` (no
 * wallet can be paired, or the backup was sealed without one) it says why no
 * signature is asked instead of demanding one.
 */
export function WalletAuthenticationBox({ proof, waiver }: { proof: WalletProofState; waiver?: string | null }) {
  if (waiver && !proof.signature) {
    return (
      <div className="rounded-lg border border-glass-border bg-glass-bg p-3" data-testid="wallet-authentication">
        <p className="text-sm font-semibold text-text-primary">Wallet Authentication</p>
        <p className="mt-1 text-xs text-text-secondary">{waiver}</p>
      </div>
    );
  }
  return (
    <div className="rounded-lg border border-glass-border bg-glass-bg p-3" data-testid="wallet-authentication">
      <p className="text-sm font-semibold text-text-primary">Wallet Authentication</p>
      {proof.signature ? (
        <>
          <p className="mt-1 font-mono text-sm text-accent-success">✓ Connected: {proof.address.slice(0, 16)}...</p>
          <p className="text-xs text-text-secondary">Wallet verified. You can proceed with restore.</p>
        </>
      ) : (
        <>
          <p className="mt-1 text-xs text-text-secondary">
            Connect your BCH wallet (Cashonize / Zapit) to authenticate.{' '}
            <span className="text-accent-warning">Required for all restores.</span>
          </p>
          <GlassButton
            type="button"
            variant="secondary"
            size="sm"
            className="mt-2"
            loading={proof.connecting}
            disabled={proof.connecting}
            onClick={() => void proof.connectAndSign()}
          >
            {proof.connecting ? 'Connecting...' : '🔗 Connect Wallet'}
          </GlassButton>
        </>
      )}
      <PairingCode proof={proof} size={160} />
      {proof.error ? <p className="mt-2 text-xs text-accent-danger">{proof.error}</p> : null}
    </div>
  );
}
