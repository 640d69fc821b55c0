import { QRCodeSVG } from 'qrcode.react';
import { useEffect, useRef, useState } from 'react';
import { copyToClipboard } from './amounts';
import { useWalletConnect } from './WalletConnectProvider';

/** Prefix, the first 6 and the last 4 characters of the address body. */
export function shortenAddress(address: string): string {
  if (address.length <= 20) return address;
  const colon = address.indexOf(':');
  const prefix = colon >= 0 ? address.slice(0, colon + 1) : '';
  const afterPrefix = colon >= 0 ? address.slice(colon + 1) : address;
  const second = afterPrefix.indexOf(':');
  const body = second >= 0 ? afterPrefix.slice(0, second) : afterPrefix;
  return `${prefix}${body.slice(0, 6)}...${body.slice(-4)}`;
}

export interface WalletConnectPanelProps {
  className?: string;
  compact?: boolean;
}

export function WalletConnectPanel({ className = '', compact = false }: WalletConnectPanelProps) {
  const wc = useWalletConnect();
  const [copied, setCopied] = useState(false);
  const [open, setOpen] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);

  const copyUri = async () => {
    if (!wc.wcUri) return;
    try {
      await copyToClipboard(wc.wcUri);
      setCopied(true);
      clearTimeout(timer.current);
      timer.current = setTimeout(() => setCopied(false), 2000);
    } catch {
      // a refused clipboard changes nothing
    }
  };

  let body;
  if (wc.connecting && wc.wcUri) {
    body = (
      <div className="flex flex-col items-center gap-3">
        <div className="rounded-lg bg-white p-3">
          <QRCodeSVG value={wc.wcUri} size={200} data-testid="wc-qr" />
        </div>
        <p className="text-center text-xs text-text-secondary">Scan with your BCH wallet, or copy the URI below:</p>
        <div className="flex w-full gap-2">
          <input
            readOnly
            aria-label="Pairing URI"
            value={wc.wcUri}
            onClick={(event) => event.currentTarget.select()}
            className="glass-input min-w-0 flex-1 py-1 font-mono text-xs"
          />
          <button
            type="button"
            onClick={() => void copyUri()}
            className="rounded-lg border border-glass-border px-3 text-xs text-text-primary"
          >
            {copied ? 'Copied!' : 'Copy'}
          </button>
        </div>
        <p className="animate-pulse text-xs text-text-tertiary">Waiting for wallet to connect...</p>
      </div>
    );
  } else if (wc.connecting) {
    body = (
      <button
        type="button"
        disabled
        className="w-full cursor-wait rounded-lg border border-glass-border px-4 py-2 text-sm text-text-secondary"
      >
        Connecting...
      </button>
    );
  } else if (wc.sessions.length > 0 && compact) {
    const n = wc.sessions.length;
    body = (
      <div className="relative inline-block">
        <button
          type="button"
          title={`${n} wallet(s) connected`}
          onClick={() => setOpen((o) => !o)}
          className="rounded-lg border border-accent-success/40 bg-accent-success/10 px-3 py-1 text-xs text-accent-success"
        >
          {n === 1 ? `${n} Wallet` : `${n} Wallets`}
        </button>
        {open ? (
          <div className="absolute right-0 top-full z-50 mt-1 flex min-w-[280px] flex-col gap-2 rounded-lg border border-glass-border bg-bg-secondary p-3 shadow-xl">
            {wc.sessions.map((s) => (
              <div key={s.topic} className="flex items-center justify-between gap-2">
                <span title={s.address} className="font-mono text-xs text-text-primary">
                  {shortenAddress(s.address)}
                </span>
                <button
                  type="button"
                  aria-label="Disconnect wallet"
                  onClick={() => void wc.disconnectSession(s.topic)}
                  className="text-xs text-accent-danger"
                >
                  x
                </button>
              </div>
            ))}
            <button
              type="button"
              onClick={() => {
                setOpen(false);
                void wc.connect();
              }}
              className="w-full rounded-lg border border-glass-border py-1 text-xs text-text-primary"
            >
              + Connect Another
            </button>
          </div>
        ) : null}
      </div>
    );
  } else if (wc.sessions.length > 0) {
    body = (
      <div className="flex flex-col gap-2">
        {wc.sessions.map((s) => (
          <div key={s.topic} className="flex items-center justify-between gap-2">
            <span title={s.address} className="rounded bg-accent-primary/10 px-2 py-1 font-mono text-xs text-accent-primary">
              {shortenAddress(s.address)}
            </span>
            <button
              type="button"
              title="Disconnect this wallet"
              onClick={() => void wc.disconnectSession(s.topic)}
              className="rounded border border-accent-danger/40 px-2 py-0.5 text-xs text-accent-danger"
            >
              Disconnect
            </button>
          </div>
        ))}
        <button
          type="button"
          onClick={() => void wc.connect()}
          className="w-full rounded-lg border border-glass-border py-1.5 text-sm text-text-primary"
        >
          + Connect Another Wallet
        </button>
      </div>
    );
  } else {
    body = (
      <div className="flex flex-col gap-2">
        <button
          type="button"
          onClick={() => void wc.connect()}
          className="w-full rounded-lg bg-accent-primary px-4 py-2 text-sm font-medium text-bg-primary"
        >
          Connect Wallet
        </button>
        {wc.error ? <p className="text-xs text-accent-danger">{wc.error}</p> : null}
      </div>
    );
  }
  return (
    <div data-testid="wallet-connect-panel" className={className}>
      {body}
    </div>
  );
}
