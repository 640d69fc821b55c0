import { create } from 'zustand';
import { createJSONStorage, persist } from 'zustand/middleware';

import { emit } from '../ipc';

export const AUTH_STORAGE_KEY = 'zorvs-auth-storage';
export const AUTOLOCK_STORAGE_KEY = 'zorvs-autolock-settings';

const DEFAULT_AUTOLOCK_ENABLED = false;
const DEFAULT_AUTOLOCK_TIMEOUT_MINUTES = 15;
// A token this close to its expiry is treated as expired, so that a command
// sent with it does not fail on the way.
const TOKEN_EXPIRY_MARGIN_SECONDS = 60;

export interface NftTokenEntry {
  zorv_id: string;
  token: string;
  expires_at: number;
}

export interface AutoLockSettings {
  autoLockEnabled: boolean;
  autoLockTimeout: number;
}

export interface AuthState {
  isAuthenticated: boolean;
  isLocked: boolean;
  userId: string | null;
  dataDir: string | null;
  /** Memory only: never written to any storage. */
  password: string | null;
  autoLockEnabled: boolean;
  autoLockTimeout: number;
  /** Memory only: never written to any storage. */
  nftTokens: Record<string, NftTokenEntry>;

  login(userId: string, dataDir: string | null, password: string): void;
  logout(): void;
  lock(): void;
  unlock(password: string): boolean;
  setAutoLockSettings(enabled: boolean, timeout: number): void;
  setNftToken(zorvId: string, token: string, expiresAt: number): void;
  getNftToken(zorvId: string): NftTokenEntry | null;
  clearNftToken(zorvId: string): void;
  clearAllNftTokens(): void;
  isNftTokenValid(zorvId: string): boolean;
}

/** The only fields that ever reach session storage. */
export type PersistedAuthState = Pick<
  AuthState,
  'isAuthenticated' | 'isLocked' | 'userId' | 'dataDir' | 'autoLockEnabled' | 'autoLockTimeout'
>;

const PERSISTED_FIELDS: readonly (keyof PersistedAuthState)[] = [
  'isAuthenticated',
  'isLocked',
  'userId',
  'dataDir',
  'autoLockEnabled',
  'autoLockTimeout',
];

export function loadAutoLockSettings(): AutoLockSettings {
  try {
    const text = localStorage.getItem(AUTOLOCK_STORAGE_KEY);
    if (text === null) {
      return { autoLockEnabled: DEFAULT_AUTOLOCK_ENABLED, autoLockTimeout: DEFAULT_AUTOLOCK_TIMEOUT_MINUTES };
    }
    const record = JSON.parse(text) ?? {};
    return {
      autoLockEnabled: record.autoLockEnabled ?? DEFAULT_AUTOLOCK_ENABLED,
      autoLockTimeout: record.autoLockTimeout ?? DEFAULT_AUTOLOCK_TIMEOUT_MINUTES,
    };
  } catch (error) {
    console.error('Failed to load auto-lock settings:', error);
    return { autoLockEnabled: DEFAULT_AUTOLOCK_ENABLED, autoLockTimeout: DEFAULT_AUTOLOCK_TIMEOUT_MINUTES };
  }
}

export function saveAutoLockSettings(enabled: boolean, timeout: number): void {
  try {
    localStorage.setItem(AUTOLOCK_STORAGE_KEY, JSON.stringify({ autoLockEnabled: enabled, autoLockTimeout: timeout }));
  } catch (error) {
    console.error('Failed to save auto-lock settings:', error);
  }
}

function pickPersisted(source: Partial<Record<string, unknown>>): Partial<PersistedAuthState> {
  const picked: Record<string, unknown> = {};
  for (const field of PERSISTED_FIELDS) {
    if (Object.prototype.hasOwnProperty.call(source, field)) picked[field] = source[field];
  }
  return picked as Partial<PersistedAuthState>;
}

/** Tells the native side that nobody is signed in any more (sign-out or lock). */
function endNativeSession(): void {
  emit('session-ended').catch(() => {
    // Outside the application (tests, a plain browser) there is no native side to tell.
  });
}

function createAuthStore() {
  const autoLock = loadAutoLockSettings();
  return create<AuthState>()(
    persist(
      (set, get) => ({
        isAuthenticated: false,
        isLocked: false,
        userId: null,
        dataDir: null,
        password: null,
        autoLockEnabled: autoLock.autoLockEnabled,
        autoLockTimeout: autoLock.autoLockTimeout,
        nftTokens: {},

        login: (userId, dataDir, password) => set({ isAuthenticated: true, isLocked: false, userId, dataDir, password }),

        logout: () => {
          endNativeSession();
          set({ isAuthenticated: false, isLocked: false, userId: null, dataDir: null, password: null, nftTokens: {} });
        },

        lock: () => {
          endNativeSession();
          set({ isLocked: true });
        },

        unlock: (password) => {
          const held = get().password;
          if (held === null || password !== held) return false;
          // The lock screen binds the native session anew before it calls this.
          set({ isLocked: false });
          return true;
        },

        setAutoLockSettings: (enabled, timeout) => {
          saveAutoLockSettings(enabled, timeout);
          set({ autoLockEnabled: enabled, autoLockTimeout: timeout });
        },

        setNftToken: (zorvId, token, expiresAt) =>
          set((state) => ({
            nftTokens: { ...state.nftTokens, [zorvId]: { zorv_id: zorvId, token, expires_at: expiresAt } },
          })),

        getNftToken: (zorvId) => (Object.prototype.hasOwnProperty.call(get().nftTokens, zorvId) ? get().nftTokens[zorvId] : null),

        clearNftToken: (zorvId) =>
          set((state) => {
            const rest = { ...state.nftTokens };
            delete rest[zorvId];
            return { nftTokens: rest };
          }),

        clearAllNftTokens: () => set({ nftTokens: {} }),

        isNftTokenValid: (zorvId) => {
          const entry = get().getNftToken(zorvId);
          if (!entry) return false;
          const nowSeconds = Math.floor(Date.now() / 1000);
          return entry.expires_at > nowSeconds + TOKEN_EXPIRY_MARGIN_SECONDS;
        },
      }),
      {
        name: AUTH_STORAGE_KEY,
        version: 0,
        storage: createJSONStorage(() => sessionStorage),
        partialize: (state) => pickPersisted(state as unknown as Record<string, unknown>) as PersistedAuthState,
        // A record of another version is not ours to read: start from the initial values.
        migrate: () => ({}) as PersistedAuthState,
        // The password is never restored, so a reloaded page must start signed out.
        merge: (persisted, current) => ({
          ...current,
          ...pickPersisted((persisted ?? {}) as Record<string, unknown>),
          isAuthenticated: false,
          isLocked: false,
        }),
      },
    ),
  );
}

export const useAuthStore = createAuthStore();
