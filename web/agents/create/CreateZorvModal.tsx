import { useCallback, useEffect, useRef, useState } from 'react';
import { convertFileSrc, invoke } from '../../core/ipc';
import { errorText } from '../../core/helpers';
import { useAuthStore } from '../../core/stores/authStore';
import type { Zorv } from '../../core/zorv';
import { GlassButton, GlassCard, ModalOverlay } from '../../core/widgets';
import { useModelCatalogStore } from '../../models';
import { AvatarCropDialog, cropImageToCanvas, type Area, type Point } from '../avatar';
import { AiStep } from './AiStep';
import { AppearanceStep } from './AppearanceStep';
import { BasicStep } from './BasicStep';
import { defaultModel, type CatalogueView } from './catalogue';
import { ConfirmStep } from './ConfirmStep';
import { announceCreated, createZorv, pickAvatarFile } from './createZorv';
import {
  creationFailure,
  DEFAULT_FORM,
  STEP_COUNT,
  STEP_TITLES,
  validateStep,
  type CreationForm,
  type ErrorMap,
  type Step,
  type ValidationContext,
} from './form';
import { SuccessView } from './SuccessView';
import { VoiceStep } from './VoiceStep';
import { DEFAULT_VOICE_PROVIDER, defaultVoiceFor, type VoiceLibrary } from './voices';
import { NO_RELAY_ID, type CreationWallet } from './wallet';
import { mintFailure, mintZorv } from './mint';
import { useWalletConnect, walletConnectClient, WalletConnectPanel } from '../../wallet';
import { useVoiceLibraryIfProvided } from '../../voice';

// The overlay behind already blurs the page. WebKit draws a backdrop filter
// nested in another without the card's background, so the page would show
// through; an opaque card needs no filter of its own.
const OVER_BLURRED_BACKDROP = { backdropFilter: 'none', WebkitBackdropFilter: 'none' } as const;

export interface CreateZorvModalProps {
  isOpen: boolean;
  onClose: () => void;
  /** The roster reload; it replaces the whole main layout while it runs. */
  onZorvsChange: () => Promise<void>;
  wallet?: CreationWallet | null;
  voiceLibrary?: VoiceLibrary;
}

const NO_VOICES: VoiceLibrary = {};
const ORIGIN: Point = { x: 0, y: 0 };

/**
 * The creation wizard. It stays mounted while closed (drawing nothing) so that
 * a creation still running when the user closed it can end properly: each
 * opening is a session of its own, and an answer that belongs to an earlier
 * session never shows in a later one.
 */
