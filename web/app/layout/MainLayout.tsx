import type { Dispatch, ReactNode, SetStateAction } from 'react';
import { LockScreen } from '../../accounts/LockScreen';
import { useAuthStore } from '../../core/stores/authStore';
import type { Zorv } from '../../core/zorv';
import { AudioProvider, VoiceLibraryProvider } from '../../voice';
import { CelebrationOverlays, CelebrationProvider } from '../../skills';
import { ChainStateProvider } from '../../core/providers/ChainStateProvider';
import { WalletConnectProvider } from '../../wallet';
import { MainContent, TabBar, ZorvRoster } from './Placeholders';

export interface MainLayoutProps {
  zorvs: Zorv[];
  setZorvs: Dispatch<SetStateAction<Zorv[]>>;
  onZorvsChange: () => Promise<void>;
  /** The exit dialog while the exit flow shows it. */
  exitDialog?: ReactNode;
}

export function TopBar({ count }: { count: number }) {
  const userId = useAuthStore((s) => s.userId);
  return (
    <header className="flex h-8 shrink-0 items-center justify-between border-b border-glass-border bg-bg-quaternary px-3">
      <span className="font-display text-sm text-accent-primary">ZORVS ({count} loaded)</span>
      <div className="flex items-center gap-3 text-xs">
        <span>
          <span aria-hidden="true">👤</span> <span className="text-accent-primary">{userId}</span>
        </span>
        <button
          type="button"
          title="Logout"
          // Signs out at once: no exit flow, open sessions stay as they are.
          onClick={() => useAuthStore.getState().logout()}
          className="rounded bg-accent-danger/10 px-2 py-0.5 text-accent-danger transition-colors hover:bg-accent-danger/20"
        >
          Logout
        </button>
      </div>
    </header>
  );
}

export function MainLayout({ zorvs, setZorvs, onZorvsChange, exitDialog }: MainLayoutProps) {
  const isLocked = useAuthStore((s) => s.isLocked);
  return (
    <AudioProvider>
      <WalletConnectProvider>
        <ChainStateProvider>
          <VoiceLibraryProvider>
            <CelebrationProvider>
              <LockScreen />
              <CelebrationOverlays />
              {/* Hidden, not unmounted, while locked: the panels keep their state. */}
              <div
                className={`h-full w-full flex-col overflow-hidden bg-bg-primary ${isLocked ? 'hidden' : 'flex'}`}
                data-testid="main-layout"
              >
                <TopBar count={zorvs.length} />
                <TabBar />
                <div className="flex min-h-0 flex-1">
                  <ZorvRoster zorvs={zorvs} />
                  <MainContent zorvs={zorvs} setZorvs={setZorvs} onZorvsChange={onZorvsChange} />
                </div>
                {exitDialog}
              </div>
            </CelebrationProvider>
          </VoiceLibraryProvider>
        </ChainStateProvider>
      </WalletConnectProvider>
    </AudioProvider>
  );
}
