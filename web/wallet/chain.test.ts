import { describe, expect, it } from 'vitest';
import { amountCases } from './testing/amountCases';
import { formatSatsAsBch, formatSatsCompact, INVALID_AMOUNT, parseBchAmount } from './amounts';
import { decodeCashAddress, decodeTransaction, hexToBytes, publicKeyMatchesAddress, txidOf } from './chain';
import { reviveWalletJson, validateSignedTransaction } from './signedTransaction';
import { fakeKey } from './testing/fakeWallet';
import { requestText, sampleTransaction, signedHex } from './testing/transactions';

describe('amounts', () => {
  it('formats satoshis with exactly eight decimals', () => {
    expect(formatSatsAsBch(1)).toBe('0.00000001');
    expect(formatSatsAsBch(0)).toBe('0.00000000');
    expect(formatSatsAsBch(150000)).toBe('0.00150000');
    expect(formatSatsAsBch(2_100_000_000_000_000)).toBe('21000000.00000000');
    expect(formatSatsCompact(9999)).toBe('9999 sats');
    expect(formatSatsCompact(10000)).toBe('0.00010000 BCH');
  });

  it('reads only plain decimal amounts, exactly', () => {
    for (const [text, expected] of amountCases) {
      expect(parseBchAmount(text), JSON.stringify(text)).toBe(expected === INVALID_AMOUNT ? null : expected);
    }
  });
});

describe('addresses', () => {
  it('matches a key to its own P2PKH address only', () => {
    const a = fakeKey(1);
    const b = fakeKey(2);
    expect(decodeCashAddress(a.address)?.type).toBe(0);
    expect(publicKeyMatchesAddress(a.publicKey, a.address)).toBe(true);
    expect(publicKeyMatchesAddress(b.publicKey, a.address)).toBe(false);
    expect(
      publicKeyMatchesAddress(
        a.publicKey,
        a.address.replace(/.$/, (c) => (c === 'q' ? 'p' : 'q')),
      ),
    ).toBe(false);
    expect(publicKeyMatchesAddress('04' + a.publicKey.slice(2), a.address)).toBe(false);
  });
});

describe('signed transaction check', () => {
  const tx = sampleTransaction();
  const request = requestText(tx);

  it('accepts the transaction that was sent, signed', () => {
    const hex = signedHex(tx);
    const result = validateSignedTransaction(hex, reviveWalletJson(request));
    expect(result.report.split('\n')).toEqual([
      `Signed tx: ${hex.length / 2} bytes, 2 inputs, 2 outputs`,
      `Out0: OK (lock=76a914ababababababab... val=1000)`,
      `Out1: OK (lock=a914efefefefefefefef... val=29000000)`,
      'In0 (covenant): OK (40 bytes)',
      'In1 (P2PKH): 106 bytes signed',
    ]);
    expect(result.valid).toBe(true);
    expect(decodeTransaction(hexToBytes(hex)).outputs[0].token?.nft?.commitment).toEqual(Uint8Array.of(1, 2));
  });

  it.each([
    [
      'a changed value',
      (t: ReturnType<typeof sampleTransaction>) => (t.outputs[1].valueSatoshis = 30_000_000n),
      'Out1 VALUE MISMATCH: signed=30000000 orig=29000000',
    ],
    ['an extra output', (t: ReturnType<typeof sampleTransaction>) => t.outputs.push({ ...t.outputs[1] }), 'Out2: EXTRA in signed tx'],
    [
      'a dropped token',
      (t: ReturnType<typeof sampleTransaction>) => delete t.outputs[0].token,
      'Out0: signed MISSING token (orig has one)',
    ],
    [
      'another commitment',
      (t: ReturnType<typeof sampleTransaction>) => (t.outputs[0].token!.nft!.commitment = Uint8Array.of(9)),
      'Out0 COMMITMENT MISMATCH: signed=09 orig=0102',
    ],
    [
      'a changed covenant',
      (t: ReturnType<typeof sampleTransaction>) => (t.inputs[0].unlockingBytecode = Uint8Array.of(0x52)),
      'In0 UNLOCK MISMATCH: signed=1B orig=40B',
    ],
  ])('refuses %s', (_name, tamper, line) => {
    const changed = sampleTransaction();
    tamper(changed);
    const result = validateSignedTransaction(signedHex(changed), reviveWalletJson(request));
    expect(result.valid).toBe(false);
    expect(result.report.split('\n')).toContain(line);
  });

  it('refuses an unsigned second input and undecodable bytes', () => {
    const hex = signedHex(tx).replace('6a' + '47'.repeat(106), '00');
    expect(validateSignedTransaction(hex, reviveWalletJson(request)).report).toContain('In1 (P2PKH): 0 bytes EMPTY!');
    expect(validateSignedTransaction('0200', reviveWalletJson(request))).toMatchObject({ valid: false });
    expect(validateSignedTransaction('0200', {}).report).toMatch(/^Failed to decode signed tx: /);
  });

  it('accepts a first input the wallet signs only when it was sent empty', () => {
    const own = sampleTransaction();
    own.inputs[0].unlockingBytecode = new Uint8Array();
    const sent = reviveWalletJson(requestText(own));
    const report = (unlock: Uint8Array) => {
      const signed = sampleTransaction();
      signed.inputs[0].unlockingBytecode = unlock;
      return validateSignedTransaction(signedHex(signed), sent);
    };
    const signedByWallet = report(new Uint8Array(106).fill(0x47));
    expect(signedByWallet.valid).toBe(true);
    expect(signedByWallet.report).toContain('In0 (P2PKH): 106 bytes signed');
    expect(report(new Uint8Array()).valid).toBe(false);
  });

  it('revives marked strings and fails on an odd byte string', () => {
    expect(reviveWalletJson('{"a":"<bigint: 18446744073709551616n>","b":["<Uint8Array: 0x0aff>"],"c":"<bigint: 1.5n>"}')).toEqual({
      a: 18446744073709551616n,
      b: [Uint8Array.of(10, 255)],
      c: '<bigint: 1.5n>',
    });
    expect(() => reviveWalletJson('{"a":"<Uint8Array: 0xabc>"}')).toThrow();
  });

  it('computes the txid from the bytes', () => {
    // The first transaction ever spent from (block 170), whose id is well known.
    const raw =
      '0100000001c997a5e56e104102fa209c6a852dd90660a20b2d9c352423edce25857fcd3704000000004847304402204e45e16932b8af514961a1d3a1a25fdf3f4f7732e9d624c6c61548ab5fb8cd410220181522ec8eca07de4860a4acdd12909d831cc56cbbac4622082221a8768d1d0901ffffffff0200ca9a3b00000000434104ae1a62fe09c5f51b13905f07f06b99a2f7159b2225f374cd378d71302fa28414e7aab37397f554a7df5f142c21c1b7303b8a0626f1baded5c72a704f7e6cd84cac00286bee0000000043410411db93e1dcdb8a016b49840f8c53bc1eb68a382e97b1482ecad7b148a6909a5cb2e0eaddfb84ccf9744464f82e160bfa9b8b64f9d4c03f999b8643f656b412a3ac00000000';
    expect(txidOf(raw)).toBe('f4184fc596403b9d638783cf57adfe4c75c605f6356fbc91338530e9831e9e16');
  });
});
