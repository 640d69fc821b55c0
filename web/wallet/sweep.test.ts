import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { SweepReply } from '../core/commands';
import { fake } from '../core/testing/fakeIpc';
import { sweepOutcome, sweepZorvWallet } from './sweep';
import { useWalletCacheStore } from './walletCacheStore';

vi.mock('../core/ipc', async () => (await import('../core/testing/fakeIpc')).ipcModule);

const LEFT = 'The wallet holds more coins than fit in one transaction: 12 coins of 5000 satoshis are left in it; sweep again to move them';

beforeEach(() => {
  fake.reset();
  useWalletCacheStore.setState({ wallets: {} });
  useWalletCacheStore.getState().setBalance('z', 90_000);
});

describe('a sweep reply', () => {
  const cases: { name: string; reply: SweepReply; text: string; balance: number | undefined }[] = [
    { name: 'an emptied wallet', reply: { success: true, swept_sats: 85_000 }, text: '✓ Swept 0.00085000 BCH', balance: 0 },
    {
      name: 'coins left, with the message',
      reply: { success: true, swept_sats: 85_000, coins_left: 12, sats_left: 5000, message: LEFT },
      text: `⚠ Swept 0.00085000 BCH. ${LEFT}`,
      balance: undefined,
    },
    {
      name: 'coins left, without a message',
      reply: { success: true, swept_sats: 85_000, coins_left: 2, sats_left: 5000 },
      text: '⚠ Swept 0.00085000 BCH. 2 coins of 0.00005000 BCH are left in the wallet; sweep again to move them',
      balance: undefined,
    },
    { name: 'a refusal', reply: { success: false, error: 'No owner key' }, text: '✗ No owner key', balance: 90_000 },
    { name: 'a refusal without a reason', reply: { success: false }, text: '✗ Sweep failed', balance: 90_000 },
  ];

  it.each(cases)('$name: the line shown and the cache', async ({ reply, text, balance }) => {
    fake.handle('sweep_zorv_wallet', () => reply);
    const outcome = await sweepZorvWallet('ada', 'pw', 'z', 'bitcoincash:qdest');
    expect(outcome.text).toBe(text);
    expect(outcome).toEqual(sweepOutcome(reply));
    expect(useWalletCacheStore.getState().wallets.z?.balance).toBe(balance);
    expect(fake.sent('sweep_zorv_wallet')[0].args).toEqual({
      userId: 'ada',
      zorvId: 'z',
      sweepAddress: 'bitcoincash:qdest',
      password: 'pw',
    });
  });

  it('a sweep that left coins is not complete for the dashboard either', () => {
    expect(sweepOutcome({ success: true, swept_sats: 1, coins_left: 3, message: LEFT }).problem).toBe(LEFT);
    expect(sweepOutcome({ success: true, swept_sats: 1 }).problem).toBeNull();
  });
});
