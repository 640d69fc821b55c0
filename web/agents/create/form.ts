// The creation form: its defaults, the checks made when a step is left, and
// the arguments of the plain creation command.
import type { ZorvCreationArgs } from '../../core/commands';

export interface CreationForm {
  name: string;
  genesisPrompt: string;
  aiProvider: string;
  aiModel: string;
  voiceModel: string;
  ownerPubkey: string;
  encryptGenesis: boolean;
  favoriteColor: string;
  generateAvatar: boolean;
  avatarStyle: string;
  /** Path of the cropped avatar file, as save_cropped_avatar returned it. */
  avatarFile?: string;
}

export const DEFAULT_FORM: Readonly<CreationForm> = {
  name: '',
  genesisPrompt: '',
  aiProvider: 'ollama',
  aiModel: 'deepseek-r1:8b',
  voiceModel: 'kokoro:af_heart',
  ownerPubkey: '',
  encryptGenesis: false,
  favoriteColor: '#00ff88',
  generateAvatar: false,
  avatarStyle: 'cyberpunk',
};

export const STEP_COUNT = 5;
export type Step = 1 | 2 | 3 | 4 | 5;

export const STEP_TITLES: Record<Step, string> = {
  1: 'Basic Information',
  2: 'AI Configuration',
  3: 'Voice & Blockchain Configuration',
  4: 'Appearance',
  5: 'Confirm & Create',
};

export type FormField = keyof CreationForm;
export type ErrorMap = Partial<Record<FormField, string>>;

export const MESSAGES = {
  nameRequired: 'Name is required',
  genesisRequired: 'Genesis prompt is required',
  connectWallet: 'Please connect your wallet first',
  pubkeyRequired: 'BCH public key is required for Zorv wallet and NFT minting',
  pubkeyFormat: 'Must be compressed public key (02... or 03... + 64 hex chars)',
  avatarRequired: 'Avatar is required. Please upload an image.',
  pinningRequired: 'Pinata IPFS API key is required. Please configure it in Settings first.',
} as const;

const COMPRESSED_PUBKEY = /^0[23][0-9a-fA-F]{64}$/;

export function isCompressedPubkey(key: string): boolean {
  return COMPRESSED_PUBKEY.test(key.trim());
}

/**
 * What the checks depend on besides the form. Without a wallet connection in
 * this build the dialog creates plainly: no wallet, owner key or pinned avatar
 * is needed, though an owner key that is given must be a valid one. With a
 * connection, the minting rules hold.
 */
export interface ValidationContext {
  wallet: 'unavailable' | 'disconnected' | 'connected';
  pinningConfigured: boolean | null;
}

/** The errors of one step; later rules for a field replace earlier ones. */
export function validateStep(step: Step, form: CreationForm, context: ValidationContext): ErrorMap {
  const errors: ErrorMap = {};
  if (step === 1) {
    if (!form.name.trim()) errors.name = MESSAGES.nameRequired;
    if (!form.genesisPrompt.trim()) errors.genesisPrompt = MESSAGES.genesisRequired;
  } else if (step === 3) {
    const key = form.ownerPubkey.trim();
    if (context.wallet === 'unavailable') {
      if (key && !isCompressedPubkey(key)) errors.ownerPubkey = MESSAGES.pubkeyFormat;
    } else if (context.wallet === 'disconnected') {
      errors.ownerPubkey = MESSAGES.connectWallet;
    } else if (!key) {
      errors.ownerPubkey = MESSAGES.pubkeyRequired;
    } else if (!isCompressedPubkey(key)) {
      errors.ownerPubkey = MESSAGES.pubkeyFormat;
    }
  } else if (step === 4 && context.wallet !== 'unavailable') {
    if (!form.avatarFile) errors.avatarFile = MESSAGES.avatarRequired;
    // Refused once the check found no key; a check still running refuses nothing.
    if (context.pinningConfigured === false) errors.avatarFile = MESSAGES.pinningRequired;
  }
  return errors;
}

export interface Session {
  userId: string | null;
  password: string | null;
}

/**
 * The keys create_zorv reads, every one present: texts as entered (never
 * trimmed), an unset or empty avatar file or style as null.
 */
export function creationArguments(session: Session, form: CreationForm): ZorvCreationArgs {
  return {
    userId: session.userId,
    name: form.name,
    genesisPrompt: form.genesisPrompt,
    aiProvider: form.aiProvider,
    aiModel: form.aiModel,
    voiceModel: form.voiceModel,
    ownerPubkey: form.ownerPubkey,
    password: session.password,
    encryptGenesis: form.encryptGenesis ?? false,
    favoriteColor: form.favoriteColor,
    avatarFile: form.avatarFile ? form.avatarFile : null,
    generateAvatar: form.generateAvatar ?? false,
    avatarStyle: form.avatarStyle ? form.avatarStyle : null,
  };
}

/** A long wallet address as its first 20 characters, "..." and its last 8. */
export function shortAddress(address: string): string {
  return address.length > 30 ? `${address.slice(0, 20)}...${address.slice(-8)}` : address;
}

/** The failure text shown under the summary. */
export function creationFailure(message: string): string {
  return `Failed to create Zorv: ${message}`;
}
