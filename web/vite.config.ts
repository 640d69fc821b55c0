/// <reference types="vitest/config" />
import { resolve } from 'node:path';
import { defineConfig, type Plugin } from 'vite';
import react from '@vitejs/plugin-react';
import tailwindcss from '@tailwindcss/vite';

const root = __dirname;

// The widget gallery is for the end-to-end screenshots only; the shipped
// bundle must not carry it.
const withTestPages = process.env.ZORVS_TEST_PAGES === '1';

const input: Record<string, string> = {
  index: resolve(root, 'index.html'),
  splashscreen: resolve(root, 'splashscreen.html'),
};
if (withTestPages) {
  input['test-pages/widgets'] = resolve(root, 'test-pages/widgets.html');
  input['test-pages/chat-transcript'] = resolve(root, 'test-pages/chat-transcript.html');
  input['test-pages/bare-field'] = resolve(root, 'test-pages/bare-field.html');
}

// `glass-bg` and `glass-border` carry their own opacity. The framework
// multiplies an opacity suffix into it (bg-glass-bg/20 would be 60 % of 20 %);
// the theme wants the suffix to replace it, so mix from the opaque colour.
const OWN_OPACITY_TOKENS: Record<string, { withAlpha: string; opaque: string }> = {
  'glass-bg': { withAlpha: '#11182799', opaque: '#111827' },
  'glass-border': { withAlpha: '#94a3b81a', opaque: '#94a3b8' },
};

export function replaceOwnOpacity(css: string): string {
  let out = css;
  for (const [token, { withAlpha, opaque }] of Object.entries(OWN_OPACITY_TOKENS)) {
    const source = new RegExp(
      `color-mix\\(in (srgb|oklab),\\s*(?:var\\(--color-${token}\\)|${withAlpha})\\s+([0-9.]+%),\\s*transparent\\)`,
      'g',
    );
    out = out.replace(source, `color-mix(in $1, ${opaque} $2, transparent)`);
    // The precomputed fallback for engines without color-mix, e.g. `.bg-glass-bg\/20{background-color:#1118271f}`.
    const fallback = new RegExp(`(${token}\\\\/(\\d+)(?::[^{]*)?\\{[a-z-]+:)${opaque}[0-9a-f]{2}(?=[;}])`, 'g');
    out = out.replace(fallback, (_match, head: string, percent: string) => {
      const alpha = Math.round((Number(percent) / 100) * 255);
      return `${head}${opaque}${alpha.toString(16).padStart(2, '0')}`;
    });
  }
  return out;
}

function ownOpacityTokens(): Plugin {
  return {
    name: 'zorvs-own-opacity-tokens',
    enforce: 'post',
    // On the emitted style sheet: earlier, the framework has not yet written the rules.
    generateBundle(_options, bundle) {
      for (const file of Object.values(bundle)) {
        if (file.type === 'asset' && file.fileName.endsWith('.css') && typeof file.source === 'string') {
          file.source = replaceOwnOpacity(file.source);
        }
      }
    },
  };
}

export default defineConfig({
  root,
  plugins: [react(), tailwindcss(), ownOpacityTokens()],
  // Test hooks (a WAV spoken in place of the microphone) exist only in the test-pages build.
  define: { __ZORVS_TEST_HOOKS__: JSON.stringify(withTestPages) },
  build: {
    outDir: process.env.ZORVS_DIST_DIR ? resolve(process.env.ZORVS_DIST_DIR) : resolve(root, '../dist'),
    emptyOutDir: true,
    // The shipped entry chunk is about 930 kB: React, the stores, the sign-in
    // and the main layout with the chat, which listens behind every tab. The
    // other tabs' libraries load on their first visit. Warn past what that needs.
    chunkSizeWarningLimit: 1000,
    rollupOptions: {
      input,
      onwarn(warning, warn) {
        // A dependency of the wallet connection places a /*#__PURE__*/ mark
        // where Rollup cannot use it; Rollup drops the comment, which is harmless.
        if (warning.code === 'INVALID_ANNOTATION' && warning.id?.includes('/node_modules/')) return;
        warn(warning);
      },
    },
  },
  test: {
    environment: 'jsdom',
    setupFiles: ['./vitest.setup.ts'],
    include: ['**/*.test.{ts,tsx}'],
    exclude: ['node_modules/**'],
    restoreMocks: true,
    testTimeout: 20000,
  },
});
