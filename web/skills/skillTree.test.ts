import { describe, expect, it } from 'vitest';
import { DEFAULT_SKILL_TREE, DEFAULT_TOOLS, flattenSkillTree, formatXP, getSkillName, SKILL_CATEGORIES, TOOL_CATALOGUE } from './skillTree';

describe('the default tree', () => {
  const records = flattenSkillTree();

  it('flattens to 141 fresh records in branch order', () => {
    expect(records).toHaveLength(141);
    expect(records[0].id).toBe('ai_reasoning');
    expect(records[140].id).toBe('cashtoken_operations');
    expect(records.filter((r) => r.unlocked).map((r) => r.id)).toEqual(SKILL_CATEGORIES.map((c) => c.id));
    expect(records.every((r) => r.level === 0 && r.xp === 0 && r.tier === 'novice')).toBe(true);
    const byMax = (max: number) => records.filter((r) => r.maxXP === max).length;
    expect([byMax(1000), byMax(500), byMax(250)]).toEqual([8, 40, 93]);
    const perBranch = SKILL_CATEGORIES.map((c) => records.filter((r) => r.category === c.id).length);
    expect(perBranch).toEqual([14, 16, 18, 19, 16, 16, 28, 14]);
  });

  it('keeps its invariants: parents in the branch, moons gated by their planet, unique rewards', () => {
    const byId = new Map(records.map((r) => [r.id, r]));
    expect(byId.size).toBe(141);
    for (const record of records) {
      if (record.nodeType === 'sun') {
        expect(record.parentSkill).toBeUndefined();
        expect(record.toolCallReward).toBeTruthy();
      } else {
        const parent = byId.get(record.parentSkill!)!;
        expect(parent.category).toBe(record.category);
        expect(parent.nodeType).toBe(record.nodeType === 'planet' ? 'sun' : 'planet');
        expect(record.prerequisite).toBe(record.nodeType === 'moon' ? record.parentSkill : undefined);
      }
    }
    const rewards = records.map((r) => r.toolCallReward).filter(Boolean);
    expect(new Set(rewards).size).toBe(101);
    expect(records.filter((r) => r.nodeType === 'moon' && r.toolCallReward)).toHaveLength(53);
  });

  it('lists planets first in the memory and finance branches', () => {
    const types = (branch: string) => DEFAULT_SKILL_TREE[branch].map((n) => n.nodeType[0]).join('');
    expect(types('memory_recall')).toBe('sppppp' + 'm'.repeat(10));
    expect(types('finance')).toBe('sppppp' + 'm'.repeat(8));
    expect(types('ai_reasoning')).toBe('spmmpmpmpmmpmm');
  });

  it('leaves absent optional fields out of the stored JSON', () => {
    const stored = JSON.parse(JSON.stringify(records)) as Record<string, unknown>[];
    const find = (id: string) => stored.find((r) => r.id === id)!;
    expect(Object.keys(find('coding'))).not.toEqual(expect.arrayContaining(['parentSkill']));
    expect('prerequisite' in find('coding')).toBe(false);
    expect('prerequisite' in find('testing')).toBe(false);
    expect('toolCallReward' in find('bump_king')).toBe(false);
    expect(find('unit_tests')).toMatchObject({ parentSkill: 'testing', prerequisite: 'testing', toolCallReward: 'write_unit_test' });
  });

  it('makes 11 of the 17 default tools skill rewards', () => {
    const rewards = new Set(records.map((r) => r.toolCallReward));
    expect(DEFAULT_TOOLS).toHaveLength(17);
    expect(DEFAULT_TOOLS.every((tool) => TOOL_CATALOGUE[tool])).toBe(true);
    expect(DEFAULT_TOOLS.filter((tool) => !rewards.has(tool))).toEqual([
      'get_system_state',
      'update_system_state',
      'get_skill_tree',
      'web_search',
      'browse_url',
      'process_document',
    ]);
  });
});

describe('names and numbers', () => {
  it.each([
    ['', 'Unknown Skill'],
    [undefined, 'Unknown Skill'],
    ['pattern_recognition_mem', 'Pattern Recognition'],
    ['zorv_network_security', 'Zorv Network Security'],
    ['technical_manipulation_detection', 'Technical Manipulation'],
    ['search_memory', 'Search Memory'],
  ])('getSkillName(%j) is %j', (id, name) => {
    expect(getSkillName(id)).toBe(name);
  });

  it.each([
    [12, '12'],
    [12.34, '12.3'],
    [12.96, '13'],
    [2.25, '2.3'],
    [0, '0'],
    [99.5, '99.5'],
  ])('formatXP(%d) is %j', (value, text) => {
    expect(formatXP(value)).toBe(text);
  });
});
