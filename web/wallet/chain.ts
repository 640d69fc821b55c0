// Bitcoin Cash primitives the page needs: hex, hashes, CashAddr and the
// transaction decoder. Pure JavaScript: the page may not compile WebAssembly.
import { ripemd160 } from '@noble/hashes/legacy.js';
import { sha256 } from '@noble/hashes/sha2.js';

export function hexToBytes(hex: string): Uint8Array {
  if (hex.length % 2 !== 0 || !/^[0-9a-fA-F]*$/.test(hex)) throw new Error('Invalid hex string');
  const out = new Uint8Array(hex.length / 2);
  for (let i = 0; i < out.length; i++) out[i] = parseInt(hex.slice(i * 2, i * 2 + 2), 16);
  return out;
}

export function bytesToHex(bytes: Uint8Array): string {
  let out = '';
  for (const byte of bytes) out += byte.toString(16).padStart(2, '0');
  return out;
}

export const sha256d = (data: Uint8Array): Uint8Array => sha256(sha256(data));
export const hash160 = (data: Uint8Array): Uint8Array => ripemd160(sha256(data));

/** The transaction id: the double SHA-256 of the serialised transaction, byte-reversed. */
export function txidOf(rawHex: string): string {
  return bytesToHex(sha256d(hexToBytes(rawHex)).reverse());
}

// ---- CashAddr ----

const CHARSET = 'qpzry9x8gf2tvdw0s3jn54khce6mua7l';
const GENERATORS = [0x98f2bc8e61n, 0x79b76d99e2n, 0xf33e5fb3c4n, 0xae2eabe2a8n, 0x1e4f43e470n];

function polymod(values: number[]): bigint {
  let c = 1n;
  for (const d of values) {
    const c0 = c >> 35n;
    c = ((c & 0x07ffffffffn) << 5n) ^ BigInt(d);
    for (let i = 0; i < 5; i++) if ((c0 >> BigInt(i)) & 1n) c ^= GENERATORS[i];
  }
  return c ^ 1n;
}

export interface DecodedCashAddress {
  prefix: string;
  /** 0 P2PKH, 1 P2SH, 2 token-aware P2PKH, 3 token-aware P2SH. */
  type: number;
  hash: Uint8Array;
}

/** Decodes a CashAddr text (with or without its prefix); null when it is not one. */
export function decodeCashAddress(address: string, defaultPrefix = 'bitcoincash'): DecodedCashAddress | null {
  const text = address.trim().toLowerCase();
  const colon = text.lastIndexOf(':');
  const prefix = colon >= 0 ? text.slice(0, colon) : defaultPrefix;
  const payloadText = colon >= 0 ? text.slice(colon + 1) : text;
  if (payloadText.length < 8) return null;
  const values: number[] = [];
  for (const ch of payloadText) {
    const v = CHARSET.indexOf(ch);
    if (v < 0) return null;
    values.push(v);
  }
  const prefixValues = [...prefix].map((ch) => ch.charCodeAt(0) & 31);
  if (polymod([...prefixValues, 0, ...values]) !== 0n) return null;
  // 5-bit groups to bytes, without the 8 checksum groups.
  const data = values.slice(0, -8);
  let acc = 0;
  let bits = 0;
  const bytes: number[] = [];
  for (const v of data) {
    acc = (acc << 5) | v;
    bits += 5;
    while (bits >= 8) {
      bits -= 8;
      bytes.push((acc >> bits) & 0xff);
    }
    acc &= (1 << bits) - 1;
  }
  if (bytes.length < 1) return null;
  const version = bytes[0];
  const hash = Uint8Array.from(bytes.slice(1));
  const sizes = [20, 24, 28, 32, 40, 48, 56, 64];
  if (hash.length !== sizes[version & 7]) return null;
  return { prefix, type: version >> 3, hash };
}

