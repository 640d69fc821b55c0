// The Local Models card: the local model server's installed models, their
// updates and new downloads with live progress, and the voice models.
import { useCallback, useEffect, useRef, useState } from 'react';
import { errorText, formatBytes } from '../core/helpers';
import { invoke, listenFn, type UnlistenFn } from '../core/ipc';
import type { SettingsCardContext } from '../core/settings/cards';
import { GlassButton } from '../core/widgets';
import type { LocalTtsModels, TtsUpdateReply } from '../core/commands';
import { HOW_TO_GET_OLLAMA, SERVER_NOT_ANSWERING } from './localServerHelp';

export type { LocalTtsModels } from '../core/commands';

export const OLLAMA_PULL_PROGRESS = 'ollama-pull-progress';

export interface PullProgress {
  status: string;
  completed?: number | null;
  total?: number | null;
}

/** How far the bar is filled, or null when the size is not known yet. */
export function pullPercent(progress: PullProgress): number | null {
  if (typeof progress.total !== 'number' || progress.total <= 0) return null;
  return Math.min(100, ((progress.completed ?? 0) / progress.total) * 100);
}

export function redownloadMessage(reply: TtsUpdateReply | null | undefined): string {
  if (reply?.success === true) {
    const updated = Array.isArray(reply.updated) ? reply.updated : [];
    return `Updated: ${updated.length > 0 ? updated.join(', ') : 'already up to date'}`;
  }
  return `Errors: ${(Array.isArray(reply?.errors) ? reply.errors : []).join('; ')}`;
}

const VOICE_ROWS: [string, keyof LocalTtsModels][] = [
  ['Kokoro TTS 82M', 'kokoro_installed'],
  ['Sentence Transformers', 'sentence_transformers_installed'],
  ['Whisper STT', 'whisper_installed'],
];

/** The engines that speak and hear on this computer whatever the models above say. */
const ENGINE_ROWS: [string, string, string][] = [
  ['eSpeak NG', 'espeak_ng_installed', 'speaks the replies'],
  ['PocketSphinx', 'pocketsphinx_installed', 'hears the microphone'],
];

/** The line that says what does the work when the larger models are missing; null when nothing needs saying. */
export function engineNote(models: LocalTtsModels): string | null {
  const speaking = models.espeak_ng_installed === true;
  const hearing = models.pocketsphinx_installed === true;
  if (!speaking && !hearing) return null;
  const missing = VOICE_ROWS.some(([, key]) => models[key] !== true);
  if (!missing) return null;
  const parts = [speaking ? 'replies are spoken with eSpeak NG' : null, hearing ? 'speech is heard with PocketSphinx' : null];
  const said = parts.filter(Boolean).join(' and ');
  return `The missing models are optional: ${said}.`;
}

