import { act, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { board, dropPiece } from './boardProbe';
import { ChessBoardPanel, type ChessBoardPanelProps } from './ChessBoardPanel';
import { CAPTURE_RING, LAST_FROM, LAST_TO, MOVE_DOT, RIGHT_MARK, SELECTED } from './chessLogic';
import { chessSounds } from './chessSounds';

vi.mock('react-chessboard', async () => (await import('./boardProbe')).chessboardModule);
vi.mock('./chessSounds', () => ({ chessSounds: { playMoveSound: vi.fn() } }));

const PROMOTION_WHITE = '8/4P3/8/8/8/8/k7/4K3 w - - 0 1';
const PROMOTION_BLACK = '4k3/8/8/8/8/8/3p4/K7 b - - 0 1';
const FOOLS_MATE = 'rnb1kbnr/pppp1ppp/8/4p3/6Pq/5P2/PPPPP2P/RNBQKBNR w KQkq - 1 3';

function mount(props: Partial<ChessBoardPanelProps> = {}) {
  const onMove = vi.fn(async () => ({ success: true }));
  const all: ChessBoardPanelProps = {
    fen: 'rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1',
    playerColor: 'white',
    onMove,
    onRequestZorvMove: vi.fn(),
    isZorvThinking: false,
    gameMode: 'human-vs-zorv',
    currentTurn: 'white',
    whitePlayer: { id: 'human', name: 'Ada' },
    blackPlayer: { id: 'z1', name: 'Zed' },
    ...props,
  };
  const view = render(<ChessBoardPanel {...all} />);
  return { onMove, rerender: (next: Partial<ChessBoardPanelProps>) => view.rerender(<ChessBoardPanel {...all} {...next} />) };
}

const drop = (from: string, to: string | null) => {
  let kept: boolean | undefined;
  act(() => {
    kept = dropPiece(from, to);
  });
  return kept;
};
const click = (square: string) => act(() => board.options.onSquareClick?.({ piece: null, square }));
const rightClick = (square: string) => act(() => board.options.onSquareRightClick?.({ piece: null, square }));
const styleOf = (square: string) => board.options.squareStyles?.[square]?.background;

beforeEach(() => vi.mocked(chessSounds.playMoveSound).mockClear());
afterEach(() => vi.useRealTimers());

describe('moves from the board', () => {
  it('sends a promotion to a queen from a drag and from clicks', () => {
    const white = mount({ fen: PROMOTION_WHITE });
    expect(drop('e7', 'e8')).toBe(true);
    expect(white.onMove).toHaveBeenCalledWith('e7e8q');
    white.rerender({ fen: PROMOTION_BLACK, playerColor: 'black', currentTurn: 'black' });
    click('d2');
    click('d1');
    expect(white.onMove).toHaveBeenLastCalledWith('d2d1q');
  });

  it.each([
    ['onto a square no legal move reaches', 'e2', 'e5', {}],
    ['off the board', 'e2', null, {}],
    ['while it is the Zorv’s turn', 'e2', 'e4', { currentTurn: 'black' as const }],
    ['in a game between Zorvs', 'e2', 'e4', { gameMode: 'zorv-vs-zorv' as const }],
    ['after checkmate', 'a2', 'a3', { fen: FOOLS_MATE }],
  ])('refuses a drop %s and sends nothing', (_name, from, to, props) => {
    const { onMove } = mount(props);
    expect(drop(from, to)).toBe(false);
    expect(onMove).not.toHaveBeenCalled();
  });

  it('marks a selected piece’s moves, captures and right-click marks', () => {
    mount({
      fen: 'rnbqkbnr/ppp1pppp/8/3p4/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 2',
      moveHistory: [{ move_number: 2, player: 'black', san: 'd5', uci: 'd7d5' }],
    });
    expect([styleOf('d7'), styleOf('d5')]).toEqual([LAST_FROM, LAST_TO]);
    rightClick('h6');
    expect(styleOf('h6')).toBe(RIGHT_MARK);
    click('e4');
    expect(styleOf('h6')).toBeUndefined();
    expect([styleOf('e4'), styleOf('e5'), styleOf('d5')]).toEqual([SELECTED, MOVE_DOT, CAPTURE_RING]);
    click('a3');
    expect(styleOf('e5')).toBeUndefined();
    rightClick('c3');
    rightClick('c3');
    expect(styleOf('c3')).toBeUndefined();
  });
});

describe('what the panel shows', () => {
  it('puts the user’s colour at the bottom, and white at the bottom between Zorvs', () => {
    const view = mount({ playerColor: 'black', currentTurn: 'white' });
    expect(board.options.boardOrientation).toBe('black');
    const strips = () => screen.getAllByTestId(/^strip-/).map((el) => el.textContent);
    expect(strips()).toEqual([expect.stringMatching(/^Ada\(Zorv\)/), expect.stringMatching(/^Zed\(You\)/)]);
    expect(screen.getByRole('button', { name: 'Request Move' })).toBeInTheDocument();
    view.rerender({
      gameMode: 'zorv-vs-zorv',
      whitePlayer: { id: 'z1', name: 'Zed' },
      blackPlayer: { id: 'z2', name: 'Kay' },
      currentTurn: 'black',
    });
    expect(board.options.boardOrientation).toBe('white');
    expect(strips()).toEqual([expect.stringMatching(/^Kay\(Zorv\)/), expect.stringMatching(/^Zed\(Zorv\)/)]);
    expect(screen.getByRole('button', { name: "Kay's Move" })).toBeInTheDocument();
    view.rerender({
      gameMode: 'zorv-vs-zorv',
      isZorvThinking: true,
      whitePlayer: { id: 'z1', name: 'Zed' },
      blackPlayer: { id: 'z2', name: 'Kay' },
      currentTurn: 'black',
    });
    expect(screen.getByRole('button', { name: /Kay thinking\.\.\./ })).toBeDisabled();
  });

  it('freezes the clock at checkmate and names the winner', () => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date('2026-01-01T01:02:05Z'));
    const startTime = '2026-01-01T00:00:00Z';
    const view = mount({ startTime });
    expect(screen.getByTestId('clock')).toHaveTextContent('62:05');
    act(() => vi.advanceTimersByTime(3000));
    expect(screen.getByTestId('clock')).toHaveTextContent('62:08');
    view.rerender({ fen: FOOLS_MATE, startTime });
    expect(screen.getByTestId('game-over-banner')).toHaveTextContent('Checkmate! Black wins!');
    act(() => vi.advanceTimersByTime(10_000));
    expect(screen.getByTestId('clock')).toHaveTextContent('62:08');
    expect(screen.queryByText('Your turn!')).toBeNull();
  });

  it.each([
    ['white without its queen, black without a rook', 'rnbqkbn1/pppppppp/8/8/8/8/PPPPPPPP/RNB1KBNR w - - 0 1', 'Black +4', '♜', '♕'],
    ['a promoted pawn replacing the lost queen', 'rnbqkbnr/pppppppp/8/8/8/8/PPPPPPP1/RNBQKBNR w - - 0 1', 'Black +1', '', '♙'],
    ['the full set', 'rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w - - 0 1', 'Equal', '', ''],
  ])('counts material with %s', (_name, fen, material, byWhite, byBlack) => {
    mount({ fen });
    expect(screen.getByTestId('material')).toHaveTextContent(new RegExp(`^${material.replace('+', '\\+')}$`));
    expect(screen.getByTestId('captured-white').textContent).toBe(byWhite);
    expect(screen.getByTestId('captured-black').textContent).toBe(byBlack);
  });

  it('groups the history by full move and sounds only its growth', () => {
    const first = [{ move_number: 2, player: 'black', san: 'e5', uci: 'e7e5' }];
    const view = mount({ moveHistory: first });
    expect(chessSounds.playMoveSound).not.toHaveBeenCalled();
    const grown = [...first, { move_number: 3, player: 'white', san: 'Nxe5', uci: 'g1e5' }];
    view.rerender({ moveHistory: grown });
    expect(chessSounds.playMoveSound).toHaveBeenCalledWith(true, false, false, false);
    const rows = screen.getByTestId('move-history').querySelectorAll('li');
    expect([...rows].map((row) => row.textContent)).toEqual(['1....e5', '2.Nxe5']);
    view.rerender({ moveHistory: grown, fen: FOOLS_MATE });
    expect(chessSounds.playMoveSound).toHaveBeenCalledTimes(1);
    view.rerender({ fen: FOOLS_MATE, moveHistory: [...grown, { move_number: 4, player: 'black', san: 'Qh4#', uci: 'd8h4' }] });
    expect(chessSounds.playMoveSound).toHaveBeenLastCalledWith(false, false, true, false);
  });

  it('labels chat senders by their player', () => {
    mount({
      chatMessages: [
        { sender_type: 'human', message: 'hi', move_number: 3 },
        { sender_type: 'zorv', sender_id: 'z1', message: 'hello' },
        { sender_type: 'zorv', sender_id: 'other', message: 'who?' },
      ],
    });
    const chat = screen.getByTestId('game-chat').textContent;
    expect(chat).toBe('You(move 3)hiZedhelloZedwho?');
  });
});
