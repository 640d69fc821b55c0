import { INVALID_AMOUNT } from '../amounts';

/** Typed amount, and the satoshis it must send or the refusal. */
export const amountCases: [string, number | typeof INVALID_AMOUNT][] = [
  ['0.29', 29_000_000],
  ['1.5 BCH', 150_000_000],
  ['  2 bch ', 200_000_000],
  ['0.00000001', 1],
  ['21000000', 2_100_000_000_000_000],
  ['0.000000019', 1],
  ['.5', 50_000_000],
  ['1.5 BCH extra', 150_000_000],
  ['1,5', 100_000_000],
  ['0.000000001', INVALID_AMOUNT],
  ['0', INVALID_AMOUNT],
  ['0.00', INVALID_AMOUNT],
  ['-1', INVALID_AMOUNT],
  ['-0.5', INVALID_AMOUNT],
  ['abc', INVALID_AMOUNT],
  ['BCH 1', INVALID_AMOUNT],
  ['.', INVALID_AMOUNT],
  ['', INVALID_AMOUNT],
];
