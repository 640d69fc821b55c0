import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { App, rootFor, VisualizerRoot } from './App';
import { useAuthStore } from '../core/stores/authStore';
import { useChatStore } from '../chat';
import { fake, never } from '../core/testing/fakeIpc';

vi.mock('../core/ipc', async () => (await import('../core/testing/fakeIpc')).ipcModule);

// The roster and the main content are built elsewhere; these show what App hands them.
const handed = vi.hoisted(() => ({ zorvs: [] as unknown[] }));
vi.mock('./layout/Placeholders', () => ({
  TabBar: () => null,
  ZorvRoster: ({ zorvs }: { zorvs: { name: string; ai_provider: string; ai_model: string }[] }) => (
    <ul>
      {zorvs.map((z) => (
        <li key={z.name}>{`${z.name} ${z.ai_provider}/${z.ai_model}`}</li>
      ))}
    </ul>
  ),
  MainContent: ({ zorvs, onZorvsChange }: { zorvs: unknown[]; onZorvsChange: () => Promise<void> }) => {
    handed.zorvs = zorvs;
    return (
      <button type="button" onClick={() => void onZorvsChange()}>
        reload roster
      </button>
    );
  },
}));

const ZORVS = [
  { zorv_id: 'z1', name: 'Ada', ai_provider: 'ollama', ai_model: 'llama3' },
  { zorv_id: 'z2', name: 'Bo', ai_provider: 'ollama', ai_model: 'mistral' },
  { zorv_id: 'z3', name: 'Cy', ai_provider: 'openai', ai_model: 'gpt-4' },
];

const session = () => useAuthStore.getState();

function firstRun(reply: unknown = { is_first_run: false, users: ['ada'] }) {
  fake.handle('check_first_run', () => reply);
}

function signedIn(zorvs: unknown[] = ZORVS) {
  firstRun();
  fake.handle('list_zorvs', () => zorvs);
  session().login('ada', '/data/ada', 'pw');
}

async function mainLayout() {
  return screen.findByTestId('main-layout');
}

beforeEach(() => {
  fake.reset();
  session().logout();
  sessionStorage.clear();
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
});

describe('page roots', () => {
  it('picks the visualizer root for /visualizer only', () => {
    expect(rootFor('/visualizer')).toBe(VisualizerRoot);
    expect(rootFor('/visualizer/')).toBe(App);
    expect(rootFor('/')).toBe(App);
    expect(rootFor('/index.html')).toBe(App);
  });

  it('the visualizer root asks the native side nothing', () => {
    render(<VisualizerRoot />);
    expect(fake.calls).toEqual([]);
  });
});

