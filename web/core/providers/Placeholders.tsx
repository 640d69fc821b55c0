// Stand-ins for the providers and overlays of subsystems not built yet (audio,
// wallet connection, chain state, voice library, celebrations): they pass
// their children through and add nothing.
import type { ReactNode } from 'react';

const PassThrough = ({ children }: { children?: ReactNode }) => <>{children}</>;

export const AudioProvider = PassThrough;
export const WalletConnectProvider = PassThrough;
export const ChainStateProvider = PassThrough;
export const VoiceLibraryProvider = PassThrough;
export const CelebrationProvider = PassThrough;

export function CelebrationOverlays() {
  return null;
}

/** The visualizer window's content. */
export function VisualizerWindow() {
  return null;
}
