import { useCallback, useEffect, useRef, useState } from 'react';
import { LoginScreen } from '../accounts/LoginScreen';
import { AUTHENTICATION_FAILED, classifyLoginFailure, RESET_FAILED } from '../accounts/loginErrors';
import { OnboardingWizard } from '../accounts/onboarding/OnboardingWizard';
import type { OnboardingData } from '../accounts/onboarding/types';
import { useAutoLock } from '../accounts/useAutoLock';
import { ExitClosingNotice, ExitDialog } from '../chat/ExitDialog';
import { useChatStore } from '../chat';
import { ZORV_CREATED_EVENT } from '../agents';
import { runExitFlow } from '../core/exit/exitFlow';
import { BackendMissingScreen } from './gating/BackendMissingScreen';
import { ConnectionErrorScreen } from './gating/ConnectionErrorScreen';
import { MigrationScreen, type MigrationInfo } from './gating/MigrationScreen';
import { StatusScreen } from './gating/StatusScreen';
import { UnsavedKeysNotice } from './gating/UnsavedKeysNotice';
import { createPacer } from '../core/helpers/pacing';
import { errorText } from '../core/helpers/errorText';
import { invoke, listenFn, onCloseRequested, type UnlistenFn } from '../core/ipc';
import { MainLayout } from './layout/MainLayout';
import { VisualizerWindow } from '../voice';
import { useAuthStore } from '../core/stores/authStore';
import { keepUnchanged, type Zorv } from '../core/zorv';

/** Wizard key and the provider id its key is saved under, in saving order. */
export const ONBOARDING_PROVIDERS: readonly (readonly [string, string])[] = [
  ['openai', 'openai'],
  ['anthropic', 'anthropic'],
  ['google', 'google'],
  ['deepseek', 'deepseek'],
  ['perplexity', 'perplexity'],
  ['venice', 'venice'],
  ['nanogpt', 'nanogpt'],
  ['pinata', 'pinata_jwt'],
];

/** save_api_key admits one call per 1000 ms. */
export const SAVE_API_KEY_INTERVAL_MS = 1000;

interface ModelChange {
  zorvId?: string;
  newModel?: string;
  newProvider?: string | null;
}

/** Keeps a subscription that is made asynchronously, and ends it even when the effect ends first. */
function holdSubscription(subscribe: () => Promise<UnlistenFn>, what: string): () => void {
  let stop: UnlistenFn | null = null;
  let ended = false;
  subscribe().then(
    (unlisten) => {
      if (ended) unlisten();
      else stop = unlisten;
    },
    (error) => console.error(`Failed to listen for ${what}:`, error),
  );
  return () => {
    ended = true;
    stop?.();
  };
}

