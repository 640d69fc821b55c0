// The first-run wizard's box for the local model server: whether it runs, and
// a button to start it. It never holds the wizard's step back.
import { useEffect, useRef, useState } from 'react';
import { invoke } from '../core/ipc';

export type OllamaState = 'checking' | 'running' | 'not-running' | 'error';

/** The server needs a moment after its start before it answers. */
export const RECHECK_AFTER_START_MS = 3000;

const BADGES: Record<OllamaState, string> = {
  checking: 'Checking...',
  running: 'Running',
  'not-running': 'Not Running',
  error: 'Error',
};

export function OllamaWizardBox() {
  const [ollamaState, setOllamaState] = useState<OllamaState>('checking');
  const [ollamaModelList, setOllamaModelList] = useState<string[]>([]);
  const shown = useRef(true);
  const recheck = useRef<ReturnType<typeof setTimeout> | null>(null);

  const checkOllama = async () => {
    setOllamaState('checking');
    try {
      const reply = await invoke('check_ollama_status');
      if (!shown.current) return;
      if (reply?.running === true) {
        setOllamaModelList(Array.isArray(reply.models) ? reply.models : []);
        setOllamaState('running');
      } else {
        setOllamaState('not-running');
      }
    } catch {
      if (shown.current) setOllamaState('error');
    }
  };

  const startOllama = async () => {
    setOllamaState('checking');
    try {
      await invoke('start_ollama');
      if (!shown.current) return;
      recheck.current = setTimeout(() => void checkOllama(), RECHECK_AFTER_START_MS);
    } catch {
      if (shown.current) setOllamaState('error');
    }
  };

  useEffect(() => {
    shown.current = true;
    void checkOllama();
    return () => {
      shown.current = false;
      if (recheck.current) clearTimeout(recheck.current);
    };
  }, []);

  const running = ollamaState === 'running';
  return (
    <>
      <div
        className="wizard-ollama"
        data-testid="ollama-wizard-box"
        style={{
          background: running ? 'rgba(16, 185, 129, 0.1)' : 'rgba(255, 255, 255, 0.03)',
          borderColor: running ? 'rgba(16, 185, 129, 0.3)' : 'rgba(255, 255, 255, 0.1)',
        }}
      >
        <div className="wizard-ollama-head">
          <span className="wizard-ollama-icon">🦙</span>
          <div className="wizard-ollama-text">
            <div className="wizard-ollama-title">
              Ollama (Local AI){' '}
              <span className="wizard-ollama-badge" style={{ background: running ? '#10b981' : '#6366f1' }}>
                {BADGES[ollamaState]}
              </span>
            </div>
            <div className="wizard-ollama-note">
              {running
                ? `Models available: ${ollamaModelList.length > 0 ? ollamaModelList.join(', ') : 'None (will download on first use)'}`
                : 'Run AI models locally without API keys. Included with Zorvs.'}
            </div>
          </div>
          {ollamaState === 'checking' ? (
            <div className="wizard-spinner wizard-spinner-small" aria-label="Checking" />
          ) : ollamaState === 'not-running' || ollamaState === 'error' ? (
            <button type="button" className="wizard-btn wizard-btn-primary" onClick={() => void startOllama()}>
              Start Ollama
            </button>
          ) : null}
        </div>
      </div>
      <div className="wizard-info">
        <span className="wizard-info-icon">💡</span>
        <strong>Tip:</strong> Ollama is already bundled and ready to use! On first chat, it will download the default models (Llama 3.2
        ~2GB, Mistral 7B ~4GB). Add cloud API keys below for access to more models like GPT-4 and Claude.
      </div>
    </>
  );
}
