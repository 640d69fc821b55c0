import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useAuthStore } from '../core/stores/authStore';
import { fake } from '../core/testing/fakeIpc';
import type { Zorv } from '../core/zorv';
import { ScanWalletDialog } from './DashboardWalletTools';
import { fakeFactory, fakeKey, FakeSignClient } from './testing/fakeWallet';
import { requestText, sampleTransaction, signedHex } from './testing/transactions';
import { useWalletCacheStore } from './walletCacheStore';
import * as client from './walletConnectClient';
import { forgetLearnedKeys, WalletConnectProvider } from './WalletConnectProvider';
import { WalletsTab } from './WalletsTab';

vi.mock('../core/ipc', async () => (await import('../core/testing/fakeIpc')).ipcModule);

const owner = fakeKey(9);
const zorv = (id: string, extra: Partial<Zorv> = {}): Zorv =>
  ({ zorv_id: id, name: `Z-${id}`, favorite_color: '#112233', wallet_address: `bitcoincash:p${id}`, ...extra }) as Zorv;
const pending = (n: number) =>
  Array.from({ length: n }, (_, i) => ({
    tx_id: `p${i}`,
    total_amount: 1000 * (i + 1),
    outputs: [{ address: `bitcoincash:qdestination${i}` }],
    memo: '',
  }));

let wallet: FakeSignClient;
const broadcast = vi.fn(async () => 'f'.repeat(64));

function mount(ui: React.ReactNode) {
  client.setClientSeams({ signClientFactory: fakeFactory(wallet), broadcast, writeDebugFile: async () => {} });
  return render(<WalletConnectProvider>{ui}</WalletConnectProvider>);
}

beforeEach(() => {
  fake.reset();
  client.resetWalletClient();
  forgetLearnedKeys();
  broadcast.mockClear();
  useWalletCacheStore.setState({ wallets: {} });
  useAuthStore.setState({ userId: 'ada', password: 'pw' });
  wallet = new FakeSignClient({ key: owner, reportKey: true, signTransaction: () => signedHex(sampleTransaction()) });
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => client.resetWalletClient());

describe('Wallets tab', () => {
  it('asks nothing without a selection or without a wallet, and shows the first selected in roster order', async () => {
    fake.handle('get_wallet_info', (args) => ({ success: true, balance_sats: args.zorvId === 'b' ? 150000 : 1 }));
    const view = mount(<WalletsTab zorvs={[zorv('a', { wallet_address: '' }), zorv('b'), zorv('c')]} selectedZorvIds={[]} />);
    expect(screen.getByText('No Zorv Selected')).toBeInTheDocument();
    view.rerender(
      <WalletConnectProvider>
        <WalletsTab zorvs={[zorv('a', { wallet_address: '' }), zorv('b'), zorv('c')]} selectedZorvIds={['a']} />
      </WalletConnectProvider>,
    );
    expect(screen.getByText('No Wallet Configured')).toBeInTheDocument();
    expect(fake.sent('get_wallet_info')).toEqual([]);
    view.rerender(
      <WalletConnectProvider>
        <WalletsTab zorvs={[zorv('a', { wallet_address: '' }), zorv('b'), zorv('c')]} selectedZorvIds={['c', 'b']} />
      </WalletConnectProvider>,
    );
    expect(await screen.findByTestId('wallet-balance')).toHaveTextContent('0.00150000');
    expect(useWalletCacheStore.getState().getWalletData('b')?.balance).toBe(150000);
  });

  it('a failed first load gives way to the balance at the next 30 s re-read', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    let calls = 0;
    fake.handle('get_wallet_info', () =>
      ++calls === 1 ? { success: false, error: 'Electrum server unreachable' } : { success: true, balance_sats: 42 },
    );
    mount(<WalletsTab zorvs={[zorv('b')]} selectedZorvIds={['b']} />);
    expect(await screen.findByText('Electrum server unreachable')).toBeInTheDocument();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(30_000);
    });
    expect(await screen.findByTestId('wallet-balance')).toHaveTextContent('0.00000042');
    expect(screen.queryByText('Electrum server unreachable')).toBeNull();
    vi.useRealTimers();
  });

  it('approves a pending payment through the owner wallet, then reads the wallet again', async () => {
    let list = pending(3);
    fake.handle('get_wallet_info', () => ({
      success: true,
      balance_sats: 9000,
      owner_pubkey: owner.publicKey,
      pending_transactions: list,
    }));
    fake.handle('prepare_approve_tx_wc', () => ({ success: true, wc_transaction: requestText(sampleTransaction()) }));
    fake.handle('record_wallet_broadcast', () => {
      list = list.slice(1);
      return { success: true };
    });
    mount(<WalletsTab zorvs={[zorv('b')]} selectedZorvIds={['b']} />);
    const panel = await screen.findByTestId('pending-panel');
    expect(panel).toHaveTextContent('3 Pending');
    expect(panel).toHaveTextContent('+1 more below');
    expect(within(panel).getAllByRole('button', { name: '📱 Connect' })).toHaveLength(2);
    await act(async () => {
      await client.connect();
    });
    const approve = await within(panel).findAllByRole('button', { name: '📱 Approve' });
    fireEvent.click(approve[0]);
    await waitFor(() => expect(screen.getByTestId('pending-panel')).toHaveTextContent('2 Pending'));
    expect(broadcast).toHaveBeenCalledTimes(1);
    expect(fake.sent('record_wallet_broadcast')[0].args).toMatchObject({
      txid: 'f'.repeat(64),
      toAddress: 'bitcoincash:qdestination0',
      amount: 1000,
    });
  });

  it('does not offer Approve again for a payment sent whose record failed', async () => {
    fake.handle('get_wallet_info', () => ({
      success: true,
      balance_sats: 9000,
      owner_pubkey: owner.publicKey,
      pending_transactions: pending(1),
    }));
    fake.handle('prepare_approve_tx_wc', () => ({ success: true, wc_transaction: requestText(sampleTransaction()) }));
    fake.handle('record_wallet_broadcast', () => {
      throw 'database is locked';
    });
    mount(<WalletsTab zorvs={[zorv('b')]} selectedZorvIds={['b']} />);
    const panel = await screen.findByTestId('pending-panel');
    await act(async () => {
      await client.connect();
    });
    fireEvent.click(await within(panel).findByRole('button', { name: '📱 Approve' }));
    const sent = await within(panel).findByRole('button', { name: 'Sent' });
    expect(sent).toBeDisabled();
    expect(panel).toHaveTextContent(`Sent (TXID: ${'f'.repeat(64)}), but recording it failed`);
    expect(broadcast).toHaveBeenCalledTimes(1);
  });
});

