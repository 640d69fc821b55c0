export { SoftwareUpdatesCard, type SoftwareUpdatesCardProps } from './SoftwareUpdatesCard';
export { useSoftwareUpdates, type SoftwareUpdates } from './useSoftwareUpdates';
export type { UpdateStatus, Progress, HeavyStatus, HeavyUpdateInfo } from './updateService';
