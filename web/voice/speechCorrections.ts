// Recognisers hear the product's words as ordinary ones; every transcript
// passes through these whole-word, case-blind replacements, in order.

const keepCase = (lower: string, capital: string) => (match: string) =>
  match.charAt(0) === match.charAt(0).toUpperCase() ? capital : lower;

const RULES: readonly (readonly [RegExp, string | ((match: string) => string)])[] = [
  // The web domain, with the dot spoken or written.
  [/\bzorvs dot app\b/gi, 'zorvs.app'],
  [/\bzorbs dot app\b/gi, 'zorvs.app'],
  [/\bsorbs dot app\b/gi, 'zorvs.app'],
  [/\bzorvs app dot\b/gi, 'zorvs.app'],
  [/\bzorbs\.app\b/gi, 'zorvs.app'],
  // The hub.
  [/\bzorbs hub\b/gi, 'Zorvs Hub'],
  [/\bsorbs hub\b/gi, 'Zorvs Hub'],
  [/\bzorb's hub\b/gi, 'Zorvs Hub'],
  // An agent name.
  [/\bno va\b/gi, 'Nova'],
  // The product word, plural before singular.
  [/\bzorbs\b/gi, keepCase('zorvs', 'Zorvs')],
  [/\bsorbs\b/gi, keepCase('zorvs', 'Zorvs')],
  [/\bzorb\b/gi, keepCase('zorv', 'Zorv')],
  [/\bsorb\b/gi, keepCase('zorv', 'Zorv')],
];

export function applySpeechCorrections(text: string): string {
  let out = text;
  for (const [pattern, replacement] of RULES) out = out.replace(pattern, replacement as string);
  return out;
}
