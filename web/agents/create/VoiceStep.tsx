import { useId } from 'react';
import { SelectDropdown } from '../../core/widgets';
import { isCompressedPubkey, shortAddress, type CreationForm, type ErrorMap } from './form';
import { VoicePicker } from './VoicePicker';
import { VOICE_PROVIDERS, voiceProviderOptions, type VoiceLibrary } from './voices';
import { NO_RELAY_ID, type CreationWallet } from './wallet';

export interface VoiceStepProps {
  form: CreationForm;
  errors: ErrorMap;
  update: (patch: Partial<CreationForm>) => void;
  voiceProvider: string;
  onVoiceProviderChange: (provider: string) => void;
  voiceLibrary: VoiceLibrary;
  wallet: CreationWallet | null;
  differentKey: boolean;
  onUseDifferentKey: () => void;
}

function KeyLabelNote({ wallet }: { wallet: CreationWallet | null }) {
  if (!wallet) return null;
  const note = wallet.recoveringPubkey
    ? '(verifying with wallet...)'
    : wallet.publicKeySource === 'wallet'
      ? '(provided by wallet)'
      : wallet.publicKeySource === 'recovered'
        ? '(verified from wallet)'
        : null;
  return note ? <span className="ml-1 text-xs text-text-tertiary">{note}</span> : null;
}

function KeyHint({ wallet }: { wallet: CreationWallet | null }) {
  let text: string | null;
  if (!wallet) text = 'Optional: the compressed public key (66 hex characters starting with 02 or 03) of the owner.';
  else if (!wallet.connected) text = 'Connect your wallet above to auto-detect your public key.';
  else if (!wallet.publicKey && !wallet.recoveringPubkey)
    text =
      'Automatic key detection was not supported by your wallet. Enter your compressed public key manually (66 hex characters starting with 02 or 03).';
  else text = null;
  return text ? <p className="text-xs text-text-tertiary">{text}</p> : null;
}

export function VoiceStep({
  form,
  errors,
  update,
  voiceProvider,
  onVoiceProviderChange,
  voiceLibrary,
  wallet,
  differentKey,
  onUseDifferentKey,
}: VoiceStepProps) {
  const keyId = useId();
  const encryptId = useId();
  const providers = voiceProviderOptions(voiceLibrary);
  const hint = VOICE_PROVIDERS.find((entry) => entry.value === voiceProvider)?.hint;
  const keyFromWallet = Boolean(wallet?.publicKey) && !differentKey;

  return (
    <div className="flex flex-col gap-5">
      <div className="flex flex-col gap-2">
        <span className="text-sm font-medium text-text-secondary">Voice Provider</span>
        <SelectDropdown
          value={voiceProvider}
          onChange={onVoiceProviderChange}
          options={providers.map(({ value, label }) => ({ value, label }))}
        />
      </div>
      <div className="flex flex-col gap-2">
        <span className="text-sm font-medium text-text-secondary">Voice</span>
        <VoicePicker
          provider={voiceProvider}
          voice={form.voiceModel}
          library={voiceLibrary}
          onChange={(voiceModel) => update({ voiceModel })}
        />
        {hint ? <p className="text-xs text-text-tertiary">{hint}</p> : null}
      </div>

      <div className="flex flex-col gap-2 rounded-lg border border-glass-border p-4">
        <span className="text-sm font-medium text-text-secondary">Connect Wallet *</span>
        <p className="text-xs text-text-tertiary">
          Your wallet signs the mint transaction. Your public key is detected automatically.
          <br />
          Supported: Cashonize, Paytaca, Zapit, Electron Cash
        </p>
        {wallet ? (
          <>
            {wallet.panel}
            {wallet.connected && wallet.address ? (
              <p className="font-mono text-xs text-accent-success">Connected: {shortAddress(wallet.address)}</p>
            ) : null}
          </>
        ) : (
          <p className="text-sm text-text-tertiary" data-testid="wallet-unavailable">
            {NO_RELAY_ID}.
          </p>
        )}
      </div>

      <div className="flex flex-col gap-2">
        <label htmlFor={keyId} className="text-sm font-medium text-text-secondary">
          Your BCH Public Key {wallet ? '*' : ''}
          <KeyLabelNote wallet={wallet} />
        </label>
        <input
          id={keyId}
          className={`glass-input font-mono text-sm ${errors.ownerPubkey ? 'border-accent-danger' : ''}`}
          value={form.ownerPubkey}
          onChange={(event) => update({ ownerPubkey: event.target.value })}
          readOnly={keyFromWallet}
          aria-invalid={errors.ownerPubkey ? true : undefined}
          placeholder={!wallet ? '02... or 03...' : wallet.connected ? 'Detecting from wallet...' : 'Connect your wallet above'}
        />
        {keyFromWallet ? (
          <button type="button" onClick={onUseDifferentKey} className="self-start text-xs text-accent-primary underline">
            Use a different key
          </button>
        ) : null}
        {errors.ownerPubkey ? <span className="text-sm text-accent-danger">{errors.ownerPubkey}</span> : null}
        <KeyHint wallet={wallet} />
        {isCompressedPubkey(form.ownerPubkey) ? (
          <div className="rounded-lg border border-accent-primary/30 bg-accent-primary/10 p-3 text-xs text-text-secondary">
            <p className="font-medium text-text-primary">This public key will:</p>
            <p>• Receive the Zorv's NFT (token-aware address derived automatically)</p>
            <p>• Control the Zorv's wallet (owner can withdraw without Zorv approval)</p>
            <p>• Co-sign any spending the Zorv proposes</p>
          </div>
        ) : null}
      </div>

      <div className="flex flex-col gap-1">
        <label htmlFor={encryptId} className="flex items-center gap-2 text-sm text-text-primary">
          <input
            id={encryptId}
            type="checkbox"
            checked={form.encryptGenesis}
            onChange={(event) => update({ encryptGenesis: event.target.checked })}
          />
          Encrypt Genesis Block
        </label>
        <p className="text-xs text-text-tertiary">
          If enabled, the genesis prompt will be encrypted and only visible when unlocked with your password. The private key is always
          encrypted.
        </p>
      </div>
    </div>
  );
}
