// One Zorv's sweep, as both the agent card and the dashboard's sweep-all run it.
import type { SweepReply } from '../core/commands';
import { invoke } from '../core/ipc';
import { formatSatsAsBch } from './amounts';
import { useWalletCacheStore } from './walletCacheStore';

export interface SweepOutcome {
  success: boolean;
  sweptSats: number;
  /** Coins the sweep had to leave in the wallet; 0 when it emptied it. */
  coinsLeft: number;
  /** The result line: "✓ …" only for a wallet left empty. */
  text: string;
  /** What the dashboard lists among its errors: the failure, or why coins are left. */
  problem: string | null;
}

/** What a sweep reply means. A sweep that left coins is not shown as complete. */
export function sweepOutcome(reply: SweepReply | null | undefined): SweepOutcome {
  if (reply?.success !== true) {
    const error = reply?.error || 'Sweep failed';
    return { success: false, sweptSats: 0, coinsLeft: 0, text: `✗ ${error}`, problem: error };
  }
  const sweptSats = reply.swept_sats ?? 0;
  const coinsLeft = reply.coins_left ?? 0;
  const swept = `Swept ${formatSatsAsBch(sweptSats)} BCH`;
  if (coinsLeft <= 0) return { success: true, sweptSats, coinsLeft: 0, text: `✓ ${swept}`, problem: null };
  const left =
    reply.message || `${coinsLeft} coins of ${formatSatsAsBch(reply.sats_left ?? 0)} BCH are left in the wallet; sweep again to move them`;
  return { success: true, sweptSats, coinsLeft, text: `⚠ ${swept}. ${left}`, problem: left };
}

/**
 * Sweeps one Zorv's wallet and brings the cache up to date: an emptied wallet
 * has balance 0; one that still holds coins loses its entry, so that the next
 * look reads its balance from the network instead of a 0 that is not true.
 */
export async function sweepZorvWallet(userId: string, password: string, zorvId: string, sweepAddress: string): Promise<SweepOutcome> {
  const outcome = sweepOutcome(await invoke('sweep_zorv_wallet', { userId, zorvId, sweepAddress, password }));
  const cache = useWalletCacheStore.getState();
  if (outcome.success && outcome.coinsLeft > 0) cache.invalidateCache(zorvId);
  else if (outcome.success) cache.setBalance(zorvId, 0);
  return outcome;
}
