import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { useState } from 'react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { ChainStateProvider } from '../core/providers/ChainStateProvider';
import { useAuthStore } from '../core/stores/authStore';
import { fake } from '../core/testing/fakeIpc';
import { useModelCatalogStore } from './catalogStore';
import { ModelModeBadge } from './ModelModeBadge';
import { ModelSettingsModal, pressSwitch, type ModelSettingsUpdate } from './ModelSettingsModal';

vi.mock('../core/ipc', async () => (await import('../core/testing/fakeIpc')).ipcModule);

const CATALOGUE = {
  providers: [],
  models: {
    openai: [
      { value: 'gpt-4o', label: 'GPT-4o' },
      { value: 'gpt-5', label: 'GPT-5' },
    ],
    anthropic: [{ value: 'claude-opus-4-6', label: 'Claude Opus 4.6' }],
    venice: [{ value: 'gpt-5', label: 'GPT-5 via Venice' }],
    deepseek: [],
    ollama: [{ value: 'llama3.2', label: 'Llama 3.2' }],
  },
  defaults: {},
};

const onUpdate = vi.fn();

interface Stored {
  modelLocked: boolean;
  revolverMode: boolean;
  revolverModePool: string[];
  autonomousMode: boolean;
  autonomousModePool: string[];
}

// A host of its own, as the agent card will be: it opens the dialog and takes
// the saved settings back into its props; the Chat tab's badge sits beside it.
function Host({ initial }: { initial: Partial<Stored> }) {
  const [open, setOpen] = useState(true);
  const [stored, setStored] = useState<Stored>({
    modelLocked: false,
    revolverMode: false,
    revolverModePool: [],
    autonomousMode: false,
    autonomousModePool: [],
    ...initial,
  });
  return (
    <ChainStateProvider>
      <ModelModeBadge zorvId="z1" userId="ada" password="pw" />
      <button type="button" onClick={() => setOpen(true)}>
        gear
      </button>
      <ModelSettingsModal
        isOpen={open}
        zorvId="z1"
        zorvName="Ada"
        currentModel="claude-opus-4-6"
        {...stored}
        onClose={() => setOpen(false)}
        onUpdate={(update: ModelSettingsUpdate) => {
          onUpdate(update);
          setStored(update);
        }}
      />
    </ChainStateProvider>
  );
}

const SAVES = ['set_model_lock', 'set_revolver_mode', 'set_autonomous_mode', 'set_revolver_mode_pool', 'set_autonomous_mode_pool'];
const saveCommands = () => fake.names().filter((n) => SAVES.includes(n));
const argsOf = (command: string) => {
  const { userId, zorvId, password, ...rest } = fake.sent(command)[0].args;
  expect({ userId, zorvId, password }).toEqual({ userId: 'ada', zorvId: 'z1', password: 'pw' });
  return rest;
};
const saveButton = () => screen.getByRole('button', { name: 'Save Changes' });
const providerRow = (list: string, name: RegExp) => within(screen.getByTestId(`${list}-providers`)).getByRole('button', { name });

function answerAll(keys: string[] = ['openai', 'anthropic', 'pinata_jwt']) {
  fake.handle('get_available_models', () => CATALOGUE);
  fake.handle('get_configured_api_keys', () => ({ providers: keys }));
  fake.handle('get_model_preferences', () => ({ success: true }));
  for (const command of SAVES) fake.handle(command, () => ({ success: true }));
}

