// The text a wallet signs to prove it owns the backups it guards. Backups
// made with a signature of one label can only be restored with a signature
// of the same label, so it never changes between a backup and its restore;
// a build may set its own through VITE_ZORVS_BACKUP_KEY_LABEL.
const DEFAULT_BACKUP_KEY_LABEL = 'Zorvs backup key v1';

export const BACKUP_KEY_LABEL: string = (import.meta.env?.VITE_ZORVS_BACKUP_KEY_LABEL as string | undefined) || DEFAULT_BACKUP_KEY_LABEL;

/** The automatic IPFS backups' interval when the preferences name none, in minutes. */
export const DEFAULT_INTERVAL_MIN = 15;
/** How long "✓ Copied!" stays. */
export const COPIED_MS = 2000;
