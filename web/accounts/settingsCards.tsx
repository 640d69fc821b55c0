import type { SettingsCardDefinition } from '../core/settings/cards';
import { SecuritySettingsCard } from './SecuritySettingsCard';

/** The accounts area's Settings cards. */
export const securityCard: SettingsCardDefinition = {
  key: 'security',
  column: 2,
  title: '🔐 Security',
  // Keeps its own open state: the tab's collapse entry does not drive it.
  Shell: () => <SecuritySettingsCard />,
};
