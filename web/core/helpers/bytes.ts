const UNITS = ['B', 'KB', 'MB', 'GB'] as const;

// Exact powers of 1024 must land on their own unit: integer comparisons make
// that certain where a quotient of floating-point logs only happens to.
function unitIndex(count: number): number {
  let k = 0;
  while (k < UNITS.length - 1 && count >= 1024 ** (k + 1)) k++;
  return k;
}

function format(count: number, decimalsFor: (k: number) => number): string {
  if (count === 0) return '0 B';
  const k = unitIndex(count);
  // Division by a power of two is exact, so toFixed sees true halves and rounds them up.
  return `${(count / 1024 ** k).toFixed(decimalsFor(k))} ${UNITS[k]}`;
}

/** One decimal in every unit: "512.0 B", "1.5 KB", "1.0 MB". */
export function formatBytes(count: number): string {
  return format(count, () => 1);
}

/** No decimal for B and KB, one for MB and GB: "512 B", "2 KB", "1.5 MB". */
export function formatBytesCompact(count: number): string {
  return format(count, (k) => (k < 2 ? 0 : 1));
}
