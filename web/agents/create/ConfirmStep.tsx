import type { ReactNode } from 'react';
import type { CreationForm } from './form';
import { NO_RELAY_ID } from './wallet';

export interface ConfirmStepProps {
  form: CreationForm;
  /** The failure of the last attempt, shown whole: it may carry a long report. */
  error: string | null;
  minting: boolean;
}

function Row({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div className="flex flex-col gap-0.5">
      <dt className="text-xs text-text-tertiary">{label}</dt>
      <dd className="text-sm text-text-primary">{children}</dd>
    </div>
  );
}

export function ConfirmStep({ form, error, minting }: ConfirmStepProps) {
  return (
    <div className="flex flex-col gap-4">
      <dl className="flex flex-col gap-3 rounded-lg border border-glass-border bg-bg-tertiary/40 p-4">
        <Row label="Name:">{form.name}</Row>
        <Row label="AI Model:">
          {form.aiProvider} - {form.aiModel}
        </Row>
        <Row label="Voice Model:">{form.voiceModel}</Row>
        <Row label="Owner Public Key:">
          <span className="break-all font-mono text-xs">{form.ownerPubkey || 'None'}</span>
          {minting ? <span className="block text-xs text-text-tertiary">NFT address will be derived automatically</span> : null}
        </Row>
        <Row label="Encrypt Genesis:">{form.encryptGenesis ? 'Yes' : 'No'}</Row>
        <Row label="Genesis Prompt:">
          <span className="whitespace-pre-wrap">{form.genesisPrompt}</span>
        </Row>
        <Row label="Avatar:">{form.avatarFile ? 'Uploaded' : 'None'}</Row>
      </dl>
      <p className="text-sm text-text-secondary">
        {minting
          ? "Your connected wallet will sign the mint transaction. This creates your Zorv's identity as an immutable NFT on Bitcoin Cash via the on-chain covenant."
          : `Create Zorv makes your Zorv now. ${NO_RELAY_ID}.`}
      </p>
      {error ? (
        <pre
          role="alert"
          className="max-h-64 select-text overflow-auto whitespace-pre-wrap break-words rounded-lg border border-accent-danger/40 bg-accent-danger/10 p-3 text-xs text-accent-danger"
        >
          {error}
        </pre>
      ) : null}
    </div>
  );
}
