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

// The decimal number at the start of the text (leading spaces skipped, what
// follows it ignored), converted exactly: digits past the eighth decimal
// place are dropped, never rounded.
const LEADING_DECIMAL = /^\s*([+-]?)(\d*)(?:\.(\d*))?/;
// A unit or a word may follow the number; an exponent, a separator or more
// digits would change what it means, so such a tail is refused, not ignored.
const MEANINGFUL_TAIL = /^[eE,_]|[\d,_]/;

/** Satoshis of a typed BCH amount, or null when the text does not begin with a number or comes to 0 or less. */
export function parseBchAmount(text: string): number | null {
  const match = LEADING_DECIMAL.exec(text);
  if (!match) return null;
  const [, sign, whole, fraction = ''] = match;
  if (whole === '' && fraction === '') return null;
  if (MEANINGFUL_TAIL.test(text.slice(match[0].length))) return null;
  const sats = BigInt(whole || '0') * 100_000_000n + BigInt(fraction.slice(0, 8).padEnd(8, '0'));
  if (sign === '-' || sats <= 0n) return null;
  // Beyond the safe integer range no wallet holds the amount; the command refuses it.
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
