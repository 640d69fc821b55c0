import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fake } from '../core/testing/fakeIpc';
import { SoftwareUpdatesCard } from './SoftwareUpdatesCard';
import { HEAVY_PROGRESS_EVENT } from './updateService';
import { CHECK_FAILED, CHECK_UNREACHABLE } from './useSoftwareUpdates';

vi.mock('../core/ipc', async () => (await import('../core/testing/fakeIpc')).ipcModule);

const NEWER = {
  available: true,
  current_version: '1.0.0',
  new_version: '2.0.0',
  url: 'https://example.invalid/zorvs-backend-2.0.0.tar.gz',
  sha256: 'ABCD',
  size: 1572864,
  notes: null,
};

function deferred<T = unknown>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

function heavyBundle(info: unknown = NEWER) {
  fake.handle('is_heavy_bundle', () => true);
  fake.handle('get_backend_version', () => '1.0.0');
  fake.handle('plugin:app|version', () => '0.9.5');
  fake.handle('plugin:updater|check', () => null);
  fake.handle('check_heavy_update', () => info);
}

async function openCard() {
  render(<SoftwareUpdatesCard />);
  fireEvent.click(screen.getByRole('button', { name: /Software Updates/ }));
}

const installButton = () => screen.getByRole('button', { name: /Install Now|\.\.\.$/ });

