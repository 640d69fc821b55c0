import { describe, expect, it } from 'vitest';
import { displayOrder, matchingZorvs, moveId, storedOrderOf } from './order';

const roster = (...ids: string[]) => ids.map((zorv_id) => ({ zorv_id }));
const ids = (list: { zorv_id: string }[]) => list.map((z) => z.zorv_id);

describe('displayOrder', () => {
  it.each([
    ['an empty stored list keeps the roster order', ['a', 'b', 'c'], [], ['a', 'b', 'c']],
    ['stored ids first, vanished ones skipped, the rest appended', ['a', 'b', 'c'], ['b', 'x', 'a'], ['b', 'a', 'c']],
    ['new Zorvs join at the end in roster order', ['n2', 'a', 'n1', 'b'], ['b', 'a'], ['b', 'a', 'n2', 'n1']],
    ['a repeated stored id takes its Zorv once', ['a', 'b'], ['b', 'b', 'a'], ['b', 'a']],
    ['a list of nothing but vanished ids falls back to the roster', ['a', 'b'], ['x', 'y'], ['a', 'b']],
  ])('%s', (_case, rosterIds, stored, expected) => {
    expect(ids(displayOrder(roster(...rosterIds), stored))).toEqual(expected);
  });
});

describe('moveId', () => {
  it.each([
    ['forward past hidden ones', ['A', 'h1', 'h2', 'B', 'h3'], 'A', 'B', ['h1', 'h2', 'B', 'A', 'h3']],
    ['backward', ['A', 'h1', 'h2', 'B', 'h3'], 'B', 'A', ['B', 'A', 'h1', 'h2', 'h3']],
    ['onto a neighbour', ['a', 'b', 'c'], 'b', 'c', ['a', 'c', 'b']],
  ])('moves %s', (_case, list, active, over, expected) => {
    expect(moveId(list, active, over)).toEqual(expected);
  });

  it('changes nothing for a drop onto itself or an unknown id', () => {
    expect(moveId(['a', 'b'], 'a', 'a')).toBeNull();
    expect(moveId(['a', 'b'], 'a', 'x')).toBeNull();
    expect(moveId(['a', 'b'], 'x', 'a')).toBeNull();
  });
});

describe('matchingZorvs', () => {
  const zorvs = [
    { name: 'Ada', ai_model: 'gpt-4o' },
    { name: 'Bo', ai_model: 'llama3.2' },
    { name: 'Cy', ai_model: 'claude-sonnet-4' },
  ];
  it.each([
    ['', ['Ada', 'Bo', 'Cy']],
    ['ADA', ['Ada']],
    ['LLAMA', ['Bo']],
    ['o', ['Ada', 'Bo', 'Cy']],
    ['4', ['Ada', 'Cy']],
    ['zzz', []],
  ])('%j matches %j', (search, expected) => {
    expect(matchingZorvs(zorvs, search).map((z) => z.name)).toEqual(expected);
  });
});

describe('storedOrderOf', () => {
  it('reads a missing user, no user or a malformed entry as no order', () => {
    const state = { orderByUser: { ada: ['a'], bad: 'a,b' as unknown as string[] } };
    expect(storedOrderOf(state, 'ada')).toEqual(['a']);
    expect(storedOrderOf(state, 'bo')).toEqual([]);
    expect(storedOrderOf(state, null)).toEqual([]);
    expect(storedOrderOf(state, 'bad')).toEqual([]);
    expect(storedOrderOf(state, 'constructor')).toEqual([]);
  });
});