/** The P2PKH CashAddr (type 0) of a hash160. */
export function encodeCashAddress(hash: Uint8Array, prefix = 'bitcoincash'): string {
  const groups: number[] = [];
  let acc = 0;
  let bits = 0;
  for (const byte of [0, ...hash]) {
    acc = (acc << 8) | byte;
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      groups.push((acc >> bits) & 31);
    }
    acc &= (1 << bits) - 1;
  }
  if (bits > 0) groups.push((acc << (5 - bits)) & 31);
  const check = polymod([...[...prefix].map((c) => c.charCodeAt(0) & 31), 0, ...groups, 0, 0, 0, 0, 0, 0, 0, 0]);
  const checksum: number[] = [];
  for (let i = 7; i >= 0; i--) checksum.push(Number((check >> BigInt(5 * i)) & 31n));
  return `${prefix}:${[...groups, ...checksum].map((v) => CHARSET[v]).join('')}`;
}

/** True when the compressed key's hash160 is the P2PKH hash the address carries. */
export function publicKeyMatchesAddress(publicKeyHex: string, address: string): boolean {
  if (!/^0[23][0-9a-fA-F]{64}$/.test(publicKeyHex)) return false;
  const decoded = decodeCashAddress(address);
  if (!decoded || (decoded.type !== 0 && decoded.type !== 2) || decoded.hash.length !== 20) return false;
  return bytesToHex(hash160(hexToBytes(publicKeyHex))) === bytesToHex(decoded.hash);
}

// ---- Transactions ----

export interface DecodedToken {
  category: Uint8Array;
  amount: bigint;
  nft?: { capability: 'none' | 'mutable' | 'minting'; commitment: Uint8Array };
}

export interface DecodedOutput {
  lockingBytecode: Uint8Array;
  valueSatoshis: bigint;
  token?: DecodedToken;
}

export interface DecodedInput {
  outpointTransactionHash: Uint8Array;
  outpointIndex: number;
  unlockingBytecode: Uint8Array;
  sequenceNumber: number;
}

export interface DecodedTransaction {
  version: number;
  inputs: DecodedInput[];
  outputs: DecodedOutput[];
  locktime: number;
}

class Reader {
  private at = 0;
  constructor(private readonly bytes: Uint8Array) {}
  get done() {
    return this.at >= this.bytes.length;
  }
  rest(): Uint8Array {
    return this.take(this.bytes.length - this.at);
  }
  take(n: number): Uint8Array {
    if (n < 0 || this.at + n > this.bytes.length) throw new Error(`unexpected end of data at byte ${this.at}`);
    const out = this.bytes.slice(this.at, this.at + n);
    this.at += n;
    return out;
  }
  uint32(): number {
    const b = this.take(4);
    return (b[0] | (b[1] << 8) | (b[2] << 16)) + b[3] * 0x1000000;
  }
  uint64(): bigint {
    const b = this.take(8);
    let v = 0n;
    for (let i = 7; i >= 0; i--) v = (v << 8n) | BigInt(b[i]);
    return v;
  }
  varInt(): number {
    const first = this.take(1)[0];
    if (first < 0xfd) return first;
    if (first === 0xfd) {
      const b = this.take(2);
      return b[0] | (b[1] << 8);
    }
    if (first === 0xfe) return this.uint32();
    const big = this.uint64();
    if (big > BigInt(Number.MAX_SAFE_INTEGER)) throw new Error('length out of range');
    return Number(big);
  }
  varBig(): bigint {
    const first = this.take(1)[0];
    if (first < 0xfd) return BigInt(first);
    if (first === 0xfd) {
      const b = this.take(2);
      return BigInt(b[0] | (b[1] << 8));
    }
    if (first === 0xfe) return BigInt(this.uint32());
    return this.uint64();
  }
}

const TOKEN_PREFIX = 0xef;
const CAPABILITIES = ['none', 'mutable', 'minting'] as const;

