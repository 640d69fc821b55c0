// What the skills area offers the rest of the front end.
export { SkillCategoryCard, SKILL_CATEGORY_ICONS, NODE_TYPE_ICONS, type SkillCategoryRecord } from './SkillCategoryCard';
export { getSkillName, formatXP, SKILL_CATEGORIES, DEFAULT_SKILL_TREE, type SkillRecord, type SkillCategory } from './skillTree';
export { CelebrationProvider, useCelebration, type CelebrationSettings } from './CelebrationProvider';
export { CelebrationOverlays } from './CelebrationOverlays';
export { celebrationsCard } from './settingsCards';
