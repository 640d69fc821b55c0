// Stand-ins for the providers, overlays and stores of subsystems not built yet
// (wallet connection, voice library, celebrations, the visualizer window):
// the providers pass their children through and add nothing. The chain-state
// cache is real and is re-exported here for the callers that import it from here.
import type { ReactNode } from 'react';
import type { ChainStateValue } from './ChainStateProvider';

export { ChainStateProvider, useChainState, type ChainStateValue } from './ChainStateProvider';

const PassThrough = ({ children }: { children?: ReactNode }) => <>{children}</>;

/** The visualizer window's page has no speech of its own. */
export const AudioProvider = PassThrough;
export const WalletConnectProvider = PassThrough;
export const VoiceLibraryProvider = PassThrough;
export const CelebrationProvider = PassThrough;

export function CelebrationOverlays() {
  return null;
}

/** The visualizer window's content. */
export function VisualizerWindow() {
  return null;
}

/** What a screen needs of the chain-state cache to show a settings change. */
export type ChainState = Pick<ChainStateValue, 'invalidateCache' | 'loadChainState'>;