beforeEach(() => {
  fake.reset();
  onUpdate.mockReset();
  useModelCatalogStore.setState(useModelCatalogStore.getInitialState(), true);
  useAuthStore.getState().login('ada', '/data', 'pw');
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

describe('switch rules', () => {
  it('keeps exactly one mode on', () => {
    const manual = { manual: true, revolver: false, autonomous: false };
    const revolver = { manual: false, revolver: true, autonomous: false };
    const autonomous = { manual: false, revolver: false, autonomous: true };
    const cases: [typeof manual, 'manual' | 'revolver' | 'autonomous', typeof manual][] = [
      [manual, 'manual', manual],
      [revolver, 'manual', manual],
      [manual, 'revolver', revolver],
      [revolver, 'revolver', manual],
      [revolver, 'autonomous', autonomous],
      [autonomous, 'autonomous', manual],
      [autonomous, 'revolver', revolver],
    ];
    for (const [from, pressed, to] of cases) expect(pressSwitch(from, pressed), `${JSON.stringify(from)} ${pressed}`).toEqual(to);
    expect(pressSwitch(manual, 'manual')).toBe(manual);
  });
});

describe('ModelSettingsModal', () => {
  it('holds "Save Changes" back until the catalogue and the providers have loaded', async () => {
    answerAll();
    let catalogue: (reply: unknown) => void = () => {};
    let keys: (reply: unknown) => void = () => {};
    fake.handle('get_available_models', () => new Promise((resolve) => (catalogue = resolve)));
    fake.handle('get_configured_api_keys', () => new Promise((resolve) => (keys = resolve)));
    render(<Host initial={{ revolverMode: true }} />);
    expect(screen.getByText('Loading models...')).toBeInTheDocument();
    expect(saveButton()).toBeDisabled();
    await act(async () => catalogue(CATALOGUE));
    expect(saveButton()).toBeDisabled();
    await act(async () => keys({ providers: ['openai'] }));
    expect(saveButton()).toBeEnabled();
    expect(screen.getByText('3 models selected for rotation')).toBeInTheDocument();
  });

  it('keeps saving disabled when the providers never loaded, so the stored pools are not replaced', async () => {
    answerAll();
    fake.handle('get_configured_api_keys', () => {
      throw 'Backend not running';
    });
    render(<Host initial={{ revolverMode: true, revolverModePool: ['openai:gpt-5'] }} />);
    await screen.findByText('Ollama (Local)');
    expect(screen.getByText('0 models selected for rotation')).toBeInTheDocument();
    expect(console.error).toHaveBeenCalledWith('Failed to load configured providers:', 'Backend not running');
    expect(saveButton()).toBeDisabled();
  });

  it('saves Revolver with every listed model for an empty pool, then the badge and the host follow', async () => {
    answerAll();
    render(<Host initial={{ modelLocked: true }} />);
    await waitFor(() => expect(saveButton()).toBeEnabled());
    expect(screen.getByText('Locked to: Claude Opus 4.6')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('switch', { name: 'Revolver' }));
    expect(screen.getByText('Will lock to: Claude Opus 4.6')).toBeInTheDocument();
    expect(screen.getByText('4 models selected for rotation')).toBeInTheDocument();
    expect(screen.getByTestId('model-mode-badge')).toHaveAttribute('data-mode', 'manual');

    await act(async () => fireEvent.click(saveButton()));
    expect(saveCommands()).toEqual(SAVES);
    expect(argsOf('set_model_lock')).toEqual({ locked: false, modelName: null });
    expect(argsOf('set_revolver_mode')).toEqual({ enabled: true });
    expect(argsOf('set_autonomous_mode')).toEqual({ enabled: false });
    const everything = ['openai:gpt-4o', 'openai:gpt-5', 'anthropic:claude-opus-4-6', 'ollama:llama3.2'];
    expect(argsOf('set_revolver_mode_pool')).toEqual({ pool: everything });
    expect(argsOf('set_autonomous_mode_pool')).toEqual({ pool: everything });
    expect(onUpdate).toHaveBeenCalledWith({
      modelLocked: false,
      revolverMode: true,
      revolverModePool: everything,
      autonomousMode: false,
      autonomousModePool: everything,
      modelMode: 'revolver',
    });
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(screen.getByTestId('model-mode-badge')).toHaveAttribute('data-mode', 'revolver');

    // The next opening starts from what was saved.
    fake.calls = [];
    fireEvent.click(screen.getByRole('button', { name: 'gear' }));
    await waitFor(() => expect(saveButton()).toBeEnabled());
    expect(screen.getByRole('switch', { name: 'Revolver' })).toHaveAttribute('aria-checked', 'true');
    expect(fake.sent('get_available_models')).toHaveLength(0);
    expect(fake.sent('get_configured_api_keys')).toHaveLength(1);
  });

  it('stops at the first refused command, shows its error and stays open', async () => {
    answerAll();
    fake.handle('set_autonomous_mode', () => ({ success: false, enabled: false, error: 'Zorv is locked' }));
    render(<Host initial={{}} />);
    await waitFor(() => expect(saveButton()).toBeEnabled());
    fireEvent.click(screen.getByRole('switch', { name: 'Autonomous' }));
    await act(async () => fireEvent.click(saveButton()));
    expect(saveCommands()).toEqual(['set_model_lock', 'set_revolver_mode', 'set_autonomous_mode']);
    expect(screen.getByRole('alert')).toHaveTextContent('Zorv is locked');
    expect(screen.getByRole('dialog')).toBeInTheDocument();
    expect(screen.getByRole('switch', { name: 'Autonomous' })).toHaveAttribute('aria-checked', 'true');
    expect(onUpdate).not.toHaveBeenCalled();
    expect(screen.getByTestId('model-mode-badge')).toHaveAttribute('data-mode', 'manual');
    expect(saveButton()).toBeEnabled();

    fake.handle('set_autonomous_mode', () => {
      throw 'Backend not running';
    });
    await act(async () => fireEvent.click(saveButton()));
    expect(screen.getByRole('alert')).toHaveTextContent('Backend not running');
    expect(console.error).toHaveBeenCalledWith('Failed to save settings:', 'Backend not running');
    expect(saveCommands()).toHaveLength(6);
  });

  it('lists keyed providers with models and the local server last, and rebuilds stored pools as keys', async () => {
    answerAll(['venice', 'PINATA_JWT', 'deepseek', 'openai', 'Huggingface_Token']);
    render(<Host initial={{ autonomousMode: true, autonomousModePool: ['gpt-5', 'anthropic:claude-opus-4-6'] }} />);
    await waitFor(() => expect(saveButton()).toBeEnabled());
    const rows = within(screen.getByTestId('autonomous-providers'))
      .getAllByRole('button')
      .map((row) => row.getAttribute('aria-label'));
    expect(rows).toEqual(['Venice AI 1/1', 'OpenAI 1/2', 'Ollama (Local) 0/1']);
    expect(screen.getByText('2 models available for selection')).toBeInTheDocument();

    // The provider box selects the rest without opening the row; the row opens in both lists.
    const openai = providerRow('autonomous', /^OpenAI/);
    const allBox = () => within(openai).getByRole('checkbox', { name: 'All OpenAI models' }) as HTMLInputElement;
    // The mixed state is a DOM property the box gets in an effect, after the rows render.
    await waitFor(() => expect(allBox().indeterminate).toBe(true));
    const all = allBox();
    fireEvent.click(all);
    expect(openai).toHaveAttribute('aria-expanded', 'false');
    expect(screen.getByText('3 models available for selection')).toBeInTheDocument();
    fireEvent.click(openai);
    fireEvent.click(screen.getByRole('checkbox', { name: 'GPT-4o' }));

    await act(async () => fireEvent.click(saveButton()));
    expect(argsOf('set_autonomous_mode_pool')).toEqual({ pool: ['venice:gpt-5', 'openai:gpt-5'] });
    expect(argsOf('set_model_lock')).toEqual({ locked: false, modelName: null });
  });

  it('locks to the current model when saved in Manual, with both modes off', async () => {
    answerAll([]);
    render(<Host initial={{ revolverMode: true, revolverModePool: ['openai:gpt-4o'] }} />);
    await waitFor(() => expect(saveButton()).toBeEnabled());
    expect(screen.getByText('Ollama (Local)')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('switch', { name: 'Manual' }));
    await act(async () => fireEvent.click(saveButton()));
    expect(argsOf('set_model_lock')).toEqual({ locked: true, modelName: 'claude-opus-4-6' });
    expect(argsOf('set_revolver_mode')).toEqual({ enabled: false });
    expect(argsOf('set_autonomous_mode')).toEqual({ enabled: false });
    // A stored entry of a provider without a key is not carried over.
    expect(argsOf('set_revolver_mode_pool')).toEqual({ pool: [] });
    expect(onUpdate.mock.calls[0][0].modelMode).toBe('manual');
  });
});
