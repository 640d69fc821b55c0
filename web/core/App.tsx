/**
 * The page's root. Start-up gating and sign-in mount here later; until then
 * it draws the themed background only.
 */
export function App() {
  return <div className="h-full w-full bg-bg-primary text-text-primary font-sans" data-testid="app-root" />;
}

/** Root of the visualizer window's page ("/visualizer"): nothing to draw yet. */
export function VisualizerRoot() {
  return null;
}

export function rootFor(pathname: string) {
  return pathname === '/visualizer' ? VisualizerRoot : App;
}