beforeEach(() => {
  fake.reset();
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

describe('SoftwareUpdatesCard on a heavy bundle', () => {
  it('walks a backend installation through its steps to the restart', async () => {
    heavyBundle();
    const download = deferred<string>();
    const verify = deferred<boolean>();
    const install = deferred<boolean>();
    // What the button said as each step began: a step is named before it runs,
    // however quickly the one before it ended.
    const shownAt: string[] = [];
    const step =
      <T,>(answer: Promise<T>) =>
      () => (shownAt.push(installButton().textContent ?? ''), answer);
    fake.handle('download_heavy_update', step(download.promise));
    fake.handle('verify_heavy_update', step(verify.promise));
    fake.handle('install_heavy_update', step(install.promise));
    fake.handle('plugin:process|restart', step(new Promise(() => {})));
    await openCard();

    await screen.findByText('Version 2.0.0 is ready to install (1.5 MB download)');
    fireEvent.click(installButton());
    await waitFor(() => expect(installButton()).toHaveTextContent('Downloading...'));
    expect(installButton()).toBeDisabled();
    expect(fake.sent('download_heavy_update')[0].args).toEqual({ url: NEWER.url });

    act(() => fake.emit(HEAVY_PROGRESS_EVENT, { downloaded: 512, total: 1024 }));
    expect(screen.getByRole('progressbar')).toHaveStyle({ width: '50%' });
    expect(screen.getByText('50%')).toBeInTheDocument();

    download.resolve('/data/Zorvs/updates/zorvs-backend-2.0.0.tar.gz');
    await waitFor(() => expect(installButton()).toHaveTextContent('Verifying...'));
    expect(fake.sent('verify_heavy_update')[0].args).toEqual({
      path: '/data/Zorvs/updates/zorvs-backend-2.0.0.tar.gz',
      expectedSha256: 'ABCD',
    });
    verify.resolve(true);
    await waitFor(() => expect(installButton()).toHaveTextContent('Installing...'));
    expect(fake.sent('install_heavy_update')[0].args).toEqual({
      archivePath: '/data/Zorvs/updates/zorvs-backend-2.0.0.tar.gz',
    });
    install.resolve(true);
    await waitFor(() => expect(installButton()).toHaveTextContent('Restarting...'));
    expect(fake.sent('plugin:process|restart')).toHaveLength(1);
    expect(shownAt).toEqual(['Downloading...', 'Verifying...', 'Installing...', 'Restarting...']);
  });

  const SYSTEM_WIDE_REFUSAL =
    "Zorvs is installed for the whole system (in /usr/lib/zorvs) and cannot update itself. Install the new version with your system's package manager.";
  it.each([
    ['a digest mismatch', 'verify', 'Update verification failed: SHA-256 mismatch. The download may be corrupted.'],
    ['a failing install command', 'install', 'Failed to install update'],
    ['a failing download command', 'download', 'Failed to install update'],
    ['a system-wide install', 'system-wide', SYSTEM_WIDE_REFUSAL],
  ])('after %s shows the error and offers Install Now again', async (_what, failing, message) => {
    heavyBundle();
    fake.handle('download_heavy_update', () => {
      if (failing === 'download') throw 'Download failed: refused';
      if (failing === 'system-wide') throw SYSTEM_WIDE_REFUSAL;
      return '/u/a.tar.gz';
    });
    fake.handle('verify_heavy_update', () => failing !== 'verify');
    fake.handle('install_heavy_update', () => {
      throw 'Failed to backup current backend: Permission denied';
    });
    await openCard();
    await screen.findByText(/is ready to install/);
    fireEvent.click(installButton());

    await screen.findByText(`Error: ${message}`);
    expect(installButton()).toHaveTextContent('Install Now');
    expect(installButton()).toBeEnabled();
    expect(fake.listening(HEAVY_PROGRESS_EVENT)).toBe(0);
    expect(fake.sent('plugin:process|restart')).toHaveLength(0);
  });

  it('does not stay on "Downloading..." when the fresh check finds nothing to install', async () => {
    heavyBundle({ ...NEWER, url: null, size: 0 });
    await openCard();
    await screen.findByText('Version 2.0.0 is ready to install');
    fireEvent.click(installButton());

    await screen.findByText('Error: No installable update was found');
    expect(installButton()).toHaveTextContent('Install Now');
    expect(fake.sent('download_heavy_update')).toHaveLength(0);
  });

  it('says the automatic check could not be made, not "latest version", and so does a button check', async () => {
    heavyBundle();
    fake.handle('check_heavy_update', () => {
      throw 'All update endpoints failed. Last error: Failed to fetch https://zorvs.app/releases/latest.json: timed out';
    });
    await openCard();
    // The first automatic check asks the self-updater (isHeavy is still false); the backend's answer comes last.
    await screen.findByText('1.0.0');
    await screen.findByText(`Error: ${CHECK_UNREACHABLE}`);
    expect(screen.queryByText("✓ You're running the latest version")).not.toBeInTheDocument();

    fireEvent.click(screen.getByRole('button', { name: 'Check for Updates' }));
    await waitFor(() => expect(fake.sent('check_heavy_update')).toHaveLength(2));
    await screen.findByText(`Error: ${CHECK_UNREACHABLE}`);
    expect(screen.queryByText("✓ You're running the latest version")).not.toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Check for Updates' })).toBeEnabled();

    // Once a check gets through, the failure is gone.
    fake.handle('check_heavy_update', () => ({ ...NEWER, available: false, new_version: null }));
    fireEvent.click(screen.getByRole('button', { name: 'Check for Updates' }));
    await screen.findByText("✓ You're running the latest version");
    expect(screen.queryByText(/^Error:/)).not.toBeInTheDocument();
  });

  it('keeps the backend offer when the first, application check answers last', async () => {
    heavyBundle();
    const appCheck = deferred<null>();
    fake.handle('plugin:updater|check', () => appCheck.promise);
    await openCard();
    await screen.findByText('Version 2.0.0 is ready to install (1.5 MB download)');
    await act(async () => appCheck.resolve(null));
    expect(screen.getByText('Update Available!')).toBeInTheDocument();
    expect(screen.queryByText("✓ You're running the latest version")).not.toBeInTheDocument();
  });

  it('drops the failure of the first, application check once the backend check answers', async () => {
    heavyBundle();
    fake.handle('plugin:updater|check', () => Promise.reject('no release manifest'));
    await openCard();
    await screen.findByText('Version 2.0.0 is ready to install (1.5 MB download)');
    await act(async () => {});
    expect(screen.queryByText(/^Error:/)).not.toBeInTheDocument();
  });

  it('starts the bar of a retried install from nothing', async () => {
    heavyBundle();
    fake.handle('download_heavy_update', async () => {
      fake.emit(HEAVY_PROGRESS_EVENT, { downloaded: 10, total: 10 });
      return '/updates/zorvs-backend-2.0.0.tar.gz';
    });
    fake.handle('verify_heavy_update', () => false);
    await openCard();
    fireEvent.click(await screen.findByRole('button', { name: 'Install Now' }));
    await screen.findByText(/^Error: Update verification failed/);
    const download = deferred<string>();
    fake.handle('download_heavy_update', () => download.promise);
    fireEvent.click(screen.getByRole('button', { name: 'Install Now' }));
    await screen.findByRole('button', { name: 'Downloading...' });
    expect(screen.queryByRole('progressbar')).not.toBeInTheDocument();
  });

  it('hides the box after "Later" until the next button check', async () => {
    heavyBundle();
    await openCard();
    await screen.findByText(/is ready to install/);
    fireEvent.click(screen.getByRole('button', { name: 'Later' }));
    expect(screen.queryByText('Update Available!')).not.toBeInTheDocument();
    expect(screen.queryByText("✓ You're running the latest version")).not.toBeInTheDocument();

    const check = deferred<typeof NEWER>();
    fake.handle('check_heavy_update', () => check.promise);
    fireEvent.click(screen.getByRole('button', { name: 'Check for Updates' }));
    expect(await screen.findByRole('button', { name: 'Checking...' })).toBeDisabled();
    check.resolve(NEWER);
    await screen.findByText('Update Available!');
  });
});

describe('SoftwareUpdatesCard on any other bundle', () => {
  it('installs the application update through the self-updater with a bar but no percentage', async () => {
    fake.handle('is_heavy_bundle', () => false);
    fake.handle('plugin:app|version', () => '0.9.5');
    fake.handle('plugin:updater|check', () => ({ rid: 7, currentVersion: '0.9.5', version: '0.9.6' }));
    const installed = deferred<null>();
    fake.handle('plugin:updater|download_and_install', () => installed.promise);
    fake.handle('plugin:process|restart', () => null);
    await openCard();

    await screen.findByText('Version 0.9.6 is ready to install');
    expect(screen.getByText('0.9.5')).toBeInTheDocument();
    fireEvent.click(installButton());
    await waitFor(() => expect(fake.sent('plugin:updater|download_and_install')).toHaveLength(1));
    const { rid, onEvent } = fake.sent('plugin:updater|download_and_install')[0].args;
    expect(rid).toBe(7);

    act(() => {
      fake.emit(onEvent, { event: 'Started', data: { contentLength: 4000 } });
      fake.emit(onEvent, { event: 'Progress', data: { chunkLength: 1000 } });
      fake.emit(onEvent, { event: 'Progress', data: { chunkLength: 1000 } });
    });
    expect(screen.getByRole('progressbar')).toHaveStyle({ width: '50%' });
    expect(screen.queryByText('50%')).not.toBeInTheDocument();
    expect(installButton()).toHaveTextContent('Downloading...');

    installed.resolve(null);
    await waitFor(() => expect(fake.sent('plugin:process|restart')).toHaveLength(1));
    expect(fake.listening(onEvent)).toBe(0);
  });

  it.each([
    [
      'an unknown host',
      () => Promise.reject('request to https://zorvs.app/latest.json failed: Could not resolve host: zorvs.app'),
      `Error: ${CHECK_UNREACHABLE}`,
    ],
    ['a refused connection', () => Promise.reject(new Error("Couldn't connect to server")), `Error: ${CHECK_UNREACHABLE}`],
    ['a refused check', () => Promise.reject('Could not fetch a valid release JSON from the remote'), `Error: ${CHECK_FAILED}`],
    ['a failure without text', () => Promise.reject(''), `Error: ${CHECK_FAILED}`],
  ])('after %s the automatic check says it could not look, in the user\'s words, not "latest version"', async (_what, check, shown) => {
    fake.handle('is_heavy_bundle', () => false);
    fake.handle('plugin:app|version', () => '0.9.5');
    fake.handle('plugin:updater|check', check);
    await openCard();
    await screen.findByText(shown);
    expect(screen.getByText('0.9.5')).toBeInTheDocument();
    expect(screen.queryByText("✓ You're running the latest version")).not.toBeInTheDocument();
    expect(screen.queryByText(/resolve host|connect to server|release JSON/)).not.toBeInTheDocument();
    expect(console.error).toHaveBeenCalledWith('Failed to check for updates:', expect.anything());
  });

  it('shows "latest version" after an automatic check that got an answer', async () => {
    fake.handle('is_heavy_bundle', () => false);
    fake.handle('plugin:app|version', () => '0.9.5');
    fake.handle('plugin:updater|check', () => null);
    await openCard();
    await screen.findByText("✓ You're running the latest version");
    expect(screen.queryByText(/^Error:/)).not.toBeInTheDocument();
  });

  it('shows no bar for a download of unknown length', async () => {
    fake.handle('is_heavy_bundle', () => false);
    fake.handle('plugin:app|version', () => '0.9.5');
    fake.handle('plugin:updater|check', () => ({ rid: 1, currentVersion: '0.9.5', version: '1.0.0' }));
    fake.handle('plugin:updater|download_and_install', () => new Promise(() => {}));
    await openCard();
    await screen.findByText(/is ready to install/);
    fireEvent.click(installButton());
    await waitFor(() => expect(fake.sent('plugin:updater|download_and_install')).toHaveLength(1));
    const { onEvent } = fake.sent('plugin:updater|download_and_install')[0].args;
    act(() => {
      fake.emit(onEvent, { event: 'Started', data: {} });
      fake.emit(onEvent, { event: 'Progress', data: { chunkLength: 1000 } });
    });
    expect(screen.queryByRole('progressbar')).not.toBeInTheDocument();
  });
});
