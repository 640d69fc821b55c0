// The "Chess Arena": the user against a Zorv, or two Zorvs against each other.
// This tab owns the game loop; the backend keeps the game and picks the Zorvs' moves.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { convertFileSrc, invoke } from '../core/ipc';
import { useAuthStore } from '../core/stores/authStore';
import { EMPTY_SELECTION, useNavigationStore } from '../core/stores/navigationStore';
import type { Zorv } from '../core/zorv';
import { GlassButton, GlassCard } from '../core/widgets';
import { ChessBoardPanel, type GameMode, type GameStats, type MoveResult } from './ChessBoardPanel';
import { START_FEN, type Colour } from './chessLogic';
import { IPFS_GATEWAY } from './settings';
import type { GameRecord, StartGameReply, ZorvMoveState } from '../core/commands';

export type { DrawOffer, GameRecord, ZorvMoveState } from '../core/commands';

const COLOUR_NAME: Record<Colour, string> = { white: 'White', black: 'Black' };

/** The sentence a finished game ends on, from its recorded result. */
export function resultText(result: string, termination: string): string {
  const how = termination && termination !== 'unknown' ? ` by ${termination}` : '';
  if (result === '1-0') return `White wins${how}.`;
  if (result === '0-1') return `Black wins${how}.`;
  if (termination === 'stalemate') return 'Draw by stalemate.';
  return 'Draw.';
}

export const turnOf = (fen: string): Colour => (fen.split(' ')[1] === 'w' ? 'white' : 'black');

/** The game after a Zorv's move, and the result to record when that move ended it. */
export function applyZorvMove(
  game: GameRecord,
  state: ZorvMoveState,
): { game: GameRecord; ending: { result: string; termination: string } | null } {
  const over =
    state.is_game_over === true || state.status === 'completed' || !!state.is_checkmate || !!state.is_stalemate || !!state.is_draw;
  const fen = state.fen ?? game.fen;
  const next: GameRecord = {
    ...game,
    fen,
    moves: state.moves ?? game.moves,
    total_moves: state.total_moves ? state.total_moves : game.total_moves,
    current_turn: turnOf(fen),
    status: over ? 'completed' : (state.status ?? game.status),
    chat_messages: state.chat_messages ?? game.chat_messages,
    // Only an offer the reply names replaces the one on screen; a null keeps it.
    pending_draw_offer: state.pending_draw_offer ?? game.pending_draw_offer,
  };
  if (!over) return { game: next, ending: null };
  let ending = { result: 'draw', termination: 'unknown' };
  if (state.is_checkmate) ending = { result: turnOf(fen) === 'black' ? '1-0' : '0-1', termination: 'checkmate' };
  else if (state.is_stalemate) ending = { result: '1/2-1/2', termination: 'stalemate' };
  else if (state.is_draw) ending = { result: '1/2-1/2', termination: 'draw' };
  return { game: next, ending };
}

function newGame(reply: StartGameReply, yourColor: Colour | undefined): GameRecord {
  return {
    game_id: reply.game_id as string,
    game_type: 'chess',
    fen: reply.fen || START_FEN,
    moves: [],
    white_player: reply.white_player,
    black_player: reply.black_player,
    status: 'active',
    current_turn: 'white',
    total_moves: 0,
    chat_messages: [],
    start_time: new Date().toISOString(),
    your_color: yourColor,
  };
}

function avatarOf(zorv: Zorv): string | null {
  if (typeof zorv.avatar_ipfs_cid === 'string' && zorv.avatar_ipfs_cid) return `${IPFS_GATEWAY}/ipfs/${zorv.avatar_ipfs_cid}`;
  if (typeof zorv.avatar_local_path === 'string' && zorv.avatar_local_path) return convertFileSrc(zorv.avatar_local_path);
  return null;
}

const PLAY_AS: Colour[] = ['white', 'black'];
const opposite = (colour: string) => (colour === 'white' ? 'black' : colour === 'black' ? 'white' : 'random');

