import { useState } from 'react';
import { resolveAvatarSrc, type AvatarFields } from './avatar';
import { useAuthStore } from '../stores/authStore';

let versions = 0;

// A new address for each new record, as the dashboard's cards make theirs: the
// web view would otherwise answer a reloaded roster's unchanged address from
// what it remembers of the earlier try, a failure included.
function withVersion(src: string, version: number): string {
  if (/^(data|blob):/i.test(src)) return src;
  return `${src}${src.includes('?') ? '&' : '?'}v=${version}`;
}

/** Where an agent's picture may be found, best first: its URL, its local file, the conventional file. */
function candidates(agent: AvatarFields, userId: string | null | undefined, dataRoot: string | null): string[] {
  const all = [
    resolveAvatarSrc(agent, userId, dataRoot),
    resolveAvatarSrc({ ...agent, avatar_url: null }, userId, dataRoot),
    resolveAvatarSrc({ ...agent, avatar_url: null, avatar_local_path: null }, userId, dataRoot),
  ];
  return all.filter((src, index): src is string => src !== undefined && all.indexOf(src) === index);
}

/**
 * The picture of an agent for a header: the first of its places that has not
 * failed, or none. A picture that fails gives way to the next place, and a new
 * record (the roster reloaded) tries them all again.
 */
export function useAvatarSrc(agent: AvatarFields, userId: string | null | undefined): { src: string | undefined; onError: () => void } {
  const dataRoot = useAuthStore((state) => state.dataDir);
  const [tried, setTried] = useState(() => ({ record: agent, version: ++versions, failed: 0 }));
  let current = tried;
  if (tried.record !== agent) {
    current = { record: agent, version: ++versions, failed: 0 };
    setTried(current);
  }
  const places = candidates(agent, userId, dataRoot);
  const place = places[current.failed];
  const src = place === undefined ? undefined : withVersion(place, current.version);
  const failedAt = current;
  return {
    src,
    onError: () => setTried((now) => (now === failedAt ? { ...now, failed: now.failed + 1 } : now)),
  };
}
