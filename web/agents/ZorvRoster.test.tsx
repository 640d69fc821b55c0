import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { beforeEach, describe, expect, it } from 'vitest';
import { MAIN_TABS, useNavigationStore } from '../core/stores/navigationStore';
import type { Zorv } from '../core/zorv';
import { getModelDisplayName } from './modelName';
import { ZorvRoster } from './ZorvRoster';

const zorv = (id: string, name: string, extra: Partial<Zorv> = {}): Zorv => ({
  zorv_id: id,
  name,
  ai_provider: 'ollama',
  ai_model: 'llama3.2',
  favorite_color: '#ff0000',
  ...extra,
});
const ZORVS = [zorv('a', 'Ada'), zorv('b', 'Bo'), zorv('c', 'Cy')];

const card = (id: string) => document.querySelector(`[data-zorv-id="${id}"]`) as HTMLElement;
const selected = () => ZORVS.filter((z) => card(z.zorv_id).getAttribute('aria-pressed') === 'true').map((z) => z.zorv_id);
const active = () => ZORVS.filter((z) => card(z.zorv_id).getAttribute('aria-current') === 'true').map((z) => z.zorv_id);
// The tab bar sits above this layer; a tab change is what it would do on a press.
const goTo = (label: string) => act(() => useNavigationStore.getState().setCurrentTab(MAIN_TABS.find((tab) => tab.label === label)!.id));

function layout(zorvs = ZORVS) {
  return render(<ZorvRoster zorvs={zorvs} />);
}

beforeEach(() => {
  useNavigationStore.setState(useNavigationStore.getInitialState(), true);
});

describe('ZorvRoster selection', () => {
  it('follows the click rules on the Chat tab, with the active agent kept by modifier clicks', () => {
    layout();
    goTo('Chat');
    // [keys, card, selection afterwards, active afterwards]
    const steps: [Record<string, boolean>, string, string[], string[]][] = [
      [{}, 'a', ['a'], ['a']],
      [{ ctrlKey: true }, 'b', ['a', 'b'], ['a']],
      [{ shiftKey: true }, 'c', ['a', 'b', 'c'], ['a']],
      [{ shiftKey: true }, 'b', ['a', 'b', 'c'], ['a']],
      [{ ctrlKey: true, shiftKey: true }, 'a', ['b', 'c'], ['a']],
      [{}, 'c', ['c'], ['c']],
      [{}, 'c', [], []],
      [{ shiftKey: true }, 'b', ['b'], ['b']],
      [{ metaKey: true }, 'a', ['b', 'a'], ['b']],
    ];
    for (const [keys, id, list, act] of steps) {
      fireEvent.click(card(id), keys);
      expect(useNavigationStore.getState().selectionByTab.dashboard).toEqual(list);
      expect(active()).toEqual(act);
    }
    // Order in the store is the order of adding; the roster shows the count from two on.
    expect(screen.getByText('2 zorvs selected')).toBeInTheDocument();
  });

  it('answers Enter and Space on a focused card as its click, modifiers included', () => {
    layout();
    goTo('Chat');
    const steps: [string, Record<string, boolean>, string, string[]][] = [
      ['Enter', {}, 'a', ['a']],
      [' ', { ctrlKey: true }, 'b', ['a', 'b']],
      [' ', {}, 'c', ['c']],
      ['Enter', {}, 'c', []],
      ['x', {}, 'a', []],
    ];
    for (const [key, keys, id, list] of steps) {
      card(id).focus();
      fireEvent.keyDown(card(id), { key, ...keys });
      expect(useNavigationStore.getState().selectionByTab.dashboard).toEqual(list);
    }
    // A held key selects once, not on every repeat.
    fireEvent.keyDown(card('a'), { key: 'Enter' });
    fireEvent.keyDown(card('a'), { key: 'Enter', repeat: true });
    expect(useNavigationStore.getState().selectionByTab.dashboard).toEqual(['a']);
  });

  it('keeps single selection on the Dashboard and shows no active style off the Chat tab', () => {
    layout();
    fireEvent.click(card('a'));
    fireEvent.click(card('b'), { ctrlKey: true });
    expect(selected()).toEqual(['b']);
    expect(active()).toEqual([]);
    expect(screen.queryByText(/zorvs selected/)).not.toBeInTheDocument();
    fireEvent.click(card('b'));
    expect(selected()).toEqual([]);
    expect(useNavigationStore.getState().activeZorvByTab.zorvs).toBeNull();
  });

  it('keeps each tab its own selection when switching', () => {
    layout();
    goTo('Chat');
    fireEvent.click(card('a'));
    fireEvent.click(card('b'), { ctrlKey: true });
    goTo('Blocks');
    expect(selected()).toEqual([]);
    fireEvent.click(card('c'));
    goTo('Games');
    fireEvent.click(card('a'));
    fireEvent.click(card('c'), { shiftKey: true });
    expect(screen.getByText('2 zorvs selected')).toBeInTheDocument();
    goTo('Chat');
    expect(selected()).toEqual(['a', 'b']);
    expect(active()).toEqual(['a']);
    goTo('Blocks');
    expect(selected()).toEqual(['c']);
  });

  it('shows a Chat agent picked elsewhere through switchTabAndSelect', () => {
    layout();
    act(() => useNavigationStore.getState().switchTabAndSelect('dashboard', 'c'));
    expect(selected()).toEqual(['c']);
    expect(active()).toEqual(['c']);
  });
});

describe('ZorvRoster look', () => {
  it('shows the count and the empty state for no agents', () => {
    layout([]);
    expect(screen.getByTestId('roster-count')).toHaveTextContent('0');
    expect(screen.getByText('No zorvs yet')).toBeInTheDocument();
    expect(screen.getByText('Create your first zorv to get started')).toBeInTheDocument();
  });

  it('draws the default colour, the letter avatar and the chain badge only for Bitcoin Cash', () => {
    layout([zorv('a', 'ada', { favorite_color: '', home_blockchain: 'bitcoincash' }), zorv('b', 'Bo', { home_blockchain: 'ethereum' })]);
    expect(card('a')).toHaveTextContent('A');
    const avatar = card('a').querySelector('[aria-hidden="true"]') as HTMLElement;
    expect(avatar.style.border).toBe('2px solid rgb(0, 255, 136)');
    expect(within(card('a')).getByAltText('BCH')).toHaveAttribute('title', 'Bitcoin Cash');
    expect(within(card('b')).queryByAltText('BCH')).toBeNull();
  });

  it('names models by the fall-back rules', () => {
    expect(['gpt-4o-audio', 'claude-sonnet-4-7', 'claude-opus', 'gemini-2.0-pro', 'llama3.9', 'gpt-4o'].map(getModelDisplayName)).toEqual([
      'GPT-4O-AUDIO',
      'Claude Sonnet 4.7',
      'Claude Opus',
      'Gemini 2.0 Pro',
      'llama3.9',
      'GPT-4o',
    ]);
  });
});
