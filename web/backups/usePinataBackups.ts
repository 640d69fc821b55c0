// The account backups kept with a Pinata account, listed by its token. Both
// restore hosts ask with the placeholder user: the listing names no account.
import { useState } from 'react';
import { errorText } from '../core/helpers';
import { invoke } from '../core/ipc';
import { RESTORE_USER_ID } from '../wallet';
import type { BackupEntry } from '../core/commands';

export type { BackupEntry } from '../core/commands';

export function usePinataBackups() {
  const [token, setToken] = useState('');
  const [backups, setBackups] = useState<BackupEntry[]>([]);
  const [selectedCid, setSelectedCid] = useState('');
  const [listing, setListing] = useState(false);
  const [listMessage, setListMessage] = useState<string | null>(null);

  const find = async () => {
    const trimmed = token.trim();
    if (!trimmed) return;
    setListing(true);
    setListMessage(null);
    setBackups([]);
    setSelectedCid('');
    try {
      const reply = await invoke('list_account_backups_pinata', { userId: RESTORE_USER_ID, pinataJwt: trimmed });
      if (reply?.success && Array.isArray(reply.backups)) {
        if (reply.backups.length === 0) setListMessage('No Zorvs backups found in this Pinata account.');
        else {
          setBackups(reply.backups);
          setSelectedCid(reply.backups[0].cid);
        }
      } else {
        setListMessage(reply?.error || 'Failed to list backups');
      }
    } catch (error) {
      setListMessage(errorText(error));
    } finally {
      setListing(false);
    }
  };

  /** The list and its message; the token stays unless `withToken`. */
  const clear = (withToken: boolean) => {
    if (withToken) setToken('');
    setBackups([]);
    setSelectedCid('');
    setListMessage(null);
  };

  return { token, setToken, backups, selectedCid, setSelectedCid, listing, listMessage, setListMessage, find, clear };
}
