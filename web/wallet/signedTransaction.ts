// The check of a transaction a wallet signed against the one that was sent
// for signing, and the revival of the backend's transaction text.
import { bytesToHex, decodeTransaction, hexToBytes, type DecodedOutput } from './chain';

const BIGINT = /^<bigint: (\d+)n>$/;
const BYTES = /^<Uint8Array: 0x([0-9a-f]*)>$/;

function revive(value: unknown): unknown {
  if (typeof value === 'string') {
    const big = BIGINT.exec(value);
    if (big) return BigInt(big[1]);
    const bytes = BYTES.exec(value);
    if (bytes) {
      if (bytes[1].length % 2 !== 0) throw new Error(`Byte string with an odd number of hex digits: ${value}`);
      return hexToBytes(bytes[1]);
    }
    return value;
  }
  if (Array.isArray(value)) return value.map(revive);
  if (value && typeof value === 'object') {
    const out: Record<string, unknown> = {};
    for (const [key, member] of Object.entries(value)) out[key] = revive(member);
    return out;
  }
  return value;
}

/** Parses the transaction text and turns its marked strings into bytes and big integers; throws on failure. */
export function reviveWalletJson(text: string): unknown {
  return revive(JSON.parse(text));
}

export interface ValidationResult {
  valid: boolean;
  report: string;
}

const asHex = (value: unknown): string => (value instanceof Uint8Array ? bytesToHex(value) : String(value ?? ''));
const asInt = (value: unknown): bigint | null => {
  try {
    return typeof value === 'bigint' ? value : value === undefined || value === null ? null : BigInt(value as number | string);
  } catch {
    return null;
  }
};

interface SentOutput {
  lockingBytecode?: unknown;
  valueSatoshis?: unknown;
  token?: { category?: unknown; nft?: { capability?: unknown; commitment?: unknown } | null } | null;
}

function compareOutput(p: number, signed: DecodedOutput, sent: SentOutput, lines: string[]) {
  const signedLock = bytesToHex(signed.lockingBytecode);
  const sentLock = asHex(sent.lockingBytecode);
  const sentValue = asInt(sent.valueSatoshis);
  if (signedLock !== sentLock) lines.push(`Out${p} LOCK MISMATCH: signed=${signedLock.slice(0, 40)} orig=${sentLock.slice(0, 40)}`);
  if (sentValue !== signed.valueSatoshis)
    lines.push(`Out${p} VALUE MISMATCH: signed=${signed.valueSatoshis} orig=${sentValue ?? String(sent.valueSatoshis)}`);
  const sentToken = sent.token ?? undefined;
  if (signed.token && sentToken) {
    const signedCat = bytesToHex(signed.token.category);
    const sentCat = asHex(sentToken.category);
    if (signedCat !== sentCat) lines.push(`Out${p} TOKEN CAT MISMATCH: signed=${signedCat} orig=${sentCat}`);
    const signedCap = signed.token.nft?.capability ?? 'none';
    const sentCap = sentToken.nft ? String(sentToken.nft.capability ?? 'none') : 'none';
    if (signedCap !== sentCap) lines.push(`Out${p} NFT CAP MISMATCH: signed=${signedCap} orig=${sentCap}`);
    if (signed.token.nft && sentToken.nft && sentToken.nft.commitment !== undefined) {
      const signedCommit = bytesToHex(signed.token.nft.commitment);
      const sentCommit = asHex(sentToken.nft.commitment);
      if (signedCommit !== sentCommit) lines.push(`Out${p} COMMITMENT MISMATCH: signed=${signedCommit} orig=${sentCommit}`);
    }
  } else if (signed.token) {
    lines.push(`Out${p}: signed has token, orig does not`);
  } else if (sentToken) {
    lines.push(`Out${p}: signed MISSING token (orig has one)`);
  }
  if (signedLock === sentLock && sentValue === signed.valueSatoshis) {
    lines.push(`Out${p}: OK (lock=${signedLock.slice(0, 20)}... val=${signed.valueSatoshis})`);
  }
}

/**
 * The signature placeholder of input `index` when its source output names a
 * contract the wallet signs into (a Zorv wallet spend); null for a covenant
 * input, which the wallet must leave untouched.
 */
function contractPlaceholder(revived: unknown, index: number): string | null {
  const sources = (revived as { sourceOutputs?: unknown }).sourceOutputs;
  const contract = Array.isArray(sources)
    ? (sources[index] as { contract?: { signaturePlaceholder?: unknown } } | undefined)?.contract
    : undefined;
  const placeholder = contract?.signaturePlaceholder;
  return placeholder instanceof Uint8Array && placeholder.length > 0 && placeholder.length < 0x4c ? bytesToHex(placeholder) : null;
}

