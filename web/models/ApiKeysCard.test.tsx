import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { useEffect } from 'react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { SettingsCardContext } from '../core/settings/cards';
import { fake } from '../core/testing/fakeIpc';
import { useApiKeysCard } from './ApiKeysCard';

vi.mock('../core/ipc', async () => (await import('../core/testing/fakeIpc')).ipcModule);

const showToast = vi.fn();

// A host of its own: the card's hook with its load run once, as the tab does.
function Host({ password = 'master-pw' }: { password?: string }) {
  const context: SettingsCardContext = {
    userId: 'ada',
    password,
    showToast,
    zorvOptions: [],
    selectedZorv: { id: null },
    live: (set) => set,
  };
  const card = useApiKeysCard(context);
  useEffect(() => card.load(), []); // eslint-disable-line react-hooks/exhaustive-deps
  return <>{card.body()}</>;
}

const row = (id: string) => within(screen.getByTestId(`api-key-row-${id}`));
const input = (id: string) => row(id).getByPlaceholderText(/\.\.\./) as HTMLInputElement;
const type = (id: string, value: string) => fireEvent.change(input(id), { target: { value } });

beforeEach(() => {
  fake.reset();
  showToast.mockReset();
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'log').mockImplementation(() => {});
  fake.handle('get_configured_api_keys', () => ({ providers: ['anthropic', 'huggingface_token'] }));
});

