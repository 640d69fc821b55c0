import { describe, expect, it } from 'vitest';
import { estimateTokenCost, formatCostBch, formatCostUsd, MODEL_PRICING } from './tokenCost';

const shown = (model: string, input: number, output: number) => {
  const estimate = estimateTokenCost(model, input, output);
  return estimate ? [`$${formatCostUsd(estimate.usd)}`, `${formatCostBch(estimate.bch)} BCH`] : null;
};

describe('estimateTokenCost', () => {
  it('prices by the exact model id and shows 8 decimals', () => {
    expect(Object.keys(MODEL_PRICING)).toHaveLength(21);
    const cases: [string, number, number, string[] | null][] = [
      ['gpt-4o', 1000, 500, ['$0.00750000', '0.00002143 BCH']],
      ['gemini-2.0-flash-exp', 5000, 5000, ['$0.00000000', '0.00000000 BCH']],
      ['claude-opus-4-1-20250805', 0, 0, ['$0.00000000', '0.00000000 BCH']],
      ['llama3.2', 1000, 500, null],
      ['GPT-4o', 1000, 500, null],
      ['claude-opus-4-6', 1000, 500, null],
      ['toString', 1, 1, null],
    ];
    for (const [model, input, output, text] of cases) expect(shown(model, input, output), model).toEqual(text);
  });

  it('keeps the two parts at full precision', () => {
    expect(estimateTokenCost('gpt-4o', 1000, 500)?.breakdown).toEqual({ inputCostUSD: 0.0025, outputCostUSD: 0.005 });
    expect(formatCostUsd(0.1)).toBe('0.10000000');
  });
});
