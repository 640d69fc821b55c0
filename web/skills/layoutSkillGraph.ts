// Turns a skill list into a solar system: the avatar at the origin, suns on a
// wide orbit, planets around their sun and moons around their planet. The
// jitter is random, so each layout of the same list differs a little.
import type { Edge, Node } from '@xyflow/react';
import type { Zorv } from '../core/zorv';
import { categoryById, type SkillCategory, type SkillRecord } from './skillTree';

export const NODE_SIZES = { avatar: 800, sun: 200, planet: 60, moon: 30 } as const;

export interface AvatarNodeData extends Record<string, unknown> {
  name: string;
  avatarUrl?: string;
  favoriteColor?: string;
  totalXP: number;
}

export interface SkillNodeData extends Record<string, unknown> {
  skill: SkillRecord;
  category?: SkillCategory;
}

export type SkillGraphNode = Node<AvatarNodeData, 'avatar'> | Node<SkillNodeData, 'sun' | 'planet' | 'moon'>;

const SUN_MIN_RADIUS = 900;
const SUN_MAX_RADIUS = 2500;
const SUN_SPACING = 1200;
const SUN_TRIES = 10;

interface Point {
  x: number;
  y: number;
}

const around = (centre: Point, radius: number, angle: number): Point => ({
  x: centre.x + radius * Math.cos(angle),
  y: centre.y + radius * Math.sin(angle),
});

const topLeft = (centre: Point, size: number) => ({ x: centre.x - size / 2, y: centre.y - size / 2 });

export function layoutSkillGraph(
  zorv: Pick<Zorv, 'name'> & { favorite_color?: unknown },
  skills: readonly SkillRecord[],
  avatarUrl?: string,
  totalXP = 0,
  random: () => number = Math.random,
): { nodes: SkillGraphNode[]; edges: Edge[] } {
  const origin = { x: 0, y: 0 };
  const nodes: SkillGraphNode[] = [
    {
      id: 'avatar',
      type: 'avatar',
      position: topLeft(origin, NODE_SIZES.avatar),
      // Sizes given up front: the graph is not controlled through change events,
      // so the minimap would otherwise never learn the measured ones.
      width: NODE_SIZES.avatar,
      height: NODE_SIZES.avatar,
      draggable: false,
      data: {
        name: zorv.name,
        avatarUrl,
        favoriteColor: typeof zorv.favorite_color === 'string' ? zorv.favorite_color : undefined,
        totalXP,
      },
    },
  ];
  const edges: Edge[] = [];
  const skillNode = (skill: SkillRecord, type: 'sun' | 'planet' | 'moon', centre: Point) => {
    const category = categoryById(skill.category);
    const size = NODE_SIZES[type];
    nodes.push({
      id: skill.id,
      type,
      position: topLeft(centre, size),
      width: size,
      height: size,
      draggable: false,
      data: { skill, category },
    });
    return category;
  };

  const suns = skills.filter((s) => s.nodeType === 'sun');
  const sunStep = (2 * Math.PI) / suns.length;
  const placedSuns: Point[] = [];
  suns.forEach((sun, i) => {
    let radius = SUN_MIN_RADIUS + random() * (SUN_MAX_RADIUS - SUN_MIN_RADIUS);
    const angle = i * sunStep + (random() - 0.5) * 0.4;
    let point = around(origin, radius, angle);
    for (let attempt = 0; attempt < SUN_TRIES; attempt++) {
      if (!placedSuns.some((p) => Math.hypot(p.x - point.x, p.y - point.y) < SUN_SPACING)) break;
      radius = Math.min(SUN_MAX_RADIUS, Math.max(SUN_MIN_RADIUS, radius + (attempt % 2 === 0 ? 300 : -200)));
      point = around(origin, radius, angle);
    }
    placedSuns.push(point);
    const category = skillNode(sun, 'sun', point);
    edges.push({
      id: `edge-avatar-${sun.id}`,
      source: 'avatar',
      target: sun.id,
      type: 'straight',
      animated: false,
      style: { stroke: category?.color ?? '#888', strokeWidth: 2, strokeDasharray: '5,5' },
    });
  });

  suns.forEach((sun, i) => {
    const sunCentre = placedSuns[i];
    const planets = skills.filter((s) => s.nodeType === 'planet' && s.parentSkill === sun.id);
    const planetStep = (2 * Math.PI) / planets.length;
    planets.forEach((planet, j) => {
      const centre = around(sunCentre, 300 + random() * 200, j * planetStep + (random() - 0.5) * 0.8);
      const category = skillNode(planet, 'planet', centre);
      edges.push({
        id: `edge-${sun.id}-${planet.id}`,
        source: sun.id,
        target: planet.id,
        type: 'straight',
        animated: planet.unlocked,
        style: { stroke: planet.unlocked ? (category?.color ?? '#888') : '#444', strokeWidth: 1.5 },
      });
      const moons = skills.filter((s) => s.nodeType === 'moon' && s.parentSkill === planet.id);
      const moonStep = (2 * Math.PI) / moons.length;
      moons.forEach((moon, k) => {
        const moonCentre = around(centre, 50 + random() * 70, k * moonStep + (random() - 0.5) * 1.0);
        const moonCategory = skillNode(moon, 'moon', moonCentre);
        edges.push({
          id: `edge-${planet.id}-${moon.id}`,
          source: planet.id,
          target: moon.id,
          type: 'straight',
          animated: moon.unlocked,
          style: { stroke: moon.unlocked ? (moonCategory?.color ?? '#888') : '#333', strokeWidth: 1 },
        });
      });
    });
  });

  return { nodes, edges };
}
