import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fake } from '../../core/testing/fakeIpc';
import { useAuthStore } from '../../core/stores/authStore';
import { useModelCatalogStore } from '../../models';
import { VoiceLibraryProvider } from '../../voice';
import { cropImageToCanvas } from '../avatar';
import { CreateZorvModal, type CreateZorvModalProps } from './CreateZorvModal';
import { ZORV_CREATED_EVENT } from './createZorv';

vi.mock('../../core/ipc', async () => (await import('../../core/testing/fakeIpc')).ipcModule);
vi.mock('../avatar', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../avatar')>()),
  cropImageToCanvas: vi.fn(async () => 'iVBORw0KGgo='),
}));

const KEY = '03' + 'cd'.repeat(32);
const CREATED = { zorv_id: 'z-1', name: 'Ada', ai_provider: 'openai', ai_model: 'gpt-5.4' };
const button = (name: string | RegExp) => screen.getByRole('button', { name });
const type = (label: string | RegExp, value: string) => fireEvent.change(screen.getByLabelText(label), { target: { value } });
const stepTitle = () => screen.getByRole('heading', { level: 3 }).textContent;

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

function mount(props: Partial<CreateZorvModalProps> = {}) {
  const onClose = vi.fn();
  const onZorvsChange = vi.fn(async () => {});
  // No connection unless a test gives one: the plain-creation road.
  const all = { isOpen: true, onClose, onZorvsChange, wallet: null, ...props };
  const view = render(<CreateZorvModal {...all} />);
  const setOpen = (isOpen: boolean) => view.rerender(<CreateZorvModal {...all} isOpen={isOpen} />);
  return { onClose, onZorvsChange, setOpen };
}

function fillBasics(name = 'Ada', prompt = 'Keeps the books') {
  type('Zorv Name *', name);
  type('Genesis Prompt *', prompt);
  fireEvent.click(button('Next'));
}

/** From step 1 to the summary with the defaults. */
function toConfirm() {
  fillBasics();
  fireEvent.click(button('Next'));
  fireEvent.click(button('Next'));
  fireEvent.click(button('Next'));
  expect(stepTitle()).toBe('Confirm & Create');
}

let created: Event[] = [];
const onCreated = (event: Event) => created.push(event);

beforeEach(() => {
  fake.reset();
  fake.handle('get_configured_api_keys', () => ({ providers: ['openai'] }));
  fake.handle('get_available_models', () => {
    throw 'catalogue unavailable';
  });
  fake.handle('create_zorv', () => CREATED);
  useModelCatalogStore.setState({ providers: [], models: {}, defaults: {}, isLoaded: false, isLoading: false, error: null });
  useAuthStore.getState().login('ada', '/data/ada', 'master-pw');
  created = [];
  window.addEventListener(ZORV_CREATED_EVENT, onCreated);
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'log').mockImplementation(() => {});
});

afterEach(() => {
  window.removeEventListener(ZORV_CREATED_EVENT, onCreated);
  vi.restoreAllMocks();
});

