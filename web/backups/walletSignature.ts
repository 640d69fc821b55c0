// The wallet's part in backups: a signature of the backup-key label. Backups
// ask only a wallet that is already connected; restores may pair a new one.
import { walletConnectClient } from '../wallet';
import { BACKUP_KEY_LABEL } from './settings';

export const RESTORE_PROMPT = 'Zorvs needs to verify wallet ownership to decrypt your backup';
export const ACCOUNT_SYNC_PROMPT = 'Zorvs is syncing your backup to IPFS';
export const ZORV_SYNC_PROMPT = 'Zorvs is syncing your Zorv to IPFS';

/**
 * The connected wallet's signature, or "" when there is none or it refuses:
 * a backup then goes on sealed with the master password alone.
 */
export async function signatureFromConnectedWallet(prompt: string, logPrefix: string): Promise<string> {
  try {
    await walletConnectClient.initClient();
    const session = walletConnectClient.getSession();
    if (!session) return '';
    return await walletConnectClient.signMessage(BACKUP_KEY_LABEL, prompt);
  } catch (error) {
    console.warn(logPrefix, error);
    return '';
  }
}

export interface WalletProof {
  signature: string;
  address: string;
}

/**
 * Connects (pairing a new wallet when none is connected, with the pairing
 * link handed to `onUri`) and has the wallet sign the backup-key label.
 */
export async function proveWalletOwnership(onUri: (uri: string) => void, fallbackAddress?: string | null): Promise<WalletProof> {
  await walletConnectClient.initClient();
  let session = walletConnectClient.getSession();
  if (!session) {
    session = await walletConnectClient.connect(onUri);
    onUri('');
  }
  const signature = await walletConnectClient.signMessage(BACKUP_KEY_LABEL, RESTORE_PROMPT, session.topic);
  return { signature, address: session.address || fallbackAddress || '' };
}

/** Whether a wallet could be paired here at all; a build without a relay id cannot. */
export function walletCanPair(): boolean {
  return walletConnectClient.walletConnectionConfigured();
}
