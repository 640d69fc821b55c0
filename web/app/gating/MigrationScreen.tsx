import { PulsingBackdrop } from '../../core/widgets';

export interface MigrationInfo {
  dataDir: string;
  users: string[];
}

export interface MigrationScreenProps {
  info: MigrationInfo;
  migrating: boolean;
  onMigrate: () => void;
  onSkip: () => void;
}

export function MigrationScreen({ info, migrating, onMigrate, onSkip }: MigrationScreenProps) {
  return (
    <div className="relative flex h-full w-full items-center justify-center overflow-hidden bg-bg-primary p-4">
      <PulsingBackdrop first="bg-accent-primary/20" second="bg-accent-secondary/20" />
      <div className="relative z-10 w-full max-w-lg rounded-2xl border border-glass-border bg-glass-bg p-8 backdrop-blur-xl">
        <h1 className="mb-2 text-center font-display text-4xl font-bold text-accent-primary">ZORVS</h1>
        <h2 className="mb-4 text-center text-xl font-semibold text-text-primary">Data Migration Required</h2>
        <p className="mb-6 text-text-secondary">
          We found existing account data from a previous installation that needs to be migrated to the new data directory.
        </p>
        <div className="mb-4 rounded-lg border border-glass-border bg-bg-secondary p-4">
          <h3 className="mb-2 text-sm font-medium text-text-secondary">Accounts found:</h3>
          <ul className="font-mono text-sm text-text-primary">
            {info.users.map((user) => (
              <li key={user}>{user}</li>
            ))}
          </ul>
        </div>
        <p className="mb-6 break-all text-xs text-text-tertiary">From: {info.dataDir}</p>
        <button
          type="button"
          disabled={migrating}
          onClick={onMigrate}
          className="mb-3 w-full rounded-lg bg-accent-primary px-4 py-3 font-semibold text-bg-primary transition-opacity disabled:cursor-not-allowed disabled:opacity-50"
        >
          {migrating ? 'Migrating...' : 'Migrate My Data'}
        </button>
        <button
          type="button"
          disabled={migrating}
          onClick={onSkip}
          className="w-full text-sm text-text-tertiary hover:text-text-secondary disabled:cursor-not-allowed disabled:opacity-50"
        >
          Skip (start fresh)
        </button>
      </div>
    </div>
  );
}
