// Move tones of the chess board, synthesised on one lazily created audio context.

import { createToneFamily } from '../core/helpers/tones';

const family = createToneFamily((error) => console.debug('Audio playback failed:', error));

export const getChessAudioContext = family.context;

/** One tone: frequency in Hz, duration and delay in seconds. */
export const playChessTone = family.tone;

type Tone = [offsetMs: number, frequency: number, duration: number, wave: OscillatorType, peak: number];

export const CHESS_TONES: Readonly<Record<'move' | 'capture' | 'check' | 'checkmate' | 'draw', readonly Tone[]>> = {
  move: [[0, 440, 0.1, 'sine', 0.2]],
  capture: [
    [0, 330, 0.08, 'square', 0.25],
    [50, 220, 0.12, 'sine', 0.2],
  ],
  check: [
    [0, 880, 0.15, 'sine', 0.3],
    [100, 660, 0.1, 'sine', 0.2],
  ],
  checkmate: [
    [0, 523, 0.2, 'sine', 0.25],
    [100, 659, 0.2, 'sine', 0.25],
    [200, 784, 0.2, 'sine', 0.25],
    [300, 1047, 0.4, 'sine', 0.3],
  ],
  draw: [
    [0, 440, 0.2, 'sine', 0.2],
    [250, 440, 0.3, 'sine', 0.15],
  ],
};

// Offsets go on the audio clock rather than timers, so tones stay in time.
const play = (name: keyof typeof CHESS_TONES) => () => {
  for (const [offset, frequency, duration, wave, peak] of CHESS_TONES[name]) playChessTone(frequency, duration, wave, peak, offset / 1000);
};

export const chessSounds = {
  move: play('move'),
  capture: play('capture'),
  check: play('check'),
  checkmate: play('checkmate'),
  draw: play('draw'),
  playMoveSound(capture: boolean, check: boolean, checkmate: boolean, draw: boolean) {
    if (checkmate) chessSounds.checkmate();
    else if (draw) chessSounds.draw();
    else if (check) chessSounds.check();
    else if (capture) chessSounds.capture();
    else chessSounds.move();
  },
};
