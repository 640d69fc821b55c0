import { providerDisplayName } from '../../models';
import { GlassButton } from '../../core/widgets';

/**
 * Keys typed in the onboarding wizard that the backend did not take. The
 * wizard has closed by then, so without this the user would only learn it
 * when a model call fails.
 */
export function UnsavedKeysNotice({ providers, onDismiss }: { providers: readonly string[]; onDismiss: () => void }) {
  if (providers.length === 0) return null;
  const names = providers.map((provider) => (provider === 'pinata_jwt' ? 'Pinata' : providerDisplayName(provider))).join(', ');
  return (
    <div
      role="alert"
      className="fixed left-1/2 top-4 z-50 flex max-w-xl -translate-x-1/2 items-center gap-4 rounded-lg border border-red-500/50 bg-black/85 px-4 py-3 text-sm text-text-primary shadow-lg"
    >
      <span>
        {providers.length === 1 ? 'This API key was not saved: ' : 'These API keys were not saved: '}
        <strong>{names}</strong>. Add {providers.length === 1 ? 'it' : 'them'} again in Settings → API Keys.
      </span>
      <GlassButton size="sm" variant="secondary" onClick={onDismiss}>
        Dismiss
      </GlassButton>
    </div>
  );
}
