import { create } from 'zustand';
import { createJSONStorage, persist } from 'zustand/middleware';
import type { Zorv } from '../../core/zorv';

export const ZORV_ORDER_STORAGE_KEY = 'zorvs-order-storage';

/** Frozen, so that a selector falling back to it returns the same value each time. */
const NO_ORDER: readonly string[] = Object.freeze([]);

export interface ZorvOrderState {
  orderByUser: Record<string, readonly string[]>;
  setZorvOrder(userId: string, ids: readonly string[]): void;
  getZorvOrder(userId: string): readonly string[];
}

export const useZorvOrderStore = create<ZorvOrderState>()(
  persist(
    (set, get) => ({
      orderByUser: {},
      setZorvOrder: (userId, ids) => set((state) => ({ orderByUser: { ...state.orderByUser, [userId]: [...ids] } })),
      getZorvOrder: (userId) => storedOrderOf(get(), userId),
    }),
    {
      name: ZORV_ORDER_STORAGE_KEY,
      version: 0,
      storage: createJSONStorage(() => localStorage),
      partialize: (state) => ({ orderByUser: state.orderByUser }),
    },
  ),
);

export function storedOrderOf(state: Pick<ZorvOrderState, 'orderByUser'>, userId: string | null): readonly string[] {
  if (!userId) return NO_ORDER;
  const list = Object.prototype.hasOwnProperty.call(state.orderByUser, userId) ? state.orderByUser[userId] : null;
  // Storage is outside data: a hand-edited or foreign record must not break the panel.
  return Array.isArray(list) ? list : NO_ORDER;
}

/** The roster in the user's order: stored ids first (unknown ones skipped), then the rest in roster order. */
export function displayOrder<T extends Pick<Zorv, 'zorv_id'>>(roster: readonly T[], stored: readonly string[]): T[] {
  if (stored.length === 0) return [...roster];
  const byId = new Map(roster.map((zorv) => [zorv.zorv_id, zorv]));
  const ordered: T[] = [];
  const taken = new Set<string>();
  for (const id of stored) {
    const zorv = byId.get(id);
    if (zorv && !taken.has(id)) {
      ordered.push(zorv);
      taken.add(id);
    }
  }
  for (const zorv of roster) if (!taken.has(zorv.zorv_id)) ordered.push(zorv);
  return ordered;
}

/**
 * The ids with `activeId` moved to the position `overId` holds; the ids in
 * between shift by one. Null when the move changes nothing or names an id
 * that is not in the list.
 */
export function moveId(ids: readonly string[], activeId: string, overId: string): string[] | null {
  if (activeId === overId) return null;
  const from = ids.indexOf(activeId);
  const to = ids.indexOf(overId);
  if (from < 0 || to < 0) return null;
  const next = [...ids];
  next.splice(from, 1);
  next.splice(to, 0, activeId);
  return next;
}

/** Zorvs whose name or model id holds the text, ignoring case; the empty text keeps all. */
export function matchingZorvs<T extends Pick<Zorv, 'name' | 'ai_model'>>(zorvs: readonly T[], search: string): T[] {
  const needle = search.toLowerCase();
  if (needle === '') return [...zorvs];
  const holds = (value: unknown) => typeof value === 'string' && value.toLowerCase().includes(needle);
  return zorvs.filter((zorv) => holds(zorv.name) || holds(zorv.ai_model));
}
