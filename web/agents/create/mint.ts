// The mint of a new Zorv: the backend prepares it, the owner's wallet signs
// and we broadcast, then the backend completes the pending Zorv.
import type { CommandArgs } from '../../core/commands';
import { invoke } from '../../core/ipc';
import type { Zorv } from '../../core/zorv';
import type { CreationForm, Session } from './form';
import type { CreationWallet } from './wallet';

export const MINT_STATUS = {
  preparing: 'Preparing transaction...',
  approving: 'Approve in your wallet...',
  finalizing: 'Finalizing...',
} as const;

export function mintArguments(session: Session, form: CreationForm, userAddress: string): CommandArgs<'prepare_zorv_mint'> {
  return {
    userId: session.userId,
    password: session.password,
    name: form.name,
    genesisPrompt: form.genesisPrompt,
    aiProvider: form.aiProvider,
    aiModel: form.aiModel,
    voiceModel: form.voiceModel || '',
    ownerPubkey: form.ownerPubkey,
    userAddress,
    encryptGenesis: form.encryptGenesis ?? false,
    favoriteColor: form.favoriteColor,
    avatarFile: form.avatarFile ? form.avatarFile : null,
    generateAvatar: form.generateAvatar ?? false,
    avatarStyle: form.avatarStyle ? form.avatarStyle : null,
  };
}

/**
 * What the backend added to the wallet's prompt below its first line (a mint
 * that goes ahead without what it could not publish, say), or null.
 */
export function mintNotice(wcTransaction: string): string | null {
  try {
    const prompt = (JSON.parse(wcTransaction) as { userPrompt?: unknown }).userPrompt;
    if (typeof prompt !== 'string') return null;
    const at = prompt.indexOf('\n\n');
    const notice = at >= 0 ? prompt.slice(at + 2).trim() : '';
    return notice === '' ? null : notice;
  } catch {
    return null;
  }
}

/** Rejects with the failure as it came: a command's text or the wallet's error. */
export async function mintZorv(
  session: Session,
  form: CreationForm,
  wallet: CreationWallet,
  onStatus: (status: string) => void,
  onNotice: (notice: string | null) => void = () => {},
): Promise<Zorv> {
  onStatus(MINT_STATUS.preparing);
  const prepared = await invoke('prepare_zorv_mint', mintArguments(session, form, wallet.address ?? ''));
  console.log('[Minting] WC transaction prepared:', prepared?.zorv_id);
  onNotice(typeof prepared?.wc_transaction === 'string' ? mintNotice(prepared.wc_transaction) : null);
  onStatus(MINT_STATUS.approving);
  const ownerSession = wallet.getSessionForZorv?.(form.ownerPubkey) ?? null;
  const signed = ownerSession
    ? await wallet.signTransactionWith!(ownerSession.topic, prepared.wc_transaction)
    : await wallet.signTransaction!(prepared.wc_transaction);
  if (!signed?.signedTransactionHash) throw new Error('Wallet did not return a transaction hash');
  console.log('[Minting] Transaction broadcast:', signed.signedTransactionHash);
  onStatus(MINT_STATUS.finalizing);
  const zorv = await invoke('finalize_zorv_mint', {
    userId: session.userId,
    pendingId: prepared.pending_id,
    mintTxid: signed.signedTransactionHash,
    password: session.password,
  });
  console.log('[Minting] Zorv created via WC covenant:', zorv?.zorv_id);
  return zorv;
}

/** What the summary shows for a failed mint. */
export function mintFailure(message: string): string {
  if (message.includes('broadcast failed')) return message;
  if (message.includes('User rejected') || message.includes('USER_REJECTED')) return 'Transaction rejected by wallet';
  return `Failed to create Zorv: ${message}`;
}
