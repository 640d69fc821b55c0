/**
 * The agent record as list_zorvs returns it. The roster keeps each record
 * whole; the frame itself reads only the fields named here.
 */
export interface Zorv {
  zorv_id: string;
  name: string;
  ai_provider: string;
  ai_model: string;
  [field: string]: unknown;
}

/**
 * The roster as a reload returns it, with each record that came back
 * unchanged kept as the object the screens already hold: a screen that
 * reloads on a record's change (the skill tree lays itself out afresh, with
 * new jitter) does not start over because the same record was read again.
 * The list itself is the old one when nothing at all changed.
 */
export function keepUnchanged(current: readonly Zorv[], next: Zorv[]): Zorv[] {
  const known = new Map<string, { zorv: Zorv; text: string }>();
  for (const zorv of current) known.set(zorv.zorv_id, { zorv, text: JSON.stringify(zorv) });
  const kept = next.map((zorv) => {
    const before = known.get(zorv.zorv_id);
    return before && before.text === JSON.stringify(zorv) ? before.zorv : zorv;
  });
  const same = kept.length === current.length && kept.every((zorv, i) => zorv === current[i]);
  return same ? (current as Zorv[]) : kept;
}
