// Outside addresses and identifiers the wallet screens use. Every value here
// is a setting: the defaults below may be replaced as a whole or in part
// (configureWalletSettings) before first use; nothing secret is kept here.

export interface WalletSettings {
  /** The relay service's id of this application (32 lower-case hex digits); empty until configured. */
  relayProjectId: string;
  /** The product's web address, sent as the pairing's application metadata. */
  metadataUrl: string;
  /** One icon address, sent with the metadata. */
  metadataIcon: string;
  /** Electrum servers reached as secure WebSocket URLs, tried in this order. */
  electrumServers: string[];
  /** The block explorer's push endpoint (POST, JSON body {data: hex}). */
  restBroadcastUrl: string;
  /** Base of the block explorer's pages. */
  explorerBase: string;
  /** Base of the IPFS gateway's pages. */
  ipfsGatewayBase: string;
}

// Read at build time when the deployment supplies them; no built-in id.
const env = (import.meta as { env?: Record<string, string | undefined> }).env ?? {};

export const DEFAULT_WALLET_SETTINGS: Readonly<WalletSettings> = Object.freeze({
  relayProjectId: env.VITE_WC_PROJECT_ID ?? '',
  metadataUrl: 'https://zorvs.example',
  metadataIcon: 'https://zorvs.example/zorvs.png',
  electrumServers: [
    'wss://bch.imaginary.cash:50004',
    'wss://electroncash.de:60004',
    'wss://electrum.imaginary.cash:50004',
    'wss://bch.loping.net:50004',
  ],
  restBroadcastUrl: 'https://api.blockchair.com/bitcoin-cash/push/transaction',
  explorerBase: 'https://blockchair.com',
  ipfsGatewayBase: 'https://ipfs.io',
});

let current: WalletSettings = { ...DEFAULT_WALLET_SETTINGS, electrumServers: [...DEFAULT_WALLET_SETTINGS.electrumServers] };

export function walletSettings(): Readonly<WalletSettings> {
  return current;
}

/** Replaces the given settings; the rest keep their values. */
export function configureWalletSettings(patch: Partial<WalletSettings>): void {
  current = { ...current, ...patch };
}
