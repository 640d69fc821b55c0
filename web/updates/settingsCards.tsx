import type { SettingsCardDefinition } from '../core/settings/cards';
import { SoftwareUpdatesCard } from './SoftwareUpdatesCard';

/** The updates area's Settings cards. */
export const softwareUpdatesCard: SettingsCardDefinition = {
  key: 'softwareUpdates',
  column: 2,
  title: '🔄 Software Updates',
  Shell: ({ open, onToggle }) => <SoftwareUpdatesCard isOpen={open} onToggle={onToggle} />,
};