describe('steps', () => {
  it('goes on with Enter alone: in a field of step 1, then on each step that took the focus', () => {
    mount();
    type('Zorv Name *', 'Ada');
    type('Genesis Prompt *', 'Keeps the books');
    fireEvent.keyDown(screen.getByLabelText('Zorv Name *'), { key: 'Enter' });
    expect(stepTitle()).not.toBe('Basic Information');
    const wizard = screen.getByRole('dialog', { name: 'Create New Zorv' });
    for (let step = 2; step < 5; step += 1) {
      // The field of the last step is gone; the new step holds the focus.
      expect(wizard).toHaveFocus();
      fireEvent.keyDown(wizard, { key: 'Enter' });
    }
    expect(stepTitle()).toBe('Confirm & Create');
    // On the last step Enter creates nothing by itself.
    fireEvent.keyDown(wizard, { key: 'Enter' });
    expect(fake.sent('create_zorv')).toHaveLength(0);
  });

  it('Next shows only the errors of the step being left and advances once it has none', () => {
    mount();
    fireEvent.click(button('Next'));
    expect(screen.getByText('Name is required')).toBeInTheDocument();
    expect(screen.getByText('Genesis prompt is required')).toBeInTheDocument();
    type('Zorv Name *', 'Ada');
    fireEvent.click(button('Next'));
    expect(screen.queryByText('Name is required')).toBeNull();
    expect(screen.getByText('Genesis prompt is required')).toBeInTheDocument();
    expect(stepTitle()).toBe('Basic Information');

    type('Genesis Prompt *', 'Keeps the books');
    fireEvent.click(button('Next'));
    expect(stepTitle()).toBe('AI Configuration');
    expect(document.querySelectorAll('[data-lit="true"]')).toHaveLength(2);
    fireEvent.click(button('Back'));
    expect(screen.getByLabelText('Zorv Name *')).toHaveValue('Ada');
  });

  it('offers the fallback catalogue and resets the model to the chosen provider default', () => {
    mount();
    fillBasics();
    // A difference on purpose: "(bundled)" dropped from a model label (nothing is bundled here).
    expect(screen.getByRole('option', { name: 'DeepSeek R1 8B' })).toHaveAttribute('aria-selected', 'true');
    expect(screen.getAllByRole('option')[0]).toHaveTextContent(/^DeepSeek R1 8B$/);
    expect(screen.getAllByRole('option')).toHaveLength(14);
    fireEvent.click(button('Ollama (Local)'));
    fireEvent.click(screen.getByRole('option', { name: 'Anthropic' }));
    expect(screen.getByRole('option', { name: 'Claude Sonnet 4.6' })).toHaveAttribute('aria-selected', 'true');
    fireEvent.click(screen.getByRole('option', { name: 'Claude Opus 4.6' }));
    fireEvent.click(button('Anthropic'));
    fireEvent.click(screen.getByRole('option', { name: 'NanoGPT (Pay-per-prompt)' }));
    expect(screen.getByRole('option', { name: 'GPT-4o Mini (NanoGPT)' })).toHaveAttribute('aria-selected', 'true');
    // The dialog starts Google on its Pro model, where the card starts on Flash.
    fireEvent.click(button('NanoGPT (Pay-per-prompt)'));
    fireEvent.click(screen.getByRole('option', { name: 'Google' }));
    expect(screen.getByRole('option', { name: 'Gemini 3.1 Pro' })).toHaveAttribute('aria-selected', 'true');
    expect(screen.getByRole('option', { name: 'Gemini 3 Flash' })).toHaveAttribute('aria-selected', 'false');
  });

  it('takes the catalogue default for the provider once the catalogue loads after opening', async () => {
    mount();
    fillBasics();
    act(() =>
      useModelCatalogStore.setState({
        isLoaded: true,
        providers: [{ value: 'ollama', label: 'Ollama' }],
        models: {
          ollama: [
            { value: 'llama3.2', label: 'Llama 3.2' },
            { value: 'qwen3:8b', label: 'Qwen3 8B' },
          ],
        },
        defaults: { ollama: 'qwen3:8b' },
      }),
    );
    expect(screen.getByRole('option', { name: 'Qwen3 8B' })).toHaveAttribute('aria-selected', 'true');
    fireEvent.click(button('Next'));
    fireEvent.click(button('Next'));
    fireEvent.click(button('Next'));
    expect(screen.getByText('ollama - qwen3:8b')).toBeInTheDocument();
  });

  it("offers the custom voices of the signed-in user's library, as the main screen mounts it", async () => {
    fake.handle('get_voice_library', () => ({ success: true, voice_library: { v9: { name: 'Storyteller', voice_type: 'design' } } }));
    render(
      <VoiceLibraryProvider>
        <CreateZorvModal isOpen onClose={vi.fn()} onZorvsChange={vi.fn(async () => {})} wallet={null} />
      </VoiceLibraryProvider>,
    );
    fillBasics();
    fireEvent.click(button('Next'));
    fireEvent.click(button('Kokoro (local)'));
    fireEvent.click(await screen.findByRole('option', { name: 'Custom Voices (local)' }));
    fireEvent.click(button('Voice'));
    expect(within(screen.getByRole('listbox', { name: 'Voices' })).getByRole('option', { name: /Storyteller/ })).toBeInTheDocument();
  });

  it('a voice provider brings its default voice; a chosen voice lands in the summary', () => {
    mount({ voiceLibrary: { v1: { name: 'Narrator', voice_type: 'design' } } });
    fillBasics();
    fireEvent.click(button('Next'));
    expect(button('Voice')).toHaveTextContent('Heart (female)');
    fireEvent.click(button('Kokoro (local)'));
    fireEvent.click(screen.getByRole('option', { name: 'Google Gemini' }));
    expect(button('Voice')).toHaveTextContent('Puck (male)');
    expect(screen.getByText('Gemini voices use your Google API key - FREE during preview!')).toBeInTheDocument();
    fireEvent.click(button('Voice'));
    fireEvent.click(within(screen.getByRole('listbox', { name: 'Voices' })).getByRole('option', { name: 'Kore (female)' }));
    expect(screen.queryByRole('listbox', { name: 'Voices' })).toBeNull();
    fireEvent.click(button('Google Gemini'));
    fireEvent.click(screen.getByRole('option', { name: 'Custom Voices (local)' }));
    expect(button('Voice')).toHaveTextContent('Narrator');
    fireEvent.click(button('Next'));
    fireEvent.click(button('Next'));
    expect(screen.getByText('custom:v1')).toBeInTheDocument();
  });

  it('an owner key, when given here, must be a compressed key; blanks around it are sent as typed', async () => {
    mount();
    fillBasics();
    fireEvent.click(button('Next'));
    expect(screen.getByTestId('wallet-unavailable')).toHaveTextContent(
      'Minting needs a wallet connection, which this copy of Zorvs is not set up for.',
    );
    type(/Your BCH Public Key/, '04' + 'cd'.repeat(32));
    fireEvent.click(button('Next'));
    expect(screen.getByText('Must be compressed public key (02... or 03... + 64 hex chars)')).toBeInTheDocument();
    type(/Your BCH Public Key/, ` ${KEY} `);
    expect(screen.getByText('This public key will:')).toBeInTheDocument();
    fireEvent.click(button('Next'));
    fireEvent.click(button('Next'));
    fireEvent.click(button('Create Zorv'));
    await screen.findByText('Zorv Created!');
    expect(fake.sent('create_zorv')[0].args.ownerPubkey).toBe(` ${KEY} `);
  });

  it('with a wallet connection the minting rules apply and its key fills the field', async () => {
    const wallet = {
      connected: true,
      address: 'bitcoincash:qz' + 'x'.repeat(40),
      publicKey: KEY,
      publicKeySource: 'wallet' as const,
      recoveringPubkey: false,
    };
    const { setOpen } = mount({ wallet });
    fillBasics();
    fireEvent.click(button('Next'));
    const key = screen.getByLabelText(/Your BCH Public Key/);
    expect(key).toHaveValue(KEY);
    expect(key).toHaveAttribute('readonly');
    expect(screen.getByText('(provided by wallet)')).toBeInTheDocument();
    expect(screen.getByText(`Connected: bitcoincash:qzxxxxxx...xxxxxxxx`)).toBeInTheDocument();
    fireEvent.click(button('Use a different key'));
    expect(key).toHaveValue('');
    expect(key).not.toHaveAttribute('readonly');
    fireEvent.click(button('Next'));
    expect(screen.getByText('BCH public key is required for Zorv wallet and NFT minting')).toBeInTheDocument();
    type(/Your BCH Public Key/, KEY);
    fireEvent.click(button('Next'));
    fireEvent.click(button('Next'));
    // No pinning key configured: only the pinning message, though the avatar is missing too.
    expect(await screen.findByText('Pinata IPFS API Key Required')).toBeInTheDocument();
    fireEvent.click(button('Next'));
    expect(screen.getByText('Pinata IPFS API key is required. Please configure it in Settings first.')).toBeInTheDocument();
    expect(screen.queryByText('Avatar is required. Please upload an image.')).toBeNull();

    // "Use a different key" lasts until the dialog closes; every later opening takes the wallet's key again.
    for (let opening = 0; opening < 2; opening++) {
      fireEvent.click(button('Cancel'));
      setOpen(false);
      setOpen(true);
      fillBasics();
      fireEvent.click(button('Next'));
      expect(screen.getByLabelText(/Your BCH Public Key/)).toHaveValue(KEY);
    }
  });
});

