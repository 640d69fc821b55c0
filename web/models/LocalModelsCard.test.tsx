import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { SettingsCardContext } from '../core/settings/cards';
import { fake } from '../core/testing/fakeIpc';
import { engineNote, pullPercent, redownloadMessage, useLocalModelsCard } from './LocalModelsCard';
import { OllamaWizardBox } from './OllamaWizardBox';

vi.mock('../core/ipc', async () => (await import('../core/testing/fakeIpc')).ipcModule);

const showToast = vi.fn();

// Opens the card once it has subscribed, as a press of its header does.
function Host() {
  const context: SettingsCardContext = {
    userId: 'ada',
    password: 'pw',
    showToast,
    zorvOptions: [],
    selectedZorv: { id: null },
    live: (set) => set,
  };
  const card = useLocalModelsCard(context);
  return (
    <>
      <button type="button" onClick={card.onOpen}>
        open
      </button>
      {card.body()}
    </>
  );
}

const button = (name: string | RegExp) => screen.getByRole('button', { name });
const progress = (payload: Record<string, unknown>) => act(() => fake.emit('ollama-pull-progress', { model: 'm', ...payload }));

async function openWith(models: string[]) {
  fake.handle('check_ollama_status', () => ({ running: true, models }));
  render(<Host />);
  await waitFor(() => expect(fake.listening('ollama-pull-progress')).toBe(1));
  fireEvent.click(button('open'));
  if (models.length > 0) await screen.findByText(models[0]);
}

/** Pulls that answer when the test says so, one per call. */
function heldPulls() {
  const pending: { name: string; settle: (error?: string) => void }[] = [];
  fake.handle(
    'pull_ollama_model',
    ({ modelName }) =>
      new Promise((resolve, reject) => {
        pending.push({ name: modelName, settle: (error) => (error ? reject(error) : resolve(true)) });
      }),
  );
  return pending;
}

beforeEach(() => {
  fake.reset();
  showToast.mockReset();
  vi.spyOn(console, 'error').mockImplementation(() => {});
  fake.handle('check_local_tts_models', () => ({
    kokoro_installed: true,
    sentence_transformers_installed: false,
    whisper_installed: true,
  }));
});

describe('pull progress figures', () => {
  it('fills the bar only when the size is known, never past the end', () => {
    const cases: [Record<string, unknown>, number | null][] = [
      [{ status: 'pulling', completed: 5, total: 10 }, 50],
      [{ status: 'pulling', completed: null, total: 10 }, 0],
      [{ status: 'pulling', completed: 12, total: 10 }, 100],
      [{ status: 'pulling', completed: 5, total: 0 }, null],
      [{ status: 'verifying', completed: null, total: null }, null],
    ];
    for (const [payload, percent] of cases) expect(pullPercent(payload as never), JSON.stringify(payload)).toBe(percent);
  });

  it('words the voice-model re-download result', () => {
    const cases: [unknown, string][] = [
      [{ success: true, updated: ['kokoro', 'whisper'] }, 'Updated: kokoro, whisper'],
      [{ success: true, updated: [] }, 'Updated: already up to date'],
      [{ success: false, errors: ['disk full', 'offline'] }, 'Errors: disk full; offline'],
    ];
    for (const [reply, text] of cases) expect(redownloadMessage(reply as never)).toBe(text);
  });
});

