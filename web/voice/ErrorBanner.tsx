// The red banner of the voice panels, with its "Dismiss".
export function ErrorBanner({ error, onDismiss }: { error: string | null; onDismiss(): void }) {
  if (error === null) return null;
  return (
    <div role="alert" className="flex items-center justify-between rounded-lg bg-red-500/10 p-2 text-sm text-red-400">
      <span>{error}</span>
      <button type="button" onClick={onDismiss}>
        Dismiss
      </button>
    </div>
  );
}
