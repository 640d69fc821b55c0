// The signing half of the fake wallet: it answers a bch_signTransaction
// request the way a real wallet does. Inputs it owns (P2PKH of its key) get
// "<signature> <public key>"; contract inputs whose source output names a
// redeem script get the wallet's signature in place of the placeholder push;
// anything else (a covenant's unlocking) is left exactly as it was sent.
import { secp256k1 } from '@noble/curves/secp256k1.js';
import { bytesToHex, encodeTransaction, hash160, sha256d, type DecodedToken, type DecodedTransaction } from '../chain';
import { reviveWalletJson } from '../signedTransaction';
import type { FakeKey } from './fakeWallet';

export const SIGHASH_ALL_FORKID = 0x41;

interface SourceOutput {
  lockingBytecode: Uint8Array;
  valueSatoshis: bigint;
  token?: DecodedToken;
  contract?: { redeemScript?: Uint8Array; signaturePlaceholder?: Uint8Array };
}

const CAPABILITIES = ['none', 'mutable', 'minting'];

function le(value: bigint | number, size: number): number[] {
  const v = BigInt(value);
  return Array.from({ length: size }, (_, i) => Number((v >> BigInt(8 * i)) & 0xffn));
}

function varInt(n: bigint | number): number[] {
  const v = BigInt(n);
  if (v < 0xfdn) return [Number(v)];
  if (v <= 0xffffn) return [0xfd, ...le(v, 2)];
  if (v <= 0xffffffffn) return [0xfe, ...le(v, 4)];
  return [0xff, ...le(v, 8)];
}

/** The CashTokens prefix as it precedes a locking bytecode (and a covered bytecode in the digest). */
export function tokenPrefix(token: DecodedToken): number[] {
  const { category, amount, nft } = token;
  let bitfield = amount > 0n ? 0x10 : 0;
  if (nft) bitfield |= 0x20 | CAPABILITIES.indexOf(nft.capability) | (nft.commitment.length > 0 ? 0x40 : 0);
  const out = [0xef, ...Uint8Array.from(category).reverse(), bitfield];
  if (nft && nft.commitment.length > 0) out.push(...varInt(nft.commitment.length), ...nft.commitment);
  if (amount > 0n) out.push(...varInt(amount));
  return out;
}

/** The BIP143-style digest with the fork id that Bitcoin Cash signs (SIGHASH_ALL only). */
export function signatureDigest(tx: DecodedTransaction, sources: readonly SourceOutput[], index: number, covered: Uint8Array): Uint8Array {
  const prevouts: number[] = [];
  const sequences: number[] = [];
  for (const input of tx.inputs) {
    prevouts.push(...Uint8Array.from(input.outpointTransactionHash).reverse(), ...le(input.outpointIndex, 4));
    sequences.push(...le(input.sequenceNumber, 4));
  }
  const outputs: number[] = [];
  for (const output of tx.outputs) {
    const field = [...(output.token ? tokenPrefix(output.token) : []), ...output.lockingBytecode];
    outputs.push(...le(output.valueSatoshis, 8), ...varInt(field.length), ...field);
  }
  const input = tx.inputs[index];
  const source = sources[index];
  const preimage = [
    ...le(tx.version, 4),
    ...sha256d(Uint8Array.from(prevouts)),
    ...sha256d(Uint8Array.from(sequences)),
    ...Uint8Array.from(input.outpointTransactionHash).reverse(),
    ...le(input.outpointIndex, 4),
    ...(source.token ? tokenPrefix(source.token) : []),
    ...varInt(covered.length),
    ...covered,
    ...le(source.valueSatoshis, 8),
    ...le(input.sequenceNumber, 4),
    ...sha256d(Uint8Array.from(outputs)),
    ...le(tx.locktime, 4),
    ...le(SIGHASH_ALL_FORKID, 4),
  ];
  return sha256d(Uint8Array.from(preimage));
}

function push(data: Uint8Array): number[] {
  if (data.length < 0x4c) return [data.length, ...data];
  if (data.length <= 0xff) return [0x4c, data.length, ...data];
  return [0x4d, ...le(data.length, 2), ...data];
}

function indexOfBytes(haystack: Uint8Array, needle: Uint8Array): number {
  outer: for (let i = 0; i + needle.length <= haystack.length; i++) {
    for (let j = 0; j < needle.length; j++) if (haystack[i + j] !== needle[j]) continue outer;
    return i;
  }
  return -1;
}

const same = (a: Uint8Array, b: Uint8Array) => a.length === b.length && a.every((v, i) => v === b[i]);

function signWith(key: FakeKey, digest: Uint8Array): Uint8Array {
  const der = secp256k1.sign(digest, key.secret, { prehash: false, format: 'der' });
  return Uint8Array.from([...der, SIGHASH_ALL_FORKID]);
}

/**
 * Signs the request (the JSON members of a bch_signTransaction call) with
 * `key` and returns the serialised transaction. Throws when the request
 * cannot be read, as a wallet refuses what it cannot parse.
 */
export function signWalletRequest(key: FakeKey, params: unknown): string {
  const revived = reviveWalletJson(JSON.stringify(params)) as { transaction: DecodedTransaction; sourceOutputs: SourceOutput[] };
  const tx = revived.transaction;
  const sources = revived.sourceOutputs;
  if (!tx || !Array.isArray(tx.inputs) || !Array.isArray(sources) || sources.length !== tx.inputs.length) {
    throw new Error('Malformed transaction request');
  }
  const publicKey = secp256k1.getPublicKey(key.secret, true);
  const ownLocking = Uint8Array.from([0x76, 0xa9, 0x14, ...hash160(publicKey), 0x88, 0xac]);
  // Signatures cover no unlocking bytecode, so every digest is taken from the request as sent.
  const unlocking = tx.inputs.map((input, index) => {
    const source = sources[index];
    const redeem = source.contract?.redeemScript;
    const placeholder = source.contract?.signaturePlaceholder;
    if (redeem && placeholder) {
      const marked = Uint8Array.from(push(placeholder));
      const at = indexOfBytes(input.unlockingBytecode, marked);
      if (at < 0) throw new Error(`Input ${index} has no signature placeholder`);
      const signature = signWith(key, signatureDigest(tx, sources, index, redeem));
      return Uint8Array.from([
        ...input.unlockingBytecode.slice(0, at),
        ...push(signature),
        ...input.unlockingBytecode.slice(at + marked.length),
      ]);
    }
    if (same(source.lockingBytecode, ownLocking)) {
      const signature = signWith(key, signatureDigest(tx, sources, index, source.lockingBytecode));
      return Uint8Array.from([...push(signature), ...push(publicKey)]);
    }
    return input.unlockingBytecode;
  });
  const signed: DecodedTransaction = { ...tx, inputs: tx.inputs.map((input, i) => ({ ...input, unlockingBytecode: unlocking[i] })) };
  return bytesToHex(encodeTransaction(signed));
}
