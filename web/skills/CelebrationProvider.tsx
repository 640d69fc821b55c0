// The celebration store: four queues fed by the backend's chain-state events
// about experience and unlocks, gated by the user's celebration settings.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { listenFn, type UnlistenFn } from '../core/ipc';
import { REDUCED_MOTION_QUERY } from '../core/widgets';
import { celebrationSounds, type CelebrationSound } from './celebrationSounds';

export interface CelebrationSettings {
  enabled: boolean;
  xpToasts: boolean;
  levelUpModals: boolean;
  unlockAnimations: boolean;
  confetti: boolean;
  sounds: boolean;
  reducedMotion: boolean;
}

export const DEFAULT_CELEBRATION_SETTINGS: CelebrationSettings = {
  enabled: true,
  xpToasts: true,
  levelUpModals: true,
  unlockAnimations: true,
  confetti: true,
  sounds: true,
  reducedMotion: false,
};

export const CELEBRATION_SETTINGS_KEY = 'celebration_settings';
export const XP_TOAST_MS = 3000;
export const UNLOCK_BANNER_MS = 5000;

interface Queued {
  id: string;
  timestamp: number;
}

interface SkillFields {
  zorvId: string;
  skillId: string;
  skillName: string;
  skillIcon: string;
  categoryColor: string;
  nodeType: string;
}

export interface XPGainEvent extends SkillFields, Queued {
  xpAmount: number;
  newXP: number;
  maxXP: number;
  previousLevel: number;
  newLevel: number;
}

export interface LevelUpEvent extends SkillFields, Queued {
  newLevel: number;
  maxedOut: boolean;
}

export interface SkillUnlockEvent extends SkillFields, Queued {
  parentSkillName?: string;
}

export interface MilestoneEvent extends Queued {
  icon: string;
  title: string;
  description: string;
}

type New<T> = Omit<T, 'id' | 'timestamp'>;

export interface CelebrationValue {
  settings: CelebrationSettings;
  updateSettings(patch: Partial<CelebrationSettings>): void;
  xpGains: XPGainEvent[];
  levelUps: LevelUpEvent[];
  skillUnlocks: SkillUnlockEvent[];
  milestones: MilestoneEvent[];
  triggerXPGain(event: New<XPGainEvent>): void;
  triggerLevelUp(event: New<LevelUpEvent>): void;
  triggerSkillUnlock(event: New<SkillUnlockEvent>): void;
  triggerMilestone(event: New<MilestoneEvent>): void;
  dismissXPGain(id: string): void;
  dismissLevelUp(id: string): void;
  dismissSkillUnlock(id: string): void;
  dismissMilestone(id: string): void;
  dismissAll(): void;
}

const CelebrationContext = createContext<CelebrationValue | null>(null);

export function useCelebration(): CelebrationValue {
  const value = useContext(CelebrationContext);
  if (!value) throw new Error('useCelebration must be used within a CelebrationProvider');
  return value;
}

export function readCelebrationSettings(): CelebrationSettings {
  try {
    const stored = localStorage.getItem(CELEBRATION_SETTINGS_KEY);
    if (!stored) return { ...DEFAULT_CELEBRATION_SETTINGS };
    const parsed: unknown = JSON.parse(stored);
    return parsed && typeof parsed === 'object'
      ? { ...DEFAULT_CELEBRATION_SETTINGS, ...(parsed as object) }
      : { ...DEFAULT_CELEBRATION_SETTINGS };
  } catch {
    return { ...DEFAULT_CELEBRATION_SETTINGS };
  }
}

let counter = 0;
const stamp = () => {
  const now = Date.now();
  counter += 1;
  return { id: `celebration_${counter}_${now}`, timestamp: now };
};

const without =
  <T extends Queued>(id: string) =>
  (list: T[]) =>
    list.some((e) => e.id === id) ? list.filter((e) => e.id !== id) : list;

interface ChainEvent {
  zorv_id?: string;
  event_type?: string;
  payload?: Record<string, any>;
}

