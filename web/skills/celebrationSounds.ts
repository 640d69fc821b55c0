// Celebration tones, synthesised on one shared audio context and scheduled
// ahead on its clock, so a sound costs one call per tone.

import { createToneFamily } from '../core/helpers/tones';

type Wave = OscillatorType;

// Sound is decoration: a failure is silence.
const family = createToneFamily();

export const getCelebrationAudioContext = family.context;

export const playCelebrationTone: (frequency: number, duration: number, wave?: Wave, peak?: number, delay?: number) => void = family.tone;

type Tone = [frequency: number, duration: number, wave: Wave, peak: number, delay: number];

export type CelebrationSound = 'xpGain' | 'levelUp' | 'mastery' | 'unlock' | 'milestone';

const SOUNDS: Record<CelebrationSound, Tone[]> = {
  xpGain: [
    [880, 0.08, 'sine', 0.2, 0],
    [1320, 0.12, 'sine', 0.15, 0.03],
  ],
  levelUp: [
    [523, 0.15, 'sine', 0.25, 0],
    [659, 0.15, 'sine', 0.25, 0.1],
    [784, 0.15, 'sine', 0.25, 0.2],
    [1047, 0.3, 'sine', 0.3, 0.3],
  ],
  mastery: [
    [523, 0.2, 'sine', 0.2, 0],
    [659, 0.2, 'sine', 0.2, 0],
    [784, 0.2, 'sine', 0.2, 0],
    [880, 0.15, 'sine', 0.25, 0.15],
    [988, 0.15, 'sine', 0.25, 0.25],
    [1047, 0.4, 'sine', 0.3, 0.35],
    [1319, 0.4, 'sine', 0.25, 0.35],
    [1568, 0.4, 'sine', 0.2, 0.35],
  ],
  unlock: [
    [330, 0.1, 'triangle', 0.2, 0],
    [440, 0.08, 'sine', 0.2, 0.05],
    [554, 0.08, 'sine', 0.2, 0.1],
    [659, 0.08, 'sine', 0.2, 0.15],
    [880, 0.15, 'sine', 0.25, 0.2],
    [1109, 0.2, 'sine', 0.2, 0.25],
  ],
  milestone: [
    [440, 0.12, 'sine', 0.3, 0],
    [659, 0.12, 'sine', 0.3, 0],
    [554, 0.15, 'sine', 0.25, 0.15],
    [659, 0.15, 'sine', 0.25, 0.15],
    [880, 0.35, 'sine', 0.3, 0.3],
    [1109, 0.35, 'sine', 0.25, 0.3],
    [1319, 0.35, 'sine', 0.2, 0.3],
  ],
};

export const CELEBRATION_TONES: Readonly<Record<CelebrationSound, readonly Tone[]>> = SOUNDS;

const play = (name: CelebrationSound) => () => {
  for (const tone of SOUNDS[name]) playCelebrationTone(...tone);
};

export const celebrationSounds: Record<CelebrationSound, () => void> = {
  xpGain: play('xpGain'),
  levelUp: play('levelUp'),
  mastery: play('mastery'),
  unlock: play('unlock'),
  milestone: play('milestone'),
};
