import { beforeEach, describe, expect, it, vi } from 'vitest';
import { fake } from '../core/testing/fakeIpc';
import { loadZorvSkills, reloadZorvSkills, unlockState } from './loadSkills';
import { flattenSkillTree, type SkillRecord } from './skillTree';

vi.mock('../core/ipc', async () => (await import('../core/testing/fakeIpc')).ipcModule);

const reply = (fields: Record<string, unknown>) => ({
  success: true,
  zorv_id: 'z1',
  skills: null,
  last_updated: null,
  summary: null,
  error: null,
  ...fields,
});
const saved = () => fake.sent('save_zorv_skills').map((c) => JSON.parse(c.args.skillsJson));

beforeEach(() => {
  fake.reset();
  fake.handle('save_zorv_skills', () => reply({}));
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

describe('loading a Zorv’s skills', () => {
  it.each([
    ['skills null', reply({ skills: null })],
    ['skills empty', reply({ skills: [] })],
  ])('seeds the default tree once on a success with %s', async (_name, answer) => {
    fake.handle('get_zorv_skills', () => answer);
    const loaded = await loadZorvSkills('ada', 'z1');
    expect(loaded.skills).toHaveLength(141);
    const [document] = saved();
    expect(saved()).toHaveLength(1);
    expect(document.skills).toHaveLength(141);
    expect(document.last_updated).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    expect(fake.sent('save_zorv_skills')[0].args).toMatchObject({ userId: 'ada', zorvId: 'z1' });
  });

  it.each([
    ['a reply with success false', () => reply({ success: false, error: 'database is locked' })],
    [
      'a failed command',
      () => {
        throw 'Backend not ready';
      },
    ],
  ])('shows the default tree and stores nothing after %s', async (_name, handler) => {
    fake.handle('get_zorv_skills', handler);
    const loaded = await loadZorvSkills('ada', 'z1');
    expect(loaded).toMatchObject({ stored: false });
    expect(loaded.skills).toHaveLength(141);
    expect(fake.sent('save_zorv_skills')).toHaveLength(0);
    expect(console.error).toHaveBeenCalledWith('Failed to load skills:', expect.anything());
  });

  it('uses a stored list as it is, and writes it back once only to unlock a locked sun', async () => {
    const stored = flattenSkillTree().map((s) => (s.id === 'coding' ? { ...s, xp: 40 } : s));
    fake.handle('get_zorv_skills', () => reply({ skills: stored }));
    expect((await loadZorvSkills('ada', 'z1')).skills).toEqual(stored);
    expect(fake.sent('save_zorv_skills')).toHaveLength(0);

    const locked = stored.map((s) => (s.id === 'finance' ? { ...s, unlocked: false } : s));
    fake.handle('get_zorv_skills', () => reply({ skills: locked }));
    const loaded = await loadZorvSkills('ada', 'z1');
    expect(loaded.skills.find((s) => s.id === 'finance')?.unlocked).toBe(true);
    expect(saved()).toHaveLength(1);
    expect(saved()[0].skills).toEqual(stored);
  });

  it('shows the default tree when the repairing store fails', async () => {
    const locked = flattenSkillTree().map((s) => (s.id === 'finance' ? { ...s, unlocked: false, xp: 7 } : s));
    fake.handle('get_zorv_skills', () => reply({ skills: locked }));
    fake.handle('save_zorv_skills', () => {
      throw 'disk full';
    });
    const loaded = await loadZorvSkills('ada', 'z1');
    expect(loaded.stored).toBe(false);
    expect(loaded.skills.every((s) => s.xp === 0)).toBe(true);
  });

  it('reloads without seeding or repairing, and keeps the list on failure', async () => {
    fake.handle('get_zorv_skills', () => reply({ skills: [] }));
    expect(await reloadZorvSkills('ada', 'z1')).toEqual([]);
    fake.handle('get_zorv_skills', () => reply({ success: false }));
    expect(await reloadZorvSkills('ada', 'z1')).toBeNull();
    fake.handle('get_zorv_skills', () => {
      throw 'gone';
    });
    expect(await reloadZorvSkills('ada', 'z1')).toBeNull();
    expect(fake.sent('save_zorv_skills')).toHaveLength(0);
  });
});

describe('the unlock rule', () => {
  const tree = flattenSkillTree();
  const withSkill = (id: string, patch: Partial<SkillRecord>) => tree.map((s) => (s.id === id ? { ...s, ...patch } : s));
  const find = (list: SkillRecord[], id: string) => list.find((s) => s.id === id)!;

  it.each([
    ['a planet at 99.5 XP in its sun', withSkill('coding', { xp: 99.5 }), 'testing', false],
    ['a planet at 100 XP in its sun', withSkill('coding', { xp: 100 }), 'testing', true],
    ['a moon of a locked planet', withSkill('testing', { xp: 500 }), 'unit_tests', false],
    ['a moon at 50 XP in its open planet', withSkill('testing', { xp: 50, unlocked: true }), 'unit_tests', true],
    [
      'an already open planet',
      withSkill('testing', { unlocked: true }).map((s) => (s.id === 'coding' ? { ...s, xp: 999 } : s)),
      'testing',
      false,
    ],
  ])('%s: can unlock is %s', (_name, list, id, expected) => {
    expect(unlockState(find(list, id), list).canUnlock).toBe(expected);
  });
});
