// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { replaceOwnOpacity } from './vite.config';

describe('opacity suffixes on tokens with their own opacity', () => {
  it('replaces the token opacity instead of multiplying it', () => {
    const css =
      '.bg-glass-bg\\/20{background-color:#1118271f}@supports (color:color-mix(in lab,red,red)){.bg-glass-bg\\/20{background-color:color-mix(in oklab,var(--color-glass-bg) 20%,transparent)}}' +
      '.hover\\:border-glass-border\\/30:hover{border-color:#94a3b808}' +
      '.bg-accent-primary\\/20{background-color:color-mix(in oklab,var(--color-accent-primary) 20%,transparent)}';
    expect(replaceOwnOpacity(css)).toBe(
      '.bg-glass-bg\\/20{background-color:#11182733}@supports (color:color-mix(in lab,red,red)){.bg-glass-bg\\/20{background-color:color-mix(in oklab, #111827 20%, transparent)}}' +
        '.hover\\:border-glass-border\\/30:hover{border-color:#94a3b84d}' +
        '.bg-accent-primary\\/20{background-color:color-mix(in oklab,var(--color-accent-primary) 20%,transparent)}',
    );
  });
});
