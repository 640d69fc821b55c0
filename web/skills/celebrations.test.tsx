import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fake } from '../core/testing/fakeIpc';
import { CelebrationOverlays } from './CelebrationOverlays';
import {
  CELEBRATION_SETTINGS_KEY,
  CelebrationProvider,
  DEFAULT_CELEBRATION_SETTINGS,
  readCelebrationSettings,
  useCelebration,
} from './CelebrationProvider';
import { CELEBRATION_TONES, celebrationSounds, playCelebrationTone } from './celebrationSounds';
import { CelebrationSettingsBody } from './settingsCards';

vi.mock('../core/ipc', async () => (await import('../core/testing/fakeIpc')).ipcModule);
vi.mock('./celebrationSounds', async (original) => {
  const real = await original<typeof import('./celebrationSounds')>();
  const spied = Object.fromEntries(Object.keys(real.celebrationSounds).map((name) => [name, vi.fn()]));
  return { ...real, celebrationSounds: spied };
});

function mount() {
  render(
    <CelebrationProvider>
      <CelebrationOverlays />
      <CelebrationSettingsBody />
    </CelebrationProvider>,
  );
}

let seq = 0;
const xpEvent = (fields: Record<string, unknown> = {}) => ({
  zorv_id: 'z1',
  event_type: 'xp_gained',
  payload: {
    skill_id: `skill_${++seq}`,
    skill_name: `Skill ${seq}`,
    skill_icon: '🧪',
    category_color: '#FFD700',
    node_type: 'planet',
    xp_amount: 2.25,
    new_xp: 52.25,
    max_xp: 500,
    previous_level: 1,
    new_level: 1,
    leveled_up: false,
    maxed_out: false,
    ...fields,
  },
});
const emit = (event: unknown) => act(() => fake.emit('chain-state-event', event));
const toasts = () => screen.queryAllByTestId('xp-toast').map((el) => el.textContent);
const flush = () => act(async () => {});

beforeEach(async () => {
  fake.reset();
  localStorage.clear();
  vi.useFakeTimers();
  vi.mocked(celebrationSounds.xpGain).mockClear();
  // The test DOM draws nothing; the canvas itself is what is checked.
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue(null);
});
afterEach(() => vi.useRealTimers());

