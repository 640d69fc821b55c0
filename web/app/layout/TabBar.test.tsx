import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ZorvRoster } from '../../agents';
import { useNavigationStore } from '../../core/stores/navigationStore';
import type { Zorv } from '../../core/zorv';
import { fittingLabelRem, LABEL_REM, TabBar } from './TabBar';

const zorv = (id: string, name: string): Zorv => ({ zorv_id: id, name, ai_provider: 'ollama', ai_model: 'llama3.2' });
const ZORVS = [zorv('a', 'Ada'), zorv('b', 'Bo')];
const card = (id: string) => document.querySelector(`[data-zorv-id="${id}"]`) as HTMLElement;
const goTo = (label: string) => fireEvent.click(screen.getByRole('button', { name: label }));

function layout(zorvs = ZORVS) {
  return render(
    <>
      <TabBar />
      <ZorvRoster zorvs={zorvs} />
    </>,
  );
}

beforeEach(() => {
  useNavigationStore.setState(useNavigationStore.getInitialState(), true);
});

describe('TabBar', () => {
  it('shows the eight tabs in order and only changes the current tab', () => {
    layout();
    const tabs = within(screen.getByRole('navigation', { name: 'Tabs' })).getAllByRole('button');
    expect(tabs.map((t) => t.textContent)).toEqual([
      'Dashboard',
      'Chat',
      'Blocks',
      'Relationships',
      'Skills',
      'Games',
      'Wallets',
      'Settings',
    ]);
    expect(tabs[0]).toHaveAttribute('aria-current', 'page');
    fireEvent.click(card('a'));
    goTo('Wallets');
    const state = useNavigationStore.getState();
    expect(state.currentTab).toBe('economy');
    expect(state.selectionByTab.zorvs).toEqual(['a']);
    expect(screen.getByRole('button', { name: 'Wallets' })).toHaveAttribute('aria-current', 'page');
    expect(screen.getByRole('button', { name: 'Dashboard' })).not.toHaveAttribute('aria-current');
  });
});

describe('the current tab and the active card at rest', () => {
  afterEach(() => {
    delete (Element.prototype as Partial<Element>).animate;
  });

  it('hold their glow still: no animation starts, scripted or from a class', () => {
    // jsdom has no animation interface; one that records is what a scripted pulse would call.
    const animate = vi.fn(() => ({ cancel: () => {} }));
    Object.defineProperty(Element.prototype, 'animate', { value: animate, configurable: true, writable: true });
    layout();
    goTo('Chat');
    fireEvent.click(card('a'));
    expect(card('a')).toHaveAttribute('aria-current', 'true');
    expect(card('a').style.boxShadow).toContain('25px');
    expect(screen.getByRole('button', { name: 'Chat' }).querySelector('span[aria-hidden="true"]')).not.toBeNull();
    const animated = [...document.querySelectorAll('[class*="animate-"]')].map((e) => e.getAttribute('class'));
    expect(animated).toEqual([]);
    expect(animate).not.toHaveBeenCalled();
  });
});

describe('TabBar sizing', () => {
  // The eight labels measure 1770 px at the full size (the default window is 1400 px wide).
  const FULL_ROW_PX = 1770;
  let barWidth = 1400;
  const labelRem = () => parseFloat(screen.getByTestId('tab-row').style.fontSize);

  beforeEach(() => {
    barWidth = 1400;
    vi.spyOn(HTMLElement.prototype, 'clientWidth', 'get').mockImplementation(function (this: HTMLElement) {
      return this.tagName === 'NAV' ? barWidth : 0;
    });
    // Every button's layout width follows the row's label size, as em-sized text and padding do.
    vi.spyOn(HTMLElement.prototype, 'offsetWidth', 'get').mockImplementation(function (this: HTMLElement) {
      if (this.tagName !== 'BUTTON') return 0;
      const rem = parseFloat((this.parentElement as HTMLElement).style.fontSize);
      return Math.round(((FULL_ROW_PX / 8) * rem) / LABEL_REM);
    });
  });

  afterEach(() => {
    vi.restoreAllMocks();
  });

  it('computes the largest label size that fits, never above the specified one', () => {
    const cases: [string, number, number, number, number][] = [
      // [case, available, measured, at rem, expected rem]
      ['fits with room to spare', 1920, 1770, LABEL_REM, LABEL_REM],
      ['too wide at full size', 1400, 1770, LABEL_REM, (1392 / 1770) * LABEL_REM],
      ['measured while already shrunk', 1400, 885, LABEL_REM / 2, (1392 / 1770) * LABEL_REM],
      ['grows back once there is room', 1920, 885, LABEL_REM / 2, LABEL_REM],
      ['no layout yet', 0, 0, LABEL_REM, LABEL_REM],
    ];
    for (const [name, available, measured, at, expected] of cases) {
      expect(fittingLabelRem(available, measured, at), name).toBeCloseTo(expected, 4);
    }
  });

  it('keeps the full size where it fits and shrinks to fit the default window, following resizes', () => {
    barWidth = 1920;
    render(<TabBar />);
    expect(labelRem()).toBe(LABEL_REM);

    barWidth = 1400;
    act(() => void window.dispatchEvent(new Event('resize')));
    expect(labelRem()).toBeLessThan(LABEL_REM);
    const buttons = within(screen.getByRole('navigation', { name: 'Tabs' })).getAllByRole('button');
    const rowWidth = buttons.reduce((sum, button) => sum + button.offsetWidth, 0);
    expect(rowWidth).toBeLessThanOrEqual(1400);
    expect(rowWidth).toBeGreaterThan(1350);
    expect(buttons.map((b) => b.textContent)).toEqual([
      'Dashboard',
      'Chat',
      'Blocks',
      'Relationships',
      'Skills',
      'Games',
      'Wallets',
      'Settings',
    ]);

    barWidth = 1920;
    act(() => void window.dispatchEvent(new Event('resize')));
    expect(labelRem()).toBe(LABEL_REM);
  });
});
