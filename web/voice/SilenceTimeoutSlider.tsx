// How long Stream Mode waits after the user stops speaking before it sends.
import { useState } from 'react';
import { readSilenceTimeout, SILENCE_TIMEOUT_KEY, STREAM_SETTINGS_CHANGED } from './useSpeechInput';

export function SilenceTimeoutSlider() {
  const [value, setValue] = useState(readSilenceTimeout);
  return (
    <div className="flex flex-col gap-1">
      <label className="flex items-center justify-between text-sm text-text-secondary">
        <span>Silence timeout</span>
        <span className="font-mono text-text-primary">{(value / 1000).toFixed(1) + 's'}</span>
      </label>
      <input
        type="range"
        aria-label="Silence timeout"
        min={1000}
        max={10000}
        step={500}
        value={value}
        onChange={(event) => {
          const next = Number(event.target.value);
          setValue(next);
          localStorage.setItem(SILENCE_TIMEOUT_KEY, String(next));
          window.dispatchEvent(new Event(STREAM_SETTINGS_CHANGED));
        }}
      />
      <p className="text-xs text-text-tertiary">How long to wait after you stop speaking before auto-sending in Stream Mode.</p>
    </div>
  );
}
