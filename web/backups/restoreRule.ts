// When a restore needs the wallet's signature. A backup made without a wallet
// (no wallet connected, or none can be paired in this build) is sealed with
// the password alone and its header says so; asking such a restore for a
// signature would lock its owner out of their own data.
import { invoke } from '../core/ipc';

/** What a backup's header says of its sealing; `unknown` until it was read. */
export type Sealing = 'signed' | 'unsigned' | 'unknown';

// Every sealed backup starts with an 8-byte magic and a flag byte whose
// lowest bit marks a wallet signature.
const MAGICS = ['ZORVBAK1', 'ZORVIPR1', 'ZORVIPZ1'];
const MAGIC_LENGTH = 8;
const WALLET_SIGNED = 1;
// The shell hands a file over whole; a header is not worth more than this.
export const HEADER_PROBE_LIMIT = 16 * 1024 * 1024;

export function sealingFromHeader(bytes: ArrayLike<number>): Sealing {
  if (bytes.length <= MAGIC_LENGTH) return 'unknown';
  const magic = String.fromCharCode(...Array.from({ length: MAGIC_LENGTH }, (_, i) => bytes[i]));
  if (!MAGICS.includes(magic)) return 'unknown';
  const flags = bytes[MAGIC_LENGTH];
  if ((flags & ~WALLET_SIGNED) !== 0) return 'unknown';
  return flags & WALLET_SIGNED ? 'signed' : 'unsigned';
}

/** Reads the chosen file's header; any failure leaves the sealing unknown. */
export async function readBackupSealing(path: string): Promise<Sealing> {
  try {
    const info = await invoke('plugin:fs|stat', { path });
    if (typeof info?.size !== 'number' || info.size > HEADER_PROBE_LIMIT) return 'unknown';
    const bytes = await invoke('plugin:fs|read_file', { path });
    return Array.isArray(bytes) ? sealingFromHeader(bytes) : 'unknown';
  } catch {
    return 'unknown';
  }
}

/** With a wallet that can be paired, every restore needs its signature unless the backup was sealed without one. */
export function signatureNeeded(walletCanPair: boolean, sealing: Sealing): boolean {
  return walletCanPair && sealing !== 'unsigned';
}

/** Why the wallet box asks nothing, or null when it asks for the signature. */
export function signatureWaiver(walletCanPair: boolean, sealing: Sealing): string | null {
  if (!walletCanPair) return 'No wallet connection is set up on this device, so your passwords alone restore the backup.';
  if (sealing === 'unsigned') return 'This backup was made without a wallet, so your passwords alone restore it.';
  return null;
}

export interface RestoreFields {
  /** What to do for the missing source ("choose a backup file"), or null when it is chosen. */
  source: string | null;
  oldPassword: boolean;
  newPassword: boolean;
  confirmation: boolean;
  signatureMissing: boolean;
}

/** What still stands between the user and "Restore Account", in one line; null when nothing does. */
export function restoreBlockedReason(fields: RestoreFields): string | null {
  const missing: string[] = [];
  if (fields.source) missing.push(fields.source);
  if (!fields.oldPassword) missing.push('enter the master password from the original device');
  if (!fields.newPassword) missing.push('enter a new master password');
  if (!fields.confirmation) missing.push('confirm the new master password');
  if (fields.signatureMissing) missing.push('connect your wallet and sign');
  if (missing.length === 0) return null;
  return `To restore, ${missing.join(', ')}.`;
}
