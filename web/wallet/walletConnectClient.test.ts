import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeFactory, fakeKey, FakeSignClient } from './testing/fakeWallet';
import { requestText, sampleTransaction, signedHex } from './testing/transactions';
import * as client from './walletConnectClient';

const key = fakeKey(7);
let broadcast: ReturnType<typeof vi.fn>;

function install(wallet: FakeSignClient) {
  broadcast = vi.fn(async () => 'f'.repeat(64));
  client.setClientSeams({ signClientFactory: fakeFactory(wallet), broadcast, writeDebugFile: async () => {} });
}

beforeEach(() => {
  client.resetWalletClient();
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => client.resetWalletClient());

describe('session restore', () => {
  it('keeps live sessions and cleans up stale ones, deleting when disconnect fails', async () => {
    const stored = [
      { topic: 'live', namespaces: { bch: { accounts: [`bch:${key.address}`] } } },
      { topic: 'stale', namespaces: { bch: { accounts: [`bch:${key.address}`] } } },
      { topic: 'other-chain', namespaces: { eip155: { accounts: ['eip155:1:0xabc'] } } },
      { topic: 'no-account', namespaces: { bch: { accounts: ['bch:x'] } } },
    ];
    const wallet = new FakeSignClient({ key, stored, failPing: new Set(['stale']), failDisconnect: true });
    install(wallet);
    const notified: string[][] = [];
    client.onSessionsChange((list) => notified.push(list.map((s) => s.topic)));
    await client.initClient();
    expect(client.getAllSessions()).toEqual([{ topic: 'live', address: key.address }]);
    expect(wallet.disconnects).toEqual([{ topic: 'stale', reason: { code: 6000, message: 'Stale session cleanup' } }]);
    expect(wallet.deletions).toEqual([{ topic: 'stale', reason: { code: 6000, message: 'Stale session cleanup' } }]);
    expect(console.warn).toHaveBeenCalledWith('[WC] Stale session detected, cleaning up:', 'stale');
    expect(notified).toEqual([['live']]);
  });

  it('follows address changes and deletions of registered sessions only', async () => {
    const wallet = new FakeSignClient({ key });
    install(wallet);
    const { topic } = await client.connect();
    wallet.handlers.get('session_event')!({
      topic,
      params: { event: { name: 'addressesChanged', data: [{ address: 'bitcoincash:qnew' }] } },
    });
    expect(client.getSession()?.address).toBe('bitcoincash:qnew');
    wallet.handlers.get('session_event')!({ topic, params: { event: { name: 'addressesChanged', data: [] } } });
    expect(client.getSession()?.address).toBe('bitcoincash:qnew');
    wallet.handlers.get('session_delete')!({ topic });
    expect(client.getSession()).toBeNull();
    await expect(client.signMessage('m', 'p')).rejects.toThrow('No wallet connected');
  });
});

describe('signing', () => {
  const tx = sampleTransaction();

  it('broadcasts what the wallet signed and returns the broadcast id', async () => {
    install(new FakeSignClient({ key, signTransaction: () => signedHex(tx) }));
    const { topic } = await client.connect();
    const result = await client.signTransaction(requestText(tx), topic);
    expect(result).toEqual({ signedTransaction: signedHex(tx), signedTransactionHash: 'f'.repeat(64) });
    expect(broadcast).toHaveBeenCalledWith(signedHex(tx));
    expect(localStorage.getItem(client.DEBUG_HEX_KEY)).toBe(signedHex(tx));
  });

  it('refuses a tampered transaction without broadcasting it', async () => {
    const tampered = sampleTransaction();
    tampered.outputs[1].lockingBytecode = Uint8Array.of(0x6a);
    install(new FakeSignClient({ key, signTransaction: () => signedHex(tampered) }));
    await client.connect();
    const outcome = client.signTransaction(requestText(tx));
    await expect(outcome).rejects.toThrow(/^Wallet returned a modified transaction — refusing to broadcast\.\n\nValidation report:\n/);
    await expect(outcome).rejects.toThrow(/Out1 LOCK MISMATCH/);
    expect(broadcast).not.toHaveBeenCalled();
  });

  it.each([
    ['no transaction member', JSON.stringify({ sourceOutputs: [] })],
    ['a byte string that does not revive', requestText(tx).replace('<Uint8Array: 0x0102>', '<Uint8Array: 0x012>')],
  ])('does not ask the wallet to sign with %s', async (_name, text) => {
    const wallet = new FakeSignClient({ key, signTransaction: () => signedHex(tx) });
    install(wallet);
    await client.connect();
    await expect(client.signTransaction(text)).rejects.toThrow('Cannot verify transaction request — refusing to sign.');
    expect(wallet.requests.filter((r) => r.method === 'bch_signTransaction')).toEqual([]);
    expect(broadcast).not.toHaveBeenCalled();
  });

  it('wraps a failed broadcast with the report and the hex', async () => {
    install(new FakeSignClient({ key, signTransaction: () => signedHex(tx) }));
    broadcast.mockRejectedValueOnce(new Error('mandatory-script-verify-flag-failed'));
    await client.connect();
    const error = await client.signTransaction(requestText(tx)).catch((e: Error) => e);
    expect(
      String((error as Error).message)
        .split('\n')
        .slice(0, 5),
    ).toEqual([
      'Transaction signed but broadcast failed:',
      'Broadcast error: mandatory-script-verify-flag-failed',
      '',
      'Transaction validation:',
      expect.stringMatching(/^Signed tx: /),
    ]);
    expect((error as Error).message.endsWith(signedHex(tx))).toBe(true);
  });
});

describe('configuration', () => {
  it('does not load the relay client while no project id is set', async () => {
    client.resetWalletClient();
    await expect(client.initClient()).rejects.toThrow(client.NOT_CONFIGURED);
    await expect(client.connect()).rejects.toThrow(client.NOT_CONFIGURED);
  });
});
