import type { ReactNode } from 'react';

/**
 * What the dialog reads of a wallet connection. None is passed while this
 * build has no wallet connection: the dialog then creates without minting.
 */
export interface CreationWallet {
  connected: boolean;
  address: string | null;
  publicKey: string | null;
  publicKeySource: 'wallet' | 'recovered' | null;
  recoveringPubkey: boolean;
  /** The connection panel drawn in the wallet box. */
  panel?: ReactNode;
}
