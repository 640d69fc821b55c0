import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ChainStateProvider } from '../../core/providers/ChainStateProvider';
import { useAuthStore } from '../../core/stores/authStore';
import { fake } from '../../core/testing/fakeIpc';
import type { Zorv } from '../../core/zorv';
import { useModelCatalogStore } from '../../models';
import { patchZorvs, type ZorvConfigUpdate } from '../zorvConfig';
import { modeShadow } from './modelModes';
import { ZorvCard } from './ZorvCard';

vi.mock('../../core/ipc', async () => (await import('../../core/testing/fakeIpc')).ipcModule);

const ADA: Zorv = {
  zorv_id: 'z-ada',
  name: 'Ada',
  ai_provider: 'openai',
  ai_model: 'gpt-4o',
  favorite_color: '#112233',
  voice_model: 'openai:alloy',
  tts_enabled: false,
  status: 'active',
};

const sent: ZorvConfigUpdate[] = [];
let failWith: string | null = null;
const toggleSelection = vi.fn();

// The dashboard's part: the update handler patches the roster the card is drawn from.
function Host({ initial, onReset }: { initial: Zorv; onReset?: () => void }) {
  const [zorvs, setZorvs] = useState([initial]);
  return (
    <ChainStateProvider>
      <ZorvCard
        zorv={zorvs[0]}
        allZorvs={zorvs}
        onDelete={() => {}}
        onReset={onReset}
        onSelect={() => {}}
        onUpdateConfig={async (zorvId, patch) => {
          sent.push(patch);
          if (failWith) throw failWith;
          setZorvs((current) => patchZorvs(current, zorvId, patch));
        }}
        getAvatarPath={() => 'asset://localhost/avatar.png'}
        toggleSelection={toggleSelection}
      />
    </ChainStateProvider>
  );
}

const heard = (event: string) => {
  const payloads: unknown[] = [];
  fake.listen(event, ({ payload }) => payloads.push(payload));
  return payloads;
};

const editor = (name: string) => screen.getByRole('group', { name });

beforeEach(() => {
  fake.reset();
  sent.length = 0;
  failWith = null;
  toggleSelection.mockClear();
  useAuthStore.setState({ userId: 'ada-user', password: 'pw' });
  // Still loading: the card's own tables are in use and nobody asks again.
  useModelCatalogStore.setState({ isLoaded: false, isLoading: true, providers: [], models: {}, defaults: {} });
  fake.handle('get_model_preferences', () => ({ success: true, model_locked: true, revolver_mode: false, autonomous_mode: false }));
});