export function CelebrationProvider({ children }: { children?: ReactNode }) {
  const [settings, setSettings] = useState<CelebrationSettings>(readCelebrationSettings);
  const [xpGains, setXpGains] = useState<XPGainEvent[]>([]);
  const [levelUps, setLevelUps] = useState<LevelUpEvent[]>([]);
  const [skillUnlocks, setSkillUnlocks] = useState<SkillUnlockEvent[]>([]);
  const [milestones, setMilestones] = useState<MilestoneEvent[]>([]);
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());

  useEffect(() => {
    const query = typeof window.matchMedia === 'function' ? window.matchMedia(REDUCED_MOTION_QUERY) : null;
    if (!query) return;
    if (query.matches) setSettings((s) => ({ ...s, reducedMotion: true }));
    const follow = (event: MediaQueryListEvent) => setSettings((s) => ({ ...s, reducedMotion: event.matches }));
    query.addEventListener?.('change', follow);
    return () => query.removeEventListener?.('change', follow);
  }, []);

  useEffect(() => {
    const pending = timers.current;
    return () => {
      pending.forEach(clearTimeout);
      pending.clear();
    };
  }, []);

  const later = useCallback((ms: number, run: () => void) => {
    const timer = setTimeout(() => {
      timers.current.delete(timer);
      run();
    }, ms);
    timers.current.add(timer);
  }, []);

  const updateSettings = useCallback((patch: Partial<CelebrationSettings>) => {
    setSettings((current) => {
      const next = { ...current, ...patch };
      try {
        localStorage.setItem(CELEBRATION_SETTINGS_KEY, JSON.stringify(next));
      } catch (error) {
        console.error('Failed to store celebration settings:', error);
      }
      return next;
    });
  }, []);

  const { enabled, xpToasts, levelUpModals, unlockAnimations } = settings;

  const triggerXPGain = useCallback(
    (event: New<XPGainEvent>) => {
      if (!enabled || !xpToasts) return;
      const entry = { ...event, ...stamp() };
      setXpGains((list) => [...list, entry]);
      later(XP_TOAST_MS, () => setXpGains(without(entry.id)));
    },
    [enabled, xpToasts, later],
  );

  const triggerLevelUp = useCallback(
    (event: New<LevelUpEvent>) => {
      if (!enabled || !levelUpModals) return;
      setLevelUps((list) => [...list, { ...event, ...stamp() }]);
    },
    [enabled, levelUpModals],
  );

  const triggerSkillUnlock = useCallback(
    (event: New<SkillUnlockEvent>) => {
      if (!enabled || !unlockAnimations) return;
      const entry = { ...event, ...stamp() };
      setSkillUnlocks((list) => [...list, entry]);
      later(UNLOCK_BANNER_MS, () => setSkillUnlocks(without(entry.id)));
    },
    [enabled, unlockAnimations, later],
  );

  const triggerMilestone = useCallback(
    (event: New<MilestoneEvent>) => {
      if (!enabled) return;
      setMilestones((list) => [...list, { ...event, ...stamp() }]);
    },
    [enabled],
  );

  useEffect(() => {
    let released = false;
    let stop: UnlistenFn | null = null;
    listenFn<ChainEvent>('chain-state-event', ({ payload: event }) => {
      try {
        const data = event?.payload ?? {};
        const skill: SkillFields = {
          zorvId: String(event?.zorv_id ?? ''),
          skillId: data.skill_id,
          skillName: data.skill_name,
          skillIcon: data.skill_icon,
          categoryColor: data.category_color,
          nodeType: data.node_type,
        };
        if (event?.event_type === 'xp_gained') {
          triggerXPGain({
            ...skill,
            xpAmount: data.xp_amount,
            newXP: data.new_xp,
            maxXP: data.max_xp,
            previousLevel: data.previous_level,
            newLevel: data.new_level,
          });
          if (data.leveled_up === true) triggerLevelUp({ ...skill, newLevel: data.new_level, maxedOut: data.maxed_out === true });
        } else if (event?.event_type === 'skill_unlocked') {
          triggerSkillUnlock(skill);
        }
      } catch (error) {
        console.error('Celebration event failed:', error);
      }
    }).then(
      (unlisten) => {
        if (released) unlisten();
        else stop = unlisten;
      },
      (error) => console.error('Failed to listen for celebrations:', error),
    );
    return () => {
      released = true;
      stop?.();
    };
  }, [triggerXPGain, triggerLevelUp, triggerSkillUnlock]);

  const value = useMemo<CelebrationValue>(
    () => ({
      settings,
      updateSettings,
      xpGains,
      levelUps,
      skillUnlocks,
      milestones,
      triggerXPGain,
      triggerLevelUp,
      triggerSkillUnlock,
      triggerMilestone,
      dismissXPGain: (id) => setXpGains(without(id)),
      dismissLevelUp: (id) => setLevelUps(without(id)),
      dismissSkillUnlock: (id) => setSkillUnlocks(without(id)),
      dismissMilestone: (id) => setMilestones(without(id)),
      dismissAll: () => {
        setXpGains([]);
        setLevelUps([]);
        setSkillUnlocks([]);
        setMilestones([]);
      },
    }),
    [
      settings,
      updateSettings,
      xpGains,
      levelUps,
      skillUnlocks,
      milestones,
      triggerXPGain,
      triggerLevelUp,
      triggerSkillUnlock,
      triggerMilestone,
    ],
  );

  return <CelebrationContext.Provider value={value}>{children}</CelebrationContext.Provider>;
}

const GATE_MS = 100;

/** Plays celebration sounds while enabled, at most once per 100 ms per sound for this instance. */
export function useCelebrationSounds() {
  const { settings } = useCelebration();
  const lastPlayed = useRef<Partial<Record<CelebrationSound, number>>>({});
  const on = settings.enabled && settings.sounds;
  return useMemo(() => {
    const gated = (name: CelebrationSound) => () => {
      if (!on) return;
      const now = Date.now();
      const last = lastPlayed.current[name];
      if (last !== undefined && now - last < GATE_MS) return;
      lastPlayed.current[name] = now;
      celebrationSounds[name]();
    };
    return {
      playXPGainSound: gated('xpGain'),
      playLevelUpSound: gated('levelUp'),
      playMasterySound: gated('mastery'),
      playUnlockSound: gated('unlock'),
      playMilestoneSound: gated('milestone'),
    };
  }, [on]);
}