export function useLocalModelsCard({ userId, showToast, live }: SettingsCardContext) {
  const [ollamaModels, setOllamaModels] = useState<string[]>([]);
  // False once a check found no server answering: the card says why the list is empty.
  const [serverAnswers, setServerAnswers] = useState<boolean | null>(null);
  const [pullingModel, setPullingModel] = useState<string | null>(null);
  const [pullProgress, setPullProgress] = useState<PullProgress | null>(null);
  // A failed pull's reason stays in the card until the user starts another.
  const [pullError, setPullError] = useState<string | null>(null);
  const [newModelName, setNewModelName] = useState('');
  const [localTtsModels, setLocalTtsModels] = useState<LocalTtsModels | null>(null);
  const [ttsRedownloading, setTtsRedownloading] = useState(false);
  const [ttsRedownloadMessage, setTtsRedownloadMessage] = useState<string | null>(null);
  // The state lags a render behind; the guards must see a pull the moment it starts.
  const pulling = useRef<string | null>(null);
  const redownloading = useRef(false);

  const refreshOllamaModels = useCallback(() => {
    invoke('check_ollama_status')
      .then((reply) => {
        live(setServerAnswers)(reply?.running === true);
        if (reply?.running === true) live(setOllamaModels)(Array.isArray(reply.models) ? reply.models : []);
      })
      .catch((error) => {
        live(setServerAnswers)(false);
        console.error('Failed to check Ollama models:', error);
      });
  }, [live]);

  const refreshLocalTtsModels = useCallback(() => {
    if (!userId) return;
    invoke('check_local_tts_models', { userId })
      .then((reply) => live(setLocalTtsModels)(reply ?? null))
      .catch((error) => console.error('Failed to check TTS models:', error));
  }, [userId, live]);

  const begin = (name: string) => {
    pulling.current = name;
    setPullingModel(name);
    setPullProgress({ status: 'starting...' });
  };
  const clear = useCallback(() => {
    pulling.current = null;
    live(setPullingModel)(null);
    live(setPullProgress)(null);
  }, [live]);

  // One subscription for the whole mount of the tab.
  useEffect(() => {
    let stop: UnlistenFn | null = null;
    let ended = false;
    listenFn<PullProgress & { model?: string }>(OLLAMA_PULL_PROGRESS, ({ payload }) => {
      if (ended || !payload) return;
      if (payload.status === 'done') {
        // The progress row goes; say what it ended in rather than let it vanish.
        const finished = pulling.current || payload.model;
        clear();
        refreshOllamaModels();
        if (finished) showToast(`${finished} is downloaded and ready to use`, 'success');
      } else {
        setPullProgress({ status: payload.status, completed: payload.completed, total: payload.total });
      }
    }).then(
      (unlisten) => (ended ? unlisten() : (stop = unlisten)),
      (error) => console.error(`Failed to listen for ${OLLAMA_PULL_PROGRESS}:`, error),
    );
    return () => {
      ended = true;
      stop?.();
    };
  }, [refreshOllamaModels, clear, showToast]);

  const pullModel = async (name: string) => {
    if (pulling.current !== null) return;
    setPullError(null);
    begin(name);
    try {
      await invoke('pull_ollama_model', { modelName: name });
    } catch (error) {
      clear();
      live(setPullError)(`Failed to pull ${name}: ${errorText(error)}`);
      showToast(`Failed to pull ${name}: ${errorText(error)}`, 'error');
    }
  };

  const pullAllModels = async () => {
    if (pulling.current !== null || ollamaModels.length === 0) return;
    setPullError(null);
    for (const name of [...ollamaModels]) {
      begin(name);
      try {
        await invoke('pull_ollama_model', { modelName: name });
      } catch (error) {
        console.error(`Failed to pull ${name}:`, error);
        clear();
        live(setPullError)(`Failed to pull ${name}: ${errorText(error)}`);
      }
    }
  };

  const redownloadVoiceModels = async () => {
    if (!userId || redownloading.current) return;
    redownloading.current = true;
    setTtsRedownloading(true);
    setTtsRedownloadMessage(null);
    try {
      const reply = await invoke('update_local_tts_models', { userId });
      live(setTtsRedownloadMessage)(redownloadMessage(reply));
      refreshLocalTtsModels();
    } catch (error) {
      live(setTtsRedownloadMessage)(`Failed: ${errorText(error)}`);
    } finally {
      redownloading.current = false;
      live(setTtsRedownloading)(false);
    }
  };

  const download = () => {
    const name = newModelName.trim();
    if (!name || pullingModel !== null) return;
    setNewModelName('');
    void pullModel(name);
  };

  const onOpen = () => {
    refreshOllamaModels();
    refreshLocalTtsModels();
  };

  const busy = pullingModel !== null;
  const percent = pullProgress ? pullPercent(pullProgress) : null;

  const body = () => (
    <div className="flex flex-col gap-4" data-testid="local-models-card">
      <p className="text-sm text-text-secondary">
        Update AI models (Ollama) and voice/embedding models (Kokoro TTS, Sentence Transformers).
      </p>
      <section className="flex flex-col gap-2">
        <h4 className="text-sm font-semibold text-text-primary">🤖 AI Models (Ollama)</h4>
        {ollamaModels.length > 0 ? (
          <>
            {ollamaModels.map((name) => (
              <div key={name} className="flex items-center gap-2" data-testid={`ollama-model-${name}`}>
                <span className="font-mono text-sm text-text-primary">{name}</span>
                <span className="text-xs text-accent-success">✓ installed</span>
                <GlassButton variant="secondary" size="sm" className="ml-auto" disabled={busy} onClick={() => void pullModel(name)}>
                  {pullingModel === name ? 'Updating...' : 'Update'}
                </GlassButton>
              </div>
            ))}
            <GlassButton size="sm" className="w-full" disabled={busy} onClick={() => void pullAllModels()}>
              {busy ? `Updating ${pullingModel}...` : 'Update All Ollama Models'}
            </GlassButton>
          </>
        ) : (
          <p className="text-sm italic text-text-tertiary">No Ollama models installed yet.</p>
        )}
        {serverAnswers === false ? (
          <p className="text-xs text-accent-warning" role="status" data-testid="ollama-missing">
            {SERVER_NOT_ANSWERING} {HOW_TO_GET_OLLAMA}
          </p>
        ) : null}
        {pullProgress ? (
          <div className="flex flex-col gap-1 rounded border border-glass-border p-2" data-testid="pull-progress">
            <div className="flex justify-between text-xs text-text-secondary">
              <span>{pullProgress.status}</span>
              {percent !== null ? (
                <span>{`${formatBytes(pullProgress.completed ?? 0)} / ${formatBytes(pullProgress.total as number)}`}</span>
              ) : null}
            </div>
            {percent !== null ? (
              <div className="h-1 w-full overflow-hidden rounded bg-white/10">
                <div
                  role="progressbar"
                  aria-valuenow={Math.round(percent)}
                  aria-valuemin={0}
                  aria-valuemax={100}
                  className="h-full bg-accent-primary transition-all"
                  style={{ width: `${percent}%` }}
                />
              </div>
            ) : null}
          </div>
        ) : null}
        {pullError ? (
          <p role="alert" className="text-xs text-accent-danger" data-testid="pull-error">
            {pullError}
          </p>
        ) : null}
        <label htmlFor="ollama-new-model" className="text-xs text-text-tertiary">
          Download a new model (e.g. llama3.2:3b)
        </label>
        <div className="flex gap-2">
          <input
            id="ollama-new-model"
            className="glass-input flex-1 text-sm"
            placeholder="model:tag"
            value={newModelName}
            disabled={busy}
            onChange={(event) => setNewModelName(event.target.value)}
            onKeyDown={(event) => {
              if (event.key === 'Enter') download();
            }}
          />
          <GlassButton size="sm" disabled={busy || newModelName.trim() === ''} onClick={download}>
            Download
          </GlassButton>
        </div>
      </section>
      <section className="flex flex-col gap-2">
        <h4 className="text-sm font-semibold text-text-primary">🎙️ Voice &amp; Embedding Models</h4>
        {localTtsModels ? (
          <>
            {VOICE_ROWS.map(([label, key]) => (
              <div key={label} className="flex items-center justify-between text-sm">
                <span className="text-text-primary">{label}</span>
                {localTtsModels[key] === true ? (
                  <span className="text-xs text-accent-success">✓ installed</span>
                ) : (
                  <span className="text-xs text-accent-danger">✗ missing</span>
                )}
              </div>
            ))}
            {ENGINE_ROWS.filter(([, key]) => typeof localTtsModels[key] === 'boolean').map(([label, key, role]) => (
              <div key={label} className="flex items-center justify-between text-sm" data-testid="speech-engine">
                <span className="text-text-primary">
                  {label} <span className="text-xs text-text-tertiary">({role})</span>
                </span>
                {localTtsModels[key] === true ? (
                  <span className="text-xs text-accent-success">✓ in use</span>
                ) : (
                  <span className="text-xs text-accent-danger">✗ missing</span>
                )}
              </div>
            ))}
            {engineNote(localTtsModels) ? <p className="text-xs text-text-secondary">{engineNote(localTtsModels)}</p> : null}
          </>
        ) : (
          <p className="text-sm italic text-text-tertiary">Click to check model status...</p>
        )}
        <GlassButton
          variant="secondary"
          size="sm"
          className="w-full"
          disabled={ttsRedownloading}
          onClick={() => void redownloadVoiceModels()}
        >
          {ttsRedownloading ? 'Re-downloading...' : 'Re-download Voice Models'}
        </GlassButton>
        {ttsRedownloadMessage ? (
          <p className={`text-xs ${ttsRedownloadMessage.startsWith('Updated') ? 'text-accent-success' : 'text-accent-danger'}`}>
            {ttsRedownloadMessage}
          </p>
        ) : null}
      </section>
    </div>
  );

  return {
    ollamaModels,
    pullingModel,
    pullProgress,
    localTtsModels,
    ttsRedownloading,
    ttsRedownloadMessage,
    pullModel,
    pullAllModels,
    onOpen,
    body,
  };
}
