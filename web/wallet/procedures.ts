// The money procedures of the Wallets tab, apart from its drawing: approval
// through the owner's wallet, rejection, and the owner's withdrawal.
import { invoke } from '../core/ipc';
import { INVALID_AMOUNT, parseBchAmount } from './amounts';
import type { SignResult } from './walletConnectClient';
import type { PendingWalletTransaction } from '../core/commands';

export type { PendingWalletTransaction } from '../core/commands';

export interface Credentials {
  userId: string | null;
  password: string | null;
}

export interface OwnerSession {
  topic: string;
  address: string;
}

export type Signer = (topic: string, transactionJson: string) => Promise<SignResult>;

export const CONNECT_OWNER = 'Connect the wallet that owns this zorv to approve transactions';

/** The message of a failure that carries one (wallet failures do; native ones are bare texts). */
const ownMessage = (error: unknown): string | null => (error instanceof Error ? error.message : null);

export function approvalMessage(error: unknown): string {
  const text = ownMessage(error) ?? 'Approval failed';
  if (text.includes('rejected')) return 'Rejected by wallet';
  return text.length > 60 ? `${text.slice(0, 60)}...` : text;
}

/** A spend on the network that our records do not know yet. */
export function sentButNotRecorded(txid: string, error: unknown): string {
  const text = typeof error === 'string' ? error : error instanceof Error ? error.message : String(error);
  return `Sent (TXID: ${txid}), but recording it failed: ${text}`;
}

export type ApprovalOutcome =
  { kind: 'approved'; txid: string } | { kind: 'sent-unrecorded'; txid: string; message: string } | { kind: 'failed'; message: string };

export async function approvePendingWithWallet(
  zorvId: string | null,
  credentials: Credentials,
  session: OwnerSession | null,
  pending: PendingWalletTransaction,
  sign: Signer,
): Promise<ApprovalOutcome> {
  const { userId, password } = credentials;
  if (!zorvId || !userId || !password || !session || !session.address) return { kind: 'failed', message: CONNECT_OWNER };
  let txid: string;
  try {
    const reply = await invoke('prepare_approve_tx_wc', {
      userId,
      zorvId,
      txId: pending.tx_id,
      ownerAddress: session.address,
      password,
    });
    if (reply?.success !== true || !reply.wc_transaction) return { kind: 'failed', message: reply?.error || 'Failed to prepare approval' };
    ({ signedTransactionHash: txid } = await sign(session.topic, reply.wc_transaction));
  } catch (error) {
    return { kind: 'failed', message: approvalMessage(error) };
  }
  try {
    await invoke('record_wallet_broadcast', {
      userId,
      zorvId,
      txid,
      toAddress: pending.outputs[0]?.address ?? '',
      amount: pending.total_amount,
      memo: pending.memo ? pending.memo : 'Approved transaction',
      password,
    });
  } catch (error) {
    return { kind: 'sent-unrecorded', txid, message: sentButNotRecorded(txid, error) };
  }
  return { kind: 'approved', txid };
}

/** Null on success, else the text for the Send card's error line. */
export async function rejectPendingTransaction(
  zorvId: string,
  credentials: { userId: string; password: string },
  pending: PendingWalletTransaction,
): Promise<string | null> {
  try {
    await invoke('reject_wallet_transaction', { ...credentials, zorvId, txId: pending.tx_id });
    return null;
  } catch (error) {
    return ownMessage(error) ?? 'Reject failed';
  }
}

export const WC_MISSING = 'WalletConnect not connected for this zorv, or missing fields';

export type WithdrawOutcome =
  | { kind: 'sent'; txid: string; message: string }
  | { kind: 'sent-unrecorded'; txid: string; message: string }
  | { kind: 'failed'; message: string };

export function withdrawFailure(error: unknown): string {
  const text = ownMessage(error) ?? 'WalletConnect transaction failed';
  return text.includes('rejected') ? 'Transaction rejected by wallet' : text;
}

export async function withdrawWithWallet(
  zorvId: string | null,
  credentials: Credentials,
  session: OwnerSession | null,
  recipient: string,
  amountText: string,
  sign: Signer,
): Promise<WithdrawOutcome> {
  const { userId, password } = credentials;
  if (!zorvId || !userId || !password || !recipient || !amountText || !session || !session.address) {
    return { kind: 'failed', message: WC_MISSING };
  }
  const amount = parseBchAmount(amountText);
  if (amount === null) return { kind: 'failed', message: INVALID_AMOUNT };
  let txid: string;
  try {
    const reply = await invoke('prepare_owner_withdraw_wc', {
      userId,
      zorvId,
      toAddress: recipient,
      amount,
      ownerAddress: session.address,
      password,
    });
    if (reply?.success !== true || !reply.wc_transaction) {
      return { kind: 'failed', message: reply?.error || 'Failed to prepare WC transaction' };
    }
    ({ signedTransactionHash: txid } = await sign(session.topic, reply.wc_transaction));
  } catch (error) {
    console.error('WC send failed:', error);
    return { kind: 'failed', message: withdrawFailure(error) };
  }
  try {
    await invoke('record_wallet_broadcast', {
      userId,
      zorvId,
      txid,
      toAddress: recipient,
      amount,
      memo: 'WalletConnect withdrawal',
      password,
    });
  } catch (error) {
    console.error('WC send recorded nothing:', error);
    return { kind: 'sent-unrecorded', txid, message: sentButNotRecorded(txid, error) };
  }
  return { kind: 'sent', txid, message: `Transaction sent via WalletConnect! TXID: ${txid}` };
}
