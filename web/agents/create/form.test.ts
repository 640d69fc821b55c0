import { describe, expect, it } from 'vitest';
import { creationArguments, DEFAULT_FORM, MESSAGES, shortAddress, validateStep, type CreationForm, type ValidationContext } from './form';
import { mintFailure } from './mint';

const KEY = '02' + 'ab'.repeat(32);
const form = (patch: Partial<CreationForm> = {}): CreationForm => ({ ...DEFAULT_FORM, ...patch });
const plain: ValidationContext = { wallet: 'unavailable', pinningConfigured: null };
const connected: ValidationContext = { wallet: 'connected', pinningConfigured: true };

describe('validateStep', () => {
  it.each([
    [
      'blank name and prompt',
      1,
      form({ name: '  ', genesisPrompt: '\n' }),
      plain,
      { name: MESSAGES.nameRequired, genesisPrompt: MESSAGES.genesisRequired },
    ],
    ['name and prompt given', 1, form({ name: 'Ada', genesisPrompt: 'Helps' }), plain, {}],
    ['no wallet here: no key is fine', 3, form(), plain, {}],
    [
      'no wallet here: a bad key is still refused',
      3,
      form({ ownerPubkey: '04' + 'ab'.repeat(32) }),
      plain,
      { ownerPubkey: MESSAGES.pubkeyFormat },
    ],
    ['a mixed-case key with blanks around it passes', 3, form({ ownerPubkey: `  03${'AbCd'.repeat(16)} ` }), plain, {}],
    ['a key one digit short', 3, form({ ownerPubkey: KEY.slice(0, -1) }), connected, { ownerPubkey: MESSAGES.pubkeyFormat }],
    [
      'wallet not connected wins over any key',
      3,
      form({ ownerPubkey: KEY }),
      { wallet: 'disconnected', pinningConfigured: true },
      { ownerPubkey: MESSAGES.connectWallet },
    ],
    ['connected without a key', 3, form({ ownerPubkey: ' ' }), connected, { ownerPubkey: MESSAGES.pubkeyRequired }],
    ['no wallet here: avatar and pinning are not needed', 4, form(), { wallet: 'unavailable', pinningConfigured: false }, {}],
    ['minting: no avatar', 4, form(), connected, { avatarFile: MESSAGES.avatarRequired }],
    [
      'minting: no avatar and no pinning key shows only the pinning message',
      4,
      form(),
      { wallet: 'connected', pinningConfigured: false },
      { avatarFile: MESSAGES.pinningRequired },
    ],
    // Refused only while the pinning flag is false: a check not yet answered refuses nothing.
    [
      'minting: pinning not yet checked refuses nothing',
      4,
      form({ avatarFile: '/tmp/a.png' }),
      { wallet: 'connected', pinningConfigured: null },
      {},
    ],
    [
      'minting: pinning found missing',
      4,
      form({ avatarFile: '/tmp/a.png' }),
      { wallet: 'connected', pinningConfigured: false },
      { avatarFile: MESSAGES.pinningRequired },
    ],
    ['step 2 has no rules', 2, form({ name: '' }), connected, {}],
    ['step 5 has no rules', 5, form({ name: '' }), connected, {}],
  ] as const)('%s', (_name, step, value, context, errors) => {
    expect(validateStep(step, value, context)).toEqual(errors);
  });
});

describe('creationArguments', () => {
  const session = { userId: 'ada', password: 'pw' };
  const base = form({ name: ' Ada ', genesisPrompt: 'Helps ', ownerPubkey: ` ${KEY}` });

  it('sends every key create_zorv reads, texts as entered', () => {
    expect(creationArguments(session, base)).toEqual({
      userId: 'ada',
      name: ' Ada ',
      genesisPrompt: 'Helps ',
      aiProvider: 'ollama',
      aiModel: 'deepseek-r1:8b',
      voiceModel: 'kokoro:af_heart',
      ownerPubkey: ` ${KEY}`,
      password: 'pw',
      encryptGenesis: false,
      favoriteColor: '#00ff88',
      avatarFile: null,
      generateAvatar: false,
      avatarStyle: 'cyberpunk',
    });
  });

  it.each([
    [
      'a cropped file',
      { avatarFile: '/tmp/zorvs_avatars/cropped_1.png' },
      { avatarFile: '/tmp/zorvs_avatars/cropped_1.png', generateAvatar: false, avatarStyle: 'cyberpunk' },
    ],
    [
      'generation with a style',
      { generateAvatar: true, avatarStyle: 'watercolor' },
      { avatarFile: null, generateAvatar: true, avatarStyle: 'watercolor' },
    ],
    [
      'empty file and style count as unset',
      { avatarFile: '', generateAvatar: true, avatarStyle: '' },
      { avatarFile: null, generateAvatar: true, avatarStyle: null },
    ],
  ])('avatar: %s', (_name, patch, expected) => {
    const args = creationArguments(session, { ...base, ...patch });
    expect({ avatarFile: args.avatarFile, generateAvatar: args.generateAvatar, avatarStyle: args.avatarStyle }).toEqual(expected);
  });
});

it.each([
  ['a'.repeat(30), 'a'.repeat(30)],
  ['bitcoincash:qr' + '0123456789'.repeat(3), 'bitcoincash:qr012345...23456789'],
])('shortAddress(%s)', (address, shown) => {
  expect(shortAddress(address)).toBe(shown);
});

describe('mint failures', () => {
  it.each([
    ['Transaction signed but broadcast failed:\nBroadcast error: x', 'Transaction signed but broadcast failed:\nBroadcast error: x'],
    ['User rejected the request', 'Transaction rejected by wallet'],
    ['USER_REJECTED', 'Transaction rejected by wallet'],
    ['Wallet did not return a transaction hash', 'Failed to create Zorv: Wallet did not return a transaction hash'],
  ])('%j shows as %j', (message, shown) => {
    expect(mintFailure(message)).toBe(shown);
  });
});
