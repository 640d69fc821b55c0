// The colours that mark block types and memory sources across the Blocks tab.
// Class names are written out whole so that the style build can find them.

interface TypeColor {
  text: string;
  background: string;
  border: string;
  ring: string;
}

export const BLOCK_TYPE_COLORS: Readonly<Record<string, TypeColor>> = {
  GENESIS: { text: 'text-red-500', background: 'bg-red-500/20', border: 'border-l-red-500', ring: 'ring-red-500' },
  MESSAGE: { text: 'text-emerald-400', background: 'bg-emerald-400/20', border: 'border-l-emerald-400', ring: 'ring-emerald-400' },
  ACTION: { text: 'text-amber-400', background: 'bg-amber-400/20', border: 'border-l-amber-400', ring: 'ring-amber-400' },
  SUMMARY: { text: 'text-fuchsia-400', background: 'bg-fuchsia-400/20', border: 'border-l-fuchsia-400', ring: 'ring-fuchsia-400' },
  GAME: { text: 'text-yellow-400', background: 'bg-yellow-400/20', border: 'border-l-yellow-400', ring: 'ring-yellow-400' },
};

const OTHER_TYPE: TypeColor = {
  text: 'text-text-secondary',
  background: 'bg-text-secondary/20',
  border: 'border-l-text-secondary',
  ring: 'ring-text-secondary',
};

const colorOf = (blockType: string | null | undefined) =>
  blockType && Object.prototype.hasOwnProperty.call(BLOCK_TYPE_COLORS, blockType) ? BLOCK_TYPE_COLORS[blockType] : OTHER_TYPE;

export const getBlockTypeBadgeClasses = (blockType: string | null | undefined) => {
  const color = colorOf(blockType);
  return `${color.text} ${color.background}`;
};
export const getBlockTypeBorderClass = (blockType: string | null | undefined) => colorOf(blockType).border;
export const getBlockTypeRingClass = (blockType: string | null | undefined) => colorOf(blockType).ring;

export const MEMORY_SOURCE_COLORS = {
  session: { text: 'text-sky-400', background: 'bg-sky-400/20', border: 'border-sky-400' },
  recent: { text: 'text-slate-400', background: 'bg-slate-400/20', border: 'border-slate-400' },
  recalled: { text: 'text-violet-400', background: 'bg-violet-400/20', border: 'border-violet-400' },
} as const;

/** A block-type chip as the memory lists draw it. */
export function memoryChipClasses(blockType: string): string {
  if (blockType === 'MESSAGE') return 'text-emerald-400 bg-emerald-500/20';
  if (blockType === 'SUMMARY') return 'text-fuchsia-400 bg-fuchsia-500/20';
  return 'text-text-secondary bg-bg-quaternary';
}

export const COUNTED_BLOCK_TYPES = ['GENESIS', 'MESSAGE', 'ACTION', 'SUMMARY', 'GAME'];
