// Reading a Zorv's skills: seeding the default tree for a Zorv without any and
// repairing locked suns. A reply that reports failure is never a reason to
// write: it may be a passing backend fault, and a seed would wipe the Zorv's
// real skills and experience.
import { invoke } from '../core/ipc';
import { flattenSkillTree, type SkillRecord } from './skillTree';

export type { SkillsResponse } from '../core/commands';

export const skillsDocument = (skills: readonly SkillRecord[], now: Date = new Date()): string =>
  JSON.stringify({ skills, last_updated: now.toISOString() });

async function store(userId: string, zorvId: string, skills: SkillRecord[]): Promise<void> {
  // Its reply is not examined: the list is shown either way.
  await invoke('save_zorv_skills', { userId, zorvId, skillsJson: skillsDocument(skills) });
}

/** What a load shows; `stored` tells whether the list came from the backend or is the fallback. */
export interface LoadedSkills {
  skills: SkillRecord[];
  stored: boolean;
}

export async function loadZorvSkills(userId: string, zorvId: string): Promise<LoadedSkills> {
  try {
    const reply = await invoke('get_zorv_skills', { userId, zorvId });
    if (reply?.success !== true) {
      console.error('Failed to load skills:', reply?.error ?? 'the backend reported a failure');
      return { skills: flattenSkillTree(), stored: false };
    }
    if (!Array.isArray(reply.skills) || reply.skills.length === 0) {
      const fresh = flattenSkillTree();
      await store(userId, zorvId, fresh);
      return { skills: fresh, stored: true };
    }
    let repaired = false;
    const skills = (reply.skills as SkillRecord[]).map((skill) => {
      if (skill?.nodeType === 'sun' && skill.unlocked === false) {
        repaired = true;
        return { ...skill, unlocked: true };
      }
      return skill;
    });
    if (repaired) await store(userId, zorvId, skills);
    return { skills, stored: true };
  } catch (error) {
    console.error('Failed to load skills:', error);
    return { skills: flattenSkillTree(), stored: false };
  }
}

/** After an unlock: the stored list as it is, or null to keep what is shown. */
export async function reloadZorvSkills(userId: string, zorvId: string): Promise<SkillRecord[] | null> {
  try {
    const reply = await invoke('get_zorv_skills', { userId, zorvId });
    if (reply?.success === true && Array.isArray(reply.skills)) return reply.skills as SkillRecord[];
    return null;
  } catch (error) {
    console.error('Failed to reload skills:', error);
    return null;
  }
}

/** The Skills tab's unlock rule: planets need 100 XP in their sun, moons 50 in their planet. */
export function unlockState(skill: SkillRecord, allSkills: readonly SkillRecord[]) {
  const parent = skill.parentSkill ? allSkills.find((s) => s.id === skill.parentSkill) : undefined;
  const requiredXP = skill.nodeType === 'planet' ? 100 : skill.nodeType === 'moon' ? 50 : 0;
  const parentXP = parent?.xp ?? 0;
  const canUnlock = !skill.unlocked && !!parent && parent.unlocked && parentXP >= requiredXP;
  return { parent, requiredXP, parentXP, canUnlock };
}
