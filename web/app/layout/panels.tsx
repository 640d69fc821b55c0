// Stand-ins for the panels that other areas build. Each marks its place, says
// that it is not available yet, and carries the agents it was handed (as data
// attributes) so that the frame's wiring can be checked before the panel lands.
import { lazy } from 'react';
import type { Zorv } from '../../core/zorv';

interface PlaceholderProps {
  title: string;
  zorvs?: readonly Zorv[];
  testId: string;
}

export function PanelPlaceholder({ title, zorvs, testId }: PlaceholderProps) {
  return (
    <div
      data-testid={testId}
      data-zorv-ids={zorvs ? zorvs.map((z) => z.zorv_id).join(',') : undefined}
      className="flex h-full min-h-40 flex-col items-center justify-center gap-2 p-6 text-center"
    >
      <p className="font-display text-lg text-text-secondary">{title}</p>
      <p className="text-sm text-text-tertiary">Not available yet.</p>
    </div>
  );
}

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