export function GamesTab({ zorvs }: { zorvs: readonly Zorv[] }) {
  const userId = useAuthStore((s) => s.userId);
  const password = useAuthStore((s) => s.password);
  const selection = useNavigationStore((s) => s.selectionByTab.games ?? EMPTY_SELECTION);
  const selected = useMemo(() => zorvs.filter((z) => selection.includes(z.zorv_id)), [zorvs, selection]);
  const first = selected[0] ?? null;
  const second = selected[1] ?? null;

  const [view, setView] = useState<'idle' | 'playing'>('idle');
  const [game, setGame] = useState<GameRecord | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  // How the last game ended, kept on the set-up card after the board goes.
  const [lastResult, setLastResult] = useState<string | null>(null);
  // The other side's silent refusal of the user's draw offer, said once.
  const [playAs, setPlayAs] = useState<Colour | 'random'>('random');
  const [mode, setMode] = useState<GameMode>('human-vs-zorv');
  // Each request of an automatic move bumps the count, so that a request made
  // while the previous one is being served is never lost in a batched update.
  const [autoMove, setAutoMove] = useState(0);
  const requestAutoMove = useCallback(() => setAutoMove((n) => n + 1), []);
  const [firstStats, setFirstStats] = useState<GameStats | null>(null);
  const [secondStats, setSecondStats] = useState<GameStats | null>(null);

  const firstId = first?.zorv_id ?? null;
  const secondId = second?.zorv_id ?? null;
  const yourColour: Colour = game?.your_color ?? 'white';

  useEffect(() => {
    if (!firstId || !password) return;
    invoke('get_game_state', { userId, zorvId: firstId, password }).then(
      (reply) => {
        if (reply?.success && reply.has_active_game && reply.game) {
          setGame(reply.game);
          setView('playing');
        }
      },
      (failure) => console.error('Failed to check active game:', failure),
    );
  }, [firstId, userId, password]);

  useEffect(() => {
    if (!firstId || !password) return;
    let live = true;
    const fetchStats = async (zorvId: string): Promise<GameStats | null> => {
      try {
        const reply = await invoke('get_game_stats', { userId, zorvId, password, gameType: 'chess' });
        return reply?.success && reply.stats ? reply.stats : null;
      } catch (failure) {
        console.error('Failed to fetch game stats for', zorvId, failure);
        return null;
      }
    };
    void (async () => {
      const stats = await fetchStats(firstId);
      if (!live) return;
      setFirstStats(stats);
      if (secondId) {
        const other = await fetchStats(secondId);
        if (live) setSecondStats(other);
      } else {
        setSecondStats(null);
      }
    })();
    return () => {
      live = false;
    };
  }, [firstId, secondId, userId, password]);

  const endGame = useCallback(
    (result: string, termination: string) => {
      if (!firstId || !password) return;
      invoke('end_game', { userId, zorvId: firstId, result, termination, password }).catch((failure) =>
        console.error('Failed to create GAME block:', failure),
      );
    },
    [firstId, userId, password],
  );

  const requestZorvMove = useCallback(async () => {
    if (!firstId || !password || !game) return;
    if (mode === 'human-vs-zorv' && game.current_turn === (game.your_color ?? 'white')) return;
    setBusy(true);
    let zorvId = firstId;
    if (mode === 'zorv-vs-zorv') {
      const mover = game.current_turn === 'white' ? game.white_player : game.black_player;
      zorvId = mover?.id || firstId;
    }
    try {
      const reply = await invoke('request_zorv_move', { userId, zorvId, password });
      if (reply?.success && reply.game_state) {
        const { game: next, ending } = applyZorvMove(game, reply.game_state);
        setGame(next);
        if (ending) setLastResult(resultText(ending.result, ending.termination));
        if (ending) endGame(ending.result, ending.termination);
        else if (mode === 'zorv-vs-zorv') requestAutoMove();
      }
    } catch (failure) {
      console.error('Failed to request zorv move:', failure);
    }
    setBusy(false);
  }, [firstId, password, game, mode, userId, endGame, requestAutoMove]);

  const latestZorvMove = useRef(requestZorvMove);
  latestZorvMove.current = requestZorvMove;

  useEffect(() => {
    if (autoMove === 0) return;
    const timer = setTimeout(() => void latestZorvMove.current(), 500);
    return () => clearTimeout(timer);
  }, [autoMove]);

  const start = async (rematch: boolean) => {
    if (!firstId || !password) {
      if (!rematch) setError('Please select a Zorv to play with');
      return;
    }
    if (!rematch && mode === 'zorv-vs-zorv' && !secondId) {
      setError('Please select two Zorvs for Zorv vs Zorv mode');
      return;
    }
    const newColour: Colour = game?.your_color === 'white' ? 'black' : 'white';
    if (rematch) setGame(null);
    setBusy(true);
    setError(null);
    const zorvColor = rematch
      ? mode === 'human-vs-zorv' && newColour === 'white'
        ? 'black'
        : 'white'
      : mode === 'human-vs-zorv'
        ? opposite(playAs)
        : 'white';
    try {
      const reply = await invoke('start_game', {
        userId,
        zorvId: firstId,
        gameType: 'chess',
        opponentType: mode === 'human-vs-zorv' ? 'human' : 'zorv',
        opponentId: mode === 'zorv-vs-zorv' ? secondId : null,
        zorvColor,
        password,
      });
      if (reply?.success && reply.game_id) {
        let colour: Colour | undefined;
        if (mode === 'human-vs-zorv') colour = rematch ? newColour : reply.white_player?.type === 'human' ? 'white' : 'black';
        setGame(newGame(reply, colour));
        setView('playing');
        if (mode === 'zorv-vs-zorv' || (rematch && colour === 'black')) requestAutoMove();
      } else {
        setError(reply?.error || (rematch ? 'Failed to start rematch' : 'Failed to start game'));
        if (rematch) setView('idle');
      }
    } catch (failure) {
      console.error(rematch ? 'Failed to start rematch:' : 'Failed to start game:', failure);
      setError(String(failure));
      if (rematch) setView('idle');
    }
    setBusy(false);
  };

  const makeMove = async (chessMove: string): Promise<MoveResult> => {
    if (!firstId || !password || !game) return { success: false, error: 'No active game' };
    if (game.current_turn !== yourColour) return { success: false, error: 'Not your turn' };
    try {
      const reply = await invoke('make_move', { userId, zorvId: firstId, chessMove, playerType: 'human', password });
      if (reply?.success && reply.fen) {
        const fen = reply.fen;
        setGame((current) =>
          current
            ? {
                ...current,
                fen,
                total_moves: reply.move_number ? reply.move_number : current.total_moves + 1,
                current_turn: turnOf(fen),
                status: reply.game_over ? 'completed' : 'active',
              }
            : current,
        );
        if (reply.game_over) endGame(reply.result || 'unknown', reply.termination || 'unknown');
        else if (mode === 'human-vs-zorv') requestAutoMove();
      }
      return reply;
    } catch (failure) {
      console.error('Failed to make move:', failure);
      return { success: false, error: String(failure) };
    }
  };

  const sendChat = async (message: string) => {
    if (!firstId || !password || !game) return;
    try {
      const reply = await invoke('add_game_chat', {
        userId,
        zorvId: firstId,
        message,
        senderType: 'human',
        password,
      });
      if (reply?.success && reply.game_state) {
        const messages = reply.game_state.chat_messages;
        if (messages) setGame((current) => (current ? { ...current, chat_messages: messages } : current));
      }
    } catch (failure) {
      console.error('Failed to send chat:', failure);
    }
  };

  const clearLater = () =>
    setTimeout(() => {
      setGame(null);
      setView('idle');
    }, 2000);

  const resign = async () => {
    if (!firstId || !password || !game) return;
    try {
      const reply = await invoke('resign_game', { userId, zorvId: firstId, resigningPlayer: yourColour, password });
      if (reply?.success) {
        setGame((current) => (current ? { ...current, status: 'completed', pending_draw_offer: null } : current));
        setLastResult(`You resigned: ${COLOUR_NAME[yourColour === 'white' ? 'black' : 'white']} wins.`);
        clearLater();
      }
    } catch (failure) {
      console.error('Failed to resign:', failure);
    }
  };

  const offerDraw = async () => {
    if (!firstId || !password || !game) return;
    try {
      const reply = await invoke('offer_draw', {
        userId,
        zorvId: firstId,
        offeringPlayer: yourColour,
        password,
      });
      if (reply?.success) {
        const offer = reply.pending_draw_offer ?? { offered_by: yourColour, timestamp: Date.now() / 1000 };
        setGame((current) => (current ? { ...current, pending_draw_offer: offer } : current));
      }
    } catch (failure) {
      console.error('Failed to offer draw:', failure);
    }
  };

  const respondToDraw = async (accepting: boolean) => {
    if (!firstId || !password || !game) return;
    try {
      const reply = await invoke('respond_to_draw', {
        userId,
        zorvId: firstId,
        accepting,
        respondingPlayer: yourColour,
        password,
      });
      if (reply?.success) {
        setGame((current) =>
          current ? { ...current, pending_draw_offer: null, status: accepting ? 'completed' : current.status } : current,
        );
        if (accepting) {
          setLastResult('Draw agreed.');
          clearLater();
        }
      }
    } catch (failure) {
      console.error('Failed to respond to draw:', failure);
    }
  };

  const abandon = async () => {
    if (!firstId || !password) return;
    try {
      await invoke('abandon_game', { userId, zorvId: firstId, password });
      setGame(null);
      setView('idle');
    } catch (failure) {
      console.error('Failed to abandon game:', failure);
    }
  };

  if (view === 'playing' || game) {
    const offer = game?.pending_draw_offer ?? null;
    const completed = game?.status === 'completed';
    return (
      <div className="flex h-full flex-col overflow-auto" data-testid="games-tab">
        <div className="flex items-center justify-between border-b border-glass-border px-4 py-2">
          <div className="flex items-center gap-2 text-sm">
            <span className="h-3 w-3 rounded-full bg-white" />
            <span>{game?.white_player?.name || 'White'}</span>
            <span className="text-text-tertiary">vs</span>
            <span className="h-3 w-3 rounded-full border border-gray-500 bg-gray-800" />
            <span>{game?.black_player?.name || 'Black'}</span>
          </div>
          {game ? (
            <div className="flex items-center gap-2 text-sm">
              {completed ? (
                <span data-testid="game-result" className="rounded-full bg-accent-primary/20 px-2 py-0.5 font-semibold text-accent-primary">
                  {lastResult ?? 'Game over.'}
                </span>
              ) : (
                <span data-testid="turn-chip" className="rounded-full bg-white/10 px-2 py-0.5">
                  {`${game.current_turn === 'white' ? 'White' : 'Black'} to move`}
                </span>
              )}
              {offer && !completed && offer.offered_by !== game.your_color ? (
                <>
                  <span className="text-accent-warning">Draw offered!</span>
                  <GlassButton size="sm" onClick={() => void respondToDraw(true)}>
                    Accept
                  </GlassButton>
                  <GlassButton size="sm" variant="secondary" onClick={() => void respondToDraw(false)}>
                    Decline
                  </GlassButton>
                </>
              ) : null}
              {offer && !completed && offer.offered_by === game.your_color ? (
                <span className="text-text-tertiary">Draw offered...</span>
              ) : null}
              <GlassButton size="sm" variant="secondary" disabled={!!offer || completed} onClick={() => void offerDraw()}>
                Offer Draw
              </GlassButton>
              <GlassButton size="sm" variant="danger" disabled={completed} onClick={() => void resign()}>
                Resign
              </GlassButton>
              <GlassButton size="sm" variant="secondary" onClick={() => void abandon()}>
                Abandon
              </GlassButton>
            </div>
          ) : null}
        </div>
        {game ? (
          <ChessBoardPanel
            fen={game.fen}
            playerColor={yourColour}
            onMove={makeMove}
            onRequestZorvMove={() => void requestZorvMove()}
            onSendChat={sendChat}
            onRematch={() => void start(true)}
            isZorvThinking={busy}
            gameMode={mode}
            currentTurn={game.current_turn}
            whitePlayer={game.white_player}
            blackPlayer={game.black_player}
            startTime={game.start_time}
            moveHistory={game.moves}
            chatMessages={game.chat_messages}
            permanentStats={firstStats}
            whitePlayerStats={mode === 'zorv-vs-zorv' ? firstStats : null}
            blackPlayerStats={mode === 'zorv-vs-zorv' ? secondStats : null}
            ended={completed}
          />
        ) : null}
      </div>
    );
  }

  return (
    <div className="flex h-full items-center justify-center p-6" data-testid="games-tab">
      <GlassCard className="flex w-full max-w-xl flex-col gap-4 p-6">
        <h2 className="text-center font-display text-2xl text-accent-primary">Chess Arena</h2>
        {lastResult ? (
          <p data-testid="last-result" className="text-center text-sm text-text-secondary">
            {`Last game: ${lastResult} Start Game plays again.`}
          </p>
        ) : null}
        {selected.length === 0 ? (
          <div className="text-center">
            <p className="text-text-secondary">Select a Zorv from the sidebar to play chess</p>
            <p className="text-xs text-text-tertiary">You can select one Zorv for Human vs Zorv, or two Zorvs for Zorv vs Zorv</p>
          </div>
        ) : (
          <>
            <div>
              <p className="mb-1 text-sm text-text-secondary">Selected Zorvs:</p>
              <div className="flex flex-wrap gap-2">
                {selected.map((zorv) => {
                  const src = avatarOf(zorv);
                  return (
                    <span key={zorv.zorv_id} className="flex items-center gap-2 rounded-full bg-white/10 px-2 py-1 text-sm">
                      {src ? (
                        <img src={src} alt="" className="h-6 w-6 rounded-full object-cover" />
                      ) : (
                        <span
                          className="h-6 w-6 rounded-full"
                          style={{ background: typeof zorv.favorite_color === 'string' ? zorv.favorite_color : '#00ff88' }}
                        />
                      )}
                      {zorv.name}
                    </span>
                  );
                })}
              </div>
            </div>
            <div>
              <p className="mb-1 text-sm text-text-secondary">Game Mode:</p>
              <div className="flex gap-2">
                <GlassButton
                  size="sm"
                  variant={mode === 'human-vs-zorv' ? 'primary' : 'secondary'}
                  onClick={() => setMode('human-vs-zorv')}
                >
                  Human vs Zorv
                </GlassButton>
                <GlassButton
                  size="sm"
                  variant={mode === 'zorv-vs-zorv' ? 'primary' : 'secondary'}
                  disabled={selected.length < 2}
                  onClick={() => setMode('zorv-vs-zorv')}
                >
                  Zorv vs Zorv
                </GlassButton>
              </div>
              {selected.length < 2 ? (
                <p className="mt-1 text-xs text-text-tertiary">Select 2 Zorvs (Ctrl+Click) for Zorv vs Zorv mode</p>
              ) : null}
            </div>
            {mode === 'human-vs-zorv' ? (
              <div>
                <p className="mb-1 text-sm text-text-secondary">Play as:</p>
                <div className="flex gap-2">
                  {[...PLAY_AS, 'random' as const].map((choice) => (
                    <button
                      key={choice}
                      type="button"
                      aria-pressed={playAs === choice}
                      onClick={() => setPlayAs(choice)}
                      className={`rounded-lg border px-4 py-2 text-sm capitalize ${
                        choice === 'white'
                          ? 'border-gray-300 bg-white text-black'
                          : choice === 'black'
                            ? 'border-gray-600 bg-gray-900 text-white'
                            : 'border-gray-400 bg-gray-600 text-white'
                      } ${playAs === choice ? 'font-semibold ring-2 ring-accent-primary ring-offset-2 ring-offset-bg-primary' : 'opacity-40'}`}
                    >
                      {playAs === choice ? `✓ ${choice}` : choice}
                    </button>
                  ))}
                </div>
              </div>
            ) : null}
          </>
        )}
        {error ? (
          <p role="alert" className="rounded-lg border border-accent-danger/40 bg-accent-danger/10 p-2 text-sm text-accent-danger">
            {error}
          </p>
        ) : null}
        <GlassButton size="lg" className="w-full" disabled={busy} onClick={() => void start(false)}>
          {busy ? 'Starting...' : 'Start Game'}
        </GlassButton>
      </GlassCard>
    </div>
  );
}