describe('plain creation', () => {
  it('creates with exactly the keys create_zorv reads, shows the success view and hands over on Done', async () => {
    const { onClose, onZorvsChange } = mount();
    toConfirm();
    expect(button('Create & Mint Zorv')).toBeDisabled();
    expect(button('Create & Mint Zorv')).toHaveAttribute(
      'title',
      'Minting needs a wallet connection, which this copy of Zorvs is not set up for',
    );
    fireEvent.click(button('Create Zorv'));
    await screen.findByText('Zorv Created!');
    expect(fake.sent('create_zorv').map((c) => c.args)).toEqual([
      {
        userId: 'ada',
        name: 'Ada',
        genesisPrompt: 'Keeps the books',
        aiProvider: 'ollama',
        aiModel: 'deepseek-r1:8b',
        voiceModel: 'kokoro:af_heart',
        ownerPubkey: '',
        password: 'master-pw',
        encryptGenesis: false,
        favoriteColor: '#00ff88',
        avatarFile: null,
        generateAvatar: false,
        avatarStyle: 'cyberpunk',
      },
    ]);
    expect(created.map((event) => (event as CustomEvent).detail)).toEqual([{ zorv_id: 'z-1' }]);
    // The reload replaces the whole layout, dialog and all: not while the success view shows.
    expect(onZorvsChange).not.toHaveBeenCalled();
    expect(screen.queryByText('NFT Minted on Bitcoin Cash')).toBeNull();
    // The success view has the focus, not the page behind it.
    await waitFor(() => expect(button('Done')).toHaveFocus());

    fireEvent.click(button('Done'));
    expect(onZorvsChange).toHaveBeenCalledTimes(1);
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('a failure stays on the summary with its text, and a retry creates again', async () => {
    let failures = 1;
    fake.handle('create_zorv', () => {
      if (failures-- > 0) throw 'Rate limit exceeded. Please wait 4500ms before trying again.';
      return CREATED;
    });
    const { onZorvsChange } = mount();
    toConfirm();
    fireEvent.click(button('Create Zorv'));
    expect(await screen.findByRole('alert')).toHaveTextContent(
      'Failed to create Zorv: Rate limit exceeded. Please wait 4500ms before trying again.',
    );
    expect(stepTitle()).toBe('Confirm & Create');
    expect(created).toHaveLength(0);
    fireEvent.click(button('Create Zorv'));
    await screen.findByText('Zorv Created!');
    fireEvent.click(button('Done'));
    expect(onZorvsChange).toHaveBeenCalledTimes(1);
  });

  it('a creation refused for coming too soon after another is waited out and sent again', async () => {
    let refusals = 1;
    fake.handle('create_zorv', () => {
      if (refusals-- > 0) throw 'Please wait 30 ms before retrying this action';
      return CREATED;
    });
    mount();
    toConfirm();
    fireEvent.click(button('Create Zorv'));
    await screen.findByText('Zorv Created!');
    expect(fake.sent('create_zorv')).toHaveLength(2);
    expect(screen.queryByRole('alert')).toBeNull();
    expect(created).toHaveLength(1);
  });

  it('closing returns the form to its defaults', async () => {
    const { setOpen } = mount();
    toConfirm();
    fireEvent.click(button('Cancel'));
    setOpen(false);
    expect(screen.queryByRole('dialog')).toBeNull();
    setOpen(true);
    expect(stepTitle()).toBe('Basic Information');
    expect(screen.getByLabelText('Zorv Name *')).toHaveValue('');
  });
});

describe('Escape', () => {
  it('cancels the wizard as Cancel does, and on the next opening it starts again', () => {
    const { onClose, setOpen } = mount();
    fillBasics();
    expect(stepTitle()).toBe('AI Configuration');
    fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(1);
    setOpen(false);
    setOpen(true);
    expect(stepTitle()).toBe('Basic Information');
  });
});

describe('a creation that ends after the dialog closed', () => {
  it('reloads the roster at once and does not reopen on the success view', async () => {
    const reply = deferred<typeof CREATED>();
    fake.handle('create_zorv', () => reply.promise);
    const { onClose, onZorvsChange, setOpen } = mount();
    toConfirm();
    fireEvent.click(button('Create Zorv'));
    fireEvent.click(button('Cancel'));
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(onZorvsChange).not.toHaveBeenCalled();
    setOpen(false);

    await act(async () => reply.resolve(CREATED));
    expect(onZorvsChange).toHaveBeenCalledTimes(1);
    expect(created).toHaveLength(1);

    setOpen(true);
    expect(screen.queryByText('Zorv Created!')).toBeNull();
    expect(stepTitle()).toBe('Basic Information');
    expect(button('Next')).toBeEnabled();
  });

  it('reloads only when a later opening closes, so that opening is not torn down', async () => {
    const reply = deferred<typeof CREATED>();
    fake.handle('create_zorv', () => reply.promise);
    const { onZorvsChange, setOpen } = mount();
    toConfirm();
    fireEvent.click(button('Create Zorv'));
    fireEvent.click(button('Cancel'));
    setOpen(false);
    setOpen(true);
    type('Zorv Name *', 'Bea');

    await act(async () => reply.resolve(CREATED));
    expect(onZorvsChange).not.toHaveBeenCalled();
    expect(screen.getByLabelText('Zorv Name *')).toHaveValue('Bea');
    fireEvent.click(button('Cancel'));
    expect(onZorvsChange).toHaveBeenCalledTimes(1);
  });

  it('closing keeps the busy flag: the next opening cannot start another until the first ends', async () => {
    const reply = deferred<typeof CREATED>();
    fake.handle('create_zorv', () => reply.promise);
    const { setOpen } = mount();
    toConfirm();
    fireEvent.click(button('Create Zorv'));
    fireEvent.click(button('Cancel'));
    setOpen(false);
    setOpen(true);
    toConfirm();
    fireEvent.click(screen.getByRole('button', { name: /Create Zorv|Creating/ }));
    expect(fake.sent('create_zorv')).toHaveLength(1);
    await act(async () => reply.resolve(CREATED));
    fireEvent.click(button('Create Zorv'));
    expect(fake.sent('create_zorv')).toHaveLength(2);
  });

  it('a late failure shows nowhere', async () => {
    const reply = deferred<typeof CREATED>();
    fake.handle('create_zorv', () => reply.promise);
    const { onZorvsChange, setOpen } = mount();
    toConfirm();
    fireEvent.click(button('Create Zorv'));
    fireEvent.click(button('Cancel'));
    setOpen(false);
    setOpen(true);
    toConfirm();
    await act(async () => reply.reject('backend gone'));
    expect(screen.queryByRole('alert')).toBeNull();
    expect(button('Create Zorv')).toBeEnabled();
    expect(onZorvsChange).not.toHaveBeenCalled();
  });
});

describe('avatar step', () => {
  const PICKED = '/home/ada/Pictures/cat photo.png';
  const SAVED = '/tmp/zorvs_avatars/cropped_1765870000000.png';

  /** Opens the crop overlay on the picked file and lets its cropper measure a 1000×500 image. */
  async function openCrop(label: string | RegExp = 'Upload Avatar Image') {
    fireEvent.click(button(label));
    const overlay = await screen.findByRole('dialog', { name: 'Crop Avatar' });
    vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockReturnValue({ width: 400, height: 400 } as DOMRect);
    window.dispatchEvent(new Event('resize'));
    const image = overlay.querySelector('img') as HTMLImageElement;
    Object.defineProperty(image, 'naturalWidth', { value: 1000 });
    Object.defineProperty(image, 'naturalHeight', { value: 500 });
    return { overlay, image };
  }

  beforeEach(() => {
    fake.handle('plugin:dialog|open', () => PICKED);
    fake.handle('save_cropped_avatar', () => SAVED);
    vi.mocked(cropImageToCanvas).mockClear();
  });

  async function toAppearance() {
    mount();
    fillBasics();
    fireEvent.click(button('Next'));
    fireEvent.click(button('Next'));
    expect(stepTitle()).toBe('Appearance');
  }

  it('picks one image, crops the area under the round frame and creates with the saved file', async () => {
    await toAppearance();
    const { image } = await openCrop();
    expect(fake.sent('plugin:dialog|open')[0].args).toEqual({
      options: {
        title: 'Select Avatar Image',
        multiple: false,
        directory: false,
        filters: [{ name: 'Image', extensions: ['png', 'jpg', 'jpeg', 'gif', 'webp'] }],
      },
    });
    const url = `asset://localhost/${encodeURIComponent(PICKED)}`;
    expect(image).toHaveAttribute('src', url);
    // Before the image has loaded there is no area: Apply does nothing.
    fireEvent.click(button('Apply Crop'));
    expect(cropImageToCanvas).not.toHaveBeenCalled();

    fireEvent.load(image);
    expect(screen.getByTestId('crop-frame')).toHaveAttribute('data-shape', 'round');
    fireEvent.change(screen.getByLabelText('Zoom'), { target: { value: '2' } });
    fireEvent.click(button('Apply Crop'));
    await waitFor(() => expect(screen.queryByRole('dialog', { name: 'Crop Avatar' })).toBeNull());
    expect(cropImageToCanvas).toHaveBeenCalledWith(url, { x: 375, y: 125, width: 250, height: 250 });
    expect(fake.sent('save_cropped_avatar').map((c) => c.args)).toEqual([{ base64Data: 'iVBORw0KGgo=' }]);
    expect(button(/Avatar Selected/)).toBeInTheDocument();
    expect(screen.getByText(SAVED)).toBeInTheDocument();

    fireEvent.click(button('Next'));
    expect(screen.getByText('Uploaded')).toBeInTheDocument();
    fireEvent.click(button('Create Zorv'));
    await screen.findByText('Zorv Created!');
    const args = fake.sent('create_zorv')[0].args;
    expect([args.avatarFile, args.generateAvatar]).toEqual([SAVED, false]);
    // Shown from where the Zorv keeps it: the upload lies in the app's own folders, which the page may not read.
    const kept = '/data/ada/users/ada/zorvs/Ada_z-1/chain/z-1_avatar.png';
    expect(screen.getByRole('img', { name: 'Ada avatar' }).getAttribute('src')).toMatch(
      new RegExp(`^asset://localhost/${encodeURIComponent(kept).replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}\\?v=\\d+$`),
    );
  });

  it('mints through the wallet that holds the owner key, finalises with the broadcast id and shows what it went without', async () => {
    const TXID = 'ab'.repeat(32);
    const NOTICE = 'This Zorv is minted without a locator of its backups (Pin limit reached).';
    const REQUEST = JSON.stringify({ transaction: {}, userPrompt: `Mint Ada as a Zorv NFT\n\n${NOTICE}` });
    fake.handle('get_configured_api_keys', () => ({ providers: ['pinata_jwt'] }));
    fake.handle('prepare_zorv_mint', () => ({
      pending_id: 'p-1',
      zorv_id: 'z-1',
      wc_transaction: REQUEST,
      category_id: 'c',
      commitment: '00',
    }));
    fake.handle('finalize_zorv_mint', () => CREATED);
    const signTransactionWith = vi.fn(async () => ({ signedTransaction: '00', signedTransactionHash: TXID }));
    const signTransaction = vi.fn(async () => ({ signedTransaction: '00', signedTransactionHash: 'first-session' }));
    const address = 'bitcoincash:qz' + 'x'.repeat(40);
    mount({
      wallet: {
        connected: true,
        address,
        publicKey: KEY,
        publicKeySource: 'recovered',
        recoveringPubkey: false,
        getSessionForZorv: (key) => (key === KEY ? { topic: 'owner-topic' } : null),
        signTransaction,
        signTransactionWith,
      },
    });
    fillBasics();
    fireEvent.click(button('Next'));
    expect(screen.getByText('(verified from wallet)')).toBeInTheDocument();
    fireEvent.click(button('Next'));
    const { image } = await openCrop();
    fireEvent.load(image);
    fireEvent.click(button('Apply Crop'));
    await waitFor(() => expect(screen.queryByRole('dialog', { name: 'Crop Avatar' })).toBeNull());
    fireEvent.click(button('Next'));
    expect(screen.queryByRole('button', { name: 'Create Zorv' })).toBeNull();
    fireEvent.click(button('Create & Mint Zorv'));
    await screen.findByText('Zorv Minted!');
    expect(fake.sent('prepare_zorv_mint')[0].args).toMatchObject({
      ownerPubkey: KEY,
      userAddress: address,
      avatarFile: SAVED,
      voiceModel: 'kokoro:af_heart',
    });
    expect(signTransactionWith).toHaveBeenCalledWith('owner-topic', REQUEST);
    expect(screen.getByRole('note')).toHaveTextContent(NOTICE);
    expect(signTransaction).not.toHaveBeenCalled();
    expect(fake.sent('finalize_zorv_mint').map((c) => c.args)).toEqual([
      { userId: 'ada', pendingId: 'p-1', mintTxid: TXID, password: 'master-pw' },
    ]);
    expect(created.map((event) => (event as CustomEvent).detail)).toEqual([{ zorv_id: 'z-1' }]);
    fireEvent.click(button('Done'));
    expect(console.log).toHaveBeenCalledWith('[Minting] Closing after successful minting - refreshing zorv list');
  });

  it('closing keeps an open crop: the next opening shows it again', async () => {
    const { setOpen } = await (async () => {
      const mounted = mount();
      fillBasics();
      fireEvent.click(button('Next'));
      fireEvent.click(button('Next'));
      return mounted;
    })();
    await openCrop();
    fireEvent.click(within(screen.getByRole('dialog', { name: 'Create New Zorv' })).getByRole('button', { name: 'Cancel' }));
    setOpen(false);
    expect(screen.queryByRole('dialog', { name: 'Crop Avatar' })).toBeNull();
    setOpen(true);
    expect(screen.getByRole('dialog', { name: 'Crop Avatar' })).toBeInTheDocument();
  });

  it('a failed save keeps the overlay open; Cancel then keeps the earlier avatar', async () => {
    await toAppearance();
    const first = await openCrop();
    fireEvent.load(first.image);
    fireEvent.click(button('Apply Crop'));
    await waitFor(() => expect(screen.queryByRole('dialog', { name: 'Crop Avatar' })).toBeNull());

    fake.handle('save_cropped_avatar', () => {
      throw 'Failed to create temp dir: Permission denied';
    });
    const second = await openCrop(/Avatar Selected/);
    fireEvent.load(second.image);
    fireEvent.click(button('Apply Crop'));
    await waitFor(() =>
      expect(console.error).toHaveBeenCalledWith('Failed to crop avatar:', 'Failed to create temp dir: Permission denied'),
    );
    expect(screen.getByRole('dialog', { name: 'Crop Avatar' })).toBeInTheDocument();
    expect(button('Apply Crop')).toBeEnabled();

    fireEvent.click(within(second.overlay).getByRole('button', { name: 'Cancel' }));
    expect(screen.queryByRole('dialog', { name: 'Crop Avatar' })).toBeNull();
    expect(screen.getByText(SAVED)).toBeInTheDocument();
    fireEvent.click(button('Remove uploaded file'));
    expect(button('Upload Avatar Image')).toBeInTheDocument();
  });

  it.each([
    ['a cancelled file dialog opens nothing', () => null, null],
    [
      'a failing file dialog is only logged',
      () => {
        throw 'no display';
      },
      'no display',
    ],
  ])('%s', async (_name, answer, logged) => {
    fake.handle('plugin:dialog|open', answer);
    await toAppearance();
    fireEvent.click(button('Upload Avatar Image'));
    await waitFor(() => expect(fake.sent('plugin:dialog|open')).toHaveLength(1));
    await act(async () => {});
    expect(screen.queryByRole('dialog', { name: 'Crop Avatar' })).toBeNull();
    if (logged) expect(console.error).toHaveBeenCalledWith('Error opening file dialog:', logged);
  });
});
