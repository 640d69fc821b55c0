// What the games area offers the rest of the front end.
export { GamesTab } from './GamesTab';
export { ChessBoardPanel, type ChessBoardPanelProps } from './ChessBoardPanel';
export { chessSounds } from './chessSounds';