describe('start-up gating', () => {
  it('shows "Starting Zorvs..." until the first-run check answers, asking it once', async () => {
    let answer!: (v: unknown) => void;
    fake.handle('check_first_run', () => new Promise((r) => (answer = r)));
    render(<App />);
    expect(screen.getByRole('status')).toHaveTextContent('Starting Zorvs...');
    await act(async () => answer({ is_first_run: true, users: [] }));
    expect(await screen.findByRole('button', { name: 'Sign In' })).toBeInTheDocument();
    expect(fake.names()).toEqual(['check_first_run']);
  });

  it.each([
    ['legacy data on a first run', { is_first_run: true, users: [], legacy_data_dir: '/old', legacy_users: ['ada', 'bo'] }, 'migration'],
    ['an empty legacy user list', { is_first_run: true, users: [], legacy_data_dir: '/old', legacy_users: [] }, 'login'],
    ['legacy data but not a first run', { is_first_run: false, users: ['x'], legacy_data_dir: '/old', legacy_users: ['ada'] }, 'login'],
    ['an empty legacy directory', { is_first_run: true, users: [], legacy_data_dir: '', legacy_users: ['ada'] }, 'login'],
  ])('%s leads to the %s screen', async (_name, reply, expected) => {
    firstRun(reply);
    render(<App />);
    if (expected === 'migration') {
      expect(await screen.findByText('Data Migration Required')).toBeInTheDocument();
      expect(screen.getByText('ada')).toBeInTheDocument();
      expect(screen.getByText('bo')).toBeInTheDocument();
      expect(screen.getByText('From: /old')).toBeInTheDocument();
    } else {
      expect(await screen.findByText('Sign in to your account')).toBeInTheDocument();
    }
  });

  it.each([
    ['APPIMAGE_NO_BACKEND', 'Backend Not Included'],
    ['Backend process exited: APPIMAGE_NO_BACKEND', 'Backend Not Included'],
    ['Sidecar not ready', 'Sign in to your account'],
  ])('a first-run failure "%s" shows "%s"', async (error, text) => {
    fake.handle('check_first_run', () => {
      throw error;
    });
    render(<App />);
    expect(await screen.findByText(text)).toBeInTheDocument();
    expect(console.error).toHaveBeenCalledWith('Failed to check first run:', error);
  });

  it('the backend-missing button opens the releases page and falls back to the clipboard', async () => {
    fake.handle('check_first_run', () => {
      throw 'APPIMAGE_NO_BACKEND';
    });
    fake.handle('plugin:shell|open', () => {
      throw 'not allowed';
    });
    const writeText = vi.fn(async () => {});
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    render(<App />);
    fireEvent.click(await screen.findByRole('button', { name: 'Download Full Version' }));
    await waitFor(() => expect(writeText).toHaveBeenCalled());
    const [{ args }] = fake.sent('plugin:shell|open');
    expect(writeText).toHaveBeenCalledWith(args.path);
    expect(args.path).toMatch(/^https:\/\/.+\/releases$/);
  });

  it('migrates user after user, stops at the first failure and reports it on the login screen', async () => {
    firstRun({ is_first_run: true, users: [], legacy_data_dir: '/old', legacy_users: ['ada', 'bo', 'cy'] });
    fake.handle('migrate_user_data', ({ userId }) => {
      if (userId === 'bo') throw 'disk full';
      return { success: true };
    });
    render(<App />);
    fireEvent.click(await screen.findByRole('button', { name: 'Migrate My Data' }));
    expect(await screen.findByText('Data migration failed: disk full')).toBeInTheDocument();
    expect(fake.sent('migrate_user_data').map((c) => c.args)).toEqual([
      { oldDataDir: '/old', userId: 'ada' },
      { oldDataDir: '/old', userId: 'bo' },
    ]);
    expect(fake.sent('check_first_run')).toHaveLength(1);
  });

  it('a successful migration asks the first-run check again; skipping migrates nothing', async () => {
    firstRun({ is_first_run: true, users: [], legacy_data_dir: '/old', legacy_users: ['ada'] });
    fake.handle('migrate_user_data', () => ({ success: false, error: 'ignored' }));
    const { unmount } = render(<App />);
    fireEvent.click(await screen.findByRole('button', { name: 'Migrate My Data' }));
    expect(await screen.findByText('Sign in to your account')).toBeInTheDocument();
    expect(fake.names()).toEqual(['check_first_run', 'migrate_user_data', 'check_first_run']);
    expect(screen.queryByRole('alert')).toBeNull();
    unmount();

    fake.calls = [];
    render(<App />);
    fireEvent.click(await screen.findByRole('button', { name: 'Skip (start fresh)' }));
    expect(screen.getByText('Sign in to your account')).toBeInTheDocument();
    expect(fake.names()).toEqual(['check_first_run']);
  });
});

