// The pause after which Stream Mode sends what was said, kept in local storage.
export const SILENCE_TIMEOUT_KEY = 'stream_silence_timeout_ms';
export const STREAM_SETTINGS_CHANGED = 'stream-settings-changed';
export const DEFAULT_SILENCE_TIMEOUT_MS = 1500;

export function readSilenceTimeout(): number {
  const stored = Number.parseInt(localStorage.getItem(SILENCE_TIMEOUT_KEY) ?? '', 10);
  return Number.isFinite(stored) ? stored : DEFAULT_SILENCE_TIMEOUT_MS;
}
