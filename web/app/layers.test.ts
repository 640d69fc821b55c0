import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join, relative, resolve, sep } from 'node:path';
import { describe, expect, it } from 'vitest';

// Layers import only downward: web/app may use anything; a domain (every other
// top folder) uses web/core, itself, and of another domain only its index
// file; web/core uses nothing but itself. Tests are held to the same rule.
const WEB = resolve(__dirname, '..');
const SKIPPED = new Set(['node_modules', 'public', 'test-pages', 'scripts', 'icons']);

function sources(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return SKIPPED.has(entry.name) ? [] : sources(path);
    return /\.(ts|tsx)$/.test(entry.name) && dir !== WEB ? [path] : [];
  });
}

const SPECIFIER = /(?:\bfrom\s*|\bimport\s*\(\s*|\bimport\s+|\bvi\.mock\(\s*)['"]([^'"]+)['"]/g;

/** Relative imports of a source text, as paths inside web/ ("core/ipc", "agents/index"). */
export function importsOf(text: string, file: string): string[] {
  return [...text.matchAll(SPECIFIER)]
    .map((match) => match[1])
    .filter((specifier) => specifier.startsWith('.'))
    .map((specifier) =>
      relative(WEB, resolve(dirname(file), specifier))
        .split(sep)
        .join('/'),
    );
}

/** Why `from` (a path inside web/) may not import `to`, or null when it may. */
export function layerViolation(from: string, to: string): string | null {
  const [fromLayer] = from.split('/');
  const [toLayer, ...rest] = to.split('/');
  if (fromLayer === 'app' || fromLayer === toLayer || toLayer === 'core') return null;
  if (fromLayer === 'core') return 'core imports no other layer';
  if (toLayer === 'app') return 'a domain does not import the application layer';
  if (rest.length === 0 || (rest.length === 1 && rest[0] === 'index')) return null;
  return `only ${toLayer}/index is open to other domains`;
}

describe('layers', () => {
  it('tells the allowed imports from the ones that point up or sideways', () => {
    const cases: [string, string, boolean][] = [
      ['app/App.tsx', 'accounts/onboarding/OnboardingWizard', true],
      ['agents/ZorvRoster.tsx', 'core/stores/navigationStore', true],
      ['accounts/onboarding/PinataStep.tsx', 'accounts/loginErrors', true],
      ['app/layout/MainContent.tsx', 'agents', true],
      ['chat/ExitDialog.tsx', 'agents/index', true],
      ['chat/ExitDialog.tsx', 'agents/recall', false],
      ['core/widgets/GlassCard.tsx', 'accounts', false],
      ['core/ipc.ts', 'app/App', false],
      ['updates/settingsCards.tsx', 'app/settings/cards', false],
    ];
    for (const [from, to, allowed] of cases) {
      expect(layerViolation(from, to) === null, `${from} -> ${to}`).toBe(allowed);
    }
  });

  it('holds for every source file under web/', () => {
    const files = sources(WEB);
    expect(files.length).toBeGreaterThan(20);
    const broken: string[] = [];
    for (const file of files) {
      const from = relative(WEB, file).split(sep).join('/');
      for (const to of importsOf(readFileSync(file, 'utf8'), file)) {
        const why = layerViolation(from, to);
        if (why) broken.push(`${from} -> ${to}: ${why}`);
      }
    }
    expect(broken).toEqual([]);
  });
});
