import { beforeEach, describe, expect, it, vi } from 'vitest';
import { fake } from '../../core/testing/fakeIpc';
import type { Zorv } from '../../core/zorv';
import { KEY_ADDRESS_MISMATCH, lookUpPublicKey, transferZorv } from './transfer';

vi.mock('../../core/ipc', async () => (await import('../../core/testing/fakeIpc')).ipcModule);

// The key of secret 1 and its own P2PKH address.
const KEY = '0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798';
const ADDRESS = 'bitcoincash:qp63uahgrxged4z5jswyt5dn5v3lzsem6cy4spdc2h';
const OTHER_KEY = '02c6047f9441ed7d6d3045406e95c07cd85c778e4b8cef3ca7abac09b95c709ee5';
const ZORV = { zorv_id: 'z-1', name: 'Ada', nft_category_id: 'cat' } as unknown as Zorv;
const TXID = 'ef'.repeat(32);

function request(patch: Record<string, unknown> = {}) {
  return {
    zorv: ZORV,
    userId: 'ada',
    password: 'pw',
    recipientAddress: ADDRESS,
    recipientPublicKey: KEY,
    wallet: {
      connected: true,
      address: 'bitcoincash:qsender',
      signTransaction: vi.fn(async () => ({ signedTransaction: '', signedTransactionHash: TXID })),
    },
    confirmed: true,
    ...patch,
  };
}

beforeEach(() => fake.reset());

describe('transfer', () => {
  it('prepares, has the wallet sign, finalises with the broadcast id and announces the removal', async () => {
    fake.handle('prepare_transfer_wc', () => ({ success: true, wc_transaction: '{"transaction":{}}', pending_transfer_id: 'pt-1' }));
    fake.handle('finalize_transfer_wc', () => ({ success: true, recipient_address: ADDRESS }));
    const removed: unknown[] = [];
    const onRemoved = (e: Event) => removed.push((e as CustomEvent).detail);
    window.addEventListener('zorv-deleted', onRemoved);
    const steps: string[] = [];
    const outcome = await transferZorv(request(), (s) => steps.push(s));
    window.removeEventListener('zorv-deleted', onRemoved);
    expect(outcome.done).toBe(true);
    expect(outcome.alert).toContain(`Transaction: ${TXID}`);
    expect(steps).toEqual(['preparing', 'signing', 'finalizing', 'idle']);
    expect(fake.sent('prepare_transfer_wc')[0].args).toEqual({
      userId: 'ada',
      zorvId: 'z-1',
      recipientAddress: ADDRESS,
      recipientPublicKey: KEY,
      senderAddress: 'bitcoincash:qsender',
      masterPassword: 'pw',
    });
    expect(fake.sent('finalize_transfer_wc')[0].args).toEqual({
      userId: 'ada',
      pendingTransferId: 'pt-1',
      transferTxid: TXID,
      masterPassword: 'pw',
    });
    expect(removed).toEqual([{ zorv_id: 'z-1' }]);
  });

  it.each([
    ['a key of another address', { recipientPublicKey: OTHER_KEY }, KEY_ADDRESS_MISMATCH],
    ['a key that is no key', { recipientPublicKey: 'hello' }, KEY_ADDRESS_MISMATCH],
    ['no confirmation', { confirmed: false }, 'Please confirm that you understand this action is irreversible'],
    [
      'no wallet',
      { wallet: { connected: false, address: null, signTransaction: vi.fn() } },
      expect.stringMatching(/^Please connect your wallet/),
    ],
  ])('refuses %s before anything is prepared', async (_name, patch, alert) => {
    const outcome = await transferZorv(request(patch), () => {});
    expect(outcome).toEqual({ done: false, alert });
    expect(fake.sent()).toEqual([]);
  });

  it('a finalisation refused after the broadcast names the transaction', async () => {
    fake.handle('prepare_transfer_wc', () => ({ success: true, wc_transaction: '{}', pending_transfer_id: 'pt-1' }));
    fake.handle('finalize_transfer_wc', () => ({ success: false, error: 'Pending transfer expired' }));
    const outcome = await transferZorv(request(), () => {});
    expect(outcome.alert).toBe(
      `Transfer finalize failed: Pending transfer expired\n\nThe NFT was already sent (txid: ${TXID}). Your local data may still exist.`,
    );
  });

  it('looks up a key, or explains why there is none', async () => {
    fake.handle('resolve_public_key', (args) =>
      args.address === ADDRESS ? { success: true, found: true, public_key: KEY } : { success: true, found: true, public_key: null },
    );
    await expect(lookUpPublicKey('ada', ADDRESS)).resolves.toEqual({ key: KEY });
    await expect(lookUpPublicKey('ada', 'bitcoincash:qother')).resolves.toEqual({
      alert: expect.stringMatching(/^Could not find public key for this address\./),
    });
  });
});