afterEach(() => {
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe('main model editor', () => {
  it.each([
    ['absent', undefined, [{ ai_model: 'llama3.2' }, { evaluation_model: 'mistral:7b' }]],
    ['llama3.2 too', 'llama3.2', [{ ai_model: 'llama3.2' }, { evaluation_model: 'mistral:7b' }]],
    ['phi4:14b', 'phi4:14b', [{ ai_model: 'llama3.2' }]],
  ])('saving llama3.2 with the evaluation model %s', async (_case, evaluation, patches) => {
    render(<Host initial={{ ...ADA, evaluation_model: evaluation }} />);
    fireEvent.click(screen.getByRole('button', { name: 'Edit model' }));
    fireEvent.click(within(editor('Main model editor')).getByRole('option', { name: 'Ollama (Local)' }));
    fireEvent.click(within(editor('Main model editor')).getByRole('option', { name: 'Llama 3.2' }));
    fireEvent.click(within(editor('Main model editor')).getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(screen.queryByRole('group', { name: 'Main model editor' })).toBeNull());
    expect(sent).toEqual(patches);
  });

  it('opens on the provider of the model, a local tag on the local server', () => {
    render(<Host initial={{ ...ADA, ai_model: 'orca-mini:3b' }} />);
    fireEvent.click(screen.getByRole('button', { name: 'Edit model' }));
    const providers = within(editor('Main model editor')).getByRole('listbox', { name: 'Provider' });
    expect(within(providers).getByRole('option', { selected: true })).toHaveTextContent('Ollama (Local)');
  });

  it('picking a provider chooses its default model, and the save announces the change', async () => {
    const modelChanged = heard('zorv-model-changed');
    const settingsChanged = heard('zorv-settings-changed');
    render(<Host initial={ADA} />);
    fireEvent.click(screen.getByRole('button', { name: 'Edit model' }));
    fireEvent.click(within(editor('Main model editor')).getByRole('option', { name: 'Anthropic' }));
    // The model list opens on the default; saving without a pick sends it.
    expect(within(editor('Main model editor')).getByRole('option', { selected: true })).toHaveTextContent('Claude Sonnet 4.6');
    fireEvent.click(within(editor('Main model editor')).getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(modelChanged).toHaveLength(1));
    expect(sent).toEqual([{ ai_model: 'claude-sonnet-4-6-20260217' }]);
    expect(modelChanged[0]).toMatchObject({ zorvId: 'z-ada', newModel: 'claude-sonnet-4-6-20260217' });
    expect(settingsChanged).toEqual([{ zorvId: 'z-ada' }]);
    expect(screen.getByText('Claude Sonnet 4.6')).toBeInTheDocument();
  });

  it('a failed save alerts and keeps the editor open with the choice', async () => {
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => {});
    vi.spyOn(console, 'error').mockImplementation(() => {});
    failWith = 'backend down';
    render(<Host initial={ADA} />);
    fireEvent.click(screen.getByRole('button', { name: 'Edit model' }));
    fireEvent.click(within(editor('Main model editor')).getByRole('option', { name: 'Google' }));
    fireEvent.click(within(editor('Main model editor')).getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(alert).toHaveBeenCalledWith('Failed to update model: backend down'));
    expect(within(editor('Main model editor')).getByRole('option', { selected: true })).toHaveTextContent('Gemini 3 Flash');
  });

  it('lists nothing for a provider the loaded catalogue has no models for', () => {
    useModelCatalogStore.setState({
      isLoaded: true,
      isLoading: false,
      providers: [{ value: 'ollama', label: 'Local' }],
      models: {},
      defaults: {},
    });
    render(<Host initial={ADA} />);
    fireEvent.click(screen.getByRole('button', { name: 'Edit model' }));
    fireEvent.click(within(editor('Main model editor')).getByRole('option', { name: 'Local' }));
    expect(within(editor('Main model editor')).getByRole('listbox', { name: 'Model' }).children).toHaveLength(0);
  });
});

describe('the other settings', () => {
  it('voice: a provider brings its default voice, a pick replaces it', async () => {
    const settingsChanged = heard('zorv-settings-changed');
    render(<Host initial={{ ...ADA, voice_model: '' }} />);
    expect(screen.getByText('None')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Edit voice' }));
    fireEvent.click(within(editor('Voice editor')).getByRole('option', { name: 'Kokoro (local)' }));
    expect(within(editor('Voice editor')).getByRole('option', { selected: true })).toHaveTextContent('Heart');
    fireEvent.click(within(editor('Voice editor')).getByRole('option', { name: 'George (UK) (male)' }));
    fireEvent.click(within(editor('Voice editor')).getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(screen.getByText('Kokoro: George')).toBeInTheDocument());
    expect(sent).toEqual([{ voice_model: 'kokoro:bm_george' }]);
    expect(settingsChanged).toEqual([{ zorvId: 'z-ada' }]);
  });

  it('colour: the typed text is saved unchanged, a name included', async () => {
    render(<Host initial={ADA} />);
    fireEvent.click(screen.getByRole('button', { name: 'Edit color' }));
    fireEvent.change(within(editor('Color editor')).getByRole('textbox', { name: 'Color' }), { target: { value: 'tomato' } });
    fireEvent.click(within(editor('Color editor')).getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(screen.queryByRole('group', { name: 'Color editor' })).toBeNull());
    expect(sent).toEqual([{ favorite_color: 'tomato' }]);
  });

  it.each([
    ['Edit color', 'Color editor', 'textbox', { name: 'Color' }],
    ['Edit voice', 'Voice editor', 'option', { selected: true }],
    ['Edit evaluation model', 'Evaluation model editor', 'combobox', { name: 'Evaluation provider' }],
  ])("%s opens with the focus on the editor's first field, not on the pencil", (pencilName, editorName, role, field) => {
    render(<Host initial={ADA} />);
    const pencil = screen.getByRole('button', { name: pencilName });
    pencil.focus();
    fireEvent.click(pencil);
    expect(within(editor(editorName)).getByRole(role, field)).toHaveFocus();
  });

  it('colour: Enter in the text field saves as the ✓ does', async () => {
    render(<Host initial={ADA} />);
    fireEvent.click(screen.getByRole('button', { name: 'Edit color' }));
    const field = within(editor('Color editor')).getByRole('textbox', { name: 'Color' });
    fireEvent.change(field, { target: { value: '#123456' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    await waitFor(() => expect(screen.queryByRole('group', { name: 'Color editor' })).toBeNull());
    expect(sent).toEqual([{ favorite_color: '#123456' }]);
  });

  it('colour: cancel drops the typed text', () => {
    render(<Host initial={ADA} />);
    fireEvent.click(screen.getByRole('button', { name: 'Edit color' }));
    fireEvent.change(within(editor('Color editor')).getByRole('textbox', { name: 'Color' }), { target: { value: '#ffffff' } });
    fireEvent.click(within(editor('Color editor')).getByRole('button', { name: 'Cancel' }));
    fireEvent.click(screen.getByRole('button', { name: 'Edit color' }));
    expect(within(editor('Color editor')).getByRole('textbox', { name: 'Color' })).toHaveValue('#112233');
    expect(sent).toEqual([]);
  });

  it('colour: Escape cancels as the ✕ does, gives the focus back to the pencil and goes no further', () => {
    const behind = vi.fn();
    window.addEventListener('keydown', behind);
    try {
      render(<Host initial={ADA} />);
      const pencil = screen.getByRole('button', { name: 'Edit color' });
      pencil.focus();
      fireEvent.click(pencil);
      const field = within(editor('Color editor')).getByRole('textbox', { name: 'Color' });
      field.focus();
      fireEvent.change(field, { target: { value: '#ffffff' } });
      fireEvent.keyDown(field, { key: 'Escape' });
      expect(screen.queryByRole('group', { name: 'Color editor' })).toBeNull();
      expect(document.activeElement).toBe(pencil);
      expect(behind).not.toHaveBeenCalled();
      expect(sent).toEqual([]);
      fireEvent.click(pencil);
      expect(within(editor('Color editor')).getByRole('textbox', { name: 'Color' })).toHaveValue('#112233');
    } finally {
      window.removeEventListener('keydown', behind);
    }
  });

  it('evaluation model: opens on llama3.2 when unset and saves without announcing', async () => {
    const settingsChanged = heard('zorv-settings-changed');
    render(<Host initial={ADA} />);
    expect(screen.getAllByText('Llama 3.2')).toHaveLength(1);
    fireEvent.click(screen.getByRole('button', { name: 'Edit evaluation model' }));
    expect(within(editor('Evaluation model editor')).getByRole('combobox', { name: 'Evaluation provider' })).toHaveValue('openai');
    fireEvent.change(within(editor('Evaluation model editor')).getByRole('combobox'), { target: { value: 'ollama' } });
    fireEvent.click(within(editor('Evaluation model editor')).getByRole('option', { name: 'Phi-4 14B' }));
    fireEvent.click(within(editor('Evaluation model editor')).getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(screen.getByText('Phi-4 14B')).toBeInTheDocument());
    expect(sent).toEqual([{ evaluation_model: 'phi4:14b' }]);
    expect(settingsChanged).toEqual([]);
  });

  it('speech switch sends the opposite of the record and follows the roster', async () => {
    render(<Host initial={ADA} />);
    fireEvent.click(screen.getByRole('button', { name: 'TTS Disabled - Click to enable' }));
    await screen.findByRole('button', { name: 'TTS Enabled - Click to disable' });
    fireEvent.click(screen.getByRole('button', { name: 'TTS Enabled - Click to disable' }));
    await screen.findByRole('button', { name: 'TTS Disabled - Click to enable' });
    expect(sent).toEqual([{ tts_enabled: true }, { tts_enabled: false }]);
    expect(toggleSelection).not.toHaveBeenCalled();
  });
});

describe('selection', () => {
  it('a click on the face toggles it; the main model pencil and the buttons do not', () => {
    const onReset = vi.fn();
    render(<Host initial={ADA} onReset={onReset} />);
    fireEvent.click(screen.getByRole('button', { name: 'Edit model' }));
    fireEvent.click(screen.getByRole('button', { name: 'Reset' }));
    expect(onReset).toHaveBeenCalled();
    expect(toggleSelection).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole('button', { name: 'Edit color' }), { ctrlKey: true });
    expect(toggleSelection).toHaveBeenCalledWith('z-ada', true, false);
    fireEvent.click(screen.getByRole('heading', { name: 'Ada' }), { shiftKey: true });
    expect(toggleSelection).toHaveBeenLastCalledWith('z-ada', false, true);
  });

  it('has no Reset without a reset handler', () => {
    render(<Host initial={ADA} />);
    expect(screen.queryByRole('button', { name: 'Reset' })).toBeNull();
  });
});

describe('flipping', () => {
  const shown = () => screen.getByTestId('zorv-card').getAttribute('data-face');

  it('cycles front, chain data, visualizer and front, folding for 200 ms each time', () => {
    vi.useFakeTimers();
    render(<Host initial={ADA} />);
    const avatar = screen.getByTitle('Click to flip • Drag to reorder');
    fireEvent.click(avatar);
    expect(screen.getByTestId('flip-layer').style.transform).toBe('scaleX(0)');
    // A second press while folded is ignored, not queued.
    fireEvent.click(avatar);
    act(() => vi.advanceTimersByTime(200));
    expect(shown()).toBe('1');
    expect(screen.getByTestId('flip-layer').style.transform).toBe('scaleX(1)');
    expect(screen.getByText('Blockchain Data')).toBeVisible();
    expect(screen.queryByRole('button', { name: 'Edit model' })).toBeNull();

    // The visualizer's settings are asked for only when its face is first turned to.
    expect(fake.sent('get_visualizer_settings')).toHaveLength(0);
    fireEvent.click(within(screen.getByTestId('chain-face')).getByRole('button', { name: 'Flip' }));
    act(() => vi.advanceTimersByTime(200));
    expect(shown()).toBe('2');
    expect(fake.sent('get_visualizer_settings')).toHaveLength(1);
    expect(within(screen.getByTestId('visualizer-face')).getByText('Audio Visualizer Settings')).toBeInTheDocument();

    fireEvent.click(screen.getByRole('button', { name: 'Flip to front' }));
    act(() => vi.advanceTimersByTime(200));
    expect(shown()).toBe('0');
    expect(screen.getByRole('button', { name: 'Edit model' })).toBeInTheDocument();
  });
});

describe('toast', () => {
  it.each([
    ['a save', () => ({ success: true }), 'Settings Saved'],
    ['a refused save', () => ({ success: false, error: 'disk full' }), 'Error: disk full'],
    [
      'a failed call',
      () => {
        throw 'backend gone';
      },
      'Error: backend gone',
    ],
  ])("the visualizer face reports %s in the card's toast", async (_case, reply, text) => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    fake.handle('get_visualizer_settings', () => ({ success: true, settings: {} }));
    fake.handle('get_available_monitors', () => ({ monitors: [] }));
    fake.handle('get_zorv_chain_state', () => ({ success: true }));
    fake.handle('save_visualizer_settings', reply);
    render(<Host initial={ADA} />);
    fireEvent.click(screen.getByTitle('Click to flip • Drag to reorder'));
    fireEvent.click(await within(screen.getByTestId('chain-face')).findByRole('button', { name: 'Flip' }));
    const face = await screen.findByTestId('visualizer-face');
    fireEvent.click(await within(face).findByRole('button', { name: /Save Settings/ }));
    expect(await screen.findByText(text)).toBeInTheDocument();
  });
});

describe('model modes', () => {
  it.each([
    [false, false, undefined],
    [true, false, 'inset 0 0 0 4px rgba(34, 197, 94, 0.8), 0 0 20px rgba(34, 197, 94, 0.5)'],
    [false, true, 'inset 0 0 0 4px rgba(168, 85, 247, 0.8), 0 0 20px rgba(168, 85, 247, 0.5)'],
    [
      true,
      true,
      'inset 0 0 0 4px rgba(34, 197, 94, 0.8), inset 0 0 0 4px rgba(168, 85, 247, 0.8), ' +
        '0 0 20px rgba(34, 197, 94, 0.5), 0 0 20px rgba(168, 85, 247, 0.5)',
    ],
  ])('revolver %s, autonomous %s', (revolver, autonomous, shadow) => {
    expect(modeShadow(revolver, autonomous)).toBe(shadow);
  });

  it.each([
    ['revolver on', { success: true, revolver_mode: true, autonomous_mode: false }, 'rgba(34, 197, 94, 0.8)'],
    // An older reply without the flag: neither lock nor revolver means autonomous.
    ['no autonomous flag', { success: true, model_locked: false, revolver_mode: false }, 'rgba(168, 85, 247, 0.8)'],
  ])('the front face rings from the loaded preferences: %s', async (_case, reply, ring) => {
    fake.handle('get_model_preferences', () => reply);
    render(<Host initial={ADA} />);
    await waitFor(() => expect(screen.getByTestId('front-face').style.boxShadow).toContain(ring));
    expect(fake.sent('get_model_preferences')[0].args).toEqual({ userId: 'ada-user', zorvId: 'z-ada', password: 'pw' });
  });

  it('a card asks for its preferences once it comes on screen, not before', async () => {
    const observed: { callback: IntersectionObserverCallback; element: Element }[] = [];
    vi.stubGlobal(
      'IntersectionObserver',
      class {
        constructor(private readonly callback: IntersectionObserverCallback) {}
        observe(element: Element) {
          observed.push({ callback: this.callback, element });
        }
        disconnect() {}
      },
    );
    try {
      render(<Host initial={ADA} />);
      await waitFor(() => expect(observed).toHaveLength(1));
      expect(observed[0].element).toBe(screen.getByTestId('zorv-card'));
      const entry = (isIntersecting: boolean) => [{ isIntersecting } as IntersectionObserverEntry];
      act(() => observed[0].callback(entry(false), {} as IntersectionObserver));
      expect(fake.sent('get_model_preferences')).toHaveLength(0);

      act(() => observed[0].callback(entry(true), {} as IntersectionObserver));
      await waitFor(() =>
        expect(screen.getByRole('button', { name: 'Model settings (Lock / Revolver mode)' })).not.toHaveClass('opacity-50'),
      );
      expect(fake.sent('get_model_preferences')).toHaveLength(1);
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it('a failed load keeps every mode off', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    fake.handle('get_model_preferences', () => {
      throw 'no backend';
    });
    render(<Host initial={ADA} />);
    await waitFor(() => expect(fake.sent('get_model_preferences')).toHaveLength(1));
    expect(screen.getByTestId('front-face').style.boxShadow).toBe('');
    expect(screen.getByRole('button', { name: 'Model settings (Lock / Revolver mode)' })).toHaveClass('opacity-50');
  });
});
