// The models area's Settings cards, as the Settings tab reads them.
import type { FramedSettingsCard } from '../core/settings/cards';
import { useApiKeysCard } from './ApiKeysCard';
import { useDecisionCard } from './DecisionCard';
import { useGpuCard } from './GpuCard';
import { useLocalModelsCard } from './LocalModelsCard';

// The mount loads start in `loadStep` order; step 6 is the tab's own agent list.
export const apiKeysCard: FramedSettingsCard = {
  key: 'apiKeys',
  column: 1,
  title: '🔑 API Keys',
  useCard: useApiKeysCard,
  loadStep: 1,
  reloadsWithPassword: true,
};
export const localModelsCard: FramedSettingsCard = {
  key: 'localModels',
  column: 1,
  title: '📦 Local Models',
  useCard: useLocalModelsCard,
};
export const decisionCard: FramedSettingsCard = {
  key: 'decisionIntelligence',
  column: 2,
  title: '🧠 Decision Intelligence',
  useCard: useDecisionCard,
  loadStep: 5,
};
export const gpuCard: FramedSettingsCard = {
  key: 'gpuAcceleration',
  column: 1,
  title: '🖥️ GPU Acceleration',
  useCard: useGpuCard,
  loadStep: 8,
};