/** The sent unlocking with its placeholder push replaced by one signature push, and nothing else changed. */
function signedIntoPlaceholder(signedHex: string, sentHex: string, placeholderHex: string): boolean {
  const push = (placeholderHex.length / 2).toString(16).padStart(2, '0') + placeholderHex;
  let at = sentHex.indexOf(push);
  while (at > 0 && at % 2 !== 0) at = sentHex.indexOf(push, at + 1);
  if (at < 0) return false;
  const before = sentHex.slice(0, at);
  const after = sentHex.slice(at + push.length);
  if (!signedHex.startsWith(before) || !signedHex.endsWith(after) || signedHex.length < before.length + after.length + 2) return false;
  const middle = signedHex.slice(before.length, signedHex.length - after.length);
  const size = parseInt(middle.slice(0, 2), 16);
  // A Schnorr (65) or DER (up to 73) signature with its hash type, as one direct push.
  return middle.length === 2 + size * 2 && size >= 9 && size <= 73 && middle !== push;
}

/** Compares every output and the covenant input; never throws. */
export function validateSignedTransaction(signedHex: string, revived: unknown): ValidationResult {
  let decoded;
  try {
    decoded = decodeTransaction(hexToBytes(signedHex));
  } catch (error) {
    return { valid: false, report: `Failed to decode signed tx: ${error instanceof Error ? error.message : String(error)}` };
  }
  try {
    const lines = [`Signed tx: ${signedHex.length / 2} bytes, ${decoded.inputs.length} inputs, ${decoded.outputs.length} outputs`];
    const sent = (revived && typeof revived === 'object' ? (revived as { transaction?: unknown }).transaction : undefined) as
      { inputs?: { unlockingBytecode?: unknown }[]; outputs?: SentOutput[] } | undefined;
    if (sent === undefined || sent === null) {
      lines.push('WARNING: No original transaction for comparison');
      decoded.outputs.forEach((output, p) => {
        lines.push(`Out${p}: lock=${bytesToHex(output.lockingBytecode).slice(0, 40)}... val=${output.valueSatoshis}`);
        if (output.token) {
          lines.push(`  token: cat=${bytesToHex(output.token.category).slice(0, 16)}... cap=${output.token.nft?.capability ?? 'ft'}`);
        }
      });
      return { valid: true, report: lines.join('\n') };
    }
    const sentOutputs = Array.isArray(sent.outputs) ? sent.outputs : [];
    if (sentOutputs.length !== decoded.outputs.length) {
      lines.push(`OUTPUT COUNT MISMATCH: signed=${decoded.outputs.length} orig=${sentOutputs.length}`);
    }
    for (let p = 0; p < Math.max(sentOutputs.length, decoded.outputs.length); p++) {
      if (p >= decoded.outputs.length) lines.push(`Out${p}: MISSING in signed tx`);
      else if (p >= sentOutputs.length) lines.push(`Out${p}: EXTRA in signed tx`);
      else compareOutput(p, decoded.outputs[p], sentOutputs[p], lines);
    }
    const sentInputs = Array.isArray(sent.inputs) ? sent.inputs : [];
    if (decoded.inputs.length > 0 && sentInputs.length > 0) {
      const signedUnlock = decoded.inputs[0].unlockingBytecode;
      const sentUnlock = asHex(sentInputs[0].unlockingBytecode);
      const placeholder = contractPlaceholder(revived, 0);
      if (placeholder !== null && signedIntoPlaceholder(bytesToHex(signedUnlock), sentUnlock, placeholder)) {
        lines.push(`In0 (contract): signed (${signedUnlock.length} bytes)`);
      } else if (placeholder === null && sentUnlock === '') {
        // Sent empty: the wallet's own coin (a transfer spends its token first), which it signs.
        lines.push(signedUnlock.length === 0 ? 'In0 (P2PKH): 0 bytes EMPTY!' : `In0 (P2PKH): ${signedUnlock.length} bytes signed`);
      } else if (placeholder === null && bytesToHex(signedUnlock) === sentUnlock) {
        lines.push(`In0 (covenant): OK (${signedUnlock.length} bytes)`);
      } else {
        lines.push(`In0 UNLOCK MISMATCH: signed=${signedUnlock.length}B orig=${sentUnlock.length / 2}B`);
        lines.push(`  signed: ${bytesToHex(signedUnlock).slice(0, 60)}...`);
        lines.push(`  orig:   ${sentUnlock.slice(0, 60)}...`);
      }
      for (let p = 1; p < decoded.inputs.length; p++) {
        const size = decoded.inputs[p].unlockingBytecode.length;
        lines.push(size === 0 ? `In${p} (P2PKH): 0 bytes EMPTY!` : `In${p} (P2PKH): ${size} bytes signed`);
      }
    }
    const report = lines.join('\n');
    return { valid: !/MISMATCH|MISSING|EMPTY!/.test(report), report };
  } catch (error) {
    return { valid: false, report: `Validation error: ${error instanceof Error ? error.message : String(error)}` };
  }
}
