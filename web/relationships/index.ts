// What other areas use of the relationship area.
export { relationshipDifficultyCard, trustPersonalityCard } from './settingsCards';
