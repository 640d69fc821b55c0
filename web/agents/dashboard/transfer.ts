// Hands a minted Zorv to a new owner through the owner's connected wallet.
import { invoke } from '../../core/ipc';
import { errorText } from '../../core/helpers';
import type { Zorv } from '../../core/zorv';
import { runIpfsBackup } from '../../backups';
import { publicKeyMatchesAddress, type SignResult } from '../../wallet';

export type TransferStep = 'idle' | 'preparing' | 'signing' | 'finalizing';

export const KEY_ADDRESS_MISMATCH =
  'The recipient public key does not belong to the recipient address. Check both, or use "Lookup" to find the key.';

export interface TransferRequest {
  zorv: Zorv | null;
  userId: string | null;
  password: string | null;
  recipientAddress: string;
  recipientPublicKey: string;
  wallet: { connected: boolean; address: string | null; signTransaction: (json: string) => Promise<SignResult> };
  confirmed: boolean;
}

export type TransferOutcome = { done: boolean; alert: string };

/** Runs the transfer; the alert is what the user is told, `done` whether the dialog closes. */
export async function transferZorv(request: TransferRequest, onStep: (step: TransferStep) => void): Promise<TransferOutcome> {
  const { zorv, userId, password, recipientAddress, recipientPublicKey, wallet } = request;
  if (!zorv || !userId || !password) return { done: false, alert: 'Missing required data' };
  if (!recipientAddress || !recipientPublicKey) return { done: false, alert: 'Please fill in recipient address and public key' };
  if (!wallet.connected || !wallet.address) {
    return {
      done: false,
      alert: 'Please connect your wallet via WalletConnect first. Your wallet signs the NFT transfer — no private key needed.',
    };
  }
  if (!request.confirmed) return { done: false, alert: 'Please confirm that you understand this action is irreversible' };
  // The token and the re-encrypted data go to this key: one that is not the
  // address's own would hand the Zorv to nobody who can open it.
  if (!publicKeyMatchesAddress(recipientPublicKey.trim(), recipientAddress.trim())) return { done: false, alert: KEY_ADDRESS_MISMATCH };
  let txid = '';
  try {
    onStep('preparing');
    const prepared = await invoke('prepare_transfer_wc', {
      userId,
      zorvId: zorv.zorv_id,
      recipientAddress,
      recipientPublicKey,
      senderAddress: wallet.address,
      masterPassword: password,
    });
    if (prepared?.success !== true || !prepared.wc_transaction || !prepared.pending_transfer_id) {
      return { done: false, alert: `Transfer preparation failed: ${prepared?.error}` };
    }
    onStep('signing');
    ({ signedTransactionHash: txid } = await wallet.signTransaction(prepared.wc_transaction));
    onStep('finalizing');
    const finished = await invoke('finalize_transfer_wc', {
      userId,
      pendingTransferId: prepared.pending_transfer_id,
      transferTxid: txid,
      masterPassword: password,
    });
    if (finished?.success !== true) {
      return {
        done: false,
        alert: `Transfer finalize failed: ${finished?.error}\n\nThe NFT was already sent (txid: ${txid}). Your local data may still exist.`,
      };
    }
    window.dispatchEvent(new CustomEvent('zorv-deleted', { detail: { zorv_id: zorv.zorv_id } }));
    // The account's IPFS backup should no longer hold the Zorv that left; not awaited.
    void runIpfsBackup({ userId, password, silent: true, onSuccess: () => {} }, () => {});
    return {
      done: true,
      alert: `Transfer successful!\n\nTransaction: ${txid}\nRecipient: ${finished.recipient_address}\n\n${zorv.name} has been transferred and removed from your device.`,
    };
  } catch (error) {
    return { done: false, alert: `Transfer failed: ${errorText(error)}` };
  } finally {
    onStep('idle');
  }
}

/** The "Lookup" button: the key found for the address, or the alert to show. */
export async function lookUpPublicKey(userId: string, address: string): Promise<{ key: string } | { alert: string }> {
  try {
    const reply = await invoke('resolve_public_key', { userId, address });
    if (reply?.found === true && reply.public_key) return { key: reply.public_key };
    return {
      alert:
        'Could not find public key for this address.\n\nThe recipient may not have spent from this address yet.\nPlease ask them for their public key directly.',
    };
  } catch (error) {
    return { alert: `Failed to resolve public key: ${errorText(error)}` };
  }
}
