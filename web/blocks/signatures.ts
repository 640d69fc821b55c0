// Checks a participant's Ed25519 signature over a group block's content hash
// with the platform's WebCrypto (pure, no WebAssembly: the page's CSP refuses
// it). A signature is only called verified when it really verifies.

export type SignatureStatus = 'verified' | 'failed' | 'unchecked';

function decodeBytes(text: string): Uint8Array | null {
  const trimmed = text.trim();
  if (trimmed.length > 0 && trimmed.length % 2 === 0 && /^[0-9a-f]+$/i.test(trimmed)) {
    const bytes = new Uint8Array(trimmed.length / 2);
    for (let i = 0; i < bytes.length; i++) bytes[i] = parseInt(trimmed.slice(i * 2, i * 2 + 2), 16);
    return bytes;
  }
  if (/^[A-Za-z0-9+/_-]+={0,2}$/.test(trimmed)) {
    try {
      const binary = atob(trimmed.replace(/-/g, '+').replace(/_/g, '/'));
      return Uint8Array.from(binary, (c) => c.charCodeAt(0));
    } catch {
      return null;
    }
  }
  return null;
}

interface Subtle {
  importKey(format: 'raw', key: Uint8Array, algorithm: { name: string }, extractable: boolean, usages: string[]): Promise<CryptoKey>;
  verify(algorithm: { name: string }, key: CryptoKey, signature: Uint8Array, data: Uint8Array): Promise<boolean>;
}

const subtle = (): Subtle | undefined => (globalThis.crypto?.subtle as unknown as Subtle | undefined) ?? undefined;

/**
 * "verified" when the signature checks against the key over the hash (its
 * bytes when it is hex, else its text); "failed" when it is well formed and
 * does not; "unchecked" when there is nothing to check against or the
 * platform cannot check Ed25519.
 */
export async function verifyParticipantSignature(publicKey: unknown, signature: unknown, contentHash: unknown): Promise<SignatureStatus> {
  if (typeof publicKey !== 'string' || typeof signature !== 'string' || typeof contentHash !== 'string' || contentHash === '') {
    return 'unchecked';
  }
  const crypto = subtle();
  if (!crypto) return 'unchecked';
  const keyBytes = decodeBytes(publicKey);
  const signatureBytes = decodeBytes(signature);
  if (!keyBytes || keyBytes.length !== 32) return 'unchecked';
  if (!signatureBytes || signatureBytes.length !== 64) return 'failed';
  let key: CryptoKey;
  try {
    key = await crypto.importKey('raw', keyBytes, { name: 'Ed25519' }, false, ['verify']);
  } catch {
    return 'unchecked';
  }
  const messages: Uint8Array[] = [new TextEncoder().encode(contentHash)];
  const hashBytes = /^[0-9a-f]+$/i.test(contentHash) ? decodeBytes(contentHash) : null;
  if (hashBytes) messages.unshift(hashBytes);
  try {
    for (const message of messages) {
      if (await crypto.verify({ name: 'Ed25519' }, key, signatureBytes, message)) return 'verified';
    }
    return 'failed';
  } catch {
    return 'unchecked';
  }
}
