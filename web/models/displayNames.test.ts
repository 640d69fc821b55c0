import { describe, expect, it } from 'vitest';
import { getModelDisplayName, getModelDisplayNameWithLocal, MODEL_DISPLAY_NAMES, MODEL_DISPLAY_NAMES_WITH_LOCAL } from './displayNames';

describe('getModelDisplayName', () => {
  it('names the table rows, including those that break the pattern', () => {
    const rows: [string, string][] = [
      ['gpt-5.4-mini', 'GPT-5.4 Mini'],
      ['gpt-4o', 'GPT-4o'],
      ['gpt-4o-mini', 'GPT-4o Mini'],
      ['o4-mini', 'O4 Mini'],
      ['o1', 'O1'],
      ['claude-opus-4-6-20260204', 'Claude Opus 4.6'],
      ['claude-sonnet-4-6-20260217', 'Claude Sonnet 4.6'],
      ['claude-sonnet-4-6', 'Claude Sonnet 4.6'],
      ['claude-sonnet-4-20250514', 'Claude Sonnet 4'],
      ['claude-3-5-haiku-20241022', 'Claude 3.5 Haiku'],
      ['claude-3.5-haiku', 'Claude 3.5 Haiku'],
      ['gemini-3.1-pro-preview', 'Gemini 3.1 Pro'],
      ['sonar', 'Sonar'],
      ['deepseek-chat', 'DeepSeek Chat'],
      ['deepseek-reasoner', 'DeepSeek Reasoner'],
      ['openai-gpt-54', 'GPT-5.4 (Venice)'],
      ['claude-sonnet-46', 'Claude Sonnet 4.6 (Venice)'],
      ['venice-uncensored', 'Venice Uncensored'],
      ['dolphin-2.9.3-mistral-7b', 'Venice Uncensored'],
      ['qwen3-4b', 'Venice Small'],
      ['mistral-31-24b', 'Venice Medium'],
      ['qwen3-235b-a22b-instruct-2507', 'Qwen3 235B Instruct'],
      ['qwen3-coder-480b-a35b-instruct', 'Qwen3 Coder 480B'],
      ['qwen3.5-35b-a3b', 'Qwen 3.5 35B'],
      ['grok-41-fast', 'Grok 4.1 Fast'],
      ['grok-code-fast-1', 'Grok Code Fast'],
      ['zai-org-glm-4.7', 'GLM 4.7'],
      ['minimax-m25', 'MiniMax M2.5'],
      ['deepseek-v3.2', 'DeepSeek V3.2'],
      ['google-gemma-3-27b-it', 'Gemma 3 27B'],
      ['hermes-3-llama-3.1-405b', 'Hermes 3 405B'],
      ['llama3.2', 'Llama 3.2'],
      ['llama3.2-vision:11b', 'Llama 3.2 Vision 11B'],
      ['qwen3:235b', 'Qwen 3 235B'],
      ['deepseek-r1:8b', 'DeepSeek R1 8B'],
      ['phi4:14b', 'Phi 4 14B'],
      ['codellama:7b', 'CodeLlama 7B'],
      ['nanogpt/claude-3-5-sonnet', 'Claude 3.5 Sonnet (NanoGPT)'],
      ['nanogpt/mixtral-8x7b', 'Mixtral 8x7B (NanoGPT)'],
    ];
    for (const [id, name] of rows) expect(getModelDisplayName(id), id).toBe(name);
  });

  it('derives ids outside the table by their prefix, and returns the rest unchanged', () => {
    const cases: [string, string][] = [
      ['gpt-4o-audio', 'GPT-4O-AUDIO'],
      ['claude-opus-4-5-20990101', 'Claude Opus 4.5'],
      ['claude-opus', 'Claude Opus'],
      ['claude-opus-4', 'Claude Opus'],
      ['gemini-2.5-flash-exp', 'Gemini 2.5 Flash Exp'],
      ['llama3.1:8b', 'llama3.1:8b'],
      ['Claude-opus-4-6', 'Claude-opus-4-6'],
      ['constructor', 'constructor'],
      ['', ''],
    ];
    for (const [id, name] of cases) expect(getModelDisplayName(id), id).toBe(name);
  });
});

describe('getModelDisplayNameWithLocal', () => {
  it('differs from the other table in three names and lacks the short Anthropic ids', () => {
    expect(MODEL_DISPLAY_NAMES.size).toBe(88);
    expect(MODEL_DISPLAY_NAMES_WITH_LOCAL.size).toBe(81);
    const differing = [...MODEL_DISPLAY_NAMES_WITH_LOCAL].filter(([id, name]) => MODEL_DISPLAY_NAMES.get(id) !== name);
    expect(differing).toEqual([
      ['sonar', 'Sonar (Fast)'],
      ['deepseek-chat', 'DeepSeek Chat (V3.2)'],
      ['deepseek-reasoner', 'DeepSeek Reasoner (R1)'],
    ]);
    const missing = [...MODEL_DISPLAY_NAMES.keys()].filter((id) => !MODEL_DISPLAY_NAMES_WITH_LOCAL.has(id));
    expect(missing).toEqual([
      'claude-opus-4-6',
      'claude-sonnet-4-6',
      'claude-haiku-4-5',
      'claude-sonnet-4.5',
      'claude-opus-4.1',
      'claude-sonnet-4',
      'claude-3.5-haiku',
    ]);
  });

  it('splits unknown llama ids at colons and has no prefix rules for the cloud families', () => {
    const cases: [string, string][] = [
      ['claude-sonnet-4-6-20260217', 'Claude Sonnet 4.6'],
      ['claude-sonnet-4-6', 'claude-sonnet-4-6'],
      ['llama3.1:8b', 'Llama3.1 8b'],
      ['llama3.2:3b', 'Llama 3.2 3B'],
      ['gpt-4o-audio', 'gpt-4o-audio'],
      ['gemini-9-ultra', 'gemini-9-ultra'],
      ['mistral-nemo:12b', 'mistral-nemo:12b'],
      ['', ''],
    ];
    for (const [id, name] of cases) expect(getModelDisplayNameWithLocal(id), id).toBe(name);
  });
});

describe('table style', () => {
  it('writes versions with dots and sizes with a capital B, and keeps dates and a22b tags out', () => {
    for (const name of MODEL_DISPLAY_NAMES.values()) {
      expect(name, name).not.toMatch(/\d-\d|\d{8}|\b\d+b\b|a\d+b|Preview/);
    }
  });
});