describe('sign-in', () => {
  async function signInWith(username: string, password: string) {
    fireEvent.change(await screen.findByLabelText('Username'), { target: { value: username } });
    fireEvent.change(screen.getByLabelText('Master Password'), { target: { value: password } });
    fireEvent.click(screen.getByRole('button', { name: 'Sign In' }));
  }

  it('signs in under the id the backend confirms, loads the roster and shows the layout', async () => {
    firstRun();
    fake.handle('authenticate', () => ({ success: true, user_id: 'Ada', data_dir: '/data/Ada', error: null }));
    let roster!: (v: unknown) => void;
    fake.handle('list_zorvs', () => new Promise((r) => (roster = r)));
    render(<App />);
    await signInWith('  ada ', ' pw ');
    expect(await screen.findByText('Loading Zorvs...')).toBeInTheDocument();
    expect(fake.sent('authenticate')[0].args).toEqual({ username: 'ada', password: ' pw ' });
    expect(fake.sent('list_zorvs')[0].args).toEqual({ userId: 'Ada', password: ' pw ' });
    await act(async () => roster(ZORVS));
    await mainLayout();
    expect(screen.getByText('ZORVS (3 loaded)')).toBeInTheDocument();
    expect(screen.getByText('Ada', { selector: '.text-accent-primary' })).toBeInTheDocument();
    expect(session()).toMatchObject({ isAuthenticated: true, userId: 'Ada', dataDir: '/data/Ada', password: ' pw ' });
    expect(fake.sent('start_wsl2_tts_server')).toEqual([]);
  });

  it('keeps "Sign In" disabled while a field is blank', async () => {
    firstRun();
    render(<App />);
    fireEvent.change(await screen.findByLabelText('Username'), { target: { value: 'ada' } });
    fireEvent.change(screen.getByLabelText('Master Password'), { target: { value: '   ' } });
    expect(screen.getByRole('button', { name: 'Sign In' })).toBeDisabled();
  });

  it.each([
    [
      'a success without data directory, with error',
      { reply: { success: true, user_id: 'ada', data_dir: '', error: 'No data' } },
      'No data',
    ],
    [
      'a success without data directory',
      { reply: { success: true, user_id: 'ada', data_dir: '' } },
      'Authentication failed. Please try again.',
    ],
    ['a refusal', { reply: { success: false, error: 'Invalid password' } }, 'Invalid password'],
    ['a failure naming the password', { error: 'Invalid password for ada' }, 'Invalid username or password. Please try again.'],
    ['a failure naming both', { error: 'User not found (Python bridge)' }, 'Invalid username or password. Please try again.'],
    [
      'a bridge failure',
      { error: 'Python bridge script missing' },
      'Backend connection error. Please ensure the Python backend is configured correctly.',
    ],
    ['any other failure', { error: 'Request timed out' }, 'Login failed. Please try again.'],
  ])('%s shows "%s"', async (_name, outcome, text) => {
    firstRun();
    fake.handle('authenticate', () => {
      if ('error' in outcome) throw outcome.error;
      return outcome.reply;
    });
    render(<App />);
    await signInWith('ada', 'pw');
    expect(await screen.findByRole('alert')).toHaveTextContent(text);
    expect(session().isAuthenticated).toBe(false);
    expect(fake.sent('list_zorvs')).toEqual([]);
  });

  it('offers the reset for a corrupted account, only with a user name, and clears the error after it', async () => {
    firstRun();
    fake.handle('authenticate', () => ({ success: false, error: 'ACCOUNT_CORRUPTED: missing key file' }));
    fake.handle('delete_user_account', () => ({ success: false }));
    render(<App />);
    await signInWith(' ada ', 'pw');
    expect(await screen.findByText('This account appears incomplete or corrupted.')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Reset Account & Start Over' }));
    await waitFor(() => expect(screen.queryByRole('alert')).toBeNull());
    // The typed password goes along as the secret that lets the backend verify the reset.
    expect(fake.sent('delete_user_account')[0].args).toEqual({ userId: 'ada', password: 'pw' });

    await signInWith('ada', 'pw');
    expect(await screen.findByText('This account appears incomplete or corrupted.')).toBeInTheDocument();
    fireEvent.change(screen.getByLabelText('Username'), { target: { value: '  ' } });
    expect(screen.getByText('This account appears incomplete or corrupted.')).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: 'Reset Account & Start Over' })).toBeNull();
  });

  it('a failed reset says so', async () => {
    firstRun();
    fake.handle('authenticate', () => ({ success: false, error: 'ACCOUNT_CORRUPTED' }));
    fake.handle('delete_user_account', () => {
      throw 'backend down';
    });
    render(<App />);
    await signInWith('ada', 'pw');
    fireEvent.click(await screen.findByRole('button', { name: 'Reset Account & Start Over' }));
    expect(await screen.findByText('Failed to reset account. Please try again.')).toBeInTheDocument();
  });
});

