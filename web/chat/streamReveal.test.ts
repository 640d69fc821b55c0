import { describe, expect, it } from 'vitest';
import { revealTick, type RevealState } from './streamReveal';

// A tick: the sentence the speech is on (null between chunks), the played
// share of the element measured, and optionally the finished text arriving.
type Tick = [sentence: string | null, share: number, finalText?: string];

function play(received: string, ticks: Tick[]): string[] {
  const state: RevealState = { received, finalText: null, spokenOffset: 0, previousSentence: null, shown: '' };
  const shown: string[] = [];
  for (const [sentence, share, finalText] of ticks) {
    if (finalText !== undefined) state.finalText = finalText;
    revealTick(state, sentence, share);
    shown.push(state.shown);
  }
  return shown;
}

const REPLY = 'Hello! I am Nova.';

describe('the streamed spoken text', () => {
  it.each<[string, string, Tick[], string]>([
    [
      'a sentence measured first against the element that just ended',
      REPLY,
      [
        ['Hello!', 1],
        ['Hello!', 0],
        ['Hello!', 0.5],
        ['Hello!', 1],
        ['I am Nova.', 1],
        ['I am Nova.', 0],
        ['I am Nova.', 0.5],
        ['I am Nova.', 1],
      ],
      REPLY,
    ],
    [
      'a stall between chunks',
      REPLY,
      [
        ['Hello!', 0.5],
        ['Hello!', 1],
        [null, 0],
        [null, 0],
        ['I am Nova.', 0],
        ['I am Nova.', 0.3],
        ['I am Nova.', 1],
        [null, 0],
      ],
      REPLY,
    ],
    [
      'the finished text, with its reasoning cut, arriving in the middle of a sentence',
      'Hello! I am',
      [
        ['Hello!', 1],
        ['I am Nova.', 0.9],
        ['I am Nova.', 0.2, '[Thinking: greet]Hello! I am Nova.'],
        ['I am Nova.', 1],
        [null, 0],
      ],
      REPLY,
    ],
    [
      'the finished text arriving during a stall',
      REPLY,
      [
        ['Hello!', 1],
        [null, 0],
        [null, 0, REPLY],
        ['I am Nova.', 0],
        ['I am Nova.', 1],
      ],
      REPLY,
    ],
    [
      'many short chunks, each starting at zero',
      'A. B. C.',
      [
        ['A.', 0],
        ['A.', 1],
        ['B.', 1],
        ['B.', 0],
        ['B.', 1],
        ['C.', 0],
        ['C.', 1],
      ],
      'A. B. C.',
    ],
  ])('only grows across %s', (_case, received, ticks, last) => {
    const shown = play(received, ticks);
    for (let i = 1; i < shown.length; i += 1) {
      expect(shown[i].length, `tick ${i}: "${shown[i - 1]}" → "${shown[i]}"`).toBeGreaterThanOrEqual(shown[i - 1].length);
    }
    expect(shown[shown.length - 1]).toBe(last);
  });

  it('answers null for a tick that shows nothing new, so the screen does not redraw', () => {
    const state: RevealState = { received: REPLY, finalText: null, spokenOffset: 0, previousSentence: null, shown: '' };
    expect(revealTick(state, 'Hello!', 0.5)).toBe('Hel');
    expect(revealTick(state, 'Hello!', 0.5)).toBeNull();
    expect(revealTick(state, 'Hello!', 0.1)).toBeNull();
    expect(revealTick(state, 'Hello!', 1)).toBe('Hello!');
  });
});
