// The Settings tab's cards in page order: each comes from its own area, or
// from the placeholders while its area is not built.
import { securityCard } from '../../accounts/settingsCards';
import { blockRecallCard, blockSettingsCard } from '../../blocks/settingsCards';
import type { SettingsCardDefinition } from '../../core/settings/cards';
import { softwareUpdatesCard } from '../../updates/settingsCards';
import { apiKeysCard, decisionCard, gpuCard, localModelsCard } from '../../models/settingsCards';
import { relationshipDifficultyCard, trustPersonalityCard } from '../../relationships';
import { googleTtsCard, voicesCard } from '../../voice/settingsCards';
import { celebrationsCard } from '../../skills/settingsCards';

export const SETTINGS_CARDS: readonly SettingsCardDefinition[] = [
  apiKeysCard,
  googleTtsCard,
  blockSettingsCard,
  blockRecallCard,
  voicesCard,
  gpuCard,
  localModelsCard,
  relationshipDifficultyCard,
  trustPersonalityCard,
  decisionCard,
  securityCard,
  celebrationsCard,
  softwareUpdatesCard,
];