describe('the roster', () => {
  it('a failed load shows the connection error with its text; Retry loads again', async () => {
    signedIn();
    let fail = true;
    fake.handle('list_zorvs', () => {
      if (fail) throw 'Backend not ready';
      return ZORVS.slice(0, 1);
    });
    render(<App />);
    expect(await screen.findByText('Connection Error')).toBeInTheDocument();
    expect(screen.getByText('Backend not ready')).toBeInTheDocument();
    fail = false;
    fireEvent.click(screen.getByRole('button', { name: 'Retry' }));
    await mainLayout();
    expect(screen.getByText('ZORVS (1 loaded)')).toBeInTheDocument();
    expect(fake.sent('list_zorvs')).toHaveLength(2);
  });

  it('an empty roster counts 0; Logout signs out at once without the exit flow', async () => {
    signedIn([]);
    render(<App />);
    await mainLayout();
    expect(screen.getByText('ZORVS (0 loaded)')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Logout' }));
    expect(await screen.findByText('Sign in to your account')).toBeInTheDocument();
    expect(session()).toMatchObject({ isAuthenticated: false, userId: null, password: null });
    expect(fake.sent('check_sessions')).toEqual([]);
    expect(fake.sent('force_exit')).toEqual([]);
  });

  it('patches the model of the named Zorv only, and the provider only when one is given', async () => {
    signedIn();
    render(<App />);
    await mainLayout();
    act(() => {
      fake.emit('zorv-model-changed', { zorvId: 'z2', newModel: 'qwen' });
      fake.emit('zorv-model-changed', { zorvId: 'z3', newModel: 'claude', newProvider: 'anthropic' });
      fake.emit('zorv-model-changed', { zorvId: 'nope', newModel: 'x', newProvider: 'y' });
    });
    expect(rosterShown()).toEqual(['Ada ollama/llama3', 'Bo ollama/qwen', 'Cy anthropic/claude']);
    expect(fake.sent('list_zorvs')).toHaveLength(1);
  });

  it('refreshes the list in place when Zorvs are announced as created (a Scan Wallet import), once for a burst', async () => {
    signedIn();
    let calls = 0;
    fake.handle('list_zorvs', () => (++calls === 1 ? ZORVS.slice(0, 1) : ZORVS));
    render(<App />);
    const layout = await mainLayout();
    expect(rosterShown()).toEqual(['Ada ollama/llama3']);
    // As the import dialog announces each Zorv it brought in.
    act(() => {
      for (const id of ['z2', 'z3']) window.dispatchEvent(new CustomEvent('zorv-created', { detail: { zorv_id: id } }));
    });
    await waitFor(() => expect(rosterShown()).toEqual(['Ada ollama/llama3', 'Bo ollama/mistral', 'Cy openai/gpt-4']));
    expect(fake.sent('list_zorvs')).toHaveLength(2);
    expect(fake.sent('list_zorvs')[1].args).toEqual({ userId: 'ada', password: 'pw' });
    // Not through the loading screen: what is open in the layout stays open.
    expect(screen.getByTestId('main-layout')).toBe(layout);
    // Signed out, an announcement loads nothing.
    act(() => session().logout());
    act(() => void window.dispatchEvent(new Event('zorv-created')));
    await act(async () => {});
    expect(fake.sent('list_zorvs')).toHaveLength(2);
  });

  it('keeps each record a refresh reads back unchanged as the object the screens hold, and drops the roster at sign-out', async () => {
    signedIn();
    let calls = 0;
    // Each answer is a new copy, as from the backend.
    fake.handle('list_zorvs', () =>
      ++calls === 2 ? ZORVS.map((z) => ({ ...z, name: z.zorv_id === 'z2' ? 'Bea' : z.name })) : ZORVS.map((z) => ({ ...z })),
    );
    render(<App />);
    await mainLayout();
    const first = handed.zorvs;
    act(() => void window.dispatchEvent(new CustomEvent('zorv-created', { detail: {} })));
    await waitFor(() => expect(rosterShown()).toContain('Bea ollama/mistral'));
    const second = handed.zorvs;
    expect(second[0]).toBe(first[0]);
    expect(second[1]).not.toBe(first[1]);
    expect(second[2]).toBe(first[2]);
    act(() => void window.dispatchEvent(new CustomEvent('zorv-created', { detail: {} })));
    await waitFor(() => expect(fake.sent('list_zorvs')).toHaveLength(3));
    await waitFor(() => expect(rosterShown()).toContain('Bo ollama/mistral'));
    expect(handed.zorvs[0]).toBe(first[0]);
    expect(handed.zorvs[2]).toBe(first[2]);
    // A new session starts from its own records, none of the last one's.
    act(() => session().logout());
    act(() => session().login('ada', '/data/ada', 'pw'));
    await waitFor(() => expect(fake.sent('list_zorvs')).toHaveLength(4));
    await mainLayout();
    expect(handed.zorvs).toHaveLength(3);
    expect(handed.zorvs.some((zorv) => first.includes(zorv))).toBe(false);
  });

  it('a reload asked by the main content passes through the loading screen and mounts the layout afresh', async () => {
    signedIn();
    let calls = 0;
    fake.handle('list_zorvs', () => (++calls === 1 ? ZORVS : ZORVS.slice(0, 2)));
    render(<App />);
    const first = await mainLayout();
    fireEvent.click(screen.getByRole('button', { name: 'reload roster' }));
    expect(screen.getByText('Loading Zorvs...')).toBeInTheDocument();
    const second = await mainLayout();
    expect(second).not.toBe(first);
    expect(screen.getByText('ZORVS (2 loaded)')).toBeInTheDocument();
  });
});

function rosterShown() {
  return screen.getAllByRole('listitem').map((item) => item.textContent);
}

describe('exit flow', () => {
  async function signedInLayout(zorvs: unknown[] = ZORVS) {
    signedIn(zorvs);
    fake.handle('force_exit', never);
    render(<App />);
    await mainLayout();
    await waitFor(() => expect(fake.closeHandlerCount()).toBe(1));
  }

  it('checks Zorv after Zorv, counts a failed check as no session and stops at the first open one', async () => {
    await signedInLayout();
    fake.handle('check_sessions', ({ zorvId }) => {
      if (zorvId === 'z1') throw 'timeout';
      return { has_session: zorvId === 'z2' };
    });
    await act(() => fake.requestClose());
    expect(fake.windowClosed).toBe(false);
    expect(await screen.findByRole('dialog', { name: 'Save Your Conversation?' })).toBeInTheDocument();
    expect(fake.sent('check_sessions').map((c) => c.args)).toEqual([
      { userId: 'ada', zorvId: 'z1' },
      { userId: 'ada', zorvId: 'z2' },
    ]);
    expect(console.error).toHaveBeenCalledWith('Failed to check sessions for zorv: z1', 'timeout');
    expect(fake.sent('force_exit')).toEqual([]);

    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    // "app-exit-requested" runs the same flow again, with a fresh dialog.
    act(() => fake.emit('app-exit-requested'));
    expect(await screen.findByRole('dialog')).toBeInTheDocument();
    expect(fake.sent('check_sessions')).toHaveLength(4);
  });

  it.each([
    ['no Zorv has an open session', ZORVS, () => ({ has_session: false })],
    ['every check fails', ZORVS, () => Promise.reject('backend gone')],
    ['the roster is empty', [], () => ({ has_session: true })],
  ])('exits at once when %s', async (_name, zorvs, check) => {
    await signedInLayout(zorvs);
    fake.handle('check_sessions', check);
    await act(() => fake.requestClose());
    await waitFor(() => expect(fake.sent('force_exit')).toHaveLength(1));
    expect(fake.sent('check_sessions')).toHaveLength(zorvs.length);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(fake.windowClosed).toBe(false);
  });

  it('says it is closing as soon as the close is asked for, while the checks still run', async () => {
    await signedInLayout(ZORVS.slice(0, 1));
    let answer: (reply: { has_session: boolean }) => void = () => {};
    fake.handle('check_sessions', () => new Promise((resolve) => (answer = resolve)));
    await act(() => fake.requestClose());
    expect(screen.getByRole('status')).toHaveTextContent('Closing...');
    expect(screen.queryByRole('dialog')).toBeNull();
    await act(async () => answer({ has_session: true }));
    expect(await screen.findByRole('dialog', { name: 'Save Your Conversation?' })).toBeInTheDocument();
    expect(screen.queryByRole('status')).toBeNull();
  });

  it('Escape while the checks run calls the close off; their answer then neither asks nor exits', async () => {
    await signedInLayout(ZORVS.slice(0, 1));
    let answer: (reply: { has_session: boolean }) => void = () => {};
    fake.handle('check_sessions', () => new Promise((resolve) => (answer = resolve)));
    await act(() => fake.requestClose());
    fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Escape' });
    expect(screen.queryByRole('status')).toBeNull();
    await act(async () => answer({ has_session: true }));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(fake.sent('force_exit')).toEqual([]);
  });

  it('takes the closing notice away when force_exit fails and the application stays', async () => {
    await signedInLayout(ZORVS.slice(0, 1));
    fake.handle('check_sessions', () => ({ has_session: false }));
    fake.handle('force_exit', () => {
      throw 'not now';
    });
    await act(() => fake.requestClose());
    await waitFor(() => expect(fake.sent('force_exit')).toHaveLength(1));
    await waitFor(() => expect(screen.queryByRole('status')).toBeNull());
    expect(screen.getByTestId('main-layout')).toBeInTheDocument();
  });

  it('while locked exits at once, even with open sessions', async () => {
    await signedInLayout();
    fake.handle('check_sessions', () => ({ has_session: true }));
    act(() => session().lock());
    await act(() => fake.requestClose());
    await waitFor(() => expect(fake.sent('force_exit')).toHaveLength(1));
    expect(fake.sent('check_sessions')).toEqual([]);
  });

  it('signed out, the window closes the ordinary way and an exit request does nothing', async () => {
    firstRun();
    render(<App />);
    await screen.findByText('Sign in to your account');
    expect(fake.closeHandlerCount()).toBe(0);
    expect(fake.listening('app-exit-requested')).toBe(0);
    await fake.requestClose();
    expect(fake.windowClosed).toBe(true);
    expect(fake.names()).toEqual(['check_first_run']);
  });

  it('a dialog left open at sign-out does not greet the next sign-in', async () => {
    await signedInLayout();
    fake.handle('check_sessions', () => ({ has_session: true }));
    await act(() => fake.requestClose());
    expect(await screen.findByRole('dialog', { name: 'Save Your Conversation?' })).toBeInTheDocument();
    act(() => session().logout());
    await screen.findByText('Sign in to your account');
    act(() => session().login('ada', '/data/ada', 'pw'));
    await mainLayout();
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('sign-out forgets the transcripts and attachments of the session', async () => {
    await signedInLayout();
    const chat = useChatStore.getState();
    act(() => {
      chat.addMessage('z1', { id: '1', sender: 'user', content: 'secret plans', timestamp: new Date() });
      chat.addUploadedFile('z1', { name: 'a.txt', path: '/a.txt', type: 'text', data: 'x' });
    });
    act(() => session().logout());
    await screen.findByText('Sign in to your account');
    expect(useChatStore.getState().messagesByZorv).toEqual({});
    expect(useChatStore.getState().uploadedFilesByZorv).toEqual({});
  });

  it('after the dialog completes it exits; a failing force_exit keeps the application open', async () => {
    await signedInLayout(ZORVS.slice(0, 1));
    fake.handle('check_sessions', () => ({ has_session: true }));
    fake.handle('discard_session', () => ({ success: true }));
    fake.handle('force_exit', () => {
      throw 'not now';
    });
    await act(() => fake.requestClose());
    fireEvent.click(await screen.findByRole('button', { name: 'Discard' }));
    await waitFor(() => expect(fake.sent('force_exit')).toHaveLength(1));
    expect(fake.sent('discard_session')[0].args).toEqual({ userId: 'ada', zorvId: 'z1', password: 'pw' });
    await waitFor(() => expect(console.error).toHaveBeenCalledWith('force_exit failed:', 'not now'));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(screen.getByTestId('main-layout')).toBeInTheDocument();
  });
});

describe('onboarding', () => {
  const JWT = 'eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.' + 'x'.repeat(40);

  /** save_api_key as the native side limits it: one admitted call per 1000 ms. */
  function rateLimitedSaves() {
    let lastAdmitted: number | null = null;
    const stored: string[] = [];
    fake.handle('save_api_key', ({ provider }) => {
      const now = Date.now();
      if (lastAdmitted !== null && now - lastAdmitted < 1000) {
        throw `Please wait ${1000 - (now - lastAdmitted)} ms before retrying this action`;
      }
      lastAdmitted = now;
      stored.push(provider);
      return { success: true };
    });
    return stored;
  }

  async function throughTheWizard(keys: Record<string, string>, pinata: string | null) {
    fireEvent.click(await screen.findByRole('button', { name: 'Create New Account' }));
    fireEvent.click(screen.getByRole('button', { name: /Get Started/ }));
    fireEvent.change(screen.getByLabelText('Username'), { target: { value: 'ada' } });
    fireEvent.change(screen.getByLabelText('Master Password'), { target: { value: 'longenough' } });
    fireEvent.change(screen.getByLabelText('Confirm Password'), { target: { value: 'longenough' } });
    fireEvent.click(screen.getByRole('button', { name: /Create Account/ }));
    await screen.findByText('AI Provider Setup');
    for (const [id, value] of Object.entries(keys)) {
      fireEvent.change(document.getElementById(`api-key-${id}`)!, { target: { value } });
    }
    fireEvent.click(screen.getByRole('button', { name: 'Continue →' }));
    if (pinata !== null) fireEvent.change(screen.getByLabelText('Pinata JWT Token'), { target: { value: pinata } });
    fireEvent.click(screen.getByRole('button', { name: 'Continue →' }));
    await screen.findByText("You're All Set!");
  }

  beforeEach(() => {
    firstRun({ is_first_run: true, users: [] });
    fake.handle('create_user_account', () => ({ success: true, user_id: 'ada', data_dir: '/data/ada', error: null }));
    fake.handle('check_ollama_status', () => ({ running: false }));
    fake.handle('list_zorvs', () => []);
    fake.handle('get_voice_library', () => ({ success: true, voice_library: {} }));
  });

  it('stores every key entered, trimmed and spaced past the rate limit, then signs in without authenticate', async () => {
    const stored = rateLimitedSaves();
    render(<App />);
    await throughTheWizard({ openai: ' sk-open ', anthropic: 'sk-ant', google: '   ', venice: 'v-key' }, JWT);

    vi.useFakeTimers();
    fireEvent.click(screen.getByRole('button', { name: /Get Started/ }));
    expect(screen.getByText('Processing...')).toBeInTheDocument();
    await act(() => vi.advanceTimersByTimeAsync(10_000));
    vi.useRealTimers();

    expect(stored).toEqual(['openai', 'anthropic', 'venice', 'pinata_jwt']);
    const saves = fake.sent('save_api_key');
    expect(saves.map((c) => c.args)).toEqual([
      { userId: 'ada', provider: 'openai', apiKey: 'sk-open', password: 'longenough' },
      { userId: 'ada', provider: 'anthropic', apiKey: 'sk-ant', password: 'longenough' },
      { userId: 'ada', provider: 'venice', apiKey: 'v-key', password: 'longenough' },
      { userId: 'ada', provider: 'pinata_jwt', apiKey: JWT, password: 'longenough' },
    ]);
    for (let i = 1; i < saves.length; i++) expect(saves[i].at - saves[i - 1].at).toBeGreaterThanOrEqual(1000);
    expect(console.error).not.toHaveBeenCalled();

    expect(await screen.findByTestId('main-layout')).toBeInTheDocument();
    expect(fake.sent('authenticate')).toEqual([]);
    expect(fake.sent('list_zorvs')[0].args).toEqual({ userId: 'ada', password: 'longenough' });
    expect(session()).toMatchObject({ isAuthenticated: true, userId: 'ada', dataDir: '/data/ada' });
  });

  it('a save refused by a call made elsewhere is waited out; another failure is logged and skipped', async () => {
    let refusedOnce = false;
    fake.handle('save_api_key', ({ provider }) => {
      if (provider === 'openai' && !refusedOnce) {
        refusedOnce = true;
        throw 'Please wait 400 ms before retrying this action';
      }
      if (provider === 'anthropic') throw 'Invalid key format';
      return { success: true };
    });
    render(<App />);
    await throughTheWizard({ openai: 'sk-1', anthropic: 'bad' }, JWT);
    vi.useFakeTimers();
    fireEvent.click(screen.getByRole('button', { name: /Get Started/ }));
    await act(() => vi.advanceTimersByTimeAsync(10_000));
    vi.useRealTimers();
    expect(fake.sent('save_api_key').map((c) => c.args.provider)).toEqual(['openai', 'openai', 'anthropic', 'pinata_jwt']);
    expect(console.error).toHaveBeenCalledWith('Failed to save anthropic API key:', 'Invalid key format');
    expect(await screen.findByTestId('main-layout')).toBeInTheDocument();
    // The wizard is gone: what was not stored is said after sign-in, and only that.
    const notice = screen.getByRole('alert');
    expect(notice).toHaveTextContent('This API key was not saved: Anthropic. Add it again in Settings → API Keys.');
    fireEvent.click(within(notice).getByRole('button', { name: 'Dismiss' }));
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('a save answered with success false counts as not stored', async () => {
    fake.handle('save_api_key', ({ provider }) => (provider === 'openai' ? { success: false, error: 'disk full' } : { success: true }));
    render(<App />);
    await throughTheWizard({ openai: 'sk-1', deepseek: 'sk-2' }, JWT);
    vi.useFakeTimers();
    fireEvent.click(screen.getByRole('button', { name: /Get Started/ }));
    await act(() => vi.advanceTimersByTimeAsync(10_000));
    vi.useRealTimers();
    expect(await screen.findByTestId('main-layout')).toBeInTheDocument();
    expect(screen.getByRole('alert')).toHaveTextContent('This API key was not saved: OpenAI.');
    expect(console.error).toHaveBeenCalledWith('Failed to save openai API key:', 'disk full');
  });

  it('"Back to Sign In" returns to the login screen', async () => {
    render(<App />);
    fireEvent.click(await screen.findByRole('button', { name: 'Create New Account' }));
    fireEvent.click(screen.getByRole('button', { name: 'Back to Sign In' }));
    expect(screen.getByText('Sign in to your account')).toBeInTheDocument();
  });
});
