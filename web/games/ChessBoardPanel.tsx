// One chess game on screen: board, history, clock, material, players' records
// and chat. It keeps no game: it draws its props and reports the user's moves,
// which are checked for legality here before they are sent.
import { useEffect, useMemo, useRef, useState } from 'react';
import { Chessboard } from 'react-chessboard';
import { GlassButton, GlassCard } from '../core/widgets';
import {
  capturedGlyphs,
  colourCode,
  formatClock,
  gameOverBanner,
  historyRows,
  lastMoveStyles,
  legalMoveStyles,
  legalTargets,
  materialBalance,
  moveText,
  parsePosition,
  RIGHT_MARK,
  type Colour,
  type MoveEntry,
  type SquareStyles,
} from './chessLogic';
import { chessSounds } from './chessSounds';
import type { GameChatMessage as ChatMessage, GameStats, MoveResult, PlayerInfo } from '../core/commands';

export type { GameChatMessage as ChatMessage, GameStats, MoveResult, PlayerInfo } from '../core/commands';

export type GameMode = 'human-vs-zorv' | 'zorv-vs-zorv';

export interface ChessBoardPanelProps {
  fen: string;
  playerColor: Colour;
  onMove: (move: string) => Promise<MoveResult>;
  onRequestZorvMove: () => void;
  onSendChat?: (message: string) => Promise<void>;
  onRematch?: () => void;
  isZorvThinking: boolean;
  gameMode: GameMode;
  currentTurn: Colour;
  whitePlayer?: PlayerInfo;
  blackPlayer?: PlayerInfo;
  moveHistory?: MoveEntry[];
  chatMessages?: ChatMessage[];
  startTime?: string;
  permanentStats?: GameStats | null;
  whitePlayerStats?: GameStats | null;
  blackPlayerStats?: GameStats | null;
  /** Ended off the board: a resignation or an agreed draw. */
  ended?: boolean;
}

const NO_MOVES: MoveEntry[] = [];
const NO_CHAT: ChatMessage[] = [];

export function chatSenderLabel(message: ChatMessage, white?: PlayerInfo, black?: PlayerInfo): string {
  if (message.sender_type === 'human') return 'You';
  if (message.sender_id) {
    if (white?.id === message.sender_id) return white.name || 'White';
    if (black?.id === message.sender_id) return black.name || 'Black';
    return black?.name || white?.name || 'Zorv';
  }
  return black?.name || 'Zorv';
}

function Spinner() {
  return <span aria-hidden="true" className="inline-block h-4 w-4 animate-spin rounded-full border-2 border-white/30 border-t-white" />;
}

function PlayerStrip({
  colour,
  player,
  toMove,
  tag,
  captured,
}: {
  colour: Colour;
  player?: PlayerInfo;
  toMove: boolean;
  tag: string;
  captured: string[];
}) {
  return (
    <div data-testid={`strip-${colour}`} className="flex items-center gap-2 rounded-lg bg-glass-bg px-3 py-2 text-sm">
      <span className={`h-3 w-3 rounded-full ${toMove ? 'animate-pulse bg-accent-success' : 'bg-gray-500'}`} />
      <span className="font-semibold text-text-primary">{player?.name || (colour === 'white' ? 'White' : 'Black')}</span>
      <span className="text-xs text-text-tertiary">{tag}</span>
      <span data-testid={`captured-${colour}`} className="ml-auto text-lg leading-none">
        {captured.join('')}
      </span>
    </div>
  );
}

function StatCard({ name, dot, stats, accent }: { name: string; dot: string; stats: GameStats | null | undefined; accent: string }) {
  return (
    <div className="rounded-lg bg-white/5 p-2 text-sm">
      <p className="flex items-center gap-2">
        <span className={`h-3 w-3 rounded-full ${dot}`} />
        <span className="flex-1 truncate">{name}</span>
        <span className={accent}>{stats?.elo ?? 1200}</span>
      </p>
      <p className="text-xs text-text-tertiary">
        {`${stats?.wins ?? 0}W ${stats?.losses ?? 0}L ${stats?.draws ?? 0}D`}
        {(stats?.checkmate_wins ?? 0) > 0 ? ` ♔${stats?.checkmate_wins}` : ''}
      </p>
    </div>
  );
}

