import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const AUTH_KEY = 'zorvs-auth-storage';
const AUTOLOCK_KEY = 'zorvs-autolock-settings';

/** A fresh page start: the store module runs its start-up again against the current storage. */
async function startPage() {
  vi.resetModules();
  return import('./authStore');
}

function storedRecord() {
  return JSON.parse(sessionStorage.getItem(AUTH_KEY) ?? 'null');
}

beforeEach(() => {
  sessionStorage.clear();
  localStorage.clear();
});

afterEach(() => {
  vi.useRealTimers();
});

describe('session restore', () => {
  it('a reload keeps the user id and data directory but starts signed out, without password or tokens', async () => {
    const first = await startPage();
    const store = first.useAuthStore;
    store.getState().login('user-1', '/data/zorvs', 'hunter2');
    store.getState().setNftToken('z1', 'tok', 4_000_000_000);
    store.getState().lock();

    const { useAuthStore } = await startPage();
    const state = useAuthStore.getState();
    expect(state).toMatchObject({
      isAuthenticated: false,
      isLocked: false,
      userId: 'user-1',
      dataDir: '/data/zorvs',
      password: null,
      nftTokens: {},
    });
    expect(state.unlock('hunter2')).toBe(false);
  });

  it('never writes the password or a token to session storage, in any state', async () => {
    const { useAuthStore } = await startPage();
    const s = () => useAuthStore.getState();
    const check = () => {
      const text = sessionStorage.getItem(AUTH_KEY) ?? '';
      expect(text).not.toContain('hunter2');
      expect(text).not.toContain('secret-token');
      expect(Object.keys(storedRecord().state).sort()).toEqual([
        'autoLockEnabled',
        'autoLockTimeout',
        'dataDir',
        'isAuthenticated',
        'isLocked',
        'userId',
      ]);
      expect(storedRecord().version).toBe(0);
    };
    s().login('user-1', '/d', 'hunter2');
    check();
    s().setNftToken('z1', 'secret-token', 1);
    check();
    s().lock();
    check();
    expect(storedRecord().state).toMatchObject({ isAuthenticated: true, isLocked: true, userId: 'user-1' });
    s().logout();
    check();
  });

  it('restores field by field, ignores other versions and unreadable text', async () => {
    sessionStorage.setItem(AUTH_KEY, JSON.stringify({ state: { userId: 'u9', password: 'planted' }, version: 0 }));
    let { useAuthStore } = await startPage();
    expect(useAuthStore.getState()).toMatchObject({ userId: 'u9', dataDir: null, password: null, autoLockTimeout: 15 });

    sessionStorage.setItem(AUTH_KEY, JSON.stringify({ state: { userId: 'u9' }, version: 1 }));
    ({ useAuthStore } = await startPage());
    expect(useAuthStore.getState().userId).toBeNull();

    sessionStorage.setItem(AUTH_KEY, '{not json');
    ({ useAuthStore } = await startPage());
    expect(useAuthStore.getState().userId).toBeNull();
    useAuthStore.getState().lock();
    expect(storedRecord().state.isLocked).toBe(true);
  });
});

describe('auto-lock settings', () => {
  it.each([
    ['no record', null, { autoLockEnabled: false, autoLockTimeout: 15 }],
    ['only enabled', { autoLockEnabled: true }, { autoLockEnabled: true, autoLockTimeout: 15 }],
    ['nulls', { autoLockEnabled: null, autoLockTimeout: null }, { autoLockEnabled: false, autoLockTimeout: 15 }],
    ['both', { autoLockEnabled: true, autoLockTimeout: 30 }, { autoLockEnabled: true, autoLockTimeout: 30 }],
    ['other types kept', { autoLockEnabled: 'yes', autoLockTimeout: '5' }, { autoLockEnabled: 'yes', autoLockTimeout: '5' }],
  ])('%s', async (_name, record, expected) => {
    if (record) localStorage.setItem(AUTOLOCK_KEY, JSON.stringify(record));
    const { useAuthStore, loadAutoLockSettings } = await startPage();
    expect(loadAutoLockSettings()).toEqual(expected);
    expect(useAuthStore.getState()).toMatchObject(expected);
  });

  it('falls back to the defaults on unreadable text, with a console error', async () => {
    localStorage.setItem(AUTOLOCK_KEY, 'oops');
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { loadAutoLockSettings } = await startPage();
    expect(loadAutoLockSettings()).toEqual({ autoLockEnabled: false, autoLockTimeout: 15 });
    expect(error).toHaveBeenCalledWith('Failed to load auto-lock settings:', expect.anything());
  });

  it('setAutoLockSettings stores them for the next start; logout keeps them', async () => {
    const first = await startPage();
    first.useAuthStore.getState().login('u', '/d', 'pw');
    first.useAuthStore.getState().setAutoLockSettings(true, 5);
    expect(JSON.parse(localStorage.getItem(AUTOLOCK_KEY)!)).toEqual({ autoLockEnabled: true, autoLockTimeout: 5 });
    first.useAuthStore.getState().logout();
    expect(first.useAuthStore.getState()).toMatchObject({ autoLockEnabled: true, autoLockTimeout: 5 });

    sessionStorage.clear(); // a new start of the application
    const { useAuthStore } = await startPage();
    expect(useAuthStore.getState()).toMatchObject({ autoLockEnabled: true, autoLockTimeout: 5 });
  });
});

describe('sign-in states', () => {
  it('unlock matches the held password exactly', async () => {
    const { useAuthStore } = await startPage();
    const s = () => useAuthStore.getState();
    expect(s().unlock('')).toBe(false);
    s().login('u', '/d', 'Secret');
    s().lock();
    for (const wrong of ['secret', ' Secret', 'Secret ', '']) {
      expect(s().unlock(wrong)).toBe(false);
      expect(s().isLocked).toBe(true);
    }
    expect(s().unlock('Secret')).toBe(true);
    expect(s().isLocked).toBe(false);
  });

  it('logout empties the tokens and the identity', async () => {
    const { useAuthStore } = await startPage();
    const s = () => useAuthStore.getState();
    s().login('u', '/d', 'pw');
    s().setNftToken('z1', 't1', 10);
    s().setNftToken('z1', 't2', 20);
    expect(s().getNftToken('z1')).toEqual({ zorv_id: 'z1', token: 't2', expires_at: 20 });
    s().logout();
    expect(s()).toMatchObject({ isAuthenticated: false, userId: null, dataDir: null, password: null, nftTokens: {} });
    expect(s().getNftToken('z1')).toBeNull();
  });
});

describe('token validity', () => {
  it('counts a token expiring within 60 s as invalid', async () => {
    vi.useFakeTimers();
    vi.setSystemTime(1_700_000_000_900); // a fraction of a second that must be dropped
    const { useAuthStore } = await startPage();
    const s = () => useAuthStore.getState();
    const now = 1_700_000_000;
    expect(s().isNftTokenValid('z1')).toBe(false);
    s().setNftToken('z1', 't', now + 60);
    expect(s().isNftTokenValid('z1')).toBe(false);
    s().setNftToken('z1', 't', now + 61);
    expect(s().isNftTokenValid('z1')).toBe(true);
    s().clearNftToken('z1');
    expect(s().isNftTokenValid('z1')).toBe(false);
  });
});
