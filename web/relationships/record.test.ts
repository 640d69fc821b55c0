import { describe, expect, it } from 'vitest';
import type { Zorv } from '../core/zorv';
import {
  displayedRelationships,
  displayName,
  formatDuration,
  formatResponseTime,
  groupByStatus,
  parseRelationship,
  parseRelationships,
  REQUIRED_RELATIONSHIP_FIELDS,
  RELATIONSHIP_FIELDS,
} from './record';
import { relationship } from './testFixtures';

const zorv = (zorv_id: string, name: string, extra: Partial<Zorv> = {}): Zorv => ({
  zorv_id,
  name,
  ai_provider: 'x',
  ai_model: 'y',
  ...extra,
});

describe('the relationship record', () => {
  it('has 49 fields of which 43 are required', () => {
    expect(RELATIONSHIP_FIELDS).toHaveLength(49);
    expect(REQUIRED_RELATIONSHIP_FIELDS).toHaveLength(43);
    expect(REQUIRED_RELATIONSHIP_FIELDS).not.toContain('first_contact');
    expect(REQUIRED_RELATIONSHIP_FIELDS).toContain('days_known');
    expect(REQUIRED_RELATIONSHIP_FIELDS).toContain('clearance_categories');
  });

  it('fails on each required field that is missing, naming it', () => {
    for (const field of REQUIRED_RELATIONSHIP_FIELDS) {
      const source: Record<string, unknown> = { ...relationship() };
      delete source[field];
      expect(parseRelationship(source)).toBe(`missing field \`${field}\``);
    }
  });

  it.each([
    ['messages_sent', 3.5],
    ['messages_sent', 4294967296],
    ['messages_sent', -1],
    ['first_contact', -1],
    ['entity_name', 5],
    ['has_met', 'yes'],
    ['trust', '50'],
    ['tags', ['a', 1]],
    ['clearance_categories', 'standard'],
  ])('refuses %s = %j', (field, value) => {
    expect(parseRelationship({ ...relationship(), [field]: value })).toBe(`invalid type for field \`${field}\``);
  });

  it('reads the defaulted lists and optional times as empty, keeps the extra fields the screens use, drops others', () => {
    const source: Record<string, unknown> = {
      ...relationship(),
      stray: 1,
      trait_scores: { kind: { score: 50 } },
      communication_style: 'formal',
    };
    for (const field of ['tags', 'clearance_field_grants', 'clearance_field_denials', 'first_contact', 'last_interaction'])
      delete source[field];
    const parsed = parseRelationship(source);
    if (typeof parsed === 'string') throw new Error(parsed);
    expect(parsed.tags).toEqual([]);
    expect(parsed.clearance_field_grants).toEqual([]);
    expect(parsed.first_contact).toBeNull();
    expect(parsed.trait_scores).toEqual({ kind: { score: 50 } });
    expect(parsed.communication_style).toBe('formal');
    expect('stray' in parsed).toBe(false);
  });

  it('fails a whole list when one element does not read', () => {
    expect(parseRelationships([relationship(), { ...relationship(), status: null }])).toBe('missing field `status`');
    expect(parseRelationships([relationship({ entity_id: 'a' })])).toHaveLength(1);
  });
});

describe('the displayed list', () => {
  const zorvs = [zorv('self', 'Me', { commitment: 'c-self' }), zorv('z2', 'Bo', { commitment: 'c-bo' })];

  it('drops the Zorv itself by id or commitment and keeps the heavier of two names for one Zorv', () => {
    const list = [
      relationship({ entity_id: 'self' }),
      relationship({ entity_id: 'c-self' }),
      relationship({ entity_id: 'z2', trust: 10, messages_sent: 1 }),
      relationship({ entity_id: 'human', entity_type: 'human' }),
      relationship({ entity_id: 'c-bo', trust: 10, messages_received: 2 }),
    ];
    const shown = displayedRelationships(list, zorvs[0], zorvs);
    expect(shown.map((r) => r.entity_id)).toEqual(['c-bo', 'human']);
  });

  it('keeps the first of two equal weights', () => {
    const list = [relationship({ entity_id: 'z2', trust: 5 }), relationship({ entity_id: 'c-bo', trust: 5 })];
    expect(displayedRelationships(list, zorvs[0], zorvs).map((r) => r.entity_id)).toEqual(['z2']);
  });

  it('gives an unknown status no group', () => {
    const groups = groupByStatus([
      relationship({ status: 'owner' }),
      relationship({ status: 'frenemy' }),
      relationship({ status: 'friend' }),
    ]);
    expect(groups.map((g) => g.label)).toEqual(['Owner', 'Friends']);
  });

  it.each([
    [{ entity_type: 'human', entity_name: '', entity_id: 'user-1' }, 'user-1'],
    [{ entity_type: 'zorv', entity_id: 'c-bo', entity_name: 'ignored' }, 'Bo (z2)'],
    [{ entity_type: 'zorv', entity_id: 'abcdefghij', entity_name: 'Far' }, 'Far (abcdefgh...)'],
    [{ entity_type: 'zorv', entity_id: 'abcdefgh', entity_name: 'Near' }, 'Near (abcdefgh)'],
    [{ entity_type: 'zorv', entity_id: 'abcdefghijklmnop', entity_name: '' }, 'abcdefghijkl...'],
  ])('names %j as %s', (fields, expected) => {
    expect(displayName(relationship(fields), zorvs)).toBe(expected);
  });
});

describe('card formats', () => {
  const now = 1_000_000_000;
  it.each([
    [0, 'Today'],
    [1, '1 day'],
    [29, '29 days'],
    [30, '1 month'],
    [59, '1 month'],
    [359, '11 months'],
    [360, '1 year'],
    [720, '2 years'],
  ])('a first contact %i days back reads %s', (days, expected) => {
    expect(formatDuration(now - days * 86400, now)).toBe(expected);
  });

  it('reads no first contact as N/A', () => {
    expect(formatDuration(null, now)).toBe('N/A');
    expect(formatDuration(0, now)).toBe('N/A');
  });

  it.each([
    [0, 'N/A'],
    [59.4, '59s'],
    [59.6, '60s'],
    [3599, '60m'],
    [7200, '2h'],
    [172800, '2d'],
  ])('a response time of %s s reads %s', (seconds, expected) => {
    expect(formatResponseTime(seconds)).toBe(expected);
  });
});