export function ChessBoardPanel({
  fen,
  playerColor,
  onMove,
  onRequestZorvMove,
  onSendChat,
  onRematch,
  isZorvThinking,
  gameMode,
  currentTurn,
  whitePlayer,
  blackPlayer,
  moveHistory = NO_MOVES,
  chatMessages = NO_CHAT,
  startTime,
  permanentStats,
  whitePlayerStats,
  blackPlayerStats,
  ended = false,
}: ChessBoardPanelProps) {
  const [selected, setSelected] = useState<string | null>(null);
  const [rightMarks, setRightMarks] = useState<SquareStyles>({});
  const [moveStyles, setMoveStyles] = useState<SquareStyles>({});
  const [elapsed, setElapsed] = useState(0);
  const [chatInput, setChatInput] = useState('');
  const [sending, setSending] = useState(false);

  const position = useMemo(() => parsePosition(fen), [fen]);
  const over = position.isGameOver() || ended;
  const banner = useMemo(() => gameOverBanner(position), [position]);
  const material = useMemo(() => materialBalance(position), [position]);
  const captured = useMemo(() => capturedGlyphs(position), [position]);
  const rows = useMemo(() => historyRows(moveHistory), [moveHistory]);
  const lastStyles = useMemo(() => lastMoveStyles(moveHistory), [moveHistory]);
  const squareStyles = useMemo(() => ({ ...lastStyles, ...moveStyles, ...rightMarks }), [lastStyles, moveStyles, rightMarks]);

  const humanGame = gameMode === 'human-vs-zorv';
  const userMayMove = humanGame && currentTurn === playerColor && !over;
  const orientation: Colour = humanGame ? playerColor : 'white';
  const myCode = colourCode(playerColor);

  useEffect(() => {
    if (!startTime) {
      setElapsed(0);
      return;
    }
    const started = new Date(startTime).getTime();
    const tick = () => setElapsed(Math.max(0, Math.floor((Date.now() - started) / 1000)));
    tick();
    if (over) return;
    const timer = setInterval(tick, 1000);
    return () => clearInterval(timer);
  }, [startTime, over]);

  // Only growth of the history sounds; the first history shown is silent.
  const seenMoves = useRef(moveHistory.length);
  useEffect(() => {
    if (moveHistory.length > seenMoves.current) {
      const newest = moveHistory[moveHistory.length - 1];
      chessSounds.playMoveSound(
        (newest?.san ?? '').includes('x'),
        position.isCheck() && !position.isCheckmate(),
        position.isCheckmate(),
        position.isDraw() || position.isStalemate(),
      );
    }
    seenMoves.current = moveHistory.length;
  }, [moveHistory, position]);

  const clearSelection = () => {
    setSelected(null);
    setMoveStyles({});
  };

  const play = async (from: string, to: string) => {
    const text = moveText(position, from, to);
    const result = await onMove(text);
    if (!result?.success) console.log('Move failed:', result?.error);
  };

  const onSquareClick = (square: string) => {
    if (!userMayMove) return;
    setRightMarks({});
    const piece = position.get(square as never);
    if (selected) {
      if (legalTargets(position, selected).includes(square)) {
        const from = selected;
        clearSelection();
        void play(from, square);
        return;
      }
      if (piece && piece.color === myCode) {
        setSelected(square);
        setMoveStyles(legalMoveStyles(position, square));
        return;
      }
      clearSelection();
      return;
    }
    if (piece && piece.color === myCode) {
      setSelected(square);
      setMoveStyles(legalMoveStyles(position, square));
    }
  };

  const onSquareRightClick = (square: string) =>
    setRightMarks((marks) => {
      const next = { ...marks };
      if (next[square]) delete next[square];
      else next[square] = { background: RIGHT_MARK };
      return next;
    });

  const onPieceDrop = (from: string, to: string | null): boolean => {
    if (!userMayMove || !to || !legalTargets(position, from).includes(to)) return false;
    clearSelection();
    void play(from, to);
    return true;
  };

  const sendChat = async () => {
    const text = chatInput.trim();
    if (!text || !onSendChat || sending) return;
    setSending(true);
    try {
      await onSendChat(text);
      setChatInput('');
    } catch (error) {
      console.error('Failed to send chat:', error);
    }
    setSending(false);
  };

  // The list itself scrolls: scrolling an element into view would move the tab's own scroller too.
  const chatList = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const list = chatList.current;
    if (list) list.scrollTop = list.scrollHeight;
  }, [chatMessages]);

  const topColour: Colour = orientation === 'white' ? 'black' : 'white';
  const tagOf = (colour: Colour) => (humanGame && colour === playerColor ? '(You)' : '(Zorv)');
  const playerOf = (colour: Colour) => (colour === 'white' ? whitePlayer : blackPlayer);
  const strip = (colour: Colour) => (
    <PlayerStrip
      colour={colour}
      player={playerOf(colour)}
      toMove={currentTurn === colour && !over}
      tag={tagOf(colour)}
      captured={colour === 'white' ? captured.byWhite : captured.byBlack}
    />
  );
  const toMoveName = playerOf(currentTurn)?.name || (currentTurn === 'white' ? 'White' : 'Black');
  const inCheck = position.isCheck() && !position.isCheckmate();
  const showStats = humanGame ? !!permanentStats : !!(whitePlayerStats || blackPlayerStats);

  return (
    <div className="flex gap-4 p-4" data-testid="chess-board-panel">
      <GlassCard className="flex w-72 min-w-40 shrink flex-col p-3">
        <h3 className="mb-2 font-display text-sm text-text-primary">Move History</h3>
        <ol className="max-h-[520px] overflow-y-auto font-mono text-sm" data-testid="move-history">
          {rows.map((row, i) => (
            <li key={row.number} className={`grid grid-cols-[3rem_1fr_1fr] px-1 ${i === rows.length - 1 ? 'bg-accent-primary/15' : ''}`}>
              <span className="text-text-tertiary">{`${row.number}.`}</span>
              <span>{row.white ?? '...'}</span>
              <span>{row.black ?? ''}</span>
            </li>
          ))}
        </ol>
      </GlassCard>

      <div className="flex w-[580px] shrink-0 flex-col gap-2">
        {banner ? (
          <div
            data-testid="game-over-banner"
            className={`flex items-center justify-between rounded-lg px-3 py-2 ${
              position.isCheckmate() ? 'bg-accent-success/20 text-accent-success' : 'bg-accent-warning/20 text-accent-warning'
            }`}
          >
            <span className="font-semibold">{banner}</span>
            {onRematch ? (
              <GlassButton size="sm" onClick={onRematch}>
                Rematch
              </GlassButton>
            ) : null}
          </div>
        ) : null}
        {inCheck ? <p className="text-center font-bold text-accent-danger">Check!</p> : null}
        {strip(topColour)}
        <div data-testid="board" data-orientation={orientation} className="aspect-square w-full">
          <Chessboard
            options={{
              id: 'zorvs-chess',
              position: fen,
              boardOrientation: orientation,
              showNotation: true,
              squareStyles,
              allowDragging: userMayMove,
              onSquareClick: ({ square }) => onSquareClick(square),
              onSquareRightClick: ({ square }) => onSquareRightClick(square),
              onPieceDrop: ({ sourceSquare, targetSquare }) => onPieceDrop(sourceSquare, targetSquare),
              boardStyle: { borderRadius: 8, boxShadow: '0 4px 12px rgba(0, 0, 0, 0.4)' },
              darkSquareStyle: { backgroundColor: '#1a3a2a' },
              lightSquareStyle: { backgroundColor: '#2d5a42' },
            }}
          />
        </div>
        {strip(orientation)}
        {!over ? (
          humanGame ? (
            userMayMove ? (
              <p className="text-center font-semibold text-accent-success">Your turn!</p>
            ) : (
              <GlassButton onClick={onRequestZorvMove} disabled={isZorvThinking} className="w-full">
                {isZorvThinking ? (
                  <span className="flex items-center justify-center gap-2">
                    <Spinner /> Thinking...
                  </span>
                ) : (
                  'Request Move'
                )}
              </GlassButton>
            )
          ) : (
            <GlassButton onClick={onRequestZorvMove} disabled={isZorvThinking} className="w-full">
              {isZorvThinking ? (
                <span className="flex items-center justify-center gap-2">
                  <Spinner />
                  {`${toMoveName} thinking...`}
                </span>
              ) : (
                `${toMoveName}'s Move`
              )}
            </GlassButton>
          )
        ) : null}
      </div>

      <div className="flex w-80 min-w-48 shrink flex-col gap-3">
        <GlassCard className="p-3 text-sm">
          <h3 className="mb-2 font-display text-text-primary">Game Stats</h3>
          <p className="flex justify-between">
            <span>Time</span>
            <span data-testid="clock" className="font-mono">
              {formatClock(elapsed)}
            </span>
          </p>
          <p className="flex justify-between">
            <span>Moves</span>
            <span>{moveHistory.length}</span>
          </p>
          <p className="flex justify-between">
            <span>Material</span>
            <span
              data-testid="material"
              className={material.tone === 'equal' ? 'text-text-secondary' : material.tone === 'white' ? 'text-white' : 'text-gray-400'}
            >
              {material.text}
            </span>
          </p>
        </GlassCard>

        {showStats ? (
          humanGame ? (
            <GlassCard className="p-3 text-sm" data-testid="record">
              <h3 className="mb-2 font-display text-text-primary">Record</h3>
              <p className="text-center text-3xl font-bold text-accent-primary">{permanentStats?.elo ?? 1200}</p>
              <p className="text-center text-xs text-text-tertiary">Elo Rating</p>
              {(permanentStats?.total_games ?? 0) > 0 ? (
                <div className="mt-2 grid grid-cols-3 text-center">
                  <span>
                    <b className="block">{permanentStats?.wins ?? 0}</b>Wins
                  </span>
                  <span>
                    <b className="block">{permanentStats?.losses ?? 0}</b>Losses
                  </span>
                  <span>
                    <b className="block">{permanentStats?.draws ?? 0}</b>Draws
                  </span>
                </div>
              ) : null}
              {(permanentStats?.checkmate_wins ?? 0) > 0 || (permanentStats?.total_xp_earned ?? 0) > 0 ? (
                <p className="mt-2 flex justify-around text-xs">
                  <span>{`♔ ${permanentStats?.checkmate_wins ?? 0} checkmates`}</span>
                  <span>{`⭐ ${permanentStats?.total_xp_earned ?? 0} XP`}</span>
                </p>
              ) : null}
            </GlassCard>
          ) : (
            <GlassCard className="flex flex-col gap-2 p-3">
              <h3 className="font-display text-sm text-text-primary">Player Stats</h3>
              <StatCard name={whitePlayer?.name || 'White'} dot="bg-white" stats={whitePlayerStats} accent="text-accent-primary" />
              <StatCard
                name={blackPlayer?.name || 'Black'}
                dot="bg-gray-800 border border-gray-500"
                stats={blackPlayerStats}
                accent="text-accent-secondary"
              />
            </GlassCard>
          )
        ) : null}

        <GlassCard className="flex flex-col p-3 text-sm">
          <h3 className="mb-2 font-display text-text-primary">Game Chat</h3>
          <div ref={chatList} className="flex max-h-80 flex-col gap-2 overflow-y-auto" data-testid="game-chat">
            {chatMessages.length === 0 ? <p className="text-text-tertiary">No messages yet</p> : null}
            {chatMessages.map((message, i) => (
              <div key={i}>
                <p className="text-xs">
                  <span className={message.sender_type === 'human' ? 'text-accent-primary' : 'text-accent-secondary'}>
                    {chatSenderLabel(message, whitePlayer, blackPlayer)}
                  </span>
                  {message.move_number !== undefined && message.move_number !== null ? (
                    <span className="ml-1 text-text-tertiary">{`(move ${message.move_number})`}</span>
                  ) : null}
                </p>
                <p className="text-text-primary">{message.message}</p>
              </div>
            ))}
          </div>
          {humanGame && onSendChat ? (
            <div className="mt-2 flex gap-2">
              <input
                value={chatInput}
                disabled={sending}
                onChange={(e) => setChatInput(e.target.value)}
                onKeyDown={(e) => {
                  if (e.key === 'Enter' && !e.shiftKey) {
                    e.preventDefault();
                    void sendChat();
                  }
                }}
                placeholder="Trash talk..."
                className="min-w-0 flex-1 rounded-lg border border-glass-border bg-glass-bg px-2 py-1 text-text-primary"
              />
              <GlassButton size="sm" disabled={!chatInput.trim() || sending} onClick={() => void sendChat()}>
                {sending ? '...' : 'Send'}
              </GlassButton>
            </div>
          ) : null}
        </GlassCard>
      </div>
    </div>
  );
}
