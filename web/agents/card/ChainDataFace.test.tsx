import { fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { useEffect } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ChainStateProvider } from '../../core/providers/ChainStateProvider';
import { useAuthStore } from '../../core/stores/authStore';
import { fake } from '../../core/testing/fakeIpc';
import type { Zorv } from '../../core/zorv';
import { useModelCatalogStore } from '../../models';
import type { Area } from '../avatar';
import { ChainDataFace } from './ChainDataFace';
import { ZorvCard } from './ZorvCard';

vi.mock('../../core/ipc', async () => (await import('../../core/testing/fakeIpc')).ipcModule);

// jsdom lays nothing out and decodes no image: the cropper stands in by
// reporting a finished area at once, as the real one does once it settles.
const cropped = vi.hoisted(() => ({ area: { x: 10, y: 20, width: 2000, height: 2000 } as Area, reports: 0 }));
vi.mock('../avatar/ImageCropper', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../avatar/ImageCropper')>()),
  ImageCropper: ({ onCropComplete }: { onCropComplete?: (area: Area) => void }) => {
    useEffect(() => {
      onCropComplete?.(cropped.area);
      cropped.reports += 1;
    }, [onCropComplete]);
    return <div data-testid="cropper" />;
  },
}));

/** An image that loads as soon as it is given a source. */
class LoadingImage {
  crossOrigin: string | null = null;
  onload: (() => void) | null = null;
  onerror: (() => void) | null = null;
  url = '';
  set src(url: string) {
    this.url = url;
    queueMicrotask(() => this.onload?.());
  }
}

const BARE: Zorv = { zorv_id: 'z-1', name: 'Bea', ai_provider: 'ollama', ai_model: 'llama3.2', favorite_color: '', status: 'active' };

const MINTED: Zorv = {
  ...BARE,
  home_blockchain: 'bitcoincash',
  birth_timestamp: 1700000000,
  recipient_address: 'bitcoincash:zqrecipient0000000000000000000000000000',
  nft_category_id: 'ab'.repeat(32),
  mint_txid: 'cd'.repeat(32),
  public_key: '02' + 'ef'.repeat(32),
  bcmr_uri: 'ipfs://bafybcmr000000000000000000',
  network: 'chipnet',
};

beforeEach(() => {
  fake.reset();
  useAuthStore.setState({ userId: 'u-1', password: 'pw' });
  useModelCatalogStore.setState({ isLoaded: false, isLoading: true });
  fake.handle('get_model_preferences', () => ({ success: false }));
});

