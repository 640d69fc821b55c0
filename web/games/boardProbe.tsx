// A stand-in for the chessboard component in tests:
//   vi.mock('react-chessboard', async () => (await import('./boardProbe')).chessboardModule);
// It keeps the options it was last given, so that a test drives drops and
// clicks the way the component reports them.
import type { ChessboardOptions } from 'react-chessboard';

export const board: { options: ChessboardOptions } = { options: {} };

export const chessboardModule = {
  Chessboard: ({ options }: { options: ChessboardOptions }) => {
    board.options = options;
    return <div data-testid="board-probe" />;
  },
};

export function dropPiece(from: string, to: string | null): boolean | undefined {
  return board.options.onPieceDrop?.({
    piece: { pieceType: 'wP', isSparePiece: false, position: from },
    sourceSquare: from,
    targetSquare: to,
  });
}
