import { useId } from 'react';
import type { CreationForm, ErrorMap } from './form';

export interface AppearanceStepProps {
  form: CreationForm;
  errors: ErrorMap;
  update: (patch: Partial<CreationForm>) => void;
  onPickAvatar: () => void;
  /** The pinning status is shown only where a pinned avatar is needed. */
  showPinning: boolean;
  pinningConfigured: boolean | null;
  checkingPinning: boolean;
}

const HEX_COLOUR = /^#[0-9a-fA-F]{6}$/;

function PinningStatus({ configured, checking }: { configured: boolean | null; checking: boolean }) {
  if (checking) return <p className="text-sm text-text-tertiary">Checking IPFS configuration...</p>;
  if (configured === false) {
    return (
      <div role="alert" className="rounded-lg border border-accent-danger/40 bg-accent-danger/10 p-3 text-sm">
        <p className="font-medium text-accent-danger">Pinata IPFS API Key Required</p>
        <p className="text-text-secondary">
          Avatar images must be uploaded to IPFS. Please configure your Pinata API key in the Settings tab before creating a Zorv.
        </p>
      </div>
    );
  }
  if (configured === true) {
    return (
      <div className="rounded-lg border border-accent-success/40 bg-accent-success/10 p-3 text-sm text-accent-success">
        Pinata IPFS configured - avatar will be uploaded to IPFS
      </div>
    );
  }
  return null;
}

export function AppearanceStep({
  form,
  errors,
  update,
  onPickAvatar,
  showPinning,
  pinningConfigured,
  checkingPinning,
}: AppearanceStepProps) {
  const colourId = useId();
  return (
    <div className="flex flex-col gap-5">
      <div className="flex flex-col gap-2">
        <label htmlFor={colourId} className="text-sm font-medium text-text-secondary">
          Favorite Color (for glow effects)
        </label>
        <div className="flex items-center gap-3">
          <input
            type="color"
            aria-label="Favorite color picker"
            value={HEX_COLOUR.test(form.favoriteColor) ? form.favoriteColor : '#000000'}
            onChange={(event) => update({ favoriteColor: event.target.value })}
            className="h-10 w-14 cursor-pointer rounded border border-glass-border bg-transparent"
          />
          <input
            id={colourId}
            className="glass-input flex-1 font-mono"
            placeholder="#00ff88"
            value={form.favoriteColor}
            onChange={(event) => update({ favoriteColor: event.target.value })}
          />
        </div>
      </div>

      <div className="flex flex-col gap-2">
        <span className="text-sm font-medium text-text-secondary">Avatar</span>
        <button
          type="button"
          onClick={onPickAvatar}
          className="glass-button-secondary flex items-center gap-2 self-start px-4 py-2 text-sm"
        >
          <span aria-hidden="true">📁</span>
          {form.avatarFile ? 'Avatar Selected' : 'Upload Avatar Image'}
        </button>
        {form.avatarFile ? (
          <>
            <p className="break-all font-mono text-xs text-text-tertiary">{form.avatarFile}</p>
            <button
              type="button"
              onClick={() => update({ avatarFile: undefined })}
              className="self-start text-xs text-accent-danger underline"
            >
              Remove uploaded file
            </button>
          </>
        ) : null}
        {showPinning ? <PinningStatus configured={pinningConfigured} checking={checkingPinning} /> : null}
        {errors.avatarFile ? <span className="text-sm text-accent-danger">{errors.avatarFile}</span> : null}
      </div>
    </div>
  );
}
