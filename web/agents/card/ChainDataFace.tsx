import { useState, type ReactNode } from 'react';
import { useAuthStore } from '../../core/stores/authStore';
import type { Zorv } from '../../core/zorv';
import { AgentWalletBox, ExplorerLink, OwnerKeyControl } from '../../wallet';
import type { Area, Point } from '../avatar';
import { pickAvatarImage, saveCardAvatar } from './avatarChange';
import { CropAvatarDialog } from './CropAvatarDialog';

export type ChainValueType = 'address' | 'transaction' | 'hash' | 'ipfs' | 'other';

const field = (zorv: Zorv, name: string): string | undefined => {
  const value = zorv[name];
  return typeof value === 'string' && value !== '' ? value : undefined;
};

/** One on-chain value, opening its explorer or gateway page when clicked. */
function ChainValue({ value, type, network }: { value: string; type: ChainValueType; network?: string }) {
  return <ExplorerLink value={value} type={type} network={network} />;
}

interface Row {
  label: string;
  value: string | undefined;
  type: ChainValueType;
}

function Section({ emoji, title, rows, network }: { emoji: string; title: string; rows: Row[]; network?: string }) {
  const shown = rows.filter((row): row is Row & { value: string } => row.value !== undefined);
  if (shown.length === 0) return null;
  return (
    <section aria-label={title} className="flex flex-col gap-1 border-t border-glass-border pt-2">
      <h4 className="text-xs uppercase tracking-wide text-text-tertiary">
        <span aria-hidden="true">{emoji}</span> {title}
      </h4>
      {shown.map((row) => (
        <div key={row.label} className="flex items-center justify-between gap-2 text-xs">
          <span className="shrink-0 text-text-tertiary">{row.label}</span>
          <ChainValue value={row.value} type={row.type} network={row.type === 'ipfs' ? undefined : network} />
        </div>
      ))}
    </section>
  );
}

function Pair({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div className="flex flex-col">
      <span className="text-xs text-text-tertiary">{label}</span>
      <span className="text-sm text-text-primary">{children}</span>
    </div>
  );
}

/** Unix seconds, or milliseconds when the number is that large. */
export function birthDate(timestamp: number): string {
  const ms = timestamp > 1e12 ? timestamp : timestamp * 1000;
  return new Date(ms).toLocaleDateString(undefined, { month: 'short', day: 'numeric', year: '2-digit' });
}

export interface ChainDataFaceProps {
  zorv: Zorv;
  color: string;
  onFlip: () => void;
  /** The avatar was replaced (filed at `localPath` when the backend says where): the front face must load it afresh. */
  onAvatarChanged: (localPath: string | null) => void;
  /** Every Zorv of the user: the owner-key dialog's whitelist candidates. */
  allZorvs?: readonly Zorv[];
  /** Whether this face is the one turned up; the wallet loads only then. */
  showing?: boolean;
}

export function ChainDataFace({ zorv, color, onFlip, onAvatarChanged, allZorvs, showing = true }: ChainDataFaceProps) {
  const userId = useAuthStore((s) => s.userId);
  const [cropOpen, setCropOpen] = useState(false);
  const [image, setImage] = useState<string | null>(null);
  const [crop, setCrop] = useState<Point>({ x: 0, y: 0 });
  const [zoom, setZoom] = useState(1);
  const [area, setArea] = useState<Area | null>(null);
  const [saving, setSaving] = useState(false);

  const chain = field(zorv, 'home_blockchain');
  const birth = typeof zorv.birth_timestamp === 'number' ? zorv.birth_timestamp : undefined;
  const network = field(zorv, 'network');

  const choose = async () => {
    let chosen: string | null;
    try {
      chosen = await pickAvatarImage();
    } catch (error) {
      console.error('Error opening file dialog:', error);
      return;
    }
    if (!chosen) return;
    setImage(chosen);
    setCrop({ x: 0, y: 0 });
    setZoom(1);
    setArea(null);
    setCropOpen(true);
  };

  const save = async () => {
    if (!image || !area) return;
    setSaving(true);
    const outcome = await saveCardAvatar(userId, zorv.zorv_id, image, area);
    if (outcome.saved) {
      setCropOpen(false);
      setImage(null);
      onAvatarChanged(outcome.localPath);
    } else {
      window.alert(outcome.alert);
    }
    setSaving(false);
  };

  return (
    <div data-testid="chain-face" className="glass-card relative flex h-full flex-col gap-3 p-4">
      <button type="button" title="Flip" aria-label="Flip" className="absolute left-3 top-3 text-xl" onClick={onFlip}>
        🔄
      </button>
      <button
        type="button"
        title="Change avatar photo"
        aria-label="Change avatar photo"
        className="absolute right-3 top-3 text-xl opacity-50 transition-opacity hover:opacity-100"
        onClick={() => void choose()}
      >
        📷
      </button>
      <div className="px-8 text-center">
        <h3 className="truncate font-display text-xl font-bold" style={{ color }}>
          {zorv.name}
        </h3>
        <p className="text-xs text-text-tertiary">Blockchain Data</p>
      </div>

      {field(zorv, 'wallet_address') ? <AgentWalletBox zorv={zorv} color={color} active={showing} /> : null}

      <div data-testid="chain-list" className="flex min-h-0 flex-1 flex-col gap-2 overflow-y-auto">
        {chain || birth !== undefined ? (
          <div className="grid grid-cols-2 gap-2">
            {chain ? <Pair label="Chain:">{chain === 'bitcoincash' ? 'BCH' : chain}</Pair> : null}
            {birth !== undefined ? <Pair label="Born:">{birthDate(birth)}</Pair> : null}
          </div>
        ) : null}
        <Section
          emoji="📍"
          title="Addresses"
          network={network}
          rows={[
            { label: 'NFT (z):', value: field(zorv, 'recipient_address'), type: 'address' },
            { label: 'Wallet (p):', value: field(zorv, 'wallet_address'), type: 'address' },
          ]}
        />
        <Section
          emoji="🎫"
          title="NFT Identity"
          network={network}
          rows={[
            { label: 'Category:', value: field(zorv, 'nft_category_id'), type: 'hash' },
            { label: 'Mint TX:', value: field(zorv, 'mint_txid'), type: 'transaction' },
            { label: 'Commit:', value: field(zorv, 'commitment'), type: 'hash' },
            { label: 'Pubkey:', value: field(zorv, 'public_key'), type: 'other' },
          ]}
        />
        <Section
          emoji="🌐"
          title="IPFS"
          rows={[
            { label: 'Avatar:', value: field(zorv, 'avatar_ipfs_cid'), type: 'ipfs' },
            { label: 'BCMR:', value: field(zorv, 'bcmr_uri'), type: 'ipfs' },
          ]}
        />
      </div>

      {field(zorv, 'recipient_address') ? (
        <div className="flex justify-center">
          <OwnerKeyControl zorv={zorv} allZorvs={allZorvs ?? [zorv]} active={showing} />
        </div>
      ) : null}

      {cropOpen && image ? (
        <CropAvatarDialog
          image={image}
          color={color}
          crop={crop}
          zoom={zoom}
          saving={saving}
          onCropChange={setCrop}
          onZoomChange={setZoom}
          onCropComplete={setArea}
          onCancel={() => setCropOpen(false)}
          onSave={() => void save()}
        />
      ) : null}
    </div>
  );
}
