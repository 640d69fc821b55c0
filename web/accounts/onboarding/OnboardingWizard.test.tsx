import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fake } from '../../core/testing/fakeIpc';
import { OnboardingWizard } from './OnboardingWizard';

vi.mock('../../core/ipc', async () => (await import('../../core/testing/fakeIpc')).ipcModule);

const JWT = 'eyJ' + 'a'.repeat(47);
const button = (name: string | RegExp) => screen.getByRole('button', { name });
const type = (label: string, value: string) => fireEvent.change(screen.getByLabelText(label), { target: { value } });

function renderWizard() {
  const onComplete = vi.fn();
  render(<OnboardingWizard onComplete={onComplete} onBackToLogin={() => {}} />);
  return onComplete;
}

function fillAccount(name = 'ada', password = 'longenough', confirmation = password) {
  type('Username', name);
  type('Master Password', password);
  type('Confirm Password', confirmation);
}

async function toApiKeys() {
  fireEvent.click(button(/Get Started/));
  fillAccount();
  fireEvent.click(button(/Create Account/));
  await screen.findByText('AI Provider Setup');
}

beforeEach(() => {
  fake.reset();
  fake.handle('create_user_account', () => ({ success: true, user_id: 'ada', data_dir: '/data/ada' }));
  fake.handle('check_ollama_status', () => ({ running: false }));
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
});

describe('keyboard', () => {
  it('each step takes the focus, Enter in a field moves on, and a refused password says why', async () => {
    renderWizard();
    expect(button(/Get Started/)).toHaveFocus();
    fireEvent.click(button(/Get Started/));
    await waitFor(() => expect(screen.getByLabelText('Username')).toHaveFocus());
    fillAccount('ada', 'short1', 'short1');
    expect(button(/Create Account/)).toBeDisabled();
    expect(screen.getByRole('status')).toHaveTextContent('Password must be at least 8 characters');
    fireEvent.keyDown(screen.getByLabelText('Confirm Password'), { key: 'Enter' });
    expect(fake.sent('create_user_account')).toHaveLength(0);
    fillAccount();
    expect(screen.queryByText('Password must be at least 8 characters')).toBeNull();
    fireEvent.keyDown(screen.getByLabelText('Confirm Password'), { key: 'Enter' });
    await screen.findByText('AI Provider Setup');
    await waitFor(() => expect(screen.getByLabelText(/OpenAI/)).toHaveFocus());
    fireEvent.keyDown(screen.getByLabelText(/OpenAI/), { key: 'Enter' });
    await screen.findByText('Pinata IPFS Setup');
    await waitFor(() => expect(screen.getByLabelText('Pinata JWT Token')).toHaveFocus());
    type('Pinata JWT Token', JWT);
    fireEvent.keyDown(screen.getByLabelText('Pinata JWT Token'), { key: 'Enter' });
    await screen.findByText("You're All Set!");
    await waitFor(() => expect(button(/Get Started/)).toHaveFocus());
  });
});

