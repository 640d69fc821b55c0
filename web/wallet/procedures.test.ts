import { beforeEach, describe, expect, it, vi } from 'vitest';
import { fake } from '../core/testing/fakeIpc';
import type { Zorv } from '../core/zorv';
import { sweepAll, sweepAllMessage } from './DashboardWalletTools';
import { approvePendingWithWallet, withdrawWithWallet, type PendingWalletTransaction } from './procedures';
import { importCandidates, importSummary, type WalletZorvInfo } from './scanImport';
import { useWalletCacheStore } from './walletCacheStore';

vi.mock('../core/ipc', async () => (await import('../core/testing/fakeIpc')).ipcModule);

const TXID = 'cd'.repeat(32);
const credentials = { userId: 'ada', password: 'pw' };
const session = { topic: 'owner', address: 'bitcoincash:qowner' };
const pending: PendingWalletTransaction = { tx_id: 'p-1', total_amount: 5000, outputs: [{ address: 'bitcoincash:qdest' }], memo: '' };

beforeEach(() => {
  fake.reset();
  useWalletCacheStore.setState({ wallets: {} });
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

describe('approval through the owner wallet', () => {
  const prepare = () => fake.handle('prepare_approve_tx_wc', () => ({ success: true, wc_transaction: '{"transaction":{}}' }));

  it('records the broadcast with the proposal first output and the default memo', async () => {
    prepare();
    fake.handle('record_wallet_broadcast', () => ({ success: true }));
    const sign = vi.fn(async () => ({ signedTransaction: '00', signedTransactionHash: TXID }));
    await expect(approvePendingWithWallet('z', credentials, session, pending, sign)).resolves.toEqual({ kind: 'approved', txid: TXID });
    expect(fake.sent('prepare_approve_tx_wc')[0].args).toEqual({
      userId: 'ada',
      zorvId: 'z',
      txId: 'p-1',
      ownerAddress: session.address,
      password: 'pw',
    });
    expect(fake.sent('record_wallet_broadcast')[0].args).toEqual({
      userId: 'ada',
      zorvId: 'z',
      txid: TXID,
      toAddress: 'bitcoincash:qdest',
      amount: 5000,
      memo: 'Approved transaction',
      password: 'pw',
    });
  });

  it.each([
    ['a prepare without transaction', { success: true }, null, 'Failed to prepare approval'],
    ['a refused prepare', { success: false, error: 'Proposal already approved' }, null, 'Proposal already approved'],
    ['a wallet rejection', null, new Error('User rejected the request'), 'Rejected by wallet'],
    ['a long wallet error', null, new Error('x'.repeat(61)), `${'x'.repeat(60)}...`],
    ['a bare native failure', null, 'backend down', 'Approval failed'],
  ])('%s fails with its message', async (_name, reply, signError, message) => {
    fake.handle('prepare_approve_tx_wc', () => reply ?? { success: true, wc_transaction: '{}' });
    const sign = vi.fn(async () => {
      throw signError;
    });
    await expect(approvePendingWithWallet('z', credentials, session, pending, sign)).resolves.toEqual({ kind: 'failed', message });
    expect(sign).toHaveBeenCalledTimes(reply ? 0 : 1);
    expect(fake.sent('record_wallet_broadcast')).toEqual([]);
  });

  it('a spend on the network that could not be recorded shows as sent with its txid', async () => {
    prepare();
    fake.handle('record_wallet_broadcast', () => {
      throw 'database is locked';
    });
    const outcome = await approvePendingWithWallet('z', credentials, session, pending, async () => ({
      signedTransaction: '',
      signedTransactionHash: TXID,
    }));
    expect(outcome).toEqual({
      kind: 'sent-unrecorded',
      txid: TXID,
      message: `Sent (TXID: ${TXID}), but recording it failed: database is locked`,
    });
  });
});

describe('withdrawal through the owner wallet', () => {
  it('sends the exact satoshis and refuses what comes to no satoshi', async () => {
    fake.handle('prepare_owner_withdraw_wc', () => ({ success: true, wc_transaction: '{}' }));
    fake.handle('record_wallet_broadcast', () => ({ success: true }));
    const sign = async () => ({ signedTransaction: '', signedTransactionHash: TXID });
    await expect(withdrawWithWallet('z', credentials, session, 'bitcoincash:qdest', '0.29', sign)).resolves.toMatchObject({
      kind: 'sent',
      txid: TXID,
    });
    expect(fake.sent('prepare_owner_withdraw_wc')[0].args.amount).toBe(29_000_000);
    expect(fake.sent('record_wallet_broadcast')[0].args).toMatchObject({ amount: 29_000_000, memo: 'WalletConnect withdrawal' });
    await expect(withdrawWithWallet('z', credentials, session, 'bitcoincash:qdest', '0.000000019', sign)).resolves.toMatchObject({
      kind: 'sent',
    });
    expect(fake.sent('prepare_owner_withdraw_wc')[1].args.amount).toBe(1);
    for (const text of ['0.000000001', '0', '-2', 'abc']) {
      await expect(withdrawWithWallet('z', credentials, session, 'bitcoincash:qdest', text, sign)).resolves.toEqual({
        kind: 'failed',
        message: 'Invalid amount',
      });
    }
    expect(fake.sent('prepare_owner_withdraw_wc')).toHaveLength(2);
  });
});

const roster = (n: number, funded: Record<string, number>): Zorv[] =>
  Array.from({ length: n }, (_, i) => ({ zorv_id: `z${i}`, name: `Z${i}`, wallet_address: `bitcoincash:q${i}` }) as unknown as Zorv).map(
    (z) => {
      if (funded[z.zorv_id] !== undefined) useWalletCacheStore.getState().setBalance(z.zorv_id, funded[z.zorv_id]);
      return z;
    },
  );

describe('sweep all', () => {
  it('sweeps only funded wallets, one by one, and names the whole roster', async () => {
    const zorvs = roster(7, { z1: 100_000, z4: 250_000, z5: 0 });
    fake.handle('sweep_zorv_wallet', (args) => ({
      success: true,
      swept_sats: useWalletCacheStore.getState().getWalletData(args.zorvId)?.balance,
    }));
    const result = await sweepAll('ada', 'pw', zorvs, 'bitcoincash:qdest');
    expect(fake.sent('sweep_zorv_wallet').map((c) => c.args.zorvId)).toEqual(['z1', 'z4']);
    expect(sweepAllMessage(result)).toBe('✓ Swept 0.00350000 BCH from 7 zorvs');
    expect(useWalletCacheStore.getState().getWalletData('z4')?.balance).toBe(0);
  });

  it('goes on past a failure and keeps the failing balance', async () => {
    const zorvs = roster(3, { z0: 1000, z1: 2000, z2: 3000 });
    fake.handle('sweep_zorv_wallet', (args) => {
      if (args.zorvId === 'z1') throw 'Electrum unreachable';
      return { success: true, swept_sats: 1000 };
    });
    const result = await sweepAll('ada', 'pw', zorvs, 'bitcoincash:qdest');
    expect(sweepAllMessage(result)).toBe('Swept 0.00002000 BCH. Errors: Z1: Electrum unreachable');
    expect(useWalletCacheStore.getState().getWalletData('z1')?.balance).toBe(2000);
  });
});

describe('import from wallet', () => {
  const found = (id: string, imported = false): WalletZorvInfo => ({
    zorv_id: id,
    zorv_name: `N-${id}`,
    category_id: `cat-${id}`,
    ipfs_cid: 'cid',
    chain_length: 3,
    sync_timestamp: 0,
    already_imported: imported,
  });

  it('imports each candidate in turn and lists the failures', async () => {
    fake.handle('import_from_wallet', (args) => {
      if (args.categoryId === 'cat-b') return { success: false, error: 'Decryption failed' };
      if (args.categoryId === 'cat-c') throw 'IPFS gateway timed out';
      return { success: true, zorv_id: args.categoryId.slice(4) };
    });
    const steps: string[] = [];
    const result = await importCandidates('ada', 'pw', [found('a'), found('b'), found('c')], (p) => steps.push(`${p.current}/${p.total}`));
    expect(steps).toEqual(['1/3', '2/3', '3/3']);
    expect(fake.sent('import_from_wallet')[0].args).toEqual({ userId: 'ada', walletWif: '', categoryId: 'cat-a', password: 'pw' });
    expect(importSummary(result, 3)).toBe('Imported 1 of 3 Zorv(s).\n2 failed:\nN-b: Decryption failed\nN-c: IPFS gateway timed out');
  });
});
