// What a reply cost, from fixed prices: an estimate for display, never a charge.

/** US dollars per one million tokens. */
export const MODEL_PRICING: Readonly<Record<string, { input: number; output: number }>> = {
  'claude-opus-4-6-20260204': { input: 5, output: 25 },
  'claude-sonnet-4-6-20260217': { input: 3, output: 15 },
  'claude-haiku-4-5-20251001': { input: 1, output: 5 },
  'claude-sonnet-4-5-20250929': { input: 3, output: 15 },
  'claude-opus-4-1-20250805': { input: 15, output: 75 },
  'claude-sonnet-4-20250514': { input: 3, output: 15 },
  'claude-3-5-haiku-20241022': { input: 0.25, output: 1.25 },
  'gpt-5.4': { input: 5, output: 15 },
  'gpt-4o': { input: 2.5, output: 10 },
  'gpt-4o-mini': { input: 0.15, output: 0.6 },
  'gpt-4-turbo': { input: 10, output: 30 },
  'gpt-4': { input: 30, output: 60 },
  'gpt-3.5-turbo': { input: 0.5, output: 1.5 },
  o1: { input: 15, output: 60 },
  'o1-mini': { input: 3, output: 12 },
  'gemini-2.0-flash-exp': { input: 0, output: 0 },
  'gemini-1.5-pro': { input: 1.25, output: 5 },
  'gemini-1.5-flash': { input: 0.075, output: 0.3 },
  'deepseek-chat': { input: 0.14, output: 0.28 },
  'deepseek-reasoner': { input: 0.55, output: 2.19 },
  'grok-beta': { input: 5, output: 15 },
};

/** US dollars taken for one BCH. */
export const BCH_USD_PRICE = 350;

export interface TokenCostEstimate {
  usd: number;
  bch: number;
  breakdown: { inputCostUSD: number; outputCostUSD: number };
}

/** The estimate for a model named exactly as in the table, else undefined. */
export function estimateTokenCost(modelId: string, inputTokens: number, outputTokens: number): TokenCostEstimate | undefined {
  if (!Object.prototype.hasOwnProperty.call(MODEL_PRICING, modelId)) return undefined;
  const price = MODEL_PRICING[modelId];
  const inputCostUSD = (inputTokens / 1_000_000) * price.input;
  const outputCostUSD = (outputTokens / 1_000_000) * price.output;
  const usd = inputCostUSD + outputCostUSD;
  return { usd, bch: usd / BCH_USD_PRICE, breakdown: { inputCostUSD, outputCostUSD } };
}

export const formatCostUsd = (value: number) => value.toFixed(8);
export const formatCostBch = (value: number) => value.toFixed(8);