/** The main window's root: start-up gating, sign-in, the roster and the exit flow. */
export function App() {
  useAutoLock();
  const isAuthenticated = useAuthStore((s) => s.isAuthenticated);
  const userId = useAuthStore((s) => s.userId);
  const password = useAuthStore((s) => s.password);

  const [zorvs, setZorvs] = useState<Zorv[]>([]);
  const [isLoadingZorvs, setIsLoadingZorvs] = useState(false);
  // False from sign-in until its roster load has ended: the layout never shows a stale roster.
  const [rosterLoaded, setRosterLoaded] = useState(false);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [loginError, setLoginError] = useState<string | null>(null);
  const [isCheckingFirstRun, setIsCheckingFirstRun] = useState(true);
  const [isFirstRun, setIsFirstRun] = useState<boolean | null>(null);
  const [isBackendMissing, setIsBackendMissing] = useState(false);
  const [migrationInfo, setMigrationInfo] = useState<MigrationInfo | null>(null);
  const [isMigrating, setIsMigrating] = useState(false);
  const [showOnboarding, setShowOnboarding] = useState(false);
  const [unsavedKeys, setUnsavedKeys] = useState<string[]>([]);
  const [showExitDialog, setShowExitDialog] = useState(false);
  // From the close request until the session checks have decided.
  const [exitChecking, setExitChecking] = useState(false);
  // Moved on when the user calls a close off while its checks still run.
  const exitGeneration = useRef(0);

  // The exit handlers read the roster when they run, not when they were registered.
  const zorvsRef = useRef(zorvs);
  zorvsRef.current = zorvs;

  const startupChecked = useRef(false);
  useEffect(() => {
    if (startupChecked.current) return;
    startupChecked.current = true;
    (async () => {
      try {
        const reply = await invoke('check_first_run');
        const legacyUsers = reply?.legacy_users;
        if (
          reply?.is_first_run === true &&
          typeof reply.legacy_data_dir === 'string' &&
          reply.legacy_data_dir !== '' &&
          Array.isArray(legacyUsers) &&
          legacyUsers.length > 0
        ) {
          setMigrationInfo({ dataDir: reply.legacy_data_dir, users: legacyUsers });
        }
        setIsFirstRun(reply?.is_first_run ?? null);
      } catch (error) {
        console.error('Failed to check first run:', error);
        if (errorText(error).includes('APPIMAGE_NO_BACKEND')) setIsBackendMissing(true);
        else setIsFirstRun(true);
      }
      setIsCheckingFirstRun(false);
    })();
  }, []);

  const migrate = async () => {
    if (!migrationInfo) return;
    setIsMigrating(true);
    try {
      for (const user of migrationInfo.users) {
        await invoke('migrate_user_data', { oldDataDir: migrationInfo.dataDir, userId: user });
      }
      const reply = await invoke('check_first_run');
      setIsFirstRun(reply?.is_first_run ?? null);
      setMigrationInfo(null);
    } catch (error) {
      console.error('Migration failed:', error);
      setLoginError('Data migration failed: ' + errorText(error));
      setMigrationInfo(null);
    }
    setIsMigrating(false);
  };

  const loadZorvs = useCallback(async () => {
    setIsLoadingZorvs(true);
    setLoadError(null);
    const session = useAuthStore.getState();
    try {
      const list = await invoke('list_zorvs', { userId: session.userId, password: session.password });
      setZorvs((current) => keepUnchanged(current, Array.isArray(list) ? list : []));
    } catch (error) {
      console.error('Failed to load zorvs:', error);
      setLoadError(errorText(error));
    }
    setIsLoadingZorvs(false);
    setRosterLoaded(true);
  }, []);

  // Zorvs added outside the roster's own reloads (a wallet import, a restore,
  // a creation) announce themselves page-wide. The list is refreshed where it
  // stands, so the dialog that added them stays open; a burst of
  // announcements makes one load, and only the latest answer is kept.
  useEffect(() => {
    if (!isAuthenticated || !userId) return;
    let queued = false;
    let generation = 0;
    const refresh = () => {
      if (queued) return;
      queued = true;
      queueMicrotask(() => {
        queued = false;
        const mine = ++generation;
        const session = useAuthStore.getState();
        invoke('list_zorvs', { userId: session.userId, password: session.password }).then(
          (list) => {
            if (mine === generation && Array.isArray(list)) setZorvs((current) => keepUnchanged(current, list));
          },
          (error) => console.error('Failed to load zorvs:', error),
        );
      });
    };
    window.addEventListener(ZORV_CREATED_EVENT, refresh);
    return () => {
      generation += 1;
      window.removeEventListener(ZORV_CREATED_EVENT, refresh);
    };
  }, [isAuthenticated, userId]);

  useEffect(() => {
    if (!isAuthenticated || !userId) {
      setRosterLoaded(false);
      // The roster is the signed-out session's: the next one starts from its own.
      setZorvs([]);
      // An exit dialog left open at sign-out belongs to that session, not to the next one.
      setShowExitDialog(false);
      exitGeneration.current += 1;
      setExitChecking(false);
      // Transcripts and attachments belong to the session that made them.
      useChatStore.getState().clearAll();
      return;
    }
    void loadZorvs();
    if (navigator.platform === 'Win32') invoke('start_wsl2_tts_server', { userId }).catch(() => {});
  }, [isAuthenticated, userId, loadZorvs]);

  useEffect(
    () =>
      holdSubscription(
        () =>
          listenFn<ModelChange>('zorv-model-changed', ({ payload }) => {
            const { zorvId, newModel, newProvider } = payload ?? {};
            setZorvs((current) =>
              current.map((zorv) =>
                zorv.zorv_id === zorvId
                  ? { ...zorv, ai_model: newModel as string, ...(newProvider ? { ai_provider: newProvider } : {}) }
                  : zorv,
              ),
            );
          }),
        'zorv-model-changed',
      ),
    [],
  );

  const startExitFlow = useCallback(() => {
    const session = useAuthStore.getState();
    const generation = exitGeneration.current;
    void runExitFlow({
      isLocked: session.isLocked,
      userId: session.userId ?? '',
      zorvs: zorvsRef.current,
      showExitDialog: () => {
        setExitChecking(false);
        setShowExitDialog(true);
      },
      onChecking: () => setExitChecking(true),
      onStay: () => setExitChecking(false),
      isCancelled: () => exitGeneration.current !== generation,
    });
  }, []);

  const cancelExitCheck = useCallback(() => {
    exitGeneration.current += 1;
    setExitChecking(false);
  }, []);

  // Only while signed in: signed out, the window closes the ordinary way.
  useEffect(() => {
    if (!isAuthenticated) return;
    const stopClose = holdSubscription(
      () =>
        onCloseRequested((event) => {
          // Before any wait, so that the window cannot close while the flow decides.
          event.preventDefault();
          startExitFlow();
        }),
      'close requests',
    );
    const stopExit = holdSubscription(() => listenFn('app-exit-requested', () => startExitFlow()), 'app-exit-requested');
    return () => {
      stopClose();
      stopExit();
    };
  }, [isAuthenticated, startExitFlow]);

  // A notice about keys from one account's onboarding must not greet the next sign-in.
  useEffect(() => {
    if (!isAuthenticated) setUnsavedKeys([]);
  }, [isAuthenticated]);

  const signIn = async (username: string, typedPassword: string) => {
    setLoginError(null);
    try {
      const reply = await invoke('authenticate', { username, password: typedPassword });
      if (reply?.success === true && reply.user_id && reply.data_dir) {
        useAuthStore.getState().login(reply.user_id, reply.data_dir, typedPassword);
      } else {
        setLoginError(reply?.error || AUTHENTICATION_FAILED);
      }
    } catch (error) {
      console.error('Login error:', error);
      setLoginError(classifyLoginFailure(errorText(error)));
    }
  };

  const resetAccount = async (resetUserId: string, typedPassword: string) => {
    try {
      await invoke('delete_user_account', { userId: resetUserId, password: typedPassword });
      setLoginError(null);
    } catch (error) {
      console.error('Failed to reset account:', error);
      setLoginError(RESET_FAILED);
    }
  };

  const completeOnboarding = async (data: OnboardingData) => {
    const unsaved: string[] = [];
    if (data.apiKeys) {
      // Back to back, the rate limit would refuse every key after the first.
      const pacer = createPacer(SAVE_API_KEY_INTERVAL_MS);
      for (const [key, provider] of ONBOARDING_PROVIDERS) {
        const value = data.apiKeys[key];
        if (typeof value !== 'string' || value.trim() === '') continue;
        try {
          const reply = await pacer.run(() =>
            invoke('save_api_key', {
              userId: data.userId,
              provider,
              apiKey: value.trim(),
              password: data.password,
            }),
          );
          if (reply?.success === false) {
            console.error(`Failed to save ${provider} API key:`, reply.error ?? 'not stored');
            unsaved.push(provider);
          }
        } catch (error) {
          console.error(`Failed to save ${provider} API key:`, error);
          unsaved.push(provider);
        }
      }
    }
    setUnsavedKeys(unsaved);
    setIsFirstRun(false);
    setShowOnboarding(false);
    useAuthStore.getState().login(data.userId, data.dataDir, data.password);
  };

  const finishExit = () => {
    setShowExitDialog(false);
    invoke('force_exit').catch((error) => console.error('force_exit failed:', error));
  };

  if (isCheckingFirstRun) return <StatusScreen text="Starting Zorvs..." />;
  if (isBackendMissing) return <BackendMissingScreen />;
  if (migrationInfo && isFirstRun) {
    return (
      <MigrationScreen
        info={migrationInfo}
        migrating={isMigrating}
        onMigrate={() => void migrate()}
        onSkip={() => setMigrationInfo(null)}
      />
    );
  }
  if (showOnboarding) {
    return <OnboardingWizard onComplete={completeOnboarding} onBackToLogin={() => setShowOnboarding(false)} />;
  }
  if (!isAuthenticated) {
    return (
      <LoginScreen
        onLogin={signIn}
        onCreateAccount={() => setShowOnboarding(true)}
        onResetAccount={(id, typed) => void resetAccount(id, typed)}
        error={loginError}
      />
    );
  }
  if (isLoadingZorvs || !rosterLoaded) return <StatusScreen text="Loading Zorvs..." />;
  if (loadError !== null) return <ConnectionErrorScreen error={loadError} onRetry={() => void loadZorvs()} />;
  return (
    <>
      <UnsavedKeysNotice providers={unsavedKeys} onDismiss={() => setUnsavedKeys([])} />
      <MainLayout
        zorvs={zorvs}
        setZorvs={setZorvs}
        onZorvsChange={loadZorvs}
        exitDialog={
          showExitDialog ? (
            <ExitDialog
              userId={userId ?? ''}
              password={password ?? ''}
              zorvs={zorvs}
              onComplete={finishExit}
              onCancel={() => setShowExitDialog(false)}
            />
          ) : exitChecking ? (
            <ExitClosingNotice onCancel={cancelExitCheck} />
          ) : null
        }
      />
    </>
  );
}

/** Root of the visualizer window's page ("/visualizer"): no start-up check, no sign-in, no exit flow. */
export function VisualizerRoot() {
  return <VisualizerWindow />;
}

export function rootFor(pathname: string) {
  return pathname === '/visualizer' ? VisualizerRoot : App;
}
