// Public-key recovery from a Bitcoin signed-message signature.
import { secp256k1 } from '@noble/curves/secp256k1.js';
import { bytesToHex, sha256d } from './chain';

const MAGIC = new TextEncoder().encode('Bitcoin Signed Message:\n');

export function encodeVarInt(n: number): Uint8Array {
  if (n < 253) return Uint8Array.of(n);
  if (n <= 0xffff) return Uint8Array.of(253, n & 0xff, n >> 8);
  throw new Error(`Varint too large: ${n}`);
}

export function signedMessageDigest(message: string): Uint8Array {
  const body = new TextEncoder().encode(message);
  const parts = [encodeVarInt(MAGIC.length), MAGIC, encodeVarInt(body.length), body];
  const joined = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const part of parts) {
    joined.set(part, at);
    at += part.length;
  }
  return sha256d(joined);
}

function base64ToBytes(text: string): Uint8Array {
  const binary = atob(text.trim());
  return Uint8Array.from(binary, (ch) => ch.charCodeAt(0));
}

/** The signer's compressed key in lower-case hex, whatever the header says of compression. */
export function recoverPublicKey(message: string, signatureBase64: string): string {
  const bytes = base64ToBytes(signatureBase64);
  if (bytes.length !== 65) throw new Error(`Invalid signature length: expected 65 bytes, got ${bytes.length}`);
  const header = bytes[0];
  if (header < 27 || header > 34) throw new Error(`Invalid recovery flag: ${header} (expected 27-34)`);
  const recovery = (header - 27) & 3;
  const signature = secp256k1.Signature.fromBytes(bytes.slice(1), 'compact').addRecoveryBit(recovery);
  return bytesToHex(signature.recoverPublicKey(signedMessageDigest(message)).toBytes(true));
}