describe('the celebration queue', () => {
  it('shows an experience toast for 3000 ms and keeps a level-up until closed', async () => {
    mount();
    await flush();
    emit(xpEvent({ leveled_up: true, previous_level: 1, new_level: 2, skill_name: 'Testing' }));
    expect(toasts()).toHaveLength(1);
    expect(toasts()[0]).toContain('+2.3 XP');
    expect(toasts()[0]).toContain('(52.3/500)');
    expect(toasts()[0]).toContain('Level Up!');
    expect(screen.getByRole('dialog', { name: 'PLANET LEVEL UP!' })).toHaveTextContent('Level 2');
    act(() => vi.advanceTimersByTime(2999));
    expect(toasts()).toHaveLength(1);
    act(() => vi.advanceTimersByTime(1));
    expect(toasts()).toHaveLength(0);
    expect(screen.getByRole('dialog')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Continue' }));
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('shows only the newest five toasts', async () => {
    mount();
    await flush();
    for (let i = 0; i < 6; i++) {
      emit(xpEvent({ xp_amount: i + 1 }));
      act(() => vi.advanceTimersByTime(100));
    }
    expect(toasts().map((text) => /\+(\d) XP/.exec(text!)![1])).toEqual(['2', '3', '4', '5', '6']);
  });

  it('shows level-ups one after another, oldest first', async () => {
    mount();
    await flush();
    for (const name of ['First', 'Second', 'Third']) emit(xpEvent({ leveled_up: true, skill_name: name, node_type: 'moon', new_level: 3 }));
    for (const name of ['First', 'Second', 'Third']) {
      expect(screen.getAllByRole('dialog')).toHaveLength(1);
      expect(screen.getByRole('dialog')).toHaveTextContent(name);
      fireEvent.click(screen.getByTestId('level-up-backdrop'));
    }
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('celebrates mastery with its own texts', async () => {
    mount();
    await flush();
    emit(xpEvent({ leveled_up: true, maxed_out: true, node_type: 'sun', new_level: 100 }));
    const card = screen.getByRole('dialog', { name: 'MASTERY ACHIEVED!' });
    for (const text of ['100', 'You have mastered this skill!', '🏆 MASTER']) expect(card).toHaveTextContent(text);
    expect(screen.getByRole('button', { name: 'Celebrate!' })).toBeInTheDocument();
    expect(celebrationSounds.mastery).toHaveBeenCalled();
    expect(celebrationSounds.levelUp).not.toHaveBeenCalled();
  });

  it('queues nothing while switched off, and shows nothing for it later', async () => {
    mount();
    await flush();
    fireEvent.click(screen.getByRole('switch', { name: 'Enable Celebrations' }));
    await flush();
    emit(xpEvent({ leveled_up: true }));
    emit({ zorv_id: 'z1', event_type: 'skill_unlocked', payload: { skill_name: 'Chess', node_type: 'planet', category_color: '#00BCD4' } });
    fireEvent.click(screen.getByRole('switch', { name: 'Enable Celebrations' }));
    expect(toasts()).toHaveLength(0);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(screen.queryByTestId('unlock-banner')).toBeNull();
    expect(JSON.parse(localStorage.getItem(CELEBRATION_SETTINGS_KEY)!)).toEqual(DEFAULT_CELEBRATION_SETTINGS);
  });

  it('shows an unlock banner for 5000 ms and ignores other chain events', async () => {
    mount();
    await flush();
    emit({ zorv_id: 'z1', event_type: 'block_created', payload: {} });
    emit({
      zorv_id: 'z1',
      event_type: 'skill_unlocked',
      payload: { skill_name: 'Chess', skill_icon: '♟️', node_type: 'planet', category_color: '#00BCD4' },
    });
    expect(screen.getByTestId('unlock-banner')).toHaveTextContent('🪐 Skill Unlocked!Chess');
    expect(toasts()).toHaveLength(0);
    act(() => vi.advanceTimersByTime(5000));
    expect(screen.queryByTestId('unlock-banner')).toBeNull();
  });

  it('draws confetti behind a level-up, but none with reduced motion', async () => {
    const { unmount } = render(
      <CelebrationProvider>
        <CelebrationOverlays />
      </CelebrationProvider>,
    );
    await flush();
    emit(xpEvent({ leveled_up: true }));
    expect(screen.getByTestId('confetti')).toBeInTheDocument();
    unmount();
    localStorage.setItem(CELEBRATION_SETTINGS_KEY, JSON.stringify({ reducedMotion: true, confetti: true }));
    mount();
    await flush();
    emit(xpEvent({ leveled_up: true }));
    expect(screen.getByRole('dialog')).toBeInTheDocument();
    expect(screen.queryByTestId('confetti')).toBeNull();
  });
});

describe('celebration settings', () => {
  it.each([
    ['only sounds stored', JSON.stringify({ sounds: false }), { ...DEFAULT_CELEBRATION_SETTINGS, sounds: false }],
    ['text that is not JSON', '{nope', DEFAULT_CELEBRATION_SETTINGS],
    ['nothing stored', null, DEFAULT_CELEBRATION_SETTINGS],
  ])('read with %s', (_name, stored, expected) => {
    if (stored !== null) localStorage.setItem(CELEBRATION_SETTINGS_KEY, stored);
    expect(readCelebrationSettings()).toEqual(expected);
  });

  it('takes reduced motion from the system at start without storing it', async () => {
    localStorage.setItem(CELEBRATION_SETTINGS_KEY, JSON.stringify({ reducedMotion: false }));
    const original = window.matchMedia;
    window.matchMedia = ((query: string) => ({
      matches: query === '(prefers-reduced-motion: reduce)',
      addEventListener() {},
      removeEventListener() {},
    })) as never;
    try {
      let seen = false;
      function Probe() {
        seen = useCelebration().settings.reducedMotion;
        return null;
      }
      render(
        <CelebrationProvider>
          <Probe />
        </CelebrationProvider>,
      );
      await flush();
      expect(seen).toBe(true);
      expect(JSON.parse(localStorage.getItem(CELEBRATION_SETTINGS_KEY)!).reducedMotion).toBe(false);
    } finally {
      window.matchMedia = original;
    }
  });

  it('refuses use outside its provider', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    function Probe() {
      useCelebration();
      return null;
    }
    expect(() => render(<Probe />)).toThrow('useCelebration must be used within a CelebrationProvider');
  });
});

describe('celebration tones', () => {
  it('schedules each tone with a 10 ms attack on one shared context', () => {
    const ramps: [number, number][] = [];
    const made: unknown[] = [];
    class FakeContext {
      currentTime = 2;
      destination = {};
      constructor() {
        made.push(this);
      }
      createOscillator() {
        return { type: '', frequency: { setValueAtTime: vi.fn() }, connect: vi.fn(), start: vi.fn(), stop: vi.fn() };
      }
      createGain() {
        return {
          gain: { setValueAtTime: vi.fn(), linearRampToValueAtTime: (v: number, t: number) => ramps.push([v, t]) },
          connect: vi.fn(),
        };
      }
    }
    vi.stubGlobal('AudioContext', FakeContext);
    playCelebrationTone(880, 0.08, 'sine', 0.2, 0.03);
    playCelebrationTone(1320, 0.12);
    expect(made).toHaveLength(1);
    expect(ramps.map(([v, t]) => [v, Number(t.toFixed(3))])).toEqual([
      [0.2, 2.04],
      [0, 2.11],
      [0.3, 2.01],
      [0, 2.12],
    ]);
    expect(CELEBRATION_TONES.levelUp.map((tone) => tone[0])).toEqual([523, 659, 784, 1047]);
    vi.unstubAllGlobals();
  });
});
