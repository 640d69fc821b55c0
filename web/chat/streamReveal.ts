// What a streamed spoken reply shows: the sentences heard so far and the
// played share of the one being spoken. The sentence that starts playing may
// still be measured against the element that just ended, and the finished text
// is cleaned differently from the tokens: either would shrink the text for a
// tick. The shown text only grows.
import { cleanResponseText } from './responseText';

export interface RevealState {
  received: string;
  finalText: string | null;
  spokenOffset: number;
  previousSentence: string | null;
  /** The text shown last; '' before the first sentence. */
  shown: string;
}

/** The text a tick would show, before the grow-only rule; null when it shows nothing new. */
function heardText(state: RevealState, currentSentence: string | null, share: number): string | null {
  const partOfSentence = (sentence: string) => Math.ceil(share * sentence.length);
  if (state.finalText !== null) {
    const cleaned = cleanResponseText(state.finalText);
    if (currentSentence) return cleaned.slice(0, state.spokenOffset + partOfSentence(currentSentence));
    if (state.spokenOffset > 0) return cleaned.slice(0, state.spokenOffset);
    return null;
  }
  // The offsets count spoken (clean) sentences: measure them in the cleaned tokens too.
  if (currentSentence) {
    return cleanResponseText(state.received).slice(0, state.spokenOffset) + currentSentence.slice(0, partOfSentence(currentSentence));
  }
  return null;
}

/**
 * One display tick: moves the heard offset on when the sentence changed and
 * answers the text to show, or null when it stays as it is.
 */
export function revealTick(state: RevealState, currentSentence: string | null, share: number): string | null {
  if (currentSentence !== state.previousSentence) {
    if (state.previousSentence) state.spokenOffset += state.previousSentence.length + 1;
    state.previousSentence = currentSentence;
  }
  const next = heardText(state, currentSentence, share);
  if (next === null || next.length <= state.shown.length) return null;
  state.shown = next;
  return next;
}
