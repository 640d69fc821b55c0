// Stand-ins for the tab bar, the roster and the main content, which are built
// separately: each marks its place in the layout and shows no content.
import type { Dispatch, SetStateAction } from 'react';
import type { Zorv } from '../zorv';

export function TabBar() {
  return <nav aria-label="Tabs" className="h-10 shrink-0 border-b border-glass-border bg-bg-secondary" />;
}

export function ZorvRoster(_props: { zorvs: readonly Zorv[] }) {
  return <aside aria-label="Zorvs" className="w-64 shrink-0 border-r border-glass-border bg-bg-secondary" />;
}

export interface MainContentProps {
  zorvs: readonly Zorv[];
  setZorvs: Dispatch<SetStateAction<Zorv[]>>;
  onZorvsChange: () => Promise<void>;
}

export function MainContent(_props: MainContentProps) {
  return <main className="min-w-0 flex-1 overflow-hidden" />;
}
