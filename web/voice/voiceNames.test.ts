import { describe, expect, it } from 'vitest';
import { formatVoiceNameOrNotSet } from './voiceNames';

describe('formatVoiceNameOrNotSet', () => {
  it('names table voices, capitalises others and says when none is set', () => {
    const cases: [string | null | undefined, string][] = [
      ['am_santa', 'Santa'],
      ['kokoro:af_nova', 'Nova'],
      ['qwen3:Vivian', 'Vivian'],
      ['openai:shimmer', 'Shimmer'],
      ['', 'Not set'],
      [undefined, 'Not set'],
    ];
    for (const [voice, name] of cases) expect(formatVoiceNameOrNotSet(voice), String(voice)).toBe(name);
  });
});
