import { act, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { recoverPublicKey } from './recoverPublicKey';
import { fakeFactory, fakeKey, FakeSignClient, signMessageWith } from './testing/fakeWallet';
import * as client from './walletConnectClient';
import { forgetLearnedKeys, KEY_MISMATCH, useWalletConnect, WalletConnectProvider } from './WalletConnectProvider';
import { shortenAddress, WalletConnectPanel } from './WalletConnectPanel';

const owner = fakeKey(3);
const stranger = fakeKey(4);

describe('recoverPublicKey', () => {
  const message = `Zorvs identity verification: ${owner.address}`;

  it('gives the same compressed key for headers 27 and 31', () => {
    const compressed = signMessageWith(owner, message, true);
    const uncompressed = signMessageWith(owner, message, false);
    expect(atob(compressed).charCodeAt(0)).toBeGreaterThanOrEqual(31);
    expect(atob(uncompressed).charCodeAt(0)).toBeLessThanOrEqual(28);
    expect(recoverPublicKey(message, compressed)).toBe(owner.publicKey);
    expect(recoverPublicKey(message, uncompressed)).toBe(owner.publicKey);
    expect(recoverPublicKey('another message', compressed)).not.toBe(owner.publicKey);
  });

  it('refuses bad lengths and headers', () => {
    const bytes = Uint8Array.from(atob(signMessageWith(owner, message)), (c) => c.charCodeAt(0));
    expect(() => recoverPublicKey(message, btoa(String.fromCharCode(...bytes.slice(0, 64))))).toThrow(
      'Invalid signature length: expected 65 bytes, got 64',
    );
    bytes[0] = 35;
    expect(() => recoverPublicKey(message, btoa(String.fromCharCode(...bytes)))).toThrow('Invalid recovery flag: 35 (expected 27-34)');
  });
});

function Probe() {
  const wc = useWalletConnect();
  return (
    <div>
      <span data-testid="key">{wc.publicKey ?? 'none'}</span>
      <span data-testid="source">{wc.publicKeySource ?? 'none'}</span>
      <span data-testid="for-owner">{wc.getSessionForZorv(owner.publicKey)?.topic ?? 'none'}</span>
      <span data-testid="for-upper">{wc.getSessionForZorv(owner.publicKey.toUpperCase())?.topic ?? 'none'}</span>
      <WalletConnectPanel />
    </div>
  );
}

async function pairWith(wallet: FakeSignClient) {
  client.setClientSeams({ signClientFactory: fakeFactory(wallet), broadcast: async () => '', writeDebugFile: async () => {} });
  render(
    <WalletConnectProvider>
      <Probe />
    </WalletConnectProvider>,
  );
  await userEvent.click(await screen.findByRole('button', { name: 'Connect Wallet' }));
  await screen.findByRole('button', { name: 'Disconnect' });
}

beforeEach(() => {
  client.resetWalletClient();
  forgetLearnedKeys();
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => client.resetWalletClient());

describe('learning the public key', () => {
  it('recovers the key of a wallet paired now from its identity signature', async () => {
    const wallet = new FakeSignClient({ key: owner });
    await pairWith(wallet);
    await waitFor(() => expect(screen.getByTestId('source').textContent).toBe('recovered'));
    expect(screen.getByTestId('key').textContent).toBe(owner.publicKey);
    expect(wallet.requests.find((r) => r.method === 'bch_signMessage')?.params).toEqual({
      message: `Zorvs identity verification: ${owner.address}`,
      userPrompt: 'Verify your identity for Zorv creation',
    });
    expect(screen.getByTestId('for-owner').textContent).not.toBe('none');
    expect(screen.getByTestId('for-upper').textContent).toBe('none');
  });

  it.each([
    ['reported with the addresses', { reportKey: stranger.publicKey }],
    ['recovered from a signature', {}],
  ])('leaves a key that does not hash to the address unset (%s)', async (_name, extra) => {
    // The wallet claims the owner's address but holds (or reports) another key.
    const wallet = new FakeSignClient({ key: stranger, address: owner.address, ...extra });
    await pairWith(wallet);
    await waitFor(() => expect(console.warn).toHaveBeenCalledWith(KEY_MISMATCH, owner.address));
    expect(screen.getByTestId('key').textContent).toBe('none');
    expect(screen.getByTestId('for-owner').textContent).toBe('none');
  });

  it('takes a matching key the wallet reports without asking for a signature', async () => {
    const wallet = new FakeSignClient({ key: owner, reportKey: true });
    await pairWith(wallet);
    await waitFor(() => expect(screen.getByTestId('source').textContent).toBe('wallet'));
    expect(wallet.requests.some((r) => r.method === 'bch_signMessage')).toBe(false);
  });

  it('never asks a restored session to sign', async () => {
    const stored = [{ topic: 'restored', namespaces: { bch: { accounts: [`bch:${owner.address}`] } } }];
    const wallet = new FakeSignClient({ key: owner, stored });
    client.setClientSeams({ signClientFactory: fakeFactory(wallet) });
    render(
      <WalletConnectProvider>
        <Probe />
      </WalletConnectProvider>,
    );
    await screen.findByRole('button', { name: 'Disconnect' });
    await waitFor(() => expect(wallet.requests.map((r) => r.method)).toEqual(['bch_getAddresses']));
    await act(async () => {});
    expect(screen.getByTestId('key').textContent).toBe('none');
  });
});

describe('panel', () => {
  it('shortens long addresses only', () => {
    expect(shortenAddress(`bitcoincash:${'q'.repeat(6)}${'x'.repeat(32)}abcd`)).toBe('bitcoincash:qqqqqq...abcd');
    expect(shortenAddress('a'.repeat(20))).toBe('a'.repeat(20));
  });
});
