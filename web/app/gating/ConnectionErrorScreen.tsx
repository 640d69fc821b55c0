import { GlassButton } from '../../core/widgets';

export function ConnectionErrorScreen({ error, onRetry }: { error: string; onRetry: () => void }) {
  return (
    <div className="flex h-full w-full items-center justify-center bg-bg-primary p-4">
      <div className="w-full max-w-xl text-center">
        <h1 className="mb-4 font-display text-2xl text-accent-danger">Connection Error</h1>
        <p className="mb-3 text-text-secondary">Failed to connect to Python backend:</p>
        <pre className="mb-6 max-h-64 overflow-auto whitespace-pre-wrap rounded-lg bg-bg-secondary p-4 text-left text-sm text-text-tertiary">
          {error}
        </pre>
        <GlassButton onClick={onRetry}>Retry</GlassButton>
      </div>
    </div>
  );
}