describe('Local Models card', () => {
  it.each([
    [
      { kokoro_installed: false, espeak_ng_installed: true, pocketsphinx_installed: true },
      'The missing models are optional: replies are spoken with eSpeak NG and speech is heard with PocketSphinx.',
    ],
    [
      { kokoro_installed: false, espeak_ng_installed: true, pocketsphinx_installed: false },
      'The missing models are optional: replies are spoken with eSpeak NG.',
    ],
    [{ kokoro_installed: false, espeak_ng_installed: false, pocketsphinx_installed: false }, null],
    [{ kokoro_installed: true, sentence_transformers_installed: true, whisper_installed: true, espeak_ng_installed: true }, null],
  ])('says what really speaks and hears beside the missing models (%j)', (models, note) => {
    expect(engineNote(models)).toBe(note);
  });

  it('loads nothing until opened, then lists the installed models and the voice models', async () => {
    fake.handle('check_ollama_status', () => ({ running: true, models: ['llama3.2:3b'] }));
    render(<Host />);
    await waitFor(() => expect(fake.listening('ollama-pull-progress')).toBe(1));
    expect(screen.getByText('No Ollama models installed yet.')).toBeInTheDocument();
    expect(screen.getByText('Click to check model status...')).toBeInTheDocument();
    expect(fake.calls).toHaveLength(0);
    fireEvent.click(button('open'));
    await screen.findByText('llama3.2:3b');
    expect(fake.sent('check_local_tts_models')[0].args).toEqual({ userId: 'ada' });
    expect(screen.getByText('Sentence Transformers').nextSibling).toHaveTextContent('✗ missing');
    expect(screen.getByText('Whisper STT').nextSibling).toHaveTextContent('✓ installed');
  });

  it.each([
    ['answers not running', () => ({ running: false, models: [] })],
    ['cannot be asked', () => Promise.reject('bridge gone')],
  ])('says why the list is empty and how to get Ollama when the server %s', async (_case, status) => {
    fake.handle('check_ollama_status', status);
    render(<Host />);
    await waitFor(() => expect(fake.listening('ollama-pull-progress')).toBe(1));
    expect(screen.queryByTestId('ollama-missing')).toBeNull();
    fireEvent.click(button('open'));
    expect(await screen.findByTestId('ollama-missing')).toHaveTextContent(
      /^Ollama is not answering on this computer\. .*install it from ollama\.com/,
    );
  });

  it('downloads a trimmed name with a moving bar, and clears and refreshes on "done"', async () => {
    const pulls = heldPulls();
    await openWith([]);
    const field = screen.getByPlaceholderText('model:tag');
    fireEvent.change(field, { target: { value: '   ' } });
    expect(button('Download')).toBeDisabled();
    fireEvent.change(field, { target: { value: ' qwen2.5:7b ' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(fake.sent('pull_ollama_model')[0].args).toEqual({ modelName: 'qwen2.5:7b' });
    expect(field).toHaveValue('');
    expect(field).toBeDisabled();
    expect(screen.getByText('starting...')).toBeInTheDocument();

    progress({ status: 'pulling manifest', completed: null, total: null });
    expect(screen.queryByRole('progressbar')).toBeNull();
    progress({ status: 'downloading', completed: 512, total: 2048 });
    expect(screen.getByRole('progressbar')).toHaveStyle({ width: '25%' });
    expect(screen.getByText('512.0 B / 2.0 KB')).toBeInTheDocument();
    progress({ status: 'downloading', completed: 2048, total: 2048 });
    expect(screen.getByRole('progressbar')).toHaveStyle({ width: '100%' });

    fake.handle('check_ollama_status', () => ({ running: true, models: ['qwen2.5:7b'] }));
    progress({ status: 'done', completed: null, total: null });
    await act(async () => pulls[0].settle());
    expect(screen.queryByTestId('pull-progress')).toBeNull();
    expect(showToast).toHaveBeenCalledWith('qwen2.5:7b is downloaded and ready to use', 'success');
    await screen.findByText('qwen2.5:7b');
    expect(field).toBeEnabled();
  });

  it('shows a failed single pull as an error toast and enables the controls again', async () => {
    const pulls = heldPulls();
    await openWith(['llama3.2']);
    fireEvent.click(button('Update'));
    expect(button('Updating...')).toBeDisabled();
    expect(button('Updating llama3.2...')).toBeDisabled();
    fireEvent.click(button('Updating llama3.2...'));
    expect(fake.sent('pull_ollama_model')).toHaveLength(1);
    // The native side reports the error line, then "done", then fails the command.
    progress({ status: 'Ollama pull failed: manifest unknown' });
    progress({ status: 'done' });
    await act(async () => pulls[0].settle('Ollama pull failed: manifest unknown'));
    expect(showToast).toHaveBeenCalledWith('Failed to pull llama3.2: Ollama pull failed: manifest unknown', 'error');
    expect(button('Update')).toBeEnabled();
    expect(button('Update All Ollama Models')).toBeEnabled();
  });

  it('updates all models strictly one after another; a failing last one leaves every control enabled', async () => {
    const pulls = heldPulls();
    await openWith(['a', 'b', 'c']);
    fireEvent.click(button('Update All Ollama Models'));
    for (const [index, name] of ['a', 'b', 'c'].entries()) {
      await waitFor(() => expect(pulls).toHaveLength(index + 1));
      expect(pulls[index].name).toBe(name);
      expect(button(`Updating ${name}...`)).toBeDisabled();
      if (name !== 'c') {
        progress({ status: 'done' });
        await act(async () => pulls[index].settle());
      }
    }
    await act(async () => pulls[2].settle('Stream error: reset'));
    expect(console.error).toHaveBeenCalledWith('Failed to pull c:', 'Stream error: reset');
    // A failed pull of the run is only logged; each finished one is told.
    expect(showToast.mock.calls).toEqual([
      ['a is downloaded and ready to use', 'success'],
      ['b is downloaded and ready to use', 'success'],
    ]);
    expect(screen.getAllByRole('button', { name: 'Update' }).every((b) => !(b as HTMLButtonElement).disabled)).toBe(true);
    expect(button('Update All Ollama Models')).toBeEnabled();
    expect(screen.getByPlaceholderText('model:tag')).toBeEnabled();
  });

  it("keeps a failed pull's reason in the card, for one pull and for Update All, until the next pull", async () => {
    const pulls = heldPulls();
    await openWith(['a', 'b']);
    fireEvent.click(screen.getAllByRole('button', { name: 'Update' })[0]);
    await act(async () => pulls[0].settle('Ollama pull failed: the server sent nothing for 300 seconds'));
    expect(screen.getByRole('alert')).toHaveTextContent('Failed to pull a: Ollama pull failed: the server sent nothing for 300 seconds');

    fireEvent.click(button('Update All Ollama Models'));
    await waitFor(() => expect(pulls).toHaveLength(2));
    expect(screen.queryByRole('alert')).toBeNull();
    await act(async () => pulls[1].settle('Ollama pull failed: the server sent a progress line longer than 65536 bytes'));
    await waitFor(() => expect(pulls).toHaveLength(3));
    await act(async () => pulls[2].settle());
    expect(screen.getByRole('alert')).toHaveTextContent(
      'Failed to pull a: Ollama pull failed: the server sent a progress line longer than 65536 bytes',
    );
  });

  it('re-downloads the voice models once at a time and checks them again after', async () => {
    let answer: (reply: unknown) => void = () => {};
    fake.handle('update_local_tts_models', () => new Promise((resolve) => (answer = resolve)));
    await openWith([]);
    await waitFor(() => expect(fake.sent('check_local_tts_models')).toHaveLength(1));
    fireEvent.click(button('Re-download Voice Models'));
    expect(button('Re-downloading...')).toBeDisabled();
    await act(async () => answer({ success: true, updated: [] }));
    expect(screen.getByText('Updated: already up to date')).toHaveClass('text-accent-success');
    expect(fake.sent('update_local_tts_models')).toHaveLength(1);
    expect(fake.sent('check_local_tts_models')).toHaveLength(2);
  });
});

describe('wizard box', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('shows "Not Running" with no server, and checks exactly once more 3 s after a start', async () => {
    fake.handle('check_ollama_status', () => ({ running: false, models: [] }));
    fake.handle('start_ollama', () => true);
    render(<OllamaWizardBox />);
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(screen.getByText('Not Running')).toBeInTheDocument();
    expect(screen.getByText('Run AI models locally without API keys.')).toBeInTheDocument();
    // Why, and how to get it; the tip says nothing is bundled.
    expect(screen.getByTestId('ollama-reason')).toHaveTextContent(
      /^Ollama is not answering on this computer\. Ollama is not included with Zorvs: install it from ollama\.com/,
    );
    expect(screen.getByText(/it is not bundled with Zorvs here/)).toBeInTheDocument();
    fireEvent.click(button('Start Ollama'));
    await act(() => vi.advanceTimersByTimeAsync(2999));
    expect(fake.sent('check_ollama_status')).toHaveLength(1);
    expect(screen.getByText('Checking...')).toBeInTheDocument();
    fake.handle('check_ollama_status', () => ({ running: true }));
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(fake.sent('check_ollama_status')).toHaveLength(2);
    expect(screen.getByText('Running')).toBeInTheDocument();
    expect(screen.getByText('Models available: None yet (download one in Settings → Local Models)')).toBeInTheDocument();
    expect(screen.queryByTestId('ollama-reason')).toBeNull();
    await act(() => vi.advanceTimersByTimeAsync(10_000));
    expect(fake.sent('check_ollama_status')).toHaveLength(2);
  });

  it('shows "Error" after a failed start and checks no more', async () => {
    fake.handle('check_ollama_status', () => ({ running: false }));
    fake.handle('start_ollama', () => {
      throw 'Failed to start Ollama: No such file or directory';
    });
    render(<OllamaWizardBox />);
    await act(() => vi.advanceTimersByTimeAsync(0));
    fireEvent.click(button('Start Ollama'));
    await act(() => vi.advanceTimersByTimeAsync(5000));
    expect(screen.getByText('Error')).toBeInTheDocument();
    expect(screen.getByTestId('ollama-reason')).toHaveTextContent(/^Ollama is not installed on this computer\. .*ollama\.com/);
    expect(button('Start Ollama')).toBeInTheDocument();
    expect(fake.sent('check_ollama_status')).toHaveLength(1);
  });
});