export function CreateZorvModal({ isOpen, onClose, onZorvsChange, wallet: givenWallet, voiceLibrary: givenLibrary }: CreateZorvModalProps) {
  // The signed-in user's voice library, unless a caller hands one in.
  const providedLibrary = useVoiceLibraryIfProvided();
  const voiceLibrary = givenLibrary ?? providedLibrary ?? NO_VOICES;
  const connection = useWalletConnect();
  // A build that cannot pair a wallet (no relay id) could otherwise create no
  // Zorv at all: it creates them without minting, as wallet-less Zorvs.
  const wallet: CreationWallet | null =
    givenWallet !== undefined
      ? givenWallet
      : !walletConnectClient.walletConnectionConfigured()
        ? null
        : {
            connected: connection.connected,
            address: connection.address,
            publicKey: connection.publicKey,
            publicKeySource: connection.publicKeySource,
            recoveringPubkey: connection.recoveringPubkey,
            panel: <WalletConnectPanel />,
            getSessionForZorv: connection.getSessionForZorv,
            signTransaction: connection.signTransaction,
            signTransactionWith: connection.signTransactionWith,
          };
  const userId = useAuthStore((s) => s.userId);
  const password = useAuthStore((s) => s.password);
  const providers = useModelCatalogStore((s) => s.providers);
  const isLoaded = useModelCatalogStore((s) => s.isLoaded);
  const catalogueDefaults = useModelCatalogStore((s) => s.defaults);
  useModelCatalogStore((s) => s.models); // re-render when the lists arrive
  const fetchModels = useModelCatalogStore((s) => s.fetchModels);
  const getModelsForProvider = useModelCatalogStore((s) => s.getModelsForProvider);
  const getDefaultModel = useModelCatalogStore((s) => s.getDefaultModel);
  const catalogue: CatalogueView = { isLoaded, providers, getModelsForProvider, getDefaultModel };

  const [form, setForm] = useState<CreationForm>({ ...DEFAULT_FORM });
  const [step, setStep] = useState<Step>(1);
  const wizardRef = useRef<HTMLDivElement>(null);
  // A new step takes the focus, whose field may have gone with the last one.
  useEffect(() => {
    const wizard = wizardRef.current;
    if (!isOpen || !wizard || step === 1) return;
    if (!wizard.contains(document.activeElement) || document.activeElement === document.body) wizard.focus({ preventScroll: true });
  }, [isOpen, step]);
  const [voiceProvider, setVoiceProvider] = useState(DEFAULT_VOICE_PROVIDER);
  const [errors, setErrors] = useState<ErrorMap>({});
  const [pinningConfigured, setPinningConfigured] = useState<boolean | null>(null);
  const [checkingPinning, setCheckingPinning] = useState(false);
  const [creating, setCreating] = useState(false);
  const [createError, setCreateError] = useState<string | null>(null);
  const [success, setSuccess] = useState(false);
  const [minted, setMinted] = useState(false);
  const [createdZorv, setCreatedZorv] = useState<Zorv | null>(null);
  const [mintStatus, setMintStatus] = useState('');
  const [mintNotice, setMintNotice] = useState<string | null>(null);
  const [differentKey, setDifferentKey] = useState(false);
  const [cropImage, setCropImage] = useState<string | null>(null);
  const [crop, setCrop] = useState<Point>(ORIGIN);
  const [zoom, setZoom] = useState(1);
  const [croppedArea, setCroppedArea] = useState<Area | null>(null);
  const [savingCrop, setSavingCrop] = useState(false);

  const session = useRef(0);
  const openNow = useRef(isOpen);
  openNow.current = isOpen;
  // A creation that ended while a later session was open reloads the roster when that one closes.
  const refreshOnClose = useRef(false);

  const update = useCallback((patch: Partial<CreationForm>) => setForm((old) => ({ ...old, ...patch })), []);

  useEffect(() => {
    if (isOpen && !isLoaded) void fetchModels();
  }, [isOpen, isLoaded, fetchModels]);

  useEffect(() => {
    if (!isOpen || !userId || !password) return;
    setCheckingPinning(true);
    invoke('get_configured_api_keys', { userId, password })
      .then(
        (reply) => setPinningConfigured(Array.isArray(reply?.providers) && reply.providers.includes('pinata_jwt')),
        (error) => {
          console.error('Failed to check Pinata configuration:', error);
          setPinningConfigured(false);
        },
      )
      .finally(() => setCheckingPinning(false));
  }, [isOpen, userId, password]);

  // The catalogue's default wins once it is known, also over a model shown before it loaded.
  const sessionNumber = session.current;
  useEffect(() => {
    if (!isLoaded) return;
    const preferred = getDefaultModel(form.aiProvider);
    if (preferred) setForm((old) => (old.aiModel === preferred ? old : { ...old, aiModel: preferred }));
  }, [form.aiProvider, isLoaded, catalogueDefaults, getDefaultModel, sessionNumber]);

  useEffect(() => {
    const voice = defaultVoiceFor(voiceProvider, voiceLibrary);
    if (voice !== null) setForm((old) => (old.voiceModel === voice ? old : { ...old, voiceModel: voice }));
  }, [voiceProvider, voiceLibrary]);

  const walletKey = wallet?.publicKey ?? null;
  useEffect(() => {
    if (!walletKey || differentKey) return;
    setForm((old) => (old.ownerPubkey ? old : { ...old, ownerPubkey: walletKey }));
  }, [walletKey, differentKey, sessionNumber]);

  const validation: ValidationContext = {
    wallet: wallet === null ? 'unavailable' : wallet.connected ? 'connected' : 'disconnected',
    pinningConfigured,
  };

  const refreshRoster = () => {
    Promise.resolve(onZorvsChange()).catch((error) => console.error('Failed to reload zorvs:', error));
  };

  const close = () => {
    if (success || refreshOnClose.current) {
      console.log(
        minted
          ? '[Minting] Closing after successful minting - refreshing zorv list'
          : '[Create] Closing after successful creation - refreshing zorv list',
      );
      refreshOnClose.current = false;
      refreshRoster();
    }
    session.current += 1;
    setForm({ ...DEFAULT_FORM });
    setVoiceProvider(DEFAULT_VOICE_PROVIDER);
    setStep(1);
    setSuccess(false);
    setMinted(false);
    setCreatedZorv(null);
    setErrors({});
    setCreateError(null);
    // The busy flag and the crop state outlive a close: a mint still running
    // clears its own busy flag when it ends, and an open crop is there again
    // on the next opening.
    setDifferentKey(false);
    onClose();
  };

  const next = () => {
    const found = validateStep(step, form, validation);
    setErrors(found);
    if (Object.keys(found).length === 0 && step < STEP_COUNT) setStep((step + 1) as Step);
  };

  const back = () => {
    if (step > 1) setStep((step - 1) as Step);
  };

  const changeProvider = (provider: string) => update({ aiProvider: provider, aiModel: defaultModel(catalogue, provider) });

  /** Runs one creation; its answer shows only in the session that started it. */
  const runCreation = async (make: () => Promise<Zorv>, failure: (message: string) => string, mintedOne: boolean) => {
    if (creating) return;
    const started = session.current;
    setCreating(true);
    setCreateError(null);
    try {
      const zorv = await make();
      announceCreated(zorv);
      if (started === session.current && openNow.current) {
        setMinted(mintedOne);
        setCreatedZorv(zorv);
        setSuccess(true);
      } else if (openNow.current) {
        refreshOnClose.current = true;
      } else {
        // Closed meanwhile: nothing to show, but the roster must learn of it.
        refreshRoster();
      }
    } catch (error) {
      console.error('Failed to create zorv:', error);
      if (started === session.current) setCreateError(failure(errorText(error)));
    } finally {
      setMintStatus('');
      setCreating(false);
    }
  };

  const create = () => runCreation(() => createZorv(useAuthStore.getState(), form), creationFailure, false);

  const mint = () => {
    if (!wallet || !wallet.connected || !wallet.address) {
      setCreateError('Please connect your wallet first');
      return;
    }
    setMintNotice(null);
    return runCreation(() => mintZorv(useAuthStore.getState(), form, wallet, setMintStatus, setMintNotice), mintFailure, true);
  };

  const pickAvatar = async () => {
    try {
      const path = await pickAvatarFile();
      if (!path) return;
      setCrop(ORIGIN);
      setZoom(1);
      setCroppedArea(null);
      setCropImage(convertFileSrc(path));
    } catch (error) {
      console.error('Error opening file dialog:', error);
    }
  };

  const applyCrop = async () => {
    if (!cropImage || !croppedArea) return;
    setSavingCrop(true);
    try {
      const base64Data = await cropImageToCanvas(cropImage, croppedArea);
      const path = await invoke('save_cropped_avatar', { base64Data });
      update({ avatarFile: path, generateAvatar: false });
      setCropImage(null);
    } catch (error) {
      console.error('Failed to crop avatar:', error);
    } finally {
      setSavingCrop(false);
    }
  };

  if (!isOpen) return null;

  return (
    <ModalOverlay zIndex={50} backdrop={50} onEscape={close}>
      <div
        role="dialog"
        aria-modal="true"
        aria-label="Create New Zorv"
        className="my-auto w-full max-w-2xl px-4 outline-none"
        ref={wizardRef}
        tabIndex={-1}
        onKeyDown={(event) => {
          // Enter in a field, or with the step itself focused, goes on as "Next" does;
          // buttons and lists keep their own Enter.
          const field = event.target instanceof HTMLInputElement && event.target.type !== 'checkbox' && event.target.type !== 'radio';
          const onStep = event.target === event.currentTarget;
          if (event.key !== 'Enter' || event.defaultPrevented || !(field || onStep) || success || step >= STEP_COUNT) return;
          event.preventDefault();
          next();
        }}
      >
        <GlassCard className="max-h-[90vh] overflow-y-auto bg-bg-secondary p-6" style={OVER_BLURRED_BACKDROP}>
          {success ? (
            <SuccessView form={form} zorv={createdZorv} minted={minted} notice={mintNotice} onDone={close} />
          ) : (
            <div className="flex flex-col gap-6">
              <header className="flex flex-col gap-3">
                <h2 className="font-display text-2xl font-bold text-text-primary">Create New Zorv</h2>
                <ol className="flex gap-2" aria-label={`Step ${step} of ${STEP_COUNT}`}>
                  {([1, 2, 3, 4, 5] as const).map((bar) => (
                    <li
                      key={bar}
                      data-lit={bar <= step}
                      className={`h-1.5 flex-1 rounded-full ${bar <= step ? 'bg-accent-primary' : 'bg-glass-border'}`}
                    />
                  ))}
                </ol>
                <h3 className="text-lg font-semibold text-text-primary">{STEP_TITLES[step]}</h3>
              </header>

              {step === 1 ? <BasicStep form={form} errors={errors} update={update} /> : null}
              {step === 2 ? (
                <AiStep
                  form={form}
                  catalogue={catalogue}
                  onProviderChange={changeProvider}
                  onModelChange={(aiModel) => update({ aiModel })}
                />
              ) : null}
              {step === 3 ? (
                <VoiceStep
                  form={form}
                  errors={errors}
                  update={update}
                  voiceProvider={voiceProvider}
                  onVoiceProviderChange={setVoiceProvider}
                  voiceLibrary={voiceLibrary}
                  wallet={wallet}
                  differentKey={differentKey}
                  onUseDifferentKey={() => {
                    setDifferentKey(true);
                    update({ ownerPubkey: '' });
                  }}
                />
              ) : null}
              {step === 4 ? (
                <AppearanceStep
                  form={form}
                  errors={errors}
                  update={update}
                  onPickAvatar={() => void pickAvatar()}
                  showPinning={wallet !== null}
                  pinningConfigured={pinningConfigured}
                  checkingPinning={checkingPinning}
                />
              ) : null}
              {step === 5 ? <ConfirmStep form={form} error={createError} minting={wallet !== null} /> : null}

              <footer className="flex items-center justify-between gap-3">
                <GlassButton variant="ghost" onClick={close}>
                  Cancel
                </GlassButton>
                <div className="flex gap-3">
                  {step > 1 ? (
                    <GlassButton variant="secondary" onClick={back}>
                      Back
                    </GlassButton>
                  ) : null}
                  {step < STEP_COUNT ? (
                    <GlassButton onClick={next}>Next</GlassButton>
                  ) : wallet !== null ? (
                    <GlassButton
                      onClick={() => void mint()}
                      loading={creating}
                      disabled={!wallet.connected}
                      title={wallet.connected ? undefined : 'Connect your wallet first'}
                    >
                      {mintStatus || 'Create & Mint Zorv'}
                    </GlassButton>
                  ) : (
                    <>
                      <GlassButton variant="secondary" disabled title={NO_RELAY_ID}>
                        Create &amp; Mint Zorv
                      </GlassButton>
                      <GlassButton onClick={() => void create()} loading={creating}>
                        {creating ? 'Creating...' : 'Create Zorv'}
                      </GlassButton>
                    </>
                  )}
                </div>
              </footer>
            </div>
          )}
        </GlassCard>
      </div>
      {cropImage ? (
        <AvatarCropDialog
          image={cropImage}
          crop={crop}
          zoom={zoom}
          onCropChange={setCrop}
          onZoomChange={setZoom}
          onCropComplete={setCroppedArea}
          onCancel={() => setCropImage(null)}
          onApply={() => void applyCrop()}
          saving={savingCrop}
        />
      ) : null}
    </ModalOverlay>
  );
}
