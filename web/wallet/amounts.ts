// Satoshi amounts shown as BCH, and typed BCH amounts read as satoshis.

export const SATS_PER_BCH = 100_000_000;
export const INVALID_AMOUNT = 'Invalid amount';

function toBigInt(sats: number | bigint): bigint {
  return typeof sats === 'bigint' ? sats : BigInt(Math.trunc(sats));
}

/** Exactly eight fraction digits, worked out in integers so no rounding creeps in. */
export function formatSatsAsBch(sats: number | bigint | null | undefined): string {
  const value = toBigInt(sats ?? 0);
  const negative = value < 0n;
  const magnitude = negative ? -value : value;
  const whole = magnitude / 100_000_000n;
  const fraction = (magnitude % 100_000_000n).toString().padStart(8, '0');
  return `${negative ? '-' : ''}${whole}.${fraction}`;
}

/** The absolute value; the caller writes the sign. */
export function formatSatsAsBchUnsigned(sats: number | bigint | null | undefined): string {
  const value = toBigInt(sats ?? 0);
  return formatSatsAsBch(value < 0n ? -value : value);
}

/** Small amounts as satoshis, the rest in BCH. */
export function formatSatsCompact(sats: number | null | undefined): string {
  if (!sats) return '0 BCH';
  if (Math.abs(sats) < 10_000) return `${sats} sats`;
  return `${formatSatsAsBch(sats)} BCH`;
}

export function formatSatsShortest(sats: number): string {
  return `${sats / SATS_PER_BCH} BCH`;
}

// One plain decimal, at most eight places, optionally followed by the unit.
// Commas, exponents, signs and other trailing text are refused: a typo must
// never send a different amount than the one the user meant.
const PLAIN_AMOUNT = /^\s*(\d+)(?:\.(\d{1,8}))?\s*(?:BCH)?\s*$/i;

/** Satoshis of a typed BCH amount, or null when the text is not a plain positive amount. */
export function parseBchAmount(text: string): number | null {
  const match = PLAIN_AMOUNT.exec(text);
  if (!match) return null;
  const sats = BigInt(match[1]) * 100_000_000n + BigInt((match[2] ?? '').padEnd(8, '0') || '0');
  if (sats <= 0n || sats > BigInt(Number.MAX_SAFE_INTEGER)) return null;
  return Number(sats);
}

/** Writes to the clipboard, falling back to the document's copy command. Always reports success. */
export async function copyToClipboard(text: string): Promise<boolean> {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    const area = document.createElement('textarea');
    area.value = text;
    area.style.position = 'fixed';
    area.style.opacity = '0';
    document.body.appendChild(area);
    area.select();
    try {
      document.execCommand('copy');
    } catch {
      // nothing more to try
    }
    document.body.removeChild(area);
    return true;
  }
}
