import { invoke } from '../../core/ipc';
import { RELEASES_PAGE_URL } from '../../core/settings';
import { GlassButton, GlassCard, PulsingBackdrop } from '../../core/widgets';

function openReleasesPage() {
  invoke('plugin:shell|open', { path: RELEASES_PAGE_URL }).catch(() => {
    // Without an opener the address can still be pasted into a browser.
    navigator.clipboard?.writeText(RELEASES_PAGE_URL).catch(() => {});
  });
}

/** Shown for good when the packaged build has no backend. */
export function BackendMissingScreen() {
  return (
    <div className="relative flex h-full w-full items-center justify-center overflow-hidden bg-bg-primary p-4">
      <PulsingBackdrop first="bg-accent-danger/20" second="bg-accent-primary/20" />
      <GlassCard variant="elevated" className="relative z-10 w-full max-w-lg p-8 text-center">
        <h1 className="mb-2 font-display text-4xl font-bold text-accent-primary">ZORVS</h1>
        <h2 className="mb-6 text-xl font-semibold text-accent-danger">Backend Not Included</h2>
        <p className="mb-4 text-text-secondary">The AppImage build does not include the AI backend required to run Zorvs.</p>
        <p className="mb-8 text-text-secondary">
          Please download the <strong className="text-accent-primary">full ZIP distribution</strong> from the Zorvs website, which includes
          all required components (AI backend, models, etc).
        </p>
        <GlassButton size="lg" className="w-full" onClick={openReleasesPage}>
          Download Full Version
        </GlassButton>
        <p className="mt-3 text-xs text-text-tertiary">{RELEASES_PAGE_URL.replace(/^[a-z]+:\/\//, '')}</p>
      </GlassCard>
    </div>
  );
}
