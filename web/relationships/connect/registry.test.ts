import { describe, expect, it, vi } from 'vitest';
import {
  fetchRegistry,
  filterEntries,
  parseRegistry,
  registryConfigured,
  registrySettingsFrom,
  registryUrl,
  type RegistryEntry,
} from './registry';

const CATEGORY = 'ab'.repeat(32);
const GATEWAY = 'https://gateway.test/ipfs/';

const document = {
  identities: {
    [CATEGORY]: {
      $schema: 'x',
      '2024-01-05T00:00:00Z': { nfts: { parse: { types: { old: { name: 'Old' } } } } },
      '2024-03-01T00:00:00Z': {
        nfts: {
          parse: {
            types: {
              c1: {
                name: 'Ada',
                description: 'Helps <b>you</b>',
                uris: { icon: 'ipfs://Qm1' },
                extensions: {
                  attributes: [
                    { trait_type: 'Creator', value: 'first' },
                    { trait_type: 'Creator', value: 'last' },
                  ],
                },
              },
              c2: { uris: {} },
            },
          },
        },
      },
    },
  },
};

describe('token registry', () => {
  it('reads the latest revision of the category', () => {
    expect(parseRegistry(document, CATEGORY, GATEWAY)).toEqual([
      { commitment: 'c1', name: 'Ada', description: 'Helps <b>you</b>', avatar: 'https://gateway.test/ipfs/Qm1', creator: 'last' },
      { commitment: 'c2', name: 'Unknown', description: '', avatar: null, creator: '' },
    ]);
    expect(parseRegistry(document, 'missing', GATEWAY)).toBeNull();
  });

  it('is read over HTTPS only', () => {
    expect(registryUrl('https://reg.test/')).toBe('https://reg.test/.well-known/bitcoin-cash-metadata-registry.json');
    expect(registryUrl('http://reg.test')).toBeNull();
    expect(registryUrl('not a url')).toBeNull();
  });

  it('leaves the list empty on a failure, logging it', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const fetcher = vi.fn(async () => new Response('{oops', { status: 200 }));
    expect(await fetchRegistry({ baseUrl: 'https://reg.test', categoryId: CATEGORY, ipfsGateway: GATEWAY }, fetcher)).toEqual([]);
    expect(error.mock.calls[0][0]).toBe('Failed to fetch BCMR:');
    expect(await fetchRegistry({ baseUrl: 'http://reg.test', categoryId: CATEGORY, ipfsGateway: GATEWAY }, fetcher)).toEqual([]);
    expect(fetcher).toHaveBeenCalledTimes(1);
  });

  const entry = (commitment: string, name = commitment, description = ''): RegistryEntry => ({
    commitment,
    name,
    description,
    avatar: null,
    creator: '',
  });
  const base = { ownCommitment: 'mine', existing: ['linked'], online: ['on'], onlineOnly: false, search: '' };

  it.each([
    [base, ['on', 'off', 'ABCdef']],
    [{ ...base, onlineOnly: true }, ['on']],
    [{ ...base, online: [], onlineOnly: true }, []],
    [{ ...base, search: 'cde' }, ['ABCdef']],
    [{ ...base, search: 'TEA' }, ['off']],
  ])('filters with %j', (options, expected) => {
    const entries = [entry('mine'), entry('linked'), entry('on'), entry('off', 'Off', 'Steam'), entry('ABCdef')];
    expect(filterEntries(entries, options).map((e) => e.commitment)).toEqual(expected);
  });
});

describe('the registry named at build time', () => {
  it.each([
    ['nothing named', {}, false],
    ['an address without a category', { VITE_ZORVS_REGISTRY_URL: 'https://reg.test' }, false],
    ['a category that is not 64 hex digits', { VITE_ZORVS_REGISTRY_URL: 'https://reg.test', VITE_ZORVS_REGISTRY_CATEGORY: 'abc' }, false],
    [
      'both, with spaces and capitals',
      { VITE_ZORVS_REGISTRY_URL: ' https://reg.test ', VITE_ZORVS_REGISTRY_CATEGORY: ` ${'AB'.repeat(32)} ` },
      true,
    ],
  ])('%s', (_case, env, configured) => {
    const settings = registrySettingsFrom(env);
    expect(registryConfigured(settings)).toBe(configured);
    if (configured) expect(settings).toMatchObject({ baseUrl: 'https://reg.test', categoryId: 'ab'.repeat(32) });
  });
});
