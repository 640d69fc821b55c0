// The panels the main content shows, each from the area that builds it.
import { lazy } from 'react';

export { ChatInterface } from '../../chat';

export { GroupChat } from '../../chat';

export { P2PConversation } from '../../p2p';

export { BlockBrowser } from '../../blocks';

// The graph, chart and chessboard libraries are most of the script; these
// tabs load them after the first screen is drawn.
export const RelationshipsTab = lazy(() => import('../../relationships/RelationshipsTab').then((m) => ({ default: m.RelationshipsTab })));
export const SkillsTab = lazy(() => import('../../skills/SkillsTab').then((m) => ({ default: m.SkillsTab })));
export const GamesTab = lazy(() => import('../../games/GamesTab').then((m) => ({ default: m.GamesTab })));
export { WalletsTab } from '../../wallet';
