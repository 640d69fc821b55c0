// Stand-ins for the panels that other areas build. Each marks its place, says
// that it is not available yet, and carries the agents it was handed (as data
// attributes) so that the frame's wiring can be checked before the panel lands.
import type { Zorv } from '../../core/zorv';
import { GlassButton } from '../../core/widgets';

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

export interface ZorvManagerProps {
  zorvs: readonly Zorv[];
  onCreateZorv: () => void;
  onDeleteZorv: (zorv: Zorv) => void;
  onUpdateZorvConfig: (zorvId: string, updates: Record<string, unknown>) => Promise<void>;
}

/** Until the agent dashboard lands: the agents by name, each with its "Delete" button. */
export function ZorvManager({ zorvs, onDeleteZorv }: ZorvManagerProps) {
  return (
    <div data-testid="zorv-manager" className="flex flex-col gap-4 p-6">
      <PanelPlaceholder title="Zorv Dashboard" testId="zorv-manager-placeholder" />
      <ul className="mx-auto flex w-full max-w-xl flex-col gap-2">
        {zorvs.map((zorv) => (
          <li
            key={zorv.zorv_id}
            className="flex items-center justify-between rounded-lg border border-glass-border bg-glass-bg px-4 py-2"
          >
            <span className="truncate text-text-primary">{zorv.name}</span>
            <GlassButton variant="danger" size="sm" onClick={() => onDeleteZorv(zorv)}>
              Delete
            </GlassButton>
          </li>
        ))}
      </ul>
    </div>
  );
}

export function CreateZorvModal(_props: { isOpen: boolean; onClose: () => void; onZorvsChange: () => Promise<void> }) {
  return null;
}

interface ChatPanelProps {
  selectedZorvs: readonly Zorv[];
  allZorvs: readonly Zorv[];
}

export const ChatInterface = ({ selectedZorvs }: ChatPanelProps) => (
  <PanelPlaceholder title="Chat" zorvs={selectedZorvs} testId="chat-interface" />
);

export const GroupChat = ({ selectedZorvs }: ChatPanelProps) => (
  <PanelPlaceholder title="Group Chat" zorvs={selectedZorvs} testId="group-chat" />
);

export const P2PConversation = ({
  selectedZorvs,
  connections,
}: ChatPanelProps & { mode: string; connections: readonly unknown[] }) => (
  <div data-testid="p2p-conversation" data-connections={connections.length} className="h-full">
    <PanelPlaceholder title="P2P Network" zorvs={selectedZorvs} testId="p2p-placeholder" />
  </div>
);

export const BlockBrowser = ({
  selectedZorvs,
  isActive,
}: {
  selectedZorvs: readonly Zorv[];
  userId: string;
  password: string;
  isActive: boolean;
  onZorvsChange: () => Promise<void>;
}) => (
  <div data-testid="block-browser" data-active={isActive} className="h-full">
    <PanelPlaceholder title="Block Browser" zorvs={selectedZorvs} testId="block-browser-placeholder" />
  </div>
);

export const RelationshipsTab = (_props: { zorvs: readonly Zorv[] }) => (
  <PanelPlaceholder title="Relationships" testId="relationships-tab" />
);
export const SkillsTab = (_props: { zorvs: readonly Zorv[] }) => <PanelPlaceholder title="Skills" testId="skills-tab" />;
export const GamesTab = (_props: { zorvs: readonly Zorv[] }) => <PanelPlaceholder title="Games" testId="games-tab" />;
export const WalletsTab = (_props: { zorvs: readonly Zorv[]; selectedZorvIds: readonly string[] }) => (
  <PanelPlaceholder title="Wallets" testId="wallets-tab" />
);