describe('Scan Wallet dialog', () => {
  const FOUND = [
    { zorv_id: 'a', zorv_name: 'Ada', category_id: 'ca', ipfs_cid: 'x', chain_length: 1, sync_timestamp: 0, already_imported: true },
    { zorv_id: 'b', zorv_name: 'Bo', category_id: 'cb', ipfs_cid: 'x', chain_length: 0, sync_timestamp: 0 },
    { zorv_id: 'c', zorv_name: 'Cy', category_id: 'cc', ipfs_cid: 'x', chain_length: 4, sync_timestamp: 0 },
  ];

  async function importWith(outcome: (category: unknown) => object) {
    const alerts: string[] = [];
    vi.spyOn(window, 'alert').mockImplementation((text) => void alerts.push(String(text)));
    vi.useFakeTimers({ shouldAdvanceTime: true });
    fake.handle('scan_wallet', () => ({ success: true, zorvs: FOUND }));
    fake.handle('import_from_wallet', (args) => outcome(args.categoryId));
    const created: unknown[] = [];
    const onCreated = (event: Event) => created.push((event as CustomEvent).detail);
    window.addEventListener('zorv-created', onCreated);
    const onClose = vi.fn();
    mount(<ScanWalletDialog isOpen onClose={onClose} pinataConfigured={false} />);
    await act(async () => {
      await client.connect();
    });
    fireEvent.click(await screen.findByRole('button', { name: 'Scan for Zorvs' }));
    expect(await screen.findByText('Found 3 Zorv(s) in wallet')).toBeInTheDocument();
    expect(fake.sent('scan_wallet')[0].args).toEqual({ userId: 'ada', walletAddress: owner.address });
    fireEvent.click(screen.getByRole('button', { name: 'Import (2)' }));
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1500);
    });
    return { alerts, created, onClose, done: () => window.removeEventListener('zorv-created', onCreated) };
  }

  it('imports the new Zorvs and closes without alerting a failure when some came in', async () => {
    const { alerts, created, onClose, done } = await importWith((category) =>
      category === 'cb' ? { success: true, zorv_id: 'b' } : { success: false, error: 'Decryption failed' },
    );
    await waitFor(() => expect(onClose).toHaveBeenCalled());
    done();
    vi.useRealTimers();
    expect(fake.sent('import_from_wallet').map((c) => c.args.categoryId)).toEqual(['cb', 'cc']);
    expect(fake.sent('export_account_backup_ipfs')).toEqual([]);
    expect(created).toEqual([{ zorv_id: 'b' }]);
    expect(alerts).toEqual([]);
  });

  it('alerts the failures when none came in, and stays open', async () => {
    const { alerts, created, onClose, done } = await importWith(() => ({ success: false, error: 'Decryption failed' }));
    await waitFor(() => expect(alerts).toHaveLength(1));
    done();
    vi.useRealTimers();
    expect(created).toEqual([]);
    expect(onClose).not.toHaveBeenCalled();
    expect(alerts).toEqual(['Imported 0 of 2 Zorv(s).\n2 failed:\nBo: Decryption failed\nCy: Decryption failed']);
  });
});
