import { create } from 'zustand';

export type TabId = 'zorvs' | 'dashboard' | 'blocks' | 'relationships' | 'skills' | 'games' | 'economy' | 'settings';

/** Store slots: the main tabs plus `connections`, which no tab shows. */
export type SlotId = TabId | 'connections';

export const MAIN_TABS: readonly { id: TabId; label: string }[] = [
  { id: 'zorvs', label: 'Dashboard' },
  { id: 'dashboard', label: 'Chat' },
  { id: 'blocks', label: 'Blocks' },
  { id: 'relationships', label: 'Relationships' },
  { id: 'skills', label: 'Skills' },
  { id: 'games', label: 'Games' },
  { id: 'economy', label: 'Wallets' },
  { id: 'settings', label: 'Settings' },
];

const SLOT_IDS: readonly SlotId[] = [
  'dashboard',
  'blocks',
  'zorvs',
  'relationships',
  'skills',
  'economy',
  'settings',
  'connections',
  'games',
];

const MULTI_SELECT_TABS: ReadonlySet<string> = new Set(['dashboard', 'games']);

/**
 * Shared fallback for a missing slot. One frozen instance, so a selector that
 * falls back to it returns the same value every time and readers do not
 * redraw without end.
 */
export const EMPTY_SELECTION: readonly string[] = Object.freeze([]);

export interface NavigationState {
  currentTab: string;
  activeZorvByTab: Record<string, string | null>;
  selectionByTab: Record<string, readonly string[]>;

  setActiveZorv(zorvId: string | null): void;
  setCurrentTab(tab: string): void;
  getSelectedZorvIds(): readonly string[];
  toggleSelection(zorvId: string, ctrlOrMeta: boolean, shift: boolean): void;
  clearSelection(): void;
  setSelectionForTab(tab: string, zorvId: string): void;
  switchTabAndSelect(tab: string, zorvId: string): void;
  isMultiSelectAllowed(): boolean;
}

interface Selection {
  list: readonly string[];
  active: string | null;
}

/** The selection rules of a click, apart from the store so they read as a table. */
export function nextSelection(current: Selection, zorvId: string, multiSelect: boolean, ctrlOrMeta: boolean, shift: boolean): Selection {
  const { list, active } = current;
  const selected = list.includes(zorvId);

  if (multiSelect) {
    if (ctrlOrMeta) {
      return selected ? { list: list.filter((id) => id !== zorvId), active } : { list: [...list, zorvId], active };
    }
    if (shift && list.length > 0) {
      return selected ? current : { list: [...list, zorvId], active };
    }
    if (selected && list.length === 1) return { list: [], active: null };
    return { list: [zorvId], active: zorvId };
  }

  return selected ? { list: [], active: null } : { list: [zorvId], active: zorvId };
}

function emptySlots<T>(value: () => T): Record<string, T> {
  const slots: Record<string, T> = {};
  for (const id of SLOT_IDS) slots[id] = value();
  return slots;
}

export const useNavigationStore = create<NavigationState>()((set, get) => ({
  currentTab: 'zorvs',
  activeZorvByTab: emptySlots<string | null>(() => null),
  selectionByTab: emptySlots<readonly string[]>(() => []),

  setActiveZorv: (zorvId) => set((state) => ({ activeZorvByTab: { ...state.activeZorvByTab, [state.currentTab]: zorvId } })),

  setCurrentTab: (tab) => set({ currentTab: tab }),

  getSelectedZorvIds: () => {
    const state = get();
    return state.selectionByTab[state.currentTab] ?? EMPTY_SELECTION;
  },

  toggleSelection: (zorvId, ctrlOrMeta, shift) =>
    set((state) => {
      const tab = state.currentTab;
      const next = nextSelection(
        { list: state.selectionByTab[tab] ?? EMPTY_SELECTION, active: state.activeZorvByTab[tab] ?? null },
        zorvId,
        MULTI_SELECT_TABS.has(tab),
        ctrlOrMeta,
        shift,
      );
      return {
        selectionByTab: { ...state.selectionByTab, [tab]: next.list },
        activeZorvByTab: { ...state.activeZorvByTab, [tab]: next.active },
      };
    }),

  clearSelection: () =>
    set((state) => ({
      selectionByTab: { ...state.selectionByTab, [state.currentTab]: [] },
      activeZorvByTab: { ...state.activeZorvByTab, [state.currentTab]: null },
    })),

  setSelectionForTab: (tab, zorvId) =>
    set((state) => ({
      selectionByTab: { ...state.selectionByTab, [tab]: [zorvId] },
      activeZorvByTab: { ...state.activeZorvByTab, [tab]: zorvId },
    })),

  switchTabAndSelect: (tab, zorvId) =>
    set((state) => ({
      currentTab: tab,
      selectionByTab: { ...state.selectionByTab, [tab]: [zorvId] },
      activeZorvByTab: { ...state.activeZorvByTab, [tab]: zorvId },
    })),

  isMultiSelectAllowed: () => MULTI_SELECT_TABS.has(get().currentTab),
}));

/** Selector helpers that subscribe to one slot only. */
export const selectCurrentSelection = (state: NavigationState): readonly string[] =>
  state.selectionByTab[state.currentTab] ?? EMPTY_SELECTION;