/** Splits a CashTokens prefix off an output's locking-bytecode field. */
function decodeOutputScript(field: Uint8Array): { lockingBytecode: Uint8Array; token?: DecodedToken } {
  if (field.length === 0 || field[0] !== TOKEN_PREFIX) return { lockingBytecode: field };
  const reader = new Reader(field.subarray(1));
  // Categories are shown, and prepared by the backend, in the byte order of transaction ids.
  const category = reader.take(32).reverse();
  const bitfield = reader.take(1)[0];
  const hasNft = (bitfield & 0x20) !== 0;
  const hasCommitment = (bitfield & 0x40) !== 0;
  const hasAmount = (bitfield & 0x10) !== 0;
  const capability = bitfield & 0x0f;
  if ((bitfield & 0x80) !== 0 || capability > 2 || (!hasNft && (capability !== 0 || hasCommitment)) || (!hasNft && !hasAmount)) {
    throw new Error(`invalid token prefix bitfield 0x${bitfield.toString(16)}`);
  }
  const commitment = hasCommitment ? reader.take(reader.varInt()) : new Uint8Array();
  const amount = hasAmount ? reader.varBig() : 0n;
  const token: DecodedToken = { category, amount };
  if (hasNft) token.nft = { capability: CAPABILITIES[capability], commitment };
  return { lockingBytecode: reader.rest(), token };
}

/** Decodes a serialised transaction; throws with a short description on malformed input. */
export function decodeTransaction(bytes: Uint8Array): DecodedTransaction {
  const reader = new Reader(bytes);
  const version = reader.uint32();
  const inputCount = reader.varInt();
  const inputs: DecodedInput[] = [];
  for (let i = 0; i < inputCount; i++) {
    const outpointTransactionHash = reader.take(32).reverse();
    const outpointIndex = reader.uint32();
    const unlockingBytecode = reader.take(reader.varInt());
    const sequenceNumber = reader.uint32();
    inputs.push({ outpointTransactionHash, outpointIndex, unlockingBytecode, sequenceNumber });
  }
  const outputCount = reader.varInt();
  const outputs: DecodedOutput[] = [];
  for (let i = 0; i < outputCount; i++) {
    const valueSatoshis = reader.uint64();
    const field = reader.take(reader.varInt());
    outputs.push({ valueSatoshis, ...decodeOutputScript(field) });
  }
  const locktime = reader.uint32();
  if (!reader.done) throw new Error('trailing bytes after locktime');
  return { version, inputs, outputs, locktime };
}

// ---- Encoding (used by tests and fakes to build transactions) ----

function varIntBytes(n: number | bigint): number[] {
  const v = BigInt(n);
  if (v < 0xfdn) return [Number(v)];
  if (v <= 0xffffn) return [0xfd, Number(v & 0xffn), Number(v >> 8n)];
  if (v <= 0xffffffffn) return [0xfe, ...le(v, 4)];
  return [0xff, ...le(v, 8)];
}

function le(v: bigint, size: number): number[] {
  const out: number[] = [];
  for (let i = 0; i < size; i++) out.push(Number((v >> BigInt(8 * i)) & 0xffn));
  return out;
}

export function encodeTransaction(tx: DecodedTransaction): Uint8Array {
  const out: number[] = [...le(BigInt(tx.version), 4), ...varIntBytes(tx.inputs.length)];
  for (const input of tx.inputs) {
    out.push(...Uint8Array.from(input.outpointTransactionHash).reverse(), ...le(BigInt(input.outpointIndex), 4));
    out.push(...varIntBytes(input.unlockingBytecode.length), ...input.unlockingBytecode, ...le(BigInt(input.sequenceNumber), 4));
  }
  out.push(...varIntBytes(tx.outputs.length));
  for (const output of tx.outputs) {
    let field: number[] = [...output.lockingBytecode];
    if (output.token) {
      const { category, amount, nft } = output.token;
      let bitfield = amount > 0n ? 0x10 : 0;
      if (nft) bitfield |= 0x20 | CAPABILITIES.indexOf(nft.capability) | (nft.commitment.length > 0 ? 0x40 : 0);
      const prefix = [TOKEN_PREFIX, ...Uint8Array.from(category).reverse(), bitfield];
      if (nft && nft.commitment.length > 0) prefix.push(...varIntBytes(nft.commitment.length), ...nft.commitment);
      if (amount > 0n) prefix.push(...varIntBytes(amount));
      field = [...prefix, ...field];
    }
    out.push(...le(output.valueSatoshis, 8), ...varIntBytes(field.length), ...field);
  }
  out.push(...le(BigInt(tx.locktime), 4));
  return Uint8Array.from(out);
}
