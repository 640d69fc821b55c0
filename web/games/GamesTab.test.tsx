import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useAuthStore } from '../core/stores/authStore';
import { useNavigationStore } from '../core/stores/navigationStore';
import { fake } from '../core/testing/fakeIpc';
import type { Zorv } from '../core/zorv';
import { board, dropPiece } from './boardProbe';
import { START_FEN } from './chessLogic';
import { applyZorvMove, GamesTab, resultText, type GameRecord } from './GamesTab';

vi.mock('../core/ipc', async () => (await import('../core/testing/fakeIpc')).ipcModule);
vi.mock('react-chessboard', async () => (await import('./boardProbe')).chessboardModule);
vi.mock('./chessSounds', () => ({ chessSounds: { playMoveSound: vi.fn() } }));

const game: GameRecord = {
  game_id: 'g1',
  game_type: 'chess',
  fen: START_FEN,
  moves: [],
  status: 'active',
  current_turn: 'white',
  total_moves: 0,
  chat_messages: [],
  your_color: 'white',
  pending_draw_offer: { offered_by: 'black', timestamp: 1 },
};

describe('a Zorv’s move applied to the game', () => {
  it.each([
    ['checkmate with black to move', { fen: '8/8/8/8/8/8/8/8 b - - 0 1', is_checkmate: true }, { result: '1-0', termination: 'checkmate' }],
    [
      'checkmate with white to move',
      { fen: '8/8/8/8/8/8/8/8 w - - 0 1', is_checkmate: true, is_game_over: true },
      { result: '0-1', termination: 'checkmate' },
    ],
    ['stalemate', { fen: '8/8/8/8/8/8/8/8 w - - 0 1', is_stalemate: true }, { result: '1/2-1/2', termination: 'stalemate' }],
    ['a draw', { fen: '8/8/8/8/8/8/8/8 w - - 0 1', is_draw: true }, { result: '1/2-1/2', termination: 'draw' }],
    ['only the status completed', { fen: '8/8/8/8/8/8/8/8 w - - 0 1', status: 'completed' }, { result: 'draw', termination: 'unknown' }],
    ['a running game', { fen: '8/8/8/8/8/8/8/8 b - - 0 1', status: 'active' }, null],
  ])('after %s', (_name, state, ending) => {
    const applied = applyZorvMove(game, state);
    expect(applied.ending).toEqual(ending);
    expect(applied.game.status).toBe(ending ? 'completed' : 'active');
    expect(applied.game.current_turn).toBe(state.fen.includes(' b ') ? 'black' : 'white');
  });

  it('keeps what the reply leaves out, and an offer the reply nulls', () => {
    const kept = applyZorvMove(game, { fen: START_FEN.replace(' w ', ' b '), total_moves: 0 });
    expect(kept.game).toMatchObject({ moves: [], total_moves: 0, chat_messages: [], pending_draw_offer: { offered_by: 'black' } });
    const nulled = applyZorvMove(game, {
      fen: START_FEN,
      pending_draw_offer: null,
      total_moves: 4,
      moves: [{ move_number: 1, player: 'white', san: 'e4', uci: 'e2e4' }],
    });
    expect(nulled.game).toMatchObject({ pending_draw_offer: { offered_by: 'black' }, total_moves: 4 });
    expect(nulled.game.moves).toHaveLength(1);
    const named = applyZorvMove(game, { fen: START_FEN, pending_draw_offer: { offered_by: 'white', timestamp: 2 } });
    expect(named.game.pending_draw_offer).toEqual({ offered_by: 'white', timestamp: 2 });
  });
});

const zorv = (id: string, name: string): Zorv => ({ zorv_id: id, name, ai_provider: 'ollama', ai_model: 'm' });
const ZORVS = [zorv('zb', 'Bo'), zorv('za', 'Ada')];
const select = (...ids: string[]) =>
  act(() => useNavigationStore.setState((s) => ({ selectionByTab: { ...s.selectionByTab, games: ids } })));
const flush = () => act(async () => {});
const human = { id: 'ada', name: 'You', type: 'human' };
const zed = (id: string, name: string) => ({ id, name, type: 'zorv' });

