import { act, renderHook } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { fake } from '../core/testing/fakeIpc';
import { useWalletScanImport } from './useWalletScanImport';

vi.mock('../core/ipc', async () => (await import('../core/testing/fakeIpc')).ipcModule);

const FOUND = [
  { zorv_id: 'a', zorv_name: 'Ada', category_id: 'ca', ipfs_cid: 'x', chain_length: 2, sync_timestamp: 0 },
  { zorv_id: 'b', zorv_name: 'Bo', category_id: 'cb', ipfs_cid: 'x', chain_length: 2, sync_timestamp: 0 },
];

beforeEach(() => {
  fake.reset();
  fake.handle('scan_wallet', () => ({ success: true, zorvs: FOUND }));
});

describe('sign-in restore from a wallet', () => {
  async function scanned() {
    const report = vi.fn();
    const hook = renderHook(() => useWalletScanImport({ host: 'sign-in', walletAddress: 'bitcoincash:qowner', report }));
    await act(() => hook.result.current.scan());
    expect(fake.sent('scan_wallet')[0].args).toEqual({ userId: '_restore', walletAddress: 'bitcoincash:qowner' });
    return { hook, report };
  }

  it.each([
    ['short1!', 'short1!', 'Master password must be at least 8 characters.'],
    ['long enough 1', 'long enough 2', 'Master passwords do not match.'],
  ])('refuses %j / %j before importing', async (newPassword, confirmPassword, message) => {
    const { hook, report } = await scanned();
    const onImported = vi.fn();
    await act(() => hook.result.current.importForSignIn({ importPassword: 'old master 1', newPassword, confirmPassword, onImported }));
    expect(report).toHaveBeenCalledWith(message);
    expect(fake.sent('import_from_wallet')).toEqual([]);
    expect(onImported).not.toHaveBeenCalled();
  });

  it("puts the import's own failures, with each reason, in the restore failure box, not the list message", async () => {
    const report = vi.fn();
    const reportFailure = vi.fn();
    const hook = renderHook(() => useWalletScanImport({ host: 'sign-in', walletAddress: 'bitcoincash:qowner', report, reportFailure }));
    await act(() => hook.result.current.scan());
    const onImported = vi.fn();
    await act(() =>
      hook.result.current.importForSignIn({ importPassword: 'old master 1', newPassword: 'short', confirmPassword: 'short', onImported }),
    );
    fake.handle('import_from_wallet', () => ({ success: false, error: 'nothing there' }));
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await act(() =>
      hook.result.current.importForSignIn({
        importPassword: 'old master 1',
        newPassword: 'long enough 1',
        confirmPassword: 'long enough 1',
        onImported,
      }),
    );
    expect(reportFailure.mock.calls).toEqual([
      ['Master password must be at least 8 characters.'],
      ['No new Zorvs were imported.\nAda: nothing there\nBo: nothing there'],
    ]);
    expect(report).not.toHaveBeenCalled();
    expect(onImported).not.toHaveBeenCalled();
  });

  it.each([
    ['the original and a new password', 'old master 1', 'old master 1', { user_id: 'alice' }, 'alice'],
    ['no original password: the new one opens', '', 'new master 1', { user_id: 'alice' }, 'alice'],
    ['a reply naming no account', 'old master 1', 'old master 1', {}, '_restore'],
  ])('imports with %s and fills the sign-in form with the account', async (_case, importPassword, sent, named, account) => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    fake.handle('import_from_wallet', (args) => ({ success: args.categoryId === 'ca', zorv_id: 'a', ...named }));
    const { hook } = await scanned();
    const onImported = vi.fn();
    await act(async () => {
      const done = hook.result.current.importForSignIn({
        importPassword,
        newPassword: 'new master 1',
        confirmPassword: 'new master 1',
        onImported,
      });
      await vi.advanceTimersByTimeAsync(1300);
      await done;
    });
    expect(fake.sent('import_from_wallet').map((c) => c.args)).toEqual([
      { userId: '_restore', walletWif: '', categoryId: 'ca', password: 'new master 1', importPassword: sent },
      { userId: '_restore', walletWif: '', categoryId: 'cb', password: 'new master 1', importPassword: sent },
    ]);
    expect(onImported).toHaveBeenCalledWith(
      '1 Zorv(s) imported from wallet.\n\nPlease sign in with your master password.',
      account,
      'new master 1',
    );
    vi.useRealTimers();
  });
});
