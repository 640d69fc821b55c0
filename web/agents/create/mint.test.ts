import { describe, expect, it } from 'vitest';
import { mintNotice } from './mint';

describe('the notice of a mint', () => {
  it.each([
    ['a prompt of one line', JSON.stringify({ userPrompt: 'Mint Ada as a Zorv NFT' }), null],
    ['a prompt with a notice below it', JSON.stringify({ userPrompt: 'Mint Ada as a Zorv NFT\n\nNo locator.' }), 'No locator.'],
    ['no prompt', JSON.stringify({ transaction: {} }), null],
    ['a request that is not JSON', 'not json', null],
  ])('%s', (_case, request, notice) => expect(mintNotice(request)).toBe(notice));
});
