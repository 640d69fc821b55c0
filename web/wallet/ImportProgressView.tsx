import { progressWidth, type ImportProgress, type ImportStep } from './scanImport';

export type StepLabels = Partial<Record<ImportStep, (p: ImportProgress) => string>>;

export const DASHBOARD_SCAN_LABELS: StepLabels = {
  downloading: (p) => `Downloading & decrypting from IPFS (${p.current}/${p.total})`,
  uploading: () => 'Uploading to your Pinata backup...',
  done: () => 'All done — Zorv(s) ready',
};
export const RESTORE_DIALOG_LABELS: StepLabels = {
  downloading: (p) => `Downloading & decrypting (${p.current}/${p.total})`,
  uploading: () => 'Uploading to your Pinata backup...',
  done: () => 'All done',
};
export const SIGN_IN_LABELS: StepLabels = {
  downloading: (p) => `Downloading (${p.current}/${p.total})`,
  done: () => 'Done — sign in with your master password',
};

const ICONS: Record<ImportStep, string> = { downloading: '⬇️', uploading: '☁️', done: '✅' };
const ORDER: ImportStep[] = ['downloading', 'uploading', 'done'];

export function ImportProgressView({ progress, labels }: { progress: ImportProgress; labels: StepLabels }) {
  const steps = ORDER.filter((s) => labels[s]);
  const at = steps.indexOf(progress.step);
  return (
    <div data-testid="import-progress" className="flex flex-col gap-2">
      <div className="h-1.5 w-full overflow-hidden rounded bg-white/10">
        <div className="h-full bg-accent-primary transition-all" style={{ width: `${progressWidth(progress)}%` }} />
      </div>
      {steps.map((step, i) => (
        <div key={step} className={`text-xs ${i < at ? 'text-accent-success' : i === at ? 'text-accent-primary' : 'text-text-tertiary'}`}>
          {i < at ? '✓' : i === at ? ICONS[step] : '○'} {labels[step]!(progress)}
          {i === at && step !== 'done' ? <span className="animate-pulse">...</span> : null}
        </div>
      ))}
    </div>
  );
}
