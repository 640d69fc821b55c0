// Stand-ins for the providers, overlays and stores of subsystems not built yet
// (audio, wallet connection, chain state, voice library, celebrations, chat):
// the providers pass their children through and add nothing.
import type { ReactNode } from 'react';
import { create } from 'zustand';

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

export interface ChainState {
  invalidateCache(zorvId: string): void;
  loadChainState(zorvId: string, force?: boolean): Promise<unknown>;
}

// No chain-state cache exists yet, so there is nothing to drop or reload.
const NO_CHAIN_STATE: ChainState = {
  invalidateCache: () => {},
  loadChainState: async () => null,
};

export function useChainState(): ChainState {
  return NO_CHAIN_STATE;
}

export interface ChatMessage {
  id: string;
  sender: string;
  zorvName?: string;
  content: string;
  timestamp: Date;
  [field: string]: unknown;
}

export interface ChatStore {
  messagesByZorv: Record<string, ChatMessage[]>;
  addMessage(zorvId: string, message: ChatMessage): void;
}

/** The chat messages per agent, until the conversation screens bring their own store. */
export const useChatStore = create<ChatStore>()((set) => ({
  messagesByZorv: {},
  addMessage: (zorvId, message) =>
    set((state) => ({
      messagesByZorv: { ...state.messagesByZorv, [zorvId]: [...(state.messagesByZorv[zorvId] ?? []), message] },
    })),
}));
