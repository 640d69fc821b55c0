import { describe, expect, it } from 'vitest';
import { formatVoiceLabel, formatVoiceName, formatVoiceNameOrNotSet, getVoiceGenderSuffix } from './voiceNames';

type Case = [string | null | undefined, string];

describe('voice names', () => {
  it('formatVoiceLabel names provider and voice', () => {
    const cases: Case[] = [
      ['openai:alloy', 'OpenAI: Alloy'],
      ['kokoro:af_heart', 'Kokoro: Heart'],
      ['qwen3:Ono_Anna', 'Qwen3: Ono Anna'],
      ['elevenlabs:default', 'Elevenlabs: Default'],
      ['custom:abc', '✨ Custom: abc'],
      ['kokoro:af_nova:extra', 'Kokoro: Nova'],
      ['af_heart', 'af_heart'],
      ['', 'None'],
      [null, 'None'],
    ];
    for (const [voice, label] of cases) expect(formatVoiceLabel(voice), String(voice)).toBe(label);
  });

  it('formatVoiceName and formatVoiceNameOrNotSet read their own tables', () => {
    const names: Case[] = [
      ['qwen3:Ono_Anna', 'Ono Anna'],
      ['gemini:puck', 'Puck'],
      ['', 'Select voice'],
      ['kokoro:am_santa', 'Am_santa'],
    ];
    for (const [voice, name] of names) expect(formatVoiceName(voice ?? ''), String(voice)).toBe(name);
    const header: Case[] = [
      ['am_santa', 'Santa'],
      ['kokoro:af_nova', 'Nova'],
      ['qwen3:Vivian', 'Vivian'],
      ['openai:shimmer', 'Shimmer'],
      ['', 'Not set'],
      [undefined, 'Not set'],
    ];
    for (const [voice, name] of header) expect(formatVoiceNameOrNotSet(voice), String(voice)).toBe(name);
  });

  it('formatVoiceNameOrNotSet names a custom voice by its library name', () => {
    const library = { voice_aef699c1: { name: 'Grandpa', voice_type: 'cloned' }, voice_unnamed: { name: '' } };
    const cases: Case[] = [
      ['custom:voice_aef699c1', 'Grandpa'],
      // Gone from the library, or without a name there: the id as before.
      ['custom:voice_gone', 'Voice_gone'],
      ['custom:voice_unnamed', 'Voice_unnamed'],
      // Only the custom provider is looked up; inherited keys are not voices.
      ['kokoro:voice_aef699c1', 'Voice_aef699c1'],
      ['custom:constructor', 'Constructor'],
      [null, 'Not set'],
    ];
    for (const [voice, name] of cases) expect(formatVoiceNameOrNotSet(voice, library), String(voice)).toBe(name);
  });

  it('getVoiceGenderSuffix follows its rules in order', () => {
    const cases: [string, string][] = [
      ['gemini:puck', ' (male)'],
      ['gemini:Kore', ' (female)'],
      ['openai:echo', ' (male)'],
      ['openai:nova', ' (female)'],
      ['google:Standard-C', ' (female)'],
      ['google:Neural2-A', ' (male)'],
      ['google:en-US-Neural2-A', ''],
      ['qwen3:Uncle_Fu', ' (male)'],
      ['Sohee', ' (female)'],
      ['kokoro:bf_emma', ' (female)'],
      ['kokoro:bm_george', ' (male)'],
      ['elevenlabs:default', ''],
      ['x', ''],
      ['', ''],
    ];
    for (const [voice, suffix] of cases) expect(getVoiceGenderSuffix(voice), voice).toBe(suffix);
  });
});
