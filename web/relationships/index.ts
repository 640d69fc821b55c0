// What other areas use of the relationship area.
export { RelationshipsTab } from './RelationshipsTab';
export { relationshipDifficultyCard, trustPersonalityCard } from './settingsCards';
