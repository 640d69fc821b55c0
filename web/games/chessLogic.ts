// What the board derives from a position and a move history. Pure, so the
// board's rules are checked without drawing it.
import { Chess, type Square } from 'chess.js';
import type { Colour, MoveEntry } from '../core/commands';

export type { Colour, MoveEntry } from '../core/commands';

export const START_FEN = 'rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1';

/** The position of a FEN, or the starting position when it does not parse. */
export function parsePosition(fen: string): Chess {
  try {
    return new Chess(fen);
  } catch {
    console.error('Invalid FEN:', fen);
    return new Chess(START_FEN);
  }
}

export const colourCode = (colour: Colour) => (colour === 'white' ? 'w' : 'b');

/** Targets of the legal moves from a square. */
export const legalTargets = (position: Chess, from: string): string[] =>
  position.moves({ square: from as Square, verbose: true }).map((move) => move.to);

/** Coordinate text of a move; a pawn reaching the far row always becomes a queen. */
export function moveText(position: Chess, from: string, to: string): string {
  const piece = position.get(from as Square);
  const promotes = piece?.type === 'p' && ((piece.color === 'w' && to[1] === '8') || (piece.color === 'b' && to[1] === '1'));
  return `${from}${to}${promotes ? 'q' : ''}`;
}

const VALUES: Record<string, number> = { p: 1, n: 3, b: 3, r: 5, q: 9, k: 0 };
const FULL_SET: [string, number][] = [
  ['q', 1],
  ['r', 2],
  ['b', 2],
  ['n', 2],
  ['p', 8],
];
const WHITE_GLYPHS: Record<string, string> = { q: '♕', r: '♖', b: '♗', n: '♘', p: '♙' };
const BLACK_GLYPHS: Record<string, string> = { q: '♛', r: '♜', b: '♝', n: '♞', p: '♟' };

function countPieces(position: Chess) {
  const counts = { w: {} as Record<string, number>, b: {} as Record<string, number> };
  for (const row of position.board()) {
    for (const piece of row) {
      if (piece) counts[piece.color][piece.type] = (counts[piece.color][piece.type] ?? 0) + 1;
    }
  }
  return counts;
}

/** "Equal", "White +n" or "Black +n", with its tone. */
export function materialBalance(position: Chess): { text: string; tone: 'equal' | 'white' | 'black' } {
  const counts = countPieces(position);
  const sum = (side: Record<string, number>) => Object.entries(side).reduce((total, [type, n]) => total + VALUES[type] * n, 0);
  const difference = sum(counts.w) - sum(counts.b);
  if (difference === 0) return { text: 'Equal', tone: 'equal' };
  return difference > 0 ? { text: `White +${difference}`, tone: 'white' } : { text: `Black +${-difference}`, tone: 'black' };
}

/** Glyphs each side has captured: black's strip shows the missing white pieces and the reverse. */
export function capturedGlyphs(position: Chess): { byWhite: string[]; byBlack: string[] } {
  const counts = countPieces(position);
  const missing = (side: Record<string, number>, glyphs: Record<string, string>) =>
    FULL_SET.flatMap(([type, full]) => Array<string>(Math.max(0, full - (side[type] ?? 0))).fill(glyphs[type]));
  return { byWhite: missing(counts.b, BLACK_GLYPHS), byBlack: missing(counts.w, WHITE_GLYPHS) };
}

export interface HistoryRow {
  number: number;
  white?: string;
  black?: string;
}

export function historyRows(moves: readonly MoveEntry[]): HistoryRow[] {
  const rows = new Map<number, HistoryRow>();
  for (const move of moves) {
    const number = Math.ceil(move.move_number / 2);
    const row = rows.get(number) ?? { number };
    if (move.player === 'white') row.white = move.san;
    else row.black = move.san;
    rows.set(number, row);
  }
  return [...rows.values()];
}

/** 75:30 for 4530 seconds: minutes unpadded, seconds two digits. */
export const formatClock = (seconds: number) => `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, '0')}`;

export function gameOverBanner(position: Chess): string | null {
  if (!position.isGameOver()) return null;
  if (position.isCheckmate()) return `Checkmate! ${position.turn() === 'w' ? 'Black' : 'White'} wins!`;
  if (position.isStalemate()) return 'Stalemate! Draw.';
  if (position.isDraw()) return 'Draw!';
  return 'Game Over';
}

export const LAST_FROM = 'rgba(255, 255, 0, 0.4)';
export const LAST_TO = 'rgba(255, 255, 0, 0.5)';
export const SELECTED = 'rgba(0, 255, 136, 0.4)';
export const CAPTURE_RING = 'radial-gradient(circle, rgba(255,0,0,.4) 85%, transparent 85%)';
export const MOVE_DOT = 'radial-gradient(circle, rgba(0,255,136,.3) 25%, transparent 25%)';
export const RIGHT_MARK = 'rgba(255, 0, 0, 0.4)';

export type SquareStyles = Record<string, { background: string }>;

/** Highlights of a selected square's legal moves, or empty when it has none. */
export function legalMoveStyles(position: Chess, from: string): SquareStyles {
  const moves = position.moves({ square: from as Square, verbose: true });
  if (moves.length === 0) return {};
  const mover = position.get(from as Square)?.color;
  const styles: SquareStyles = {};
  for (const move of moves) {
    const occupant = position.get(move.to as Square);
    styles[move.to] = { background: occupant && occupant.color !== mover ? CAPTURE_RING : MOVE_DOT };
  }
  styles[from] = { background: SELECTED };
  return styles;
}

export function lastMoveStyles(moves: readonly MoveEntry[]): SquareStyles {
  const last = moves[moves.length - 1];
  if (!last || typeof last.uci !== 'string' || last.uci.length < 4) return {};
  return { [last.uci.slice(0, 2)]: { background: LAST_FROM }, [last.uci.slice(2, 4)]: { background: LAST_TO } };
}