beforeEach(() => {
  fake.reset();
  vi.useFakeTimers();
  useNavigationStore.setState(useNavigationStore.getInitialState(), true);
  useAuthStore.getState().login('ada', '/data', 'pw');
  fake.handle('get_game_state', () => ({ success: true, has_active_game: false }));
  fake.handle('get_game_stats', ({ zorvId }) => ({
    success: true,
    stats: { elo: zorvId === 'zb' ? 1300 : 1250, wins: 2, total_games: 3 },
  }));
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => vi.useRealTimers());

describe('the Chess Arena', () => {
  it('plays the user against a Zorv: the Zorv answers 500 ms after the user’s move', async () => {
    render(<GamesTab zorvs={ZORVS} />);
    expect(screen.getByText('Select a Zorv from the sidebar to play chess')).toBeInTheDocument();
    select('za');
    await flush();
    expect(screen.getByRole('button', { name: 'Zorv vs Zorv' })).toBeDisabled();
    expect(screen.getByText('Select 2 Zorvs (Ctrl+Click) for Zorv vs Zorv mode')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'white' }));
    fake.handle('start_game', () => ({ success: true, game_id: 'g1', white_player: human, black_player: zed('za', 'Ada') }));
    fireEvent.click(screen.getByRole('button', { name: 'Start Game' }));
    await flush();
    expect(fake.sent('start_game')[0].args).toEqual({
      userId: 'ada',
      zorvId: 'za',
      gameType: 'chess',
      opponentType: 'human',
      opponentId: null,
      zorvColor: 'black',
      password: 'pw',
    });
    expect(screen.getByText('Your turn!')).toBeInTheDocument();
    expect(screen.getByText('Elo Rating').previousSibling).toHaveTextContent('1250');

    const afterE4 = 'rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1';
    fake.handle('make_move', () => ({ success: true, fen: afterE4, move_number: 1 }));
    fake.handle('request_zorv_move', () => ({
      success: true,
      game_state: {
        fen: 'rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 2',
        moves: [
          { move_number: 1, player: 'white', san: 'e4', uci: 'e2e4' },
          { move_number: 2, player: 'black', san: 'e5', uci: 'e7e5' },
        ],
        total_moves: 2,
        status: 'active',
        chat_messages: [{ sender_type: 'zorv', sender_id: 'za', message: 'Classic.' }],
      },
    }));
    act(() => {
      dropPiece('e2', 'e4');
    });
    await flush();
    expect(fake.sent('make_move')[0].args).toMatchObject({ chessMove: 'e2e4', playerType: 'human', zorvId: 'za' });
    expect(screen.getByTestId('turn-chip')).toHaveTextContent('Black to move');
    act(() => vi.advanceTimersByTime(499));
    expect(fake.sent('request_zorv_move')).toHaveLength(0);
    await act(async () => vi.advanceTimersByTime(1));
    expect(fake.sent('request_zorv_move')[0].args).toEqual({ userId: 'ada', zorvId: 'za', password: 'pw' });
    expect(screen.getByTestId('turn-chip')).toHaveTextContent('White to move');
    expect(screen.getByText('Classic.')).toBeInTheDocument();
    expect(fake.sent('end_game')).toHaveLength(0);
  });

  it('lets two Zorvs play by themselves, the first in roster order taking white', async () => {
    render(<GamesTab zorvs={ZORVS} />);
    select('za', 'zb');
    await flush();
    fireEvent.click(screen.getByRole('button', { name: 'Zorv vs Zorv' }));
    fake.handle('start_game', () => ({ success: true, game_id: 'g2', white_player: zed('zb', 'Bo'), black_player: zed('za', 'Ada') }));
    let ply = 0;
    fake.handle('request_zorv_move', () => {
      ply += 1;
      const fens = [
        '',
        'rnbqkbnr/pppppppp/8/8/8/5P2/PPPPP1PP/RNBQKBNR b KQkq - 0 1',
        'rnbqkbnr/pppp1ppp/8/4p3/8/5P2/PPPPP1PP/RNBQKBNR w KQkq - 0 2',
        'rnb1kbnr/pppp1ppp/8/4p3/6Pq/5P2/PPPPP2P/RNBQKBNR w KQkq - 1 3',
      ];
      return {
        success: true,
        game_state: { fen: fens[Math.min(ply, 3)], is_checkmate: ply >= 3, status: ply >= 3 ? 'completed' : 'active' },
      };
    });
    fake.handle('end_game', () => ({ success: true }));
    fireEvent.click(screen.getByRole('button', { name: 'Start Game' }));
    await flush();
    expect(fake.sent('start_game')[0].args).toMatchObject({ zorvId: 'zb', opponentType: 'zorv', opponentId: 'za', zorvColor: 'white' });
    for (let i = 0; i < 4; i++) await act(async () => vi.advanceTimersByTime(500));
    expect(fake.sent('request_zorv_move').map((c) => c.args.zorvId)).toEqual(['zb', 'za', 'zb']);
    expect(fake.sent('end_game').map((c) => c.args)).toEqual([
      { userId: 'ada', zorvId: 'zb', result: '0-1', termination: 'checkmate', password: 'pw' },
    ]);
    expect(screen.getByTestId('game-over-banner')).toHaveTextContent('Checkmate! Black wins!');
  });

  it('answers a draw offer, and returns to the set-up 2000 ms after a resignation', async () => {
    fake.handle('get_game_state', () => ({
      success: true,
      has_active_game: true,
      game: { ...game, white_player: human, black_player: zed('za', 'Ada') },
    }));
    render(<GamesTab zorvs={ZORVS} />);
    select('za');
    await flush();
    expect(screen.getByText('Draw offered!')).toBeInTheDocument();
    fake.handle('respond_to_draw', () => ({ success: true }));
    fireEvent.click(screen.getByRole('button', { name: 'Decline' }));
    await flush();
    expect(fake.sent('respond_to_draw')[0].args).toMatchObject({ accepting: false, respondingPlayer: 'white' });
    expect(screen.queryByText('Draw offered!')).toBeNull();

    fake.handle('offer_draw', () => ({ success: true, pending_draw_offer: null }));
    fireEvent.click(screen.getByRole('button', { name: 'Offer Draw' }));
    await flush();
    expect(screen.getByText('Draw offered...')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Offer Draw' })).toBeDisabled();

    fake.handle('resign_game', () => ({ success: true }));
    fireEvent.click(screen.getByRole('button', { name: 'Resign' }));
    await flush();
    expect(fake.sent('resign_game')[0].args).toMatchObject({ resigningPlayer: 'white', zorvId: 'za' });
    expect(screen.getByRole('button', { name: 'Resign' })).toBeDisabled();
    // The ending is told at once, not a turn nor a pending offer.
    expect(screen.getByTestId('game-result')).toHaveTextContent('You resigned: Black wins.');
    // The board says the game is over too: no move is asked of anyone.
    expect(screen.queryByText('Your turn!')).toBeNull();
    expect(screen.queryByRole('button', { name: 'Request Move' })).toBeNull();
    expect(screen.queryByTestId('turn-chip')).toBeNull();
    expect(screen.queryByText('Draw offered...')).toBeNull();
    act(() => vi.advanceTimersByTime(2000));
    expect(screen.getByText('Chess Arena')).toBeInTheDocument();
    expect(screen.getByTestId('last-result')).toHaveTextContent('Last game: You resigned: Black wins.');
    expect(fake.sent('end_game')).toHaveLength(0);
  });

  it('keeps the user’s draw offer on screen when the Zorv’s move answers it with null', async () => {
    const afterE4 = 'rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1';
    fake.handle('get_game_state', () => ({
      success: true,
      has_active_game: true,
      game: {
        ...game,
        fen: afterE4,
        current_turn: 'black',
        pending_draw_offer: { offered_by: 'white', timestamp: 1 },
        white_player: human,
        black_player: zed('za', 'Ada'),
      },
    }));
    fake.handle('request_zorv_move', () => ({
      success: true,
      game_state: { fen: 'rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 2', status: 'active', pending_draw_offer: null },
    }));
    render(<GamesTab zorvs={ZORVS} />);
    select('za');
    await flush();
    expect(screen.getByText('Draw offered...')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: /Zorv's move|Request/i }));
    await flush();
    expect(fake.sent('request_zorv_move')).toHaveLength(1);
    expect(screen.getByText('Draw offered...')).toBeInTheDocument();
  });

  it.each([
    ['1-0', 'checkmate', 'White wins by checkmate.'],
    ['0-1', 'checkmate', 'Black wins by checkmate.'],
    ['1/2-1/2', 'stalemate', 'Draw by stalemate.'],
    ['draw', 'unknown', 'Draw.'],
  ])('ends a game %s by %s with "%s"', (result, termination, text) => {
    expect(resultText(result, termination)).toBe(text);
  });

  it('gives the user the other colour in a rematch, and the Zorv’s first move follows', async () => {
    fake.handle('get_game_state', () => ({
      success: true,
      has_active_game: true,
      game: {
        ...game,
        pending_draw_offer: null,
        fen: 'rnb1kbnr/pppp1ppp/8/4p3/6Pq/5P2/PPPPP2P/RNBQKBNR w KQkq - 1 3',
        white_player: human,
        black_player: zed('za', 'Ada'),
      },
    }));
    fake.handle('start_game', () => ({ success: true, game_id: 'g3', white_player: zed('za', 'Ada'), black_player: human }));
    fake.handle('request_zorv_move', () => ({
      success: true,
      game_state: { fen: 'rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1' },
    }));
    render(<GamesTab zorvs={ZORVS} />);
    select('za');
    await flush();
    fireEvent.click(screen.getByRole('button', { name: 'Rematch' }));
    await flush();
    expect(fake.sent('start_game')[0].args).toMatchObject({ zorvColor: 'white', opponentType: 'human' });
    expect(board.options.boardOrientation).toBe('black');
    await act(async () => vi.advanceTimersByTime(500));
    expect(fake.sent('request_zorv_move')).toHaveLength(1);
    expect(screen.getByText('Your turn!')).toBeInTheDocument();
  });

  it('shows the start errors on the set-up card', async () => {
    render(<GamesTab zorvs={ZORVS} />);
    fireEvent.click(screen.getByRole('button', { name: 'Start Game' }));
    expect(screen.getByRole('alert')).toHaveTextContent('Please select a Zorv to play with');
    select('za');
    await flush();
    fake.handle('start_game', () => ({ success: false }));
    fireEvent.click(screen.getByRole('button', { name: 'Start Game' }));
    await flush();
    expect(screen.getByRole('alert')).toHaveTextContent('Failed to start game');
    fake.handle('start_game', () => {
      throw 'Backend not ready';
    });
    fireEvent.click(screen.getByRole('button', { name: 'Start Game' }));
    await flush();
    expect(screen.getByRole('alert')).toHaveTextContent('Backend not ready');
  });
});