describe('API Keys card', () => {
  it('draws the ten rows in order with the stored marks, and logs only the length of a typed key', async () => {
    render(<Host />);
    await waitFor(() => expect(row('anthropic').getByText('✓')).toBeInTheDocument());
    const labels = screen.getAllByTestId(/^api-key-row-/).map((r) => r.querySelector('label')?.textContent);
    expect(labels).toEqual([
      'OpenAI',
      'Anthropic (Claude)',
      'Google AI (Gemini)',
      'DeepSeek',
      'Perplexity',
      'Venice (Private AI)',
      'NanoGPT (Pay-per-prompt)',
      'Pinata IPFS',
      'ElevenLabs (TTS)',
      'Deepgram (STT)',
    ]);
    expect(row('anthropic').getByRole('button', { name: 'Delete' })).toBeInTheDocument();
    expect(row('openai').queryByRole('button', { name: 'Delete' })).toBeNull();
    expect(row('openai').getByRole('button', { name: 'Test' })).toBeDisabled();
    expect(row('anthropic').getByRole('button', { name: 'Test' })).toBeEnabled();
    expect(screen.getByText('Get API keys:').parentElement!.querySelectorAll('a')).toHaveLength(8);

    type('openai', 'sk-secret');
    expect(console.log).toHaveBeenCalledWith('[API Key] handleKeyChange called for openai, value length: 9');
    expect(JSON.stringify(vi.mocked(console.log).mock.calls)).not.toContain('sk-secret');
    expect(input('openai').type).toBe('password');
    fireEvent.click(row('openai').getByTitle('Show'));
    expect(input('openai').type).toBe('text');
    expect(row('openai').getByTitle('Hide')).toHaveTextContent('👁️');
  });

  it('saves a key as typed, then marks it stored and empties the input', async () => {
    fake.handle('save_api_key', () => ({ success: true, error: null }));
    render(<Host />);
    type('openai', '  sk-1 ');
    fireEvent.click(row('openai').getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(showToast).toHaveBeenCalledWith('OpenAI API key saved successfully'));
    expect(fake.sent('save_api_key')[0].args).toEqual({ userId: 'ada', provider: 'openai', apiKey: '  sk-1 ', password: 'master-pw' });
    expect(input('openai').value).toBe('');
    expect(row('openai').getByText('✓')).toBeInTheDocument();
  });

  it('shows each kind of save failure and always clears the busy mark', async () => {
    render(<Host />);
    type('venice', '   ');
    fireEvent.click(row('venice').getByRole('button', { name: 'Save' }));
    expect(showToast).toHaveBeenLastCalledWith('Please enter an API key', 'error');
    expect(fake.sent('save_api_key')).toHaveLength(0);

    const cases: [() => unknown, string][] = [
      [() => ({ success: false, error: 'disk full' }), 'Failed to save API key: disk full'],
      // Waited out three times, then shown.
      [
        () => {
          throw 'Please wait 5 ms before retrying this action';
        },
        'Error saving API key: Please wait 5 ms before retrying this action',
      ],
    ];
    for (const [reply, text] of cases) {
      fake.handle('save_api_key', reply);
      type('venice', 'key');
      fireEvent.click(row('venice').getByRole('button', { name: 'Save' }));
      await waitFor(() => expect(showToast).toHaveBeenLastCalledWith(text, 'error'));
      await waitFor(() => expect(row('venice').getByRole('button', { name: 'Save' })).toBeEnabled());
    }
  });

  it('waits out a refusal for coming too soon and sends the key again', async () => {
    let calls = 0;
    fake.handle('save_api_key', () => {
      calls += 1;
      if (calls === 1) throw 'Please wait 20 ms before retrying this action';
      return { success: true, error: null };
    });
    render(<Host />);
    type('openai', 'sk-2');
    fireEvent.click(row('openai').getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(showToast).toHaveBeenCalledWith('OpenAI API key saved successfully'));
    expect(fake.sent('save_api_key')).toHaveLength(2);
    expect(showToast).not.toHaveBeenCalledWith(expect.stringContaining('Please wait'), 'error');
  });

  it('tests a stored key with the password and a typed key without one', async () => {
    fake.handle('validate_api_key', ({ apiKey }) =>
      apiKey === '__SAVED__' ? { valid: true, message: 'Key works' } : { valid: false, message: 'Rejected by provider' },
    );
    render(<Host />);
    await waitFor(() => expect(row('anthropic').getByText('✓')).toBeInTheDocument());
    fireEvent.click(row('anthropic').getByRole('button', { name: 'Test' }));
    await waitFor(() => expect(row('anthropic').getByText('Valid')).toBeInTheDocument());
    expect(fake.sent('validate_api_key')[0].args).toEqual({
      userId: 'ada',
      provider: 'anthropic',
      apiKey: '__SAVED__',
      password: 'master-pw',
    });
    expect(showToast).toHaveBeenLastCalledWith('Anthropic (Claude): Key works', 'success');

    type('google', 'AIza-typed');
    fireEvent.click(row('google').getByRole('button', { name: 'Test' }));
    await waitFor(() => expect(row('google').getByText('Invalid')).toBeInTheDocument());
    expect(fake.sent('validate_api_key')[1].args).toEqual({ userId: 'ada', provider: 'google', apiKey: 'AIza-typed' });
    expect(row('google').getByText('Rejected by provider')).toHaveClass('text-accent-danger');
    expect(showToast).toHaveBeenLastCalledWith('Google AI (Gemini): Rejected by provider', 'error');
    // Typing again drops the result.
    type('google', 'AIza-other');
    expect(row('google').queryByText('Invalid')).toBeNull();

    type('deepseek', '  ');
    fireEvent.click(row('deepseek').getByRole('button', { name: 'Test' }));
    expect(showToast).toHaveBeenLastCalledWith('Please enter an API key to validate', 'error');

    fake.handle('validate_api_key', () => {
      throw 'Invalid user_id';
    });
    fireEvent.click(row('google').getByRole('button', { name: 'Test' }));
    await waitFor(() => expect(row('google').getByText('Invalid user_id')).toBeInTheDocument());
    expect(showToast).toHaveBeenLastCalledWith('Error validating API key: Invalid user_id', 'error');
  });

  it.each([
    [
      'the provider could not be reached',
      { valid: false, message: 'Could not check the key: Pinata could not be reached.', details: { checked: false } },
      'could not check',
    ],
    [
      'the provider refused it',
      { valid: false, message: 'Pinata rejected the API key', details: { checked: true, status: 401 } },
      'Invalid',
    ],
    ['the provider accepted it', { valid: true, message: 'Pinata accepted the API key', details: { checked: true } }, 'Valid'],
  ])('reads "%s" as its own badge, never "Invalid" for a key that was not refused', async (_case, reply, badge) => {
    fake.handle('validate_api_key', () => reply);
    render(<Host />);
    await waitFor(() => expect(fake.sent('get_configured_api_keys')).toHaveLength(1));
    type('pinata_jwt', 'eyJ-typed');
    fireEvent.click(row('pinata_jwt').getByRole('button', { name: 'Test' }));
    await waitFor(() => expect(row('pinata_jwt').getByText(badge)).toBeInTheDocument());
    for (const other of ['could not check', 'Invalid', 'Valid'].filter((text) => text !== badge)) {
      expect(row('pinata_jwt').queryByText(other)).toBeNull();
    }
    expect(row('pinata_jwt').getByText(reply.message)).toHaveClass(
      badge === 'could not check' ? 'text-accent-warning' : badge === 'Invalid' ? 'text-accent-danger' : 'text-accent-success',
    );
  });

  it('deletes only after confirmation and drops the badges at once', async () => {
    fake.handle('validate_api_key', () => ({ valid: true, message: 'ok' }));
    fake.handle('delete_api_key', () => ({ success: true }));
    const confirm = vi.spyOn(window, 'confirm').mockReturnValue(false);
    render(<Host />);
    await waitFor(() => expect(row('anthropic').getByText('✓')).toBeInTheDocument());
    fireEvent.click(row('anthropic').getByRole('button', { name: 'Test' }));
    await waitFor(() => expect(row('anthropic').getByText('Valid')).toBeInTheDocument());
    fireEvent.click(row('anthropic').getByRole('button', { name: 'Delete' }));
    expect(confirm).toHaveBeenCalledWith('Are you sure you want to delete the Anthropic (Claude) API key?');
    expect(fake.sent('delete_api_key')).toHaveLength(0);

    confirm.mockReturnValue(true);
    await act(async () => fireEvent.click(row('anthropic').getByRole('button', { name: 'Delete' })));
    expect(fake.sent('delete_api_key')[0].args).toEqual({ userId: 'ada', provider: 'anthropic', password: 'master-pw' });
    expect(showToast).toHaveBeenLastCalledWith('Anthropic (Claude) API key deleted');
    expect(row('anthropic').queryByText('✓')).toBeNull();
    expect(row('anthropic').queryByText('Valid')).toBeNull();
    expect(row('anthropic').queryByText('ok')).toBeNull();
    expect(fake.sent('get_configured_api_keys')).toHaveLength(1);
  });
});
