import type { ReactNode } from 'react';

/**
 * What the dialog reads of a wallet connection; by default the page's own.
 * Null stands for a build without one: the dialog then creates without minting.
 */
export interface CreationWallet {
  connected: boolean;
  address: string | null;
  publicKey: string | null;
  publicKeySource: 'wallet' | 'recovered' | null;
  recoveringPubkey: boolean;
  /** The connection panel drawn in the wallet box. */
  panel?: ReactNode;
  /** The session holding this public key, when one does. */
  getSessionForZorv?: (publicKey: string) => { topic: string } | null;
  /** Sign, check and broadcast on the first session / on the named one. */
  signTransaction?: (transactionJson: string) => Promise<{ signedTransaction: string; signedTransactionHash: string }>;
  signTransactionWith?: (topic: string, transactionJson: string) => Promise<{ signedTransaction: string; signedTransactionHash: string }>;
}

/** What is missing for minting when no wallet can be connected in this build. */
export const NO_RELAY_ID = 'Minting needs a wallet connection, which this copy of Zorvs is not set up for';
