// The token metadata registry (a Bitcoin Cash Metadata Registry document)
// read for the discover list. Its texts come from outside: they are shown as
// text only, never as markup, and an icon is used only as an image address.

export interface RegistrySettings {
  /** The registry's https address, or '' when none is configured. */
  baseUrl: string;
  /** The token category (64 hex digits) the Zorvs are listed under, or '' when none is configured. */
  categoryId: string;
  ipfsGateway: string;
}

type BuildEnvironment = Record<string, string | undefined>;

/**
 * Where the registry and the Zorvs' token category live: named at build time
 * as VITE_ZORVS_REGISTRY_URL and VITE_ZORVS_REGISTRY_CATEGORY, like the hub.
 * No registry is built in.
 */
export function registrySettingsFrom(env: BuildEnvironment | undefined): RegistrySettings {
  const value = (name: string) => (typeof env?.[name] === 'string' ? (env[name] as string).trim() : '');
  return {
    baseUrl: value('VITE_ZORVS_REGISTRY_URL'),
    categoryId: value('VITE_ZORVS_REGISTRY_CATEGORY').toLowerCase(),
    ipfsGateway: 'https://ipfs.io/ipfs/',
  };
}

export const REGISTRY_SETTINGS: RegistrySettings = registrySettingsFrom((import.meta as unknown as { env?: BuildEnvironment }).env);

/** Whether a registry to list Zorvs from was named: an address and a category of 64 hex digits. */
export const registryConfigured = (settings: RegistrySettings = REGISTRY_SETTINGS) =>
  settings.baseUrl !== '' && /^[0-9a-f]{64}$/.test(settings.categoryId);

export const NO_REGISTRY = 'No Zorv registry is configured in this copy of Zorvs, so there are no Zorvs to discover.';

export const REGISTRY_PATH = '/.well-known/bitcoin-cash-metadata-registry.json';

export interface RegistryEntry {
  commitment: string;
  name: string;
  description: string;
  avatar: string | null;
  creator: string;
}

const isObject = (value: unknown): value is Record<string, unknown> => !!value && typeof value === 'object' && !Array.isArray(value);
const text = (value: unknown) => (typeof value === 'string' ? value : '');

/** The registry address; only HTTPS, so that what lists the peers cannot be swapped on the way. */
export function registryUrl(baseUrl: string): string | null {
  let url: URL;
  try {
    url = new URL(baseUrl);
  } catch {
    return null;
  }
  if (url.protocol !== 'https:') return null;
  return `${baseUrl.replace(/\/+$/, '')}${REGISTRY_PATH}`;
}

/** An icon address through the gateway, for http(s) results only. */
function iconUrl(icon: unknown, gateway: string): string | null {
  if (typeof icon !== 'string' || icon === '') return null;
  const address = `${gateway}${icon.replace('ipfs://', '')}`;
  return /^https?:\/\//i.test(address) ? address : null;
}

/** The entries of the latest revision of the category; null when the category is missing. */
export function parseRegistry(document: unknown, categoryId: string, gateway: string): RegistryEntry[] | null {
  const identities = isObject(document) ? document.identities : undefined;
  const category = isObject(identities) ? identities[categoryId] : undefined;
  if (!isObject(category)) return null;
  const revisions = Object.keys(category).filter((key) => key !== '$schema');
  if (revisions.length === 0) return [];
  revisions.sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
  const latest = category[revisions[revisions.length - 1]];
  const nfts = isObject(latest) ? latest.nfts : undefined;
  const parse = isObject(nfts) ? nfts.parse : undefined;
  const types = isObject(parse) && isObject(parse.types) ? parse.types : {};
  return Object.entries(types).map(([commitment, raw]) => {
    const type = isObject(raw) ? raw : {};
    const extensions = isObject(type.extensions) ? type.extensions : {};
    const attributes = Array.isArray(extensions.attributes) ? extensions.attributes : [];
    let creator = '';
    for (const item of attributes) {
      if (isObject(item) && item.trait_type === 'Creator') creator = text(item.value);
    }
    const uris = isObject(type.uris) ? type.uris : {};
    return {
      commitment,
      name: text(type.name) || 'Unknown',
      description: text(type.description),
      avatar: iconUrl(uris.icon, gateway),
      creator,
    };
  });
}

export async function fetchRegistry(settings = REGISTRY_SETTINGS, fetcher: typeof fetch = fetch): Promise<RegistryEntry[]> {
  try {
    const url = registryUrl(settings.baseUrl);
    if (!url) throw new Error(`registry address must use https: ${settings.baseUrl}`);
    const response = await fetcher(url);
    if (!response.ok) throw new Error(`HTTP ${response.status}`);
    const entries = parseRegistry(await response.json(), settings.categoryId, settings.ipfsGateway);
    if (entries === null) {
      console.log('Category not found in BCMR');
      return [];
    }
    return entries;
  } catch (error) {
    console.error('Failed to fetch BCMR:', error);
    return [];
  }
}

export function filterEntries(
  entries: readonly RegistryEntry[],
  {
    ownCommitment,
    existing,
    online,
    onlineOnly,
    search,
  }: {
    ownCommitment: string;
    existing: readonly string[];
    online: readonly string[];
    onlineOnly: boolean;
    search: string;
  },
): RegistryEntry[] {
  const needle = search.toLowerCase();
  return entries.filter((entry) => {
    if (entry.commitment === ownCommitment || existing.includes(entry.commitment)) return false;
    if (onlineOnly && !online.includes(entry.commitment)) return false;
    if (needle === '') return true;
    return [entry.name, entry.description, entry.commitment].some((field) => field.toLowerCase().includes(needle));
  });
}
