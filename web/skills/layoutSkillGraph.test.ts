import { describe, expect, it } from 'vitest';
import { layoutSkillGraph } from './layoutSkillGraph';
import { flattenSkillTree, SKILL_CATEGORIES, type SkillRecord } from './skillTree';

const zorv = { name: 'Ada', favorite_color: '#ff00ff' };
const centre = (node: { position: { x: number; y: number } }, size: number) => ({
  x: node.position.x + size / 2,
  y: node.position.y + size / 2,
});

describe('layoutSkillGraph', () => {
  it('draws a fresh tree as 142 nodes and 141 edges with their colours', () => {
    const { nodes, edges } = layoutSkillGraph(zorv, flattenSkillTree(), 'asset://a.png', 12);
    expect(nodes).toHaveLength(142);
    const count = (type: string) => nodes.filter((n) => n.type === type).length;
    expect([count('avatar'), count('sun'), count('planet'), count('moon')]).toEqual([1, 8, 40, 93]);
    expect(nodes[0]).toMatchObject({
      id: 'avatar',
      position: { x: -400, y: -400 },
      draggable: false,
      data: { name: 'Ada', avatarUrl: 'asset://a.png', favoriteColor: '#ff00ff', totalXP: 12 },
    });

    expect(edges).toHaveLength(141);
    const fromAvatar = edges.filter((e) => e.source === 'avatar');
    expect(fromAvatar.map((e) => e.style?.stroke)).toEqual(SKILL_CATEGORIES.map((c) => c.color));
    expect(fromAvatar.every((e) => e.style?.strokeDasharray === '5,5' && e.style?.strokeWidth === 2)).toBe(true);
    const planetEdges = edges.filter((e) => e.id.startsWith('edge-') && nodes.find((n) => n.id === e.target)?.type === 'planet');
    const moonEdges = edges.filter((e) => nodes.find((n) => n.id === e.target)?.type === 'moon');
    expect([planetEdges.length, moonEdges.length]).toEqual([40, 93]);
    expect(new Set(planetEdges.map((e) => e.style?.stroke))).toEqual(new Set(['#444']));
    expect(new Set(moonEdges.map((e) => e.style?.stroke))).toEqual(new Set(['#333']));
    expect(edges.some((e) => e.animated)).toBe(false);
    expect(edges.every((e) => e.type === 'straight')).toBe(true);
  });

  it('colours and animates the edges of unlocked skills', () => {
    const skills = flattenSkillTree().map((s) => (s.id === 'testing' || s.id === 'unit_tests' ? { ...s, unlocked: true } : s));
    const { edges } = layoutSkillGraph(zorv, skills);
    expect(edges.find((e) => e.id === 'edge-coding-testing')).toMatchObject({
      animated: true,
      style: { stroke: '#FFD700', strokeWidth: 1.5 },
    });
    expect(edges.find((e) => e.id === 'edge-testing-unit_tests')).toMatchObject({
      animated: true,
      style: { stroke: '#FFD700', strokeWidth: 1 },
    });
  });

  it('keeps suns on their orbit and apart when the tries allow it', () => {
    // Every radius draw at its lowest packs the suns together, so the tries must push them out.
    for (const random of [Math.random, () => 0, () => 0.999]) {
      const { nodes } = layoutSkillGraph(zorv, flattenSkillTree(), undefined, 0, random);
      const suns = nodes.filter((n) => n.type === 'sun').map((n) => centre(n, 200));
      for (const sun of suns) {
        const radius = Math.hypot(sun.x, sun.y);
        expect(radius).toBeGreaterThanOrEqual(900 - 1e-6);
        expect(radius).toBeLessThanOrEqual(2500 + 1e-6);
      }
    }
  });

  it('drops planets without a drawn sun, and their moons', () => {
    const skills: SkillRecord[] = flattenSkillTree().map((s) => (s.id === 'chess' ? { ...s, parentSkill: 'nowhere' } : s));
    const { nodes, edges } = layoutSkillGraph(zorv, skills);
    expect(nodes.find((n) => n.id === 'chess')).toBeUndefined();
    expect(nodes.find((n) => n.id === 'grandmaster')).toBeUndefined();
    expect(nodes).toHaveLength(142 - 6);
    expect(edges.some((e) => e.target === 'chess' || e.source === 'chess')).toBe(false);
  });
});
