// The conversation hub's signed messages, made and checked in Node the way the
// backend makes them: Ed25519 over fixed texts, keys and signatures in hex.
import { createHash, createPrivateKey, createPublicKey, randomBytes, sign, verify } from 'node:crypto';

// DER prefix of a PKCS#8 Ed25519 private key; the 32-byte seed follows it.
const PKCS8_ED25519 = Buffer.from('302e020100300506032b657004220420', 'hex');

const bytes = (value) => (Buffer.isBuffer(value) || value instanceof Uint8Array ? Buffer.from(value) : Buffer.from(String(value), 'hex'));

// A raw 32-byte seed or a libsodium 64-byte secret key (seed then public key).
function privateKey(secretKey) {
  const raw = bytes(secretKey);
  if (raw.length !== 32 && raw.length !== 64) throw new Error(`an Ed25519 secret key has 32 or 64 bytes, not ${raw.length}`);
  return createPrivateKey({ key: Buffer.concat([PKCS8_ED25519, raw.subarray(0, 32)]), format: 'der', type: 'pkcs8' });
}

function publicKey(publicKeyHex) {
  const raw = bytes(publicKeyHex);
  if (raw.length !== 32) throw new Error('an Ed25519 public key has 32 bytes');
  return createPublicKey({ key: { kty: 'OKP', crv: 'Ed25519', x: raw.toString('base64url') }, format: 'jwk' });
}

// A fresh key pair as the backend keeps it: seed, libsodium secret key, public key.
export function keyPair(seed = randomBytes(32)) {
  const key = privateKey(seed);
  const publicKeyHex = Buffer.from(createPublicKey(key).export({ format: 'jwk' }).x, 'base64url').toString('hex');
  return { seed: bytes(seed).toString('hex'), secretKey: bytes(seed).toString('hex') + publicKeyHex, publicKey: publicKeyHex };
}

export const contentHash = (content) => createHash('sha256').update(String(content), 'utf8').digest('hex');

export const authMessage = (sessionId, commitment) => `zorvs-hub-auth\n${sessionId}\n${commitment}`;
export const blockMessage = (sessionId, commitment, hash, timestamp) =>
  `zorvs-hub-block\n${sessionId}\n${commitment}\n${hash}\n${timestamp}`;

// Signed by the same key besides the block text, carried inside "content":
// the conversation the block was said in.
export const conversationMessage = (sessionId, conversationId, commitment, hash, timestamp) =>
  `zorvs-peer-conversation\n${sessionId}\n${conversationId}\n${commitment}\n${hash}\n${timestamp}`;

export const signText = (secretKey, message) => sign(null, Buffer.from(message, 'utf8'), privateKey(secretKey)).toString('hex');

export function verifyText(publicKeyHex, message, signatureHex) {
  try {
    const signature = bytes(signatureHex);
    if (signature.length !== 64 || !/^[0-9a-f]{128}$/i.test(String(signatureHex))) return false;
    return verify(null, Buffer.from(message, 'utf8'), publicKey(publicKeyHex), signature);
  } catch {
    return false;
  }
}

export const signAuth = (secretKey, sessionId, commitment) => signText(secretKey, authMessage(sessionId, commitment));

export function signBlock(secretKey, sessionId, commitment, content, timestamp) {
  const hash = contentHash(content);
  return { content_hash: hash, signature: signText(secretKey, blockMessage(sessionId, commitment, hash, timestamp)) };
}

// A block post body exactly as the page sends it, signed by `secretKey`.
export function blockBody({ secretKey, sessionId, commitment, content, timestamp = Math.floor(Date.now() / 1000) }) {
  const { content_hash, signature } = signBlock(secretKey, sessionId, commitment, content, timestamp);
  return {
    session_id: sessionId, creator_commitment: commitment, block_type: 'MESSAGE',
    content: { role: 'assistant', content }, content_hash, creator_signature: signature, timestamp,
  };
}
