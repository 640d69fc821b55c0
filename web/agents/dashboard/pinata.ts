import { useEffect, useState } from 'react';
import { invoke } from '../../core/ipc';

export const PINATA_KEY_ID = 'pinata_jwt';

/**
 * Whether a Pinata key is among the user's stored keys: null while unknown.
 * A failed check counts as no key.
 */
export function usePinataFlag(userId: string | null, password: string | null): boolean | null {
  const [flag, setFlag] = useState<boolean | null>(null);
  useEffect(() => {
    if (!userId || !password) return;
    let current = true;
    invoke('get_configured_api_keys', { userId, password }).then(
      (reply) => {
        if (current) setFlag(Array.isArray(reply?.providers) && reply.providers.includes(PINATA_KEY_ID));
      },
      (error) => {
        console.error('Failed to check Pinata configuration:', error);
        if (current) setFlag(false);
      },
    );
    return () => {
      current = false;
    };
  }, [userId, password]);
  return flag;
}
