// The first-run wizard's box for the local model server: whether it runs, and
// a button to start it. It never holds the wizard's step back.
import { useEffect, useRef, useState } from 'react';
import { errorText } from '../core/helpers';
import { invoke } from '../core/ipc';
import { HOW_TO_GET_OLLAMA, SERVER_NOT_ANSWERING, startFailureReason } from './localServerHelp';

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
  // Why the server is not running, once that is known.
  const [reason, setReason] = useState<string | null>(null);
  const shown = useRef(true);
  const recheck = useRef<ReturnType<typeof setTimeout> | null>(null);

  const checkOllama = async () => {
    setOllamaState('checking');
    try {
      const reply = await invoke('check_ollama_status');
      if (!shown.current) return;
      if (reply?.running === true) {
        setOllamaModelList(Array.isArray(reply.models) ? reply.models : []);
        setReason(null);
        setOllamaState('running');
      } else {
        setReason((known) => known ?? SERVER_NOT_ANSWERING);
        setOllamaState('not-running');
      }
    } catch (failure) {
      if (!shown.current) return;
      setReason(`Ollama's status could not be read: ${errorText(failure)}`);
      setOllamaState('error');
    }
  };

  const startOllama = async () => {
    setOllamaState('checking');
    try {
      await invoke('start_ollama');
      if (!shown.current) return;
      setReason('Ollama was started but is not answering yet.');
      recheck.current = setTimeout(() => void checkOllama(), RECHECK_AFTER_START_MS);
    } catch (failure) {
      if (!shown.current) return;
      setReason(startFailureReason(errorText(failure)));
      setOllamaState('error');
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
                ? `Models available: ${ollamaModelList.length > 0 ? ollamaModelList.join(', ') : 'None yet (download one in Settings → Local Models)'}`
                : 'Run AI models locally without API keys.'}
            </div>
            {!running && ollamaState !== 'checking' && reason ? (
              <div className="wizard-ollama-note" role="status" data-testid="ollama-reason">
                {reason} {HOW_TO_GET_OLLAMA}
              </div>
            ) : null}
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
        <strong>Tip:</strong> Ollama runs AI models on this computer; it is not bundled with Zorvs here. Once it runs, download a model in
        Settings → Local Models (Llama 3.2 ~2GB, Mistral 7B ~4GB). Add cloud API keys below for access to more models like GPT-4 and Claude.
      </div>
    </>
  );
}