describe('account step', () => {
  it('enables "Create Account" only for a valid form and hints a mismatch at once', () => {
    renderWizard();
    fireEvent.click(button(/Get Started/));
    expect(screen.getByRole('listitem', { current: 'step' })).toHaveTextContent('2Create Account');
    fillAccount('ab', 'longenough');
    expect(button(/Create Account/)).toBeDisabled();
    type('Username', 'a b!c');
    expect(screen.getByLabelText('Username')).toHaveValue('abc');
    expect(button(/Create Account/)).toBeEnabled();
    type('Confirm Password', 'longenougX');
    expect(screen.getByText('Passwords do not match')).toBeInTheDocument();
    expect(button(/Create Account/)).toBeDisabled();
    type('Confirm Password', '');
    expect(screen.queryByText('Passwords do not match')).toBeNull();
    type('Master Password', 'Abcdef1!');
    expect(screen.getByText('Password strength: Strong')).toBeInTheDocument();
  });

  it('refuses a password of blanks at once, which sign-in would later refuse as empty', () => {
    renderWizard();
    fireEvent.click(button(/Get Started/));
    fillAccount('ada', '        ');
    expect(screen.getByText('Password cannot be only spaces')).toBeInTheDocument();
    expect(screen.getByLabelText('Master Password')).toHaveAttribute('aria-invalid', 'true');
    expect(screen.getByText('Password strength: Weak')).toBeInTheDocument();
    expect(button(/Create Account/)).toBeDisabled();
    fireEvent.click(button(/Create Account/));
    expect(fake.sent('create_user_account')).toHaveLength(0);

    // A real password, blanks and all, clears the message and is sent as typed.
    fillAccount('ada', '  pass word  ');
    expect(screen.queryByText('Password cannot be only spaces')).toBeNull();
    fireEvent.click(button(/Create Account/));
    expect(fake.sent('create_user_account').map((c) => c.args)).toEqual([{ userId: 'ada', password: '  pass word  ' }]);
  });

  it('a refusing reply shows its error with the backend note, and the step stays', async () => {
    fake.handle('create_user_account', () => ({ success: false, user_id: null, data_dir: null, error: null }));
    fake.handle('get_backend_diagnostics', () => ({ os: 'linux', backend_found: false, paths_checked: ['/a', '/b'] }));
    renderWizard();
    fireEvent.click(button(/Get Started/));
    fillAccount();
    fireEvent.click(button(/Create Account/));
    expect(await screen.findByRole('alert')).toHaveTextContent('Failed to create account [Backend not found. Checked: /a,/b]');
    expect(screen.getByText('Create Your Account')).toBeInTheDocument();
    fireEvent.click(button('Dismiss'));
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('coming back after the account was made does not create it a second time', async () => {
    renderWizard();
    await toApiKeys();
    fireEvent.click(button('← Back'));
    expect(screen.getByLabelText('Username')).toHaveValue('ada');
    expect(screen.getByLabelText('Master Password')).toHaveValue('longenough');
    expect(screen.getByLabelText('Confirm Password')).toHaveValue('');
    type('Confirm Password', 'longenough');
    fireEvent.click(button(/Create Account/));
    expect(await screen.findByText('AI Provider Setup')).toBeInTheDocument();
    expect(fake.sent('create_user_account')).toHaveLength(1);

    // A new password for the account made is set on it, not a second account.
    fake.handle('change_master_password', () => ({ success: true, re_encrypted_count: 0 }));
    fireEvent.click(button('← Back'));
    type('Master Password', 'evenlongerone');
    type('Confirm Password', 'evenlongerone');
    fireEvent.click(button(/Create Account/));
    await screen.findByText('AI Provider Setup');
    expect(fake.sent('create_user_account')).toHaveLength(1);
    expect(fake.sent('change_master_password').map((c) => c.args)).toEqual([
      { userId: 'ada', oldPassword: 'longenough', newPassword: 'evenlongerone' },
    ]);

    // A different name is a different account.
    fireEvent.click(button('← Back'));
    fillAccount('bob');
    fireEvent.click(button(/Create Account/));
    await screen.findByText('AI Provider Setup');
    expect(fake.sent('create_user_account').map((c) => c.args)).toEqual([
      { userId: 'ada', password: 'longenough' },
      { userId: 'bob', password: 'longenough' },
    ]);
  });
});

describe('keys and completion', () => {
  it('hands over the keys continued, with the pinning token; skipping drops earlier keys', async () => {
    const onComplete = renderWizard();
    await toApiKeys();
    fireEvent.change(document.getElementById('api-key-openai')!, { target: { value: 'sk-1' } });
    fireEvent.change(document.getElementById('api-key-google')!, { target: { value: 'g' } });
    fireEvent.change(document.getElementById('api-key-google')!, { target: { value: '' } });
    fireEvent.click(button('Continue →'));
    fireEvent.click(button('← Back'));
    expect(document.getElementById('api-key-openai')).toHaveValue('sk-1');
    fireEvent.click(button('Skip for now'));

    type('Pinata JWT Token', JWT.slice(0, 49));
    expect(screen.getByText('JWT token should start with "eyJ" and be at least 50 characters')).toBeInTheDocument();
    expect(button('Continue →')).toBeDisabled();
    type('Pinata JWT Token', JWT);
    expect(screen.getByText('Valid JWT format')).toBeInTheDocument();
    fireEvent.click(button('Continue →'));

    // The pinning-service token alone counts as configured.
    expect(screen.getByText('Configured')).toBeInTheDocument();
    fireEvent.click(button(/Get Started/));
    await act(async () => {});
    expect(onComplete).toHaveBeenCalledWith({
      userId: 'ada',
      password: 'longenough',
      dataDir: '/data/ada',
      apiKeys: { pinata: JWT },
    });
  });

  it('judges and hands over the token without the blanks pasted around it', async () => {
    const onComplete = renderWizard();
    await toApiKeys();
    fireEvent.click(button('Skip for now'));
    type('Pinata JWT Token', 'eyJ' + ' '.repeat(47));
    expect(button('Continue →')).toBeDisabled();
    type('Pinata JWT Token', `  ${JWT}\n`);
    expect(screen.getByText('Valid JWT format')).toBeInTheDocument();
    fireEvent.click(button('Continue →'));
    fireEvent.click(button(/Get Started/));
    await act(async () => {});
    expect(onComplete.mock.calls[0][0].apiKeys).toEqual({ pinata: JWT });
  });

  it('"Get Started" runs the hand-over once and stays busy until it ends', async () => {
    let finish!: () => void;
    const onComplete = vi.fn(() => new Promise<void>((resolve) => (finish = resolve)));
    render(<OnboardingWizard onComplete={onComplete} />);
    await toApiKeys();
    fireEvent.click(button('Skip for now'));
    type('Pinata JWT Token', JWT);
    fireEvent.click(button('Continue →'));

    const start = button(/Get Started/);
    fireEvent.click(start);
    fireEvent.click(start); // a second press of the same button before it redraws
    const busy = button('Setting up...');
    expect(busy).toBeDisabled();
    expect(busy).toHaveAttribute('aria-busy', 'true');
    fireEvent.click(busy);
    fireEvent.keyDown(busy, { key: 'Enter' });
    expect(onComplete).toHaveBeenCalledTimes(1);

    await act(async () => finish());
    expect(button(/Get Started/)).toBeEnabled();
    expect(screen.queryByText('Processing...')).toBeNull();
  });

  it('a failing hand-over says so and lets the user try again', async () => {
    const onComplete = vi.fn().mockRejectedValueOnce(new Error('store unavailable')).mockResolvedValueOnce(undefined);
    render(<OnboardingWizard onComplete={onComplete} />);
    await toApiKeys();
    fireEvent.click(button('Skip for now'));
    type('Pinata JWT Token', JWT);
    fireEvent.click(button('Continue →'));
    fireEvent.click(button(/Get Started/));
    expect(await screen.findByRole('alert')).toHaveTextContent('store unavailable');
    fireEvent.click(button(/Get Started/));
    await act(async () => {});
    expect(onComplete).toHaveBeenCalledTimes(2);
  });

  it('keeps the emptied key with no value', async () => {
    const onComplete = renderWizard();
    await toApiKeys();
    fireEvent.change(document.getElementById('api-key-google')!, { target: { value: 'g' } });
    fireEvent.change(document.getElementById('api-key-google')!, { target: { value: '' } });
    fireEvent.click(button('Continue →'));
    type('Pinata JWT Token', JWT);
    fireEvent.click(button('Continue →'));
    fireEvent.click(button(/Get Started/));
    await act(async () => {});
    expect(onComplete.mock.calls[0][0].apiKeys).toEqual({ google: '', pinata: JWT });
  });

  it('the local model server: not running, a start, and the re-check 3000 ms later', async () => {
    renderWizard();
    await toApiKeys();
    expect(await screen.findByText('Not Running')).toBeInTheDocument();
    fake.handle('start_ollama', () => null);
    fake.handle('check_ollama_status', () => ({ running: true, models: ['llama3.2', 'mistral'] }));
    vi.useFakeTimers();
    fireEvent.click(button('Start Ollama'));
    await act(() => vi.advanceTimersByTimeAsync(2900));
    expect(screen.getByText('Checking...')).toBeInTheDocument();
    await act(() => vi.advanceTimersByTimeAsync(200));
    expect(screen.getByText('Running')).toBeInTheDocument();
    expect(screen.getByText('Models available: llama3.2, mistral')).toBeInTheDocument();
  });

  it('a failed start shows "Error" and offers the start again', async () => {
    fake.handle('start_ollama', () => {
      throw 'no binary';
    });
    renderWizard();
    await toApiKeys();
    fireEvent.click(await screen.findByRole('button', { name: 'Start Ollama' }));
    expect(await screen.findByText('Error')).toBeInTheDocument();
    expect(button('Start Ollama')).toBeInTheDocument();
  });

  it('the link buttons open the pinning service, from the page when the native opener fails', async () => {
    fake.handle('open_external_url', () => {
      throw 'refused';
    });
    const open = vi.spyOn(window, 'open').mockImplementation(() => null);
    renderWizard();
    await toApiKeys();
    fireEvent.click(button('Skip for now'));
    fireEvent.click(button('Open API Keys Page'));
    await act(async () => {});
    const [{ args }] = fake.sent('open_external_url');
    expect(args.url).toMatch(/\/developers\/api-keys$/);
    expect(open).toHaveBeenCalledWith(args.url, '_blank');
  });
});
