/** The starting and loading screens: one centred line on the page background. */
export function StatusScreen({ text }: { text: string }) {
  return (
    <div className="flex h-full w-full items-center justify-center bg-bg-primary">
      <p role="status" className="font-display text-xl text-accent-primary">
        {text}
      </p>
    </div>
  );
}
