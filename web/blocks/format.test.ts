import { describe, expect, it } from 'vitest';
import {
  changedKeys,
  firstUnderscoreLabel,
  formatBalanceShort,
  formatBlockTimestamp,
  formatGameDuration,
  formatVoiceModel,
  getModelModeLabel,
  groupModelPool,
  matchPercent,
  parseThreshold,
  thresholdHint,
  tokenGauge,
  trustPercent,
  weightsBalanced,
  weightSum,
} from './format';

describe('percentages', () => {
  it.each([
    [0.875, 88],
    [87.4, 87],
    [250, 100],
    [1, 100],
    [0.6, 60],
    [undefined, 0],
  ])('match of %s reads %s%%', (score, percent) => expect(matchPercent(score)).toBe(percent));

  it.each([
    [0.805, 81],
    [59.5, 60],
    [250, 100],
    [undefined, 0],
  ])('trust of %s reads %s%%', (level, percent) => expect(trustPercent(level)).toBe(percent));
});

describe('texts', () => {
  it.each([
    [3725, '1h 2m 5s'],
    [60, '1m 0s'],
    [59, '59s'],
    [3600, '1h 0m 0s'],
  ])('a game of %s s lasts %s', (seconds, text) => expect(formatGameDuration(seconds)).toBe(text));

  it.each([
    ['end_of_day_summary', 'End Of_day_summary'],
    ['session', 'Session'],
    ['unknown', 'Unknown'],
  ])('summary type %s reads %s', (type, text) => expect(firstUnderscoreLabel(type)).toBe(text));

  it.each([
    [0, '0 BCH'],
    [undefined, '0 BCH'],
    [5000, '5000 sats'],
    [9999, '9999 sats'],
    [10000, '0.00010000 BCH'],
    [150000000, '1.50000000 BCH'],
  ])('balance of %s sats reads %s', (sats, text) => expect(formatBalanceShort(sats)).toBe(text));

  it.each([
    ['', 'None'],
    ['openai:alloy', 'OpenAI - Alloy'],
    ['kokoro:af_heart', 'Kokoro - Af_heart'],
    ['nova', 'Nova'],
  ])('voice %j reads %s', (id, text) => expect(formatVoiceModel(id)).toBe(text));

  it('takes a timestamp above 10^12 as milliseconds and anything else as seconds', () => {
    expect(formatBlockTimestamp(1.7e9)).toBe(new Date(1.7e12).toLocaleString());
    expect(formatBlockTimestamp(1.7e12)).toBe(new Date(1.7e12).toLocaleString());
    expect(new Date(1.7e12).getUTCFullYear()).toBe(2023);
  });
});

describe('getModelModeLabel', () => {
  it.each([
    ['no settings', undefined, 'Manual'],
    ['mode in capitals', { model_mode: 'REVOLVER', autonomous_mode_enabled: true }, 'Revolver'],
    ['mode wins over flags', { model_mode: 'manual', revolver_mode_enabled: true }, 'Manual'],
    ['revolver flag first', { revolver_mode_enabled: true, autonomous_mode_enabled: true, model_locked: true }, 'Revolver'],
    ['autonomous before locked', { autonomous_mode_enabled: true, model_locked: true }, 'Autonomous'],
    ['locked alone', { model_locked: true }, 'Manual'],
    ['no flags', {}, 'Auto'],
    ['unknown mode falls to flags', { model_mode: 'turbo' }, 'Auto'],
  ])('%s', (_name, settings, label) => expect(getModelModeLabel(settings)).toBe(label));
});

describe('tokenGauge', () => {
  it.each([
    ['45K of 128K', { estimated_tokens: 45000, max_context_window: 128000 }, 'yellow', '~45.0K tokens', '35.2% of 128K context window'],
    ['absent window counts 128K', { estimated_tokens: 45000 }, 'yellow', '~45.0K tokens', '35.2% of 128K context window'],
    ['zero window counts 128K', { estimated_tokens: 900, max_context_window: 0 }, 'emerald', '~900 tokens', '0.7% of 128K context window'],
    [
      'just below 25',
      { estimated_tokens: 24_999, max_context_window: 100_000 },
      'emerald',
      '~25.0K tokens',
      '25.0% of 100K context window',
    ],
    ['at 25', { estimated_tokens: 25_000, max_context_window: 100_000 }, 'yellow', '~25.0K tokens', '25.0% of 100K context window'],
    ['at 60', { estimated_tokens: 60_000, max_context_window: 100_000 }, 'red', '~60.0K tokens', '60.0% of 100K context window'],
  ])('%s', (_name, memory, color, text, tooltip) => expect(tokenGauge(memory)).toEqual({ color, text, tooltip }));

  it('draws no gauge without an estimate', () => {
    expect(tokenGauge({ max_context_window: 8000 })).toBeNull();
    expect(tokenGauge({ estimated_tokens: 0 })).toBeNull();
    expect(tokenGauge(null)).toBeNull();
  });
});

describe('groupModelPool', () => {
  it('groups known providers in table order, other last, and drops blanks and size tags', () => {
    expect(groupModelPool(['openai:gpt-4o', 'anthropic:claude-x', '7b', '  ', 'llama3', 'mistral:large', ' 70B '])).toEqual([
      { provider: 'openai', models: ['gpt-4o'] },
      { provider: 'anthropic', models: ['claude-x'] },
      { provider: 'other', models: ['llama3', 'mistral:large'] },
    ]);
  });

  it('splits at the first colon only', () => {
    expect(groupModelPool(['ollama:llama3:8b', 'Google:gemini'])).toEqual([
      { provider: 'google', models: ['gemini'] },
      { provider: 'ollama', models: ['llama3:8b'] },
    ]);
  });
});

describe('Anchor & Backup thresholds', () => {
  it.each([
    ['80', 50],
    ['3', 5],
    ['0', 5],
    ['', 5],
    ['7.9', 7],
    ['-12', 5],
    ['abc', 5],
    ['25', 25],
  ])('field %j is stored as %s', (text, value) => expect(parseThreshold(text)).toBe(value));

  it.each([
    ['5', 10, 3],
    ['15', 10, 8],
    ['10', 10, 5],
    ['', 10, 5],
    ['', 5, 3],
  ])('field %j (empty counts %s) hints ~%s msgs', (text, empty, hint) => expect(thresholdHint(text, empty)).toBe(hint));
});

describe('Block Recall weights', () => {
  it.each([
    [[0.4, 0.3, 0.15, 0.1], '0.95', false],
    [[0.4, 0.3, 0.16, 0.1], '0.96', true],
    [[0.4, 0.3, 0.2, 0.1], '1.00', true],
    [[0.5, 0.3, 0.15, 0.1], '1.05', false],
  ])('weights %j sum to %s, balanced %s', ([semantic_weight, keyword_weight, temporal_weight, relationship_weight], shown, balanced) => {
    const sum = weightSum({ semantic_weight, keyword_weight, temporal_weight, relationship_weight });
    expect(sum.toFixed(2)).toBe(shown);
    expect(weightsBalanced(sum)).toBe(balanced);
  });

  it('collects only the keys whose values differ, extra keys included', () => {
    expect(changedKeys({ max_recalls: 8, decay_rate: 0.1, extra: 3 }, { max_recalls: 5, decay_rate: 0.1, extra: 3 })).toEqual({
      max_recalls: 8,
    });
    expect(changedKeys({ a: 1 }, { a: 1 })).toEqual({});
  });
});
