import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fake } from '../core/testing/fakeIpc';
import { DashboardBackups } from './DashboardBackups';
import { AutoIpfsBackups } from './useAutoIpfsBackup';
import { newPasswordProblem, restoreCounts, runFileBackup } from './flows';
import { HEADER_PROBE_LIMIT, restoreBlockedReason, sealingFromHeader } from './restoreRule';
import { SignInRestoreLinks } from './SignInRestore';

vi.mock('../core/ipc', async () => (await import('../core/testing/fakeIpc')).ipcModule);

// A wallet that is connected and signs, or none at all; `canPair` is false in a build without a relay id.
const wallet = vi.hoisted(() => ({ connected: false, canPair: true, signature: 'sig-of-label' }));
vi.mock('./walletSignature', async (original) => {
  const real = await original<typeof import('./walletSignature')>();
  return {
    ...real,
    signatureFromConnectedWallet: async () => (wallet.connected ? wallet.signature : ''),
    proveWalletOwnership: async () => ({ signature: wallet.signature, address: 'bitcoincash:qzzownerwallet0000' }),
    walletCanPair: () => wallet.canPair,
  };
});

beforeEach(() => {
  fake.reset();
  wallet.connected = false;
  wallet.canPair = true;
  vi.spyOn(window, 'alert').mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('automatic IPFS backups', () => {
  const preferences = (periodic: boolean, onAnchor: boolean, interval: number | null) => ({
    auto_sync_ipfs_periodic: periodic,
    auto_sync_ipfs_on_anchor: onAnchor,
    auto_sync_ipfs_interval: interval,
  });
  const backups = () => fake.sent('export_account_backup_ipfs');

  function mount(pinataFlag: boolean | null, prefs: ReturnType<typeof preferences>) {
    fake.handle('get_block_preferences', () => prefs);
    fake.handle('export_account_backup_ipfs', () => ({ success: true, zorv_count: 1, ipfs_cid: 'bafyroot' }));
    return render(
      <>
        <AutoIpfsBackups userId="alice" password="pw" pinataFlag={pinataFlag} />
        <DashboardBackups userId="alice" password="pw" dataDir={null} pinataFlag={pinataFlag} />
      </>,
    );
  }

  it('runs every interval_min × 60,000 ms, silently, and never with the key check pending', async () => {
    vi.useFakeTimers();
    const view = mount(true, preferences(true, false, 5));
    await act(async () => {});
    await act(async () => vi.advanceTimersByTime(299_999));
    expect(backups()).toHaveLength(0);
    await act(async () => vi.advanceTimersByTime(1));
    expect(backups()).toHaveLength(1);
    expect(backups()[0].args).toEqual({ userId: 'alice', exportPassword: 'pw', masterPassword: 'pw', walletSig: '' });
    await act(async () => vi.advanceTimersByTime(300_000));
    expect(backups()).toHaveLength(2);
    expect(window.alert).not.toHaveBeenCalled();
    view.unmount();

    fake.reset();
    mount(null, preferences(true, false, 5));
    await act(async () => {});
    await act(async () => vi.advanceTimersByTime(900_000));
    expect(backups()).toHaveLength(0);
  });

  it.each([
    ['the Pinata key is stored and on_anchor is on', true, true, 1],
    ['no Pinata key', false, true, 0],
    ['the key check still pending', null, true, 0],
    ['on_anchor off', true, false, 0],
  ])('after "anchor-complete" backs up when %s', async (_case, flag, onAnchor, runs) => {
    wallet.connected = true;
    mount(flag, preferences(false, onAnchor, null));
    await waitFor(() => expect(fake.sent('get_block_preferences')).toHaveLength(1));
    // Where a run is due, the anchor is announced once the backups listen.
    if (runs) await waitFor(() => expect(fake.listening('anchor-complete')).toBe(1));
    else await act(async () => {});
    await act(async () => fake.emit('anchor-complete', { zorv_id: 'z1' }));
    await waitFor(() => expect(backups()).toHaveLength(runs));
    if (runs) expect(backups()[0].args.walletSig).toBe('sig-of-label');
    expect(window.alert).not.toHaveBeenCalled();
  });

  it('closes the open IPFS-backup dialog when an automatic run succeeds, and shows the run in the header', async () => {
    let finish: (reply: unknown) => void = () => {};
    fake.handle('get_block_preferences', () => preferences(false, true, null));
    fake.handle('export_account_backup_ipfs', () => new Promise((resolve) => (finish = resolve)));
    render(
      <>
        <AutoIpfsBackups userId="alice" password="pw" pinataFlag />
        <DashboardBackups userId="alice" password="pw" dataDir={null} pinataFlag />
      </>,
    );
    fireEvent.click(screen.getByRole('button', { name: '☁ IPFS Backup' }));
    expect(screen.getByTestId('ipfs-backup-dialog')).toBeInTheDocument();
    await waitFor(() => expect(fake.listening('anchor-complete')).toBe(1));
    await act(async () => fake.emit('anchor-complete', { zorv_id: 'z1' }));
    await waitFor(() => expect(screen.getByRole('button', { name: '☁ Syncing...' })).toBeDisabled());
    await act(async () => finish({ success: true, zorv_count: 1, ipfs_cid: 'bafyroot' }));
    await waitFor(() => expect(screen.queryByTestId('ipfs-backup-dialog')).toBeNull());
    expect(screen.getByRole('button', { name: '☁ IPFS Backup' }).title).toMatch(/^Backup all Zorvs to IPFS · Last: /);
    expect(window.alert).not.toHaveBeenCalled();
  });

  it('disables the IPFS backup without a stored key, with the warning title', () => {
    mount(false, preferences(false, false, null));
    const button = screen.getByRole('button', { name: '☁ IPFS Backup' });
    expect(button).toBeDisabled();
    expect(button).toHaveAttribute('title', '⚠️ Pinata API key required — add in Settings → API Keys');
  });
});

describe('file backup', () => {
  it('sends nothing after a cancelled save dialog, not even the clean-up', async () => {
    fake.handle('get_bundle_dir', () => {
      throw 'no bundle';
    });
    fake.handle('plugin:dialog|save', () => null);
    const done = vi.fn();
    const wrote = await runFileBackup({ userId: null, password: 'pw', dataDir: null, onDone: done }, () => {});
    expect(wrote).toBe(false);
    // Without a bundle or a data directory, only the bare name is proposed.
    expect(fake.sent('plugin:dialog|save')[0].args.options.defaultPath).toBe('zorvs-backup.zorv-backup');
    expect(fake.names()).toEqual(['get_bundle_dir', 'plugin:dialog|save']);
    expect(done).not.toHaveBeenCalled();
  });

  it('cleans up, then exports with no wallet signature, even when the clean-up fails', async () => {
    fake.handle('get_bundle_dir', () => '/opt/zorvs');
    fake.handle('plugin:dialog|save', () => '/home/alice/alice.zorv-backup');
    fake.handle('cleanup_incomplete_zorvs', () => {
      throw 'locked';
    });
    fake.handle('export_account_backup', () => ({ success: true, zorv_count: 2, file_path: '/home/alice/alice.zorv-backup' }));
    const done = vi.fn();
    await runFileBackup({ userId: 'alice', password: 'pw', dataDir: '/data', onDone: done }, () => {});
    expect(fake.sent('plugin:dialog|save')[0].args.options.defaultPath).toBe('/opt/zorvs/backups/alice-backup.zorv-backup');
    expect(fake.sent('export_account_backup')[0].args).toEqual({
      userId: 'alice',
      exportPath: '/home/alice/alice.zorv-backup',
      exportPassword: 'pw',
      masterPassword: 'pw',
      walletSig: null,
    });
    expect(window.alert).toHaveBeenCalledWith('Account backup saved!\n\n2 Zorv(s) exported to:\n/home/alice/alice.zorv-backup');
    expect(done).toHaveBeenCalled();
  });
});

describe('restore rules', () => {
  it.each([
    ['short1', 'short1', 'Master password must be at least 8 characters.'],
    ['longenough', 'different', 'Master passwords do not match.'],
    // A mismatch is told first, even when both are short.
    ['abc', 'abd', 'Master passwords do not match.'],
    ['longenough', 'longenough', null],
  ])('new password %s / %s', (password, confirmation, problem) => {
    expect(newPasswordProblem(password, confirmation)).toBe(problem);
  });

  it('counts an absent imported_count as 0', () => {
    expect(restoreCounts({ success: true })).toEqual({ imported: 0, skipped: 0 });
  });
});

describe('restore at sign-in', () => {
  function openFileRestore(onFill = vi.fn()) {
    fake.handle('plugin:dialog|open', () => '/home/alice/alice.zorv-backup');
    render(<SignInRestoreLinks onFill={onFill} />);
    fireEvent.click(screen.getByRole('button', { name: 'Restore from Local File' }));
    return onFill;
  }
  const type = (label: string, value: string) => fireEvent.change(screen.getByLabelText(label), { target: { value } });

  it('needs the wallet, restores as "_restore" and fills the sign-in form with the real user', async () => {
    fake.handle('import_account_backup', () => ({ success: true, imported_count: 2, skipped_count: 0, user_id: 'alice' }));
    const onFill = openFileRestore();
    fireEvent.click(screen.getByRole('button', { name: 'Browse' }));
    await waitFor(() => expect(screen.getByLabelText('Backup File')).toHaveValue('/home/alice/alice.zorv-backup'));
    type('Master Password (from original device)', 'old-password');
    type('Master Password', 'new-password-1');
    type('Confirm Master Password', 'new-password-1');
    const restore = screen.getByRole('button', { name: 'Restore Account' });
    expect(restore).toBeDisabled();
    fireEvent.click(screen.getByRole('button', { name: '🔗 Connect Wallet' }));
    await waitFor(() => expect(restore).toBeEnabled());
    fireEvent.click(restore);
    await waitFor(() => expect(onFill).toHaveBeenCalledWith('alice', 'new-password-1'));
    expect(fake.sent('import_account_backup')[0].args).toEqual({
      userId: '_restore',
      importPath: '/home/alice/alice.zorv-backup',
      importPassword: 'old-password',
      masterPassword: 'new-password-1',
      walletSig: 'sig-of-label',
      walletAddress: 'bitcoincash:qzzownerwallet0000',
    });
    expect(window.alert).toHaveBeenCalledWith(
      'Account restored successfully!\n\n2 Zorv(s) imported, 0 skipped.\n\nPlease sign in with your master password.',
    );
    expect(screen.queryByRole('heading', { name: 'Restore from Local File' })).toBeNull();
  });

  it('opens its dialog outside the sign-in card, whose backdrop filter would clip a fixed overlay', () => {
    const { container } = render(<SignInRestoreLinks onFill={vi.fn()} />);
    fireEvent.click(screen.getByRole('button', { name: 'Restore from Local File' }));
    const heading = screen.getByRole('heading', { name: 'Restore from Local File' });
    expect(container.contains(heading)).toBe(false);
    expect(document.body.contains(heading)).toBe(true);
  });

  it('shows a failed restore inside the dialog, and a success with its counts alone', async () => {
    let reply: object = { success: false, error: 'The import password is wrong' };
    fake.handle('import_account_backup', () => reply);
    openFileRestore();
    fireEvent.click(screen.getByRole('button', { name: 'Browse' }));
    await waitFor(() => expect(screen.getByLabelText('Backup File')).toHaveValue('/home/alice/alice.zorv-backup'));
    type('Master Password (from original device)', 'old');
    type('Master Password', 'new-password-1');
    type('Confirm Master Password', 'new-password-1');
    fireEvent.click(screen.getByRole('button', { name: '🔗 Connect Wallet' }));
    const restore = await screen.findByRole('button', { name: 'Restore Account' });
    await waitFor(() => expect(restore).toBeEnabled());
    fireEvent.click(restore);
    expect(await screen.findByRole('alert')).toHaveTextContent('The import password is wrong');
    expect(window.alert).not.toHaveBeenCalled();

    reply = { success: true, imported_count: 1, skipped_count: 0, user_id: 'alice', error: 'Not restored: Bea (disk full)' };
    fireEvent.click(restore);
    await waitFor(() => expect(window.alert).toHaveBeenCalled());
    expect(vi.mocked(window.alert).mock.calls[0][0]).toBe(
      'Account restored successfully!\n\n1 Zorv(s) imported, 0 skipped.\n\nPlease sign in with your master password.',
    );
  });

  it('keeps the file and passwords after Cancel but not the signature', async () => {
    openFileRestore();
    fireEvent.click(screen.getByRole('button', { name: 'Browse' }));
    await waitFor(() => expect(screen.getByLabelText('Backup File')).toHaveValue('/home/alice/alice.zorv-backup'));
    type('Master Password (from original device)', 'old');
    fireEvent.click(screen.getByRole('button', { name: '🔗 Connect Wallet' }));
    await screen.findByText('Wallet verified. You can proceed with restore.');
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    fireEvent.click(screen.getByRole('button', { name: 'Restore from Local File' }));
    expect(screen.getByLabelText('Backup File')).toHaveValue('/home/alice/alice.zorv-backup');
    expect(screen.getByLabelText('Master Password (from original device)')).toHaveValue('old');
    expect(screen.getByRole('button', { name: '🔗 Connect Wallet' })).toBeInTheDocument();
  });
});

describe('restore without a wallet', () => {
  const header = (magic: string, flags: number) => [...magic].map((c) => c.charCodeAt(0)).concat([flags, 7, 7, 7]);
  it.each([
    [header('ZORVBAK1', 0), 'unsigned'],
    [header('ZORVBAK1', 1), 'signed'],
    [header('ZORVIPR1', 0), 'unsigned'],
    [header('ZORVBAK1', 2), 'unknown'],
    [header('NOTABACK', 0), 'unknown'],
    [header('ZORVBAK1', 0).slice(0, 8), 'unknown'],
  ])('reads the sealing from the header %j', (bytes, sealing) => {
    expect(sealingFromHeader(bytes)).toBe(sealing);
  });

  it('says everything that still keeps "Restore Account" disabled', () => {
    const all = { source: null, oldPassword: true, newPassword: true, confirmation: true, signatureMissing: false };
    expect(restoreBlockedReason(all)).toBeNull();
    expect(restoreBlockedReason({ ...all, source: 'choose a backup file', confirmation: false, signatureMissing: true })).toBe(
      'To restore, choose a backup file, confirm the new master password, connect your wallet and sign.',
    );
  });

  function fillFileRestore(fileHeader: number[] | null, size = 64) {
    fake.handle('plugin:dialog|open', () => '/home/alice/alice.zorv-backup');
    if (fileHeader) {
      fake.handle('plugin:fs|stat', () => ({ size }));
      fake.handle('plugin:fs|read_file', () => fileHeader);
    }
    fake.handle('import_account_backup', () => ({ success: true, imported_count: 1, skipped_count: 0, user_id: 'alice' }));
    const onFill = vi.fn();
    render(<SignInRestoreLinks onFill={onFill} />);
    fireEvent.click(screen.getByRole('button', { name: 'Restore from Local File' }));
    fireEvent.click(screen.getByRole('button', { name: 'Browse' }));
    for (const [label, value] of [
      ['Master Password (from original device)', 'old-password'],
      ['Master Password', 'new-password-1'],
      ['Confirm Master Password', 'new-password-1'],
    ]) {
      fireEvent.change(screen.getByLabelText(label), { target: { value } });
    }
    return onFill;
  }

  it.each([
    ['no wallet can be paired', false, null, 'No wallet connection is set up on this device'],
    ['the backup was sealed without a signature', true, header('ZORVBAK1', 0), 'made without a wallet'],
  ])('restores with the passwords alone when %s', async (_case, canPair, fileHeader, why) => {
    wallet.canPair = canPair;
    const onFill = fillFileRestore(fileHeader);
    const restore = screen.getByRole('button', { name: 'Restore Account' });
    await waitFor(() => expect(restore).toBeEnabled());
    expect(screen.getByTestId('wallet-authentication')).toHaveTextContent(why);
    expect(screen.queryByRole('button', { name: '🔗 Connect Wallet' })).toBeNull();
    fireEvent.click(restore);
    await waitFor(() => expect(onFill).toHaveBeenCalledWith('alice', 'new-password-1'));
    expect(fake.sent('import_account_backup')[0].args).toMatchObject({ walletSig: '', walletAddress: null });
  });

  it.each([
    ['was sealed with a signature', header('ZORVBAK1', 1), 64],
    ['is too large to read its header', header('ZORVBAK1', 0), HEADER_PROBE_LIMIT + 1],
  ])('keeps the signature rule where a wallet can be paired and the backup %s, and says why', async (_case, fileHeader, size) => {
    const onFill = fillFileRestore(fileHeader, size);
    await waitFor(() => expect(screen.getByLabelText('Backup File')).toHaveValue('/home/alice/alice.zorv-backup'));
    await waitFor(() => expect(fake.sent('plugin:fs|stat')).toHaveLength(1));
    await act(async () => {});
    expect(screen.getByRole('button', { name: 'Restore Account' })).toBeDisabled();
    expect(screen.getByTestId('restore-blocked-reason')).toHaveTextContent('To restore, connect your wallet and sign.');
    expect(screen.getByText('Required for all restores.')).toBeInTheDocument();
    expect(onFill).not.toHaveBeenCalled();
  });

  it('restores from a CID with the passwords alone when no wallet can be paired', async () => {
    wallet.canPair = false;
    fake.handle('import_account_backup_ipfs', () => ({ success: true, imported_count: 1, skipped_count: 0, user_id: 'alice' }));
    render(<SignInRestoreLinks onFill={vi.fn()} />);
    fireEvent.click(screen.getByRole('button', { name: 'Restore from IPFS' }));
    fireEvent.click(screen.getByRole('tab', { name: 'Enter CID' }));
    fireEvent.change(screen.getByLabelText('IPFS CID'), { target: { value: 'bafyroot' } });
    fireEvent.change(screen.getByLabelText('Master Password (from original device)'), { target: { value: 'old' } });
    fireEvent.change(screen.getByLabelText('New Master Password'), { target: { value: 'new-password-1' } });
    fireEvent.change(screen.getByLabelText('Confirm Master Password'), { target: { value: 'new-password-1' } });
    const restore = screen.getByRole('button', { name: 'Restore Account' });
    expect(restore).toBeEnabled();
    fireEvent.click(restore);
    await waitFor(() => expect(fake.sent('import_account_backup_ipfs')).toHaveLength(1));
    expect(fake.sent('import_account_backup_ipfs')[0].args.walletSig).toBe('');
  });
});

describe('wallet import in the restore dialog', () => {
  it('steps its progress bar and closes 1200 ms after the last step', async () => {
    const { RestoreDialog } = await import('./RestoreDialog');
    const pending: Array<(reply: object) => void> = [];
    fake.handle('scan_wallet', () => ({
      success: true,
      zorvs: [
        { zorv_id: 'z1', zorv_name: 'Ada', category_id: 'c1', chain_length: 3, already_imported: false },
        { zorv_id: 'z2', zorv_name: 'Bea', category_id: 'c2', chain_length: 0, already_imported: false },
        { zorv_id: 'z3', zorv_name: 'Cy', category_id: 'c3', chain_length: 1, already_imported: true },
      ],
    }));
    fake.handle('import_from_wallet', () => new Promise((resolve) => pending.push(resolve)));
    let uploaded: (reply: object) => void = () => {};
    fake.handle('export_account_backup_ipfs', () => new Promise((resolve) => (uploaded = resolve)));
    const onClose = vi.fn();
    render(<RestoreDialog open onClose={onClose} userId="alice" password="pw" pinataFlag />);
    fireEvent.click(screen.getByRole('tab', { name: 'IPFS' }));
    fireEvent.click(screen.getByRole('tab', { name: 'Scan Wallet' }));
    fireEvent.click(screen.getByRole('button', { name: '🔗 Connect & Sign Wallet' }));
    fireEvent.click(await screen.findByRole('button', { name: '🔍 Scan Wallet for Zorvs' }));
    await screen.findByText('Found 3 Zorv(s)');
    const bar = () => (screen.getByTestId('import-progress').firstElementChild!.firstElementChild as HTMLElement).style.width;

    vi.useFakeTimers();
    fireEvent.click(screen.getByRole('button', { name: 'Import from Wallet' }));
    await act(async () => {});
    expect(bar()).toBe('30%');
    expect(screen.getByText(/Downloading & decrypting \(1\/2\)/)).toBeInTheDocument();
    await act(async () => pending[0]({ success: true, zorv_id: 'z1' }));
    expect(bar()).toBe('60%');
    await act(async () => pending[1]({ success: true, zorv_id: 'z2' }));
    expect(bar()).toBe('80%');
    expect(fake.sent('export_account_backup_ipfs')[0].args.walletSig).toBeNull();
    await act(async () => uploaded({ success: true }));
    expect(bar()).toBe('100%');
    // Only the two new Zorvs were imported, one after the other.
    expect(fake.sent('import_from_wallet').map((c) => c.args.categoryId)).toEqual(['c1', 'c2']);
    await act(async () => vi.advanceTimersByTime(1199));
    expect(onClose).not.toHaveBeenCalled();
    await act(async () => vi.advanceTimersByTime(1));
    expect(onClose).toHaveBeenCalled();
  });
});
