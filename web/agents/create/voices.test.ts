import { describe, expect, it } from 'vitest';
import { defaultVoiceFor, formatVoiceName, getVoiceGenderSuffix, voiceButtonText, voiceGroups, voiceProviderOptions } from './voices';

describe('voice names', () => {
  it.each([
    ['', 'Select voice', ''],
    ['kokoro:af_heart', 'Heart', ' (female)'],
    ['kokoro:bm_george', 'George', ' (male)'],
    ['qwen3:Uncle_Fu', 'Uncle Fu', ' (male)'],
    ['qwen3:Ono_Anna', 'Ono Anna', ' (female)'],
    ['gemini:puck', 'Puck', ' (male)'],
    ['openai:alloy', 'Alloy', ' (female)'],
    // The lists hold the short Google form only: the full id has no suffix.
    ['google:en-US-Neural2-A', 'En-US-Neural2-A', ''],
    ['google:Neural2-A', 'Neural2-A', ' (male)'],
    ['elevenlabs:default', 'Default', ''],
    ['custom:v1:extra', 'V1', ''],
    ['bare', 'Bare', ''],
    // Any id whose second letter is m or f is read as a Kokoro-style one.
    ['x:am', 'Am', ' (male)'],
    ['x:f', 'F', ''],
  ])('%s → %s%s', (voice, name, suffix) => {
    expect(formatVoiceName(voice)).toBe(name);
    expect(getVoiceGenderSuffix(voice)).toBe(suffix);
  });
});

describe('the voice button', () => {
  const library = { voice_aef699c1: { name: 'Grandpa', voice_type: 'cloned' } };
  it.each([
    // A custom voice reads as its row does: the library's name, no gender.
    ['custom:voice_aef699c1', 'Grandpa'],
    // One the library does not (or no longer) hold keeps the formatted id.
    ['custom:voice_gone', 'Voice_gone'],
    // The id alone, not under the custom provider, is not looked up.
    ['voice_aef699c1', 'Voice_aef699c1'],
    ['kokoro:af_heart', 'Heart (female)'],
    ['', 'Select voice'],
  ])('%s → %s', (voice, shown) => {
    expect(voiceButtonText(voice, library)).toBe(shown);
  });
});

describe('voice lists', () => {
  it('offers custom voices only while the library holds one, defaulting to its first', () => {
    expect(voiceProviderOptions({}).map((p) => p.value)).not.toContain('custom');
    const library = { b2: { name: 'Bo', voice_type: 'clone' }, a1: { name: 'Al', voice_type: 'design' } };
    expect(voiceProviderOptions(library).map((p) => p.value)).toEqual([
      'kokoro',
      'qwen3',
      'custom',
      'google',
      'gemini',
      'openai',
      'elevenlabs',
    ]);
    expect(defaultVoiceFor('custom', library)).toBe('custom:b2');
    expect(defaultVoiceFor('custom', {})).toBeNull();
    expect(voiceGroups('custom', library)[0].rows).toEqual([
      { value: 'custom:b2', label: 'Bo', detail: 'Clone' },
      { value: 'custom:a1', label: 'Al', detail: 'Design' },
    ]);
  });

  it('names Google voices by family and letter, with the suffix of the short form', () => {
    const groups = voiceGroups('google', {});
    expect(groups.map((g) => [g.caption, g.rows.length])).toEqual([
      ['Neural2 (High Quality - $16/1M chars)', 9],
      ['WaveNet (High Quality - $16/1M chars)', 10],
      ['Studio (Premium - $160/1M chars)', 2],
      ['Chirp-HD (High Quality - $16/1M chars)', 2],
      ['Standard (Budget - $4/1M chars)', 10],
    ]);
    expect(groups[2].rows).toEqual([
      { value: 'google:en-US-Studio-O', label: 'Studio-O (female)' },
      { value: 'google:en-US-Studio-Q', label: 'Studio-Q (male)' },
    ]);
  });
});
