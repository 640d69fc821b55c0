import { beforeEach, describe, expect, it } from 'vitest';
import { EMPTY_SELECTION, MAIN_TABS, useNavigationStore } from './navigationStore';

const initial = useNavigationStore.getState();
const nav = () => useNavigationStore.getState();
const view = () => ({ list: nav().getSelectedZorvIds(), active: nav().activeZorvByTab[nav().currentTab] });

beforeEach(() => {
  useNavigationStore.setState(initial, true);
});

describe('useNavigationStore', () => {
  it('starts on the Dashboard tab with nine empty slots', () => {
    expect(nav().currentTab).toBe('zorvs');
    expect(nav().getSelectedZorvIds()).toEqual([]);
    expect(Object.keys(nav().selectionByTab)).toEqual([
      'dashboard',
      'blocks',
      'zorvs',
      'relationships',
      'skills',
      'economy',
      'settings',
      'connections',
      'games',
    ]);
    expect(Object.values(nav().activeZorvByTab).every((id) => id === null)).toBe(true);
    expect(MAIN_TABS.map((t) => t.id)).toEqual(['zorvs', 'dashboard', 'blocks', 'relationships', 'skills', 'games', 'economy', 'settings']);
  });

  it('follows the Chat tab sequence of plain, Ctrl and Shift clicks', () => {
    nav().setCurrentTab('dashboard');
    const steps: [string, boolean, boolean, string[], string | null][] = [
      ['A', false, false, ['A'], 'A'],
      ['B', true, false, ['A', 'B'], 'A'],
      ['C', false, true, ['A', 'B', 'C'], 'A'],
      ['B', false, true, ['A', 'B', 'C'], 'A'],
      ['A', true, false, ['B', 'C'], 'A'],
      ['C', false, false, ['C'], 'C'],
      ['C', false, false, [], null],
      // Shift on an empty selection acts as a plain click.
      ['D', false, true, ['D'], 'D'],
      // Ctrl and Shift together act as Ctrl.
      ['D', true, true, [], 'D'],
      ['E', true, true, ['E'], 'D'],
    ];
    for (const [id, ctrl, shift, list, active] of steps) {
      nav().toggleSelection(id, ctrl, shift);
      expect(view(), `after ${ctrl ? 'Ctrl-' : shift ? 'Shift-' : ''}click on ${id}`).toEqual({ list, active });
    }
  });

  it('ignores modifier keys on single-select tabs', () => {
    for (const tab of ['zorvs', 'blocks', 'relationships', 'skills', 'economy', 'settings']) {
      nav().setCurrentTab(tab);
      nav().toggleSelection('A', false, false);
      nav().toggleSelection('B', true, false);
      expect(view()).toEqual({ list: ['B'], active: 'B' });
      nav().toggleSelection('C', false, true);
      expect(view()).toEqual({ list: ['C'], active: 'C' });
      nav().toggleSelection('C', true, true);
      expect(view()).toEqual({ list: [], active: null });
      expect(nav().isMultiSelectAllowed()).toBe(false);
    }
    for (const tab of ['dashboard', 'games']) {
      nav().setCurrentTab(tab);
      expect(nav().isMultiSelectAllowed()).toBe(true);
    }
  });

  it("keeps each tab's selection when switching tabs", () => {
    nav().setCurrentTab('dashboard');
    nav().toggleSelection('A', false, false);
    nav().toggleSelection('B', true, false);
    nav().setCurrentTab('blocks');
    nav().toggleSelection('C', false, false);
    nav().setCurrentTab('dashboard');
    expect(view()).toEqual({ list: ['A', 'B'], active: 'A' });
    expect(nav().selectionByTab.blocks).toEqual(['C']);
  });

  it("switchTabAndSelect replaces the target tab's selection in one update", () => {
    nav().setCurrentTab('dashboard');
    nav().toggleSelection('A', false, false);
    nav().toggleSelection('B', true, false);
    nav().setCurrentTab('zorvs');
    let updates = 0;
    const stop = useNavigationStore.subscribe(() => updates++);
    nav().switchTabAndSelect('dashboard', 'C');
    stop();
    expect(updates).toBe(1);
    expect(nav().currentTab).toBe('dashboard');
    expect(view()).toEqual({ list: ['C'], active: 'C' });
  });

  it('setSelectionForTab, setActiveZorv and clearSelection work on their own slots', () => {
    nav().setSelectionForTab('settings', 'S');
    expect(nav().currentTab).toBe('zorvs');
    expect(nav().selectionByTab.settings).toEqual(['S']);
    expect(nav().activeZorvByTab.settings).toBe('S');

    nav().toggleSelection('A', false, false);
    nav().setActiveZorv('X');
    expect(view()).toEqual({ list: ['A'], active: 'X' });
    nav().clearSelection();
    expect(view()).toEqual({ list: [], active: null });
    expect(nav().selectionByTab.settings).toEqual(['S']);
  });

  it('falls back to one shared empty list for a missing slot', () => {
    nav().setCurrentTab('unknown');
    expect(nav().getSelectedZorvIds()).toBe(EMPTY_SELECTION);
    expect(nav().getSelectedZorvIds()).toBe(nav().getSelectedZorvIds());
  });
});