afterEach(() => {
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

describe('chain data rows', () => {
  it('a Zorv without chain fields shows the header and an empty list', () => {
    render(<ChainDataFace zorv={BARE} color="#00ff88" onFlip={() => {}} onAvatarChanged={() => {}} />);
    expect(screen.getByRole('heading', { name: 'Bea' })).toBeInTheDocument();
    expect(screen.getByText('Blockchain Data')).toBeInTheDocument();
    expect(screen.getByTestId('chain-list')).toBeEmptyDOMElement();
    expect(screen.queryByTestId('wallet-block')).toBeNull();
  });

  it('shows each present value once under its section and leaves absent rows out', () => {
    render(<ChainDataFace zorv={MINTED} color="#00ff88" onFlip={() => {}} onAvatarChanged={() => {}} />);
    expect(screen.getByText('BCH')).toBeInTheDocument();
    expect(screen.getByText('Born:')).toBeInTheDocument();

    const addresses = screen.getByRole('region', { name: 'Addresses' });
    expect(within(addresses).getByText('NFT (z):')).toBeInTheDocument();
    expect(within(addresses).queryByText('Wallet (p):')).toBeNull();
    expect(within(addresses).getByTitle(`Click to view: ${MINTED.recipient_address as string}`)).toHaveAttribute('data-network', 'chipnet');

    const identity = screen.getByRole('region', { name: 'NFT Identity' });
    expect(within(identity).getByTitle(`Click to view: ${MINTED.mint_txid as string}`)).toHaveAttribute('data-type', 'transaction');
    expect(within(identity).queryByText('Commit:')).toBeNull();
    expect(within(identity).getByTitle(`Click to view: ${MINTED.public_key as string}`)).toHaveAttribute('data-type', 'other');

    const ipfs = screen.getByRole('region', { name: 'IPFS' });
    expect(within(ipfs).getByTitle(`Click to view: ${MINTED.bcmr_uri as string}`)).not.toHaveAttribute('data-network');
    expect(within(ipfs).queryByText('Avatar:')).toBeNull();
  });

  it('a chain other than Bitcoin Cash reads as it is stored; no network gives the links none', () => {
    const { network: _dropped, ...withoutNetwork } = MINTED;
    render(
      <ChainDataFace
        zorv={{ ...withoutNetwork, home_blockchain: 'testchain' }}
        color="#00ff88"
        onFlip={() => {}}
        onAvatarChanged={() => {}}
      />,
    );
    expect(screen.getByText('testchain')).toBeInTheDocument();
    expect(screen.getByTitle(`Click to view: ${MINTED.mint_txid as string}`)).not.toHaveAttribute('data-network');
  });
});

describe('avatar change', () => {
  let canvases: HTMLCanvasElement[];
  const drawImage = vi.fn();

  beforeEach(() => {
    canvases = [];
    drawImage.mockClear();
    vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(function (this: HTMLCanvasElement) {
      canvases.push(this);
      return { drawImage } as unknown as CanvasRenderingContext2D;
    } as unknown as typeof HTMLCanvasElement.prototype.getContext);
    vi.spyOn(HTMLCanvasElement.prototype, 'toDataURL').mockReturnValue('data:image/png;base64,UE5HREFUQQ==');
    vi.stubGlobal('Image', LoadingImage);
    fake.handle('plugin:dialog|open', () => '/home/u/Pictures/me.png');
    fake.handle('save_cropped_avatar', () => '/tmp/zorvs_avatars/cropped_1.png');
  });

  const renderCard = () =>
    render(
      <ZorvCard
        zorv={MINTED}
        allZorvs={[MINTED]}
        onDelete={() => {}}
        onSelect={() => {}}
        onUpdateConfig={async () => {}}
        getAvatarPath={(zorv) => `asset://localhost/${encodeURIComponent(String(zorv.avatar_local_path ?? '/data/bea.png'))}`}
      />,
      { wrapper: ChainStateProvider },
    );

  // Save Photo does nothing before the cropper has reported an area.
  const openCropDialog = async () => {
    const reports = cropped.reports;
    fireEvent.click(screen.getByRole('button', { name: 'Change avatar photo' }));
    const dialog = await screen.findByRole('dialog', { name: 'Crop Avatar' });
    await waitFor(() => expect(cropped.reports).toBeGreaterThan(reports));
    return dialog;
  };

  const toChainFace = async () => {
    fireEvent.click(screen.getByTitle('Click to flip • Drag to reorder'));
    await screen.findByText('Blockchain Data', undefined, { timeout: 1000 });
    await waitFor(() => expect(screen.getByTestId('zorv-card')).toHaveAttribute('data-face', '1'));
  };

  it.each([
    // The file keeps its name: only the version tells the page to load it again.
    ['in place', { success: true }, /^asset:\/\/localhost\/%2Fdata%2Fbea\.png\?v=\d+$/],
    // Filed under a new name: shown from there before the roster knows it.
    [
      'under a new name',
      { success: true, avatar_local_path: '/data/avatar-1f2e.png' },
      /^asset:\/\/localhost\/%2Fdata%2Favatar-1f2e\.png\?v=\d+$/,
    ],
  ])('crops at full size, stores the file, points the Zorv at it and reloads the front avatar filed %s', async (_case, reply, source) => {
    fake.handle('update_zorv_avatar', () => reply);
    renderCard();
    const before = screen.getByRole('img', { name: 'Bea avatar', hidden: true }).getAttribute('src');
    await toChainFace();
    fireEvent.click(within(await openCropDialog()).getByRole('button', { name: 'Save Photo' }));
    await waitFor(() => expect(screen.queryByRole('dialog', { name: 'Crop Avatar' })).toBeNull());

    expect(fake.sent('plugin:dialog|open')[0].args.options.filters[0].name).toBe('Image');
    expect([canvases[0].width, canvases[0].height]).toEqual([2000, 2000]);
    expect(drawImage).toHaveBeenCalledWith(
      expect.objectContaining({ url: 'asset://localhost/%2Fhome%2Fu%2FPictures%2Fme.png' }),
      10,
      20,
      2000,
      2000,
      0,
      0,
      2000,
      2000,
    );
    expect(fake.sent('save_cropped_avatar')[0].args).toEqual({ base64Data: 'UE5HREFUQQ==' });
    expect(fake.sent('update_zorv_avatar')[0].args).toEqual({
      userId: 'u-1',
      zorvId: 'z-1',
      avatarPath: '/tmp/zorvs_avatars/cropped_1.png',
    });
    const after = screen.getByRole('img', { name: 'Bea avatar', hidden: true }).getAttribute('src');
    expect(after).toMatch(source);
    expect(after).not.toBe(before);
  });

  it("the zoom slider moves in hundredths and in the card's colour", async () => {
    renderCard();
    await toChainFace();
    const slider = within(await openCropDialog()).getByLabelText('Zoom');
    expect(slider).toHaveAttribute('step', '0.01');
    expect(slider.style.accentColor).toBe('#00ff88');
    fireEvent.change(slider, { target: { value: '1.25' } });
    expect(slider).toHaveValue('1.25');
  });

  it('a refused update alerts and keeps the dialog open with its image', async () => {
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => {});
    fake.handle('update_zorv_avatar', () => ({ success: false, error: 'no such zorv' }));
    renderCard();
    await toChainFace();
    fireEvent.click(within(await openCropDialog()).getByRole('button', { name: 'Save Photo' }));
    await waitFor(() => expect(alert).toHaveBeenCalledWith('Failed to update avatar: no such zorv'));
    expect(screen.getByRole('dialog', { name: 'Crop Avatar' })).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Save Photo' })).toBeEnabled();
  });

  it('a failing step alerts its error text', async () => {
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => {});
    vi.spyOn(console, 'error').mockImplementation(() => {});
    fake.handle('save_cropped_avatar', () => {
      throw 'Invalid base64: bad';
    });
    renderCard();
    await toChainFace();
    fireEvent.click(within(await openCropDialog()).getByRole('button', { name: 'Save Photo' }));
    await waitFor(() => expect(alert).toHaveBeenCalledWith('Error: Invalid base64: bad'));
    expect(fake.sent('update_zorv_avatar')).toHaveLength(0);
  });

  it('the same file chosen again opens the dialog again; a cancelled choice opens nothing', async () => {
    renderCard();
    await toChainFace();
    const camera = screen.getByRole('button', { name: 'Change avatar photo' });
    fireEvent.click(camera);
    fireEvent.click(within(await screen.findByRole('dialog', { name: 'Crop Avatar' })).getByRole('button', { name: 'Cancel' }));
    expect(screen.queryByRole('dialog', { name: 'Crop Avatar' })).toBeNull();
    fireEvent.click(camera);
    // A press on the dark surround closes it as Cancel does.
    fireEvent.click(await screen.findByTestId('crop-overlay'));
    expect(screen.queryByRole('dialog', { name: 'Crop Avatar' })).toBeNull();

    fake.handle('plugin:dialog|open', () => null);
    fireEvent.click(camera);
    await waitFor(() => expect(fake.sent('plugin:dialog|open')).toHaveLength(3));
    expect(screen.queryByRole('dialog', { name: 'Crop Avatar' })).toBeNull();
  });
});
