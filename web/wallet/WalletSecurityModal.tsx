import { useEffect, useState } from 'react';
import { invoke } from '../core/ipc';
import { GlassButton, GlassCard, ModalOverlay } from '../core/widgets';
import type { Zorv } from '../core/zorv';

export interface WalletSecuritySummary {
  addresses_with_keys: string[];
  whitelists: Record<string, string[]>;
}

export const EMPTY_SECURITY: WalletSecuritySummary = { addresses_with_keys: [], whitelists: {} };

export interface WalletSecurityModalProps {
  isOpen: boolean;
  zorv: Zorv;
  zorvs: readonly Zorv[];
  walletSecurity: WalletSecuritySummary;
  userId: string;
  password: string;
  onClose: () => void;
  onSave: () => void;
}

const text = (value: unknown) => (typeof value === 'string' ? value : '');

function Reveal({ shown, onToggle }: { shown: boolean; onToggle: () => void }) {
  return (
    <button type="button" aria-label={shown ? 'Hide' : 'Show'} onClick={onToggle} className="text-sm">
      {shown ? '🙈' : '👁'}
    </button>
  );
}

/** The owner key of a Zorv's NFT address, and its auto-send whitelist. */
export function WalletSecurityModal({ isOpen, zorv, zorvs, walletSecurity, userId, password, onClose, onSave }: WalletSecurityModalProps) {
  const [wif, setWif] = useState('');
  const [phrase, setPhrase] = useState('');
  const [mode, setMode] = useState<'seed' | 'wif'>('seed');
  const [wifShown, setWifShown] = useState(false);
  const [phraseShown, setPhraseShown] = useState(false);
  const [saving, setSaving] = useState(false);
  const [deleting, setDeleting] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const stored = walletSecurity.whitelists[zorv.zorv_id];
  const [whitelist, setWhitelist] = useState<string[]>(stored ?? []);
  useEffect(() => setWhitelist(walletSecurity.whitelists[zorv.zorv_id] ?? []), [walletSecurity.whitelists, zorv.zorv_id]);

  if (!isOpen) return null;

  const ownerAddress = text(zorv.recipient_address);
  const keyStored = ownerAddress !== '' && walletSecurity.addresses_with_keys.includes(ownerAddress);
  const candidates = zorvs.filter((z) => z.zorv_id !== zorv.zorv_id && text(z.wallet_address) !== '');

  const saveKey = async (command: 'save_owner_key' | 'import_seed_phrase') => {
    const seed = command === 'import_seed_phrase';
    if ((seed ? phrase : wif).trim() === '') return;
    const fallback = seed ? 'Failed to import seed phrase' : 'Failed to save key';
    setError(null);
    setSaving(true);
    try {
      const reply = await invoke(command, {
        userId,
        nftAddress: ownerAddress,
        ...(seed ? { seedPhrase: phrase.trim() } : { ownerWif: wif }),
        password,
      });
      if (reply?.success === true) {
        if (seed) setPhrase('');
        else setWif('');
        onSave();
      } else {
        setError(reply?.error || fallback);
      }
    } catch {
      setError(fallback);
    } finally {
      setSaving(false);
    }
  };

  const deleteKey = async () => {
    setError(null);
    setDeleting(true);
    try {
      await invoke('delete_owner_key', { userId, nftAddress: ownerAddress, password });
      onSave();
    } catch {
      setError('Failed to delete key');
    } finally {
      setDeleting(false);
    }
  };

  const toggle = async (address: string, ticked: boolean) => {
    const before = whitelist;
    const next = ticked ? [...before, address] : before.filter((a) => a !== address);
    setWhitelist(next);
    try {
      await invoke('update_whitelist', { userId, zorvId: zorv.zorv_id, whitelist: next, password });
      onSave();
    } catch {
      setWhitelist(before);
      setError('Failed to update whitelist');
    }
  };

  return (
    <ModalOverlay backdrop={60} onBackdropClick={onClose} onEscape={onClose}>
      <div
        role="dialog"
        aria-modal="true"
        aria-label="Wallet Security"
        className="w-full max-w-md px-4"
        onClick={(e) => e.stopPropagation()}
      >
        <GlassCard className="flex flex-col gap-4 bg-bg-secondary p-6">
          <header>
            <h2 className="font-display text-xl text-text-primary">🔐 Wallet Security</h2>
            <p className="text-sm text-text-secondary">{zorv.name}</p>
          </header>
          {error ? (
            <div role="alert" className="rounded border border-red-500/40 bg-red-500/10 p-2 text-sm text-red-400">
              {error}
            </div>
          ) : null}
          <section className="flex flex-col gap-2">
            <h3 className="font-semibold text-text-primary">Owner Private Key</h3>
            <p className="break-all text-xs text-text-secondary">Owner Address: {ownerAddress}</p>
            {keyStored ? (
              <div className="flex items-center justify-between">
                <span className="text-sm text-accent-success">✓ Key stored for this address</span>
                <GlassButton
                  variant="secondary"
                  size="sm"
                  className="text-accent-danger"
                  disabled={deleting}
                  onClick={() => void deleteKey()}
                >
                  {deleting ? '...' : 'Delete'}
                </GlassButton>
              </div>
            ) : (
              <>
                <div className="flex gap-1" role="group" aria-label="Key input">
                  {(['seed', 'wif'] as const).map((m) => (
                    <button
                      key={m}
                      type="button"
                      aria-pressed={mode === m}
                      onClick={() => setMode(m)}
                      className={`rounded px-3 py-1 text-xs ${mode === m ? 'bg-accent-primary text-bg-primary' : 'border border-glass-border text-text-secondary'}`}
                    >
                      {m === 'seed' ? 'Seed Phrase' : 'WIF Key'}
                    </button>
                  ))}
                </div>
                {mode === 'seed' ? (
                  <>
                    <div className="relative">
                      <textarea
                        rows={3}
                        aria-label="Seed phrase"
                        placeholder="Enter your 12-word seed phrase from Cashonize..."
                        value={phrase}
                        onChange={(e) => setPhrase(e.target.value)}
                        className="glass-input w-full font-mono text-sm"
                        style={phraseShown ? undefined : ({ WebkitTextSecurity: 'disc' } as React.CSSProperties)}
                        autoComplete="off"
                        spellCheck={false}
                      />
                      <span className="absolute right-2 top-2">
                        <Reveal shown={phraseShown} onToggle={() => setPhraseShown(!phraseShown)} />
                      </span>
                    </div>
                    <GlassButton
                      className="w-full"
                      disabled={phrase.trim() === '' || saving}
                      onClick={() => void saveKey('import_seed_phrase')}
                    >
                      {saving ? 'Deriving key...' : 'Import from Seed Phrase'}
                    </GlassButton>
                    <p className="text-xs text-text-tertiary">
                      Your seed phrase is used locally to derive the private key. It is never sent anywhere.
                    </p>
                  </>
                ) : (
                  <div className="flex gap-2">
                    <input
                      type={wifShown ? 'text' : 'password'}
                      aria-label="WIF key"
                      placeholder="Enter WIF private key..."
                      value={wif}
                      onChange={(e) => setWif(e.target.value)}
                      className="glass-input min-w-0 flex-1 font-mono text-sm"
                      autoComplete="off"
                    />
                    <Reveal shown={wifShown} onToggle={() => setWifShown(!wifShown)} />
                    <GlassButton disabled={wif === '' || saving} onClick={() => void saveKey('save_owner_key')}>
                      {saving ? '...' : 'Save'}
                    </GlassButton>
                  </div>
                )}
              </>
            )}
          </section>
          <section className="flex flex-col gap-2 border-t border-glass-border pt-3">
            <h3 className="font-semibold text-text-primary">Auto-Send Whitelist</h3>
            <p className="text-xs text-text-secondary">{zorv.name} can send BCH to these Zorvs without your approval:</p>
            {!keyStored ? (
              <p className="text-xs text-amber-400">Store owner key first to enable auto-send whitelist.</p>
            ) : candidates.length === 0 ? (
              <p className="text-xs text-text-tertiary">No other Zorvs with wallets to whitelist.</p>
            ) : (
              <ul className="flex max-h-48 flex-col gap-1 overflow-y-auto">
                {candidates.map((c) => {
                  const address = text(c.wallet_address);
                  const ticked = whitelist.includes(address);
                  return (
                    <li key={c.zorv_id}>
                      <label className="flex items-center gap-2 text-xs">
                        <input type="checkbox" checked={ticked} onChange={() => void toggle(address, !ticked)} />
                        <span className="text-text-primary">{c.name}</span>
                        <span className="truncate font-mono text-text-tertiary">{address}</span>
                      </label>
                    </li>
                  );
                })}
              </ul>
            )}
          </section>
          <div className="flex justify-end">
            <GlassButton variant="secondary" onClick={onClose}>
              Close
            </GlassButton>
          </div>
        </GlassCard>
      </div>
    </ModalOverlay>
  );
}
