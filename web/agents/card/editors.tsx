// The front face's in-place editors. Each one starts from the record whenever
// it opens and sends one setting through the dashboard's update handler.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { errorText } from '../../core/helpers';
import { currentOpener } from '../../core/widgets';
import { emit } from '../../core/ipc';
import type { Zorv } from '../../core/zorv';
import { useModelCatalogStore, ZORV_SETTINGS_CHANGED } from '../../models';
import { useVoiceLibraryIfProvided } from '../../voice';
import type { ZorvConfigUpdate } from '../zorvConfig';
import { ChoiceList, ClosedChoice, labelOf } from './ChoiceList';
import {
  defaultModel,
  defaultVoice,
  inferProviderFromModel,
  modelChoices,
  modelLabel,
  providerChoices,
  voiceChoices,
  voiceLabel,
  voiceProviderChoices,
  voiceProviderOf,
  type CatalogView,
  type VoiceLibrary,
} from './options';

export type UpdateConfig = (zorvId: string, patch: ZorvConfigUpdate) => Promise<unknown>;

export const ZORV_MODEL_CHANGED = 'zorv-model-changed';
export const FALLBACK_EVALUATION_MODEL = 'llama3.2';
/** A local judge that is not the chat model itself, for agents that talk with llama3.2. */
const SECOND_EVALUATION_MODEL = 'mistral:7b';

const text = (value: unknown): string => (typeof value === 'string' ? value : '');

export const evaluationModelOf = (zorv: Zorv) => text(zorv.evaluation_model) || FALLBACK_EVALUATION_MODEL;

/** Logs a failed save and tells the user; the editor stays open with the user's choice. */
export function reportFailure(prefix: string, error: unknown): void {
  console.error(prefix, error);
  window.alert(`${prefix}${errorText(error)}`);
}

export function announce(event: string, payload: unknown): void {
  emit(event, payload).catch((error) => console.error(`Failed to emit ${event}:`, error));
}

export function useVoiceLibrary(): VoiceLibrary {
  return useVoiceLibraryIfProvided() as VoiceLibrary;
}

export function useCatalogView(): CatalogView {
  const isLoaded = useModelCatalogStore((s) => s.isLoaded);
  const providers = useModelCatalogStore((s) => s.providers);
  // Read so that the lists redraw when the catalogue arrives.
  useModelCatalogStore((s) => s.models);
  useModelCatalogStore((s) => s.defaults);
  const { getModelsForProvider, getDefaultModel } = useModelCatalogStore.getState();
  return { isLoaded, providers, getModelsForProvider, getDefaultModel };
}

export function InfoRow({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div className="flex items-center justify-between gap-2 text-sm">
      <span className="shrink-0 text-text-tertiary">{label}</span>
      <span className="flex min-w-0 items-center gap-1 text-right text-text-primary">{children}</span>
    </div>
  );
}

function EditButton({ title, stop, onClick }: { title: string; stop?: boolean; onClick: () => void }) {
  return (
    <button
      type="button"
      title={title}
      aria-label={title}
      className="shrink-0 text-xs text-text-tertiary hover:text-text-primary"
      onClick={(event) => {
        if (stop) event.stopPropagation();
        onClick();
      }}
    >
      ✎
    </button>
  );
}

const FIRST_FIELD = [
  'input:not([type="color"]), select, textarea',
  '[role="option"][aria-selected="true"]',
  '[role="option"]',
  'input, button',
];

function EditorPanel({
  label,
  onSave,
  onCancel,
  children,
}: {
  label: string;
  onSave: () => void;
  onCancel: () => void;
  children: ReactNode;
}) {
  const panel = useRef<HTMLDivElement>(null);
  // Taken while rendering: the pencil that opened the editor, which gets the focus back when it closes.
  const [opener] = useState(currentOpener);
  useEffect(() => {
    const own = panel.current;
    // The editor takes the focus on its first field (a typed field before a picker swatch, else the list's chosen row).
    const first = own && FIRST_FIELD.map((selector) => own.querySelector<HTMLElement>(selector)).find((found) => found !== null);
    first?.focus();
    return () => {
      const lost = document.activeElement === document.body || document.activeElement === null || !!own?.contains(document.activeElement);
      if (lost && opener instanceof HTMLElement && opener.isConnected) opener.focus({ preventScroll: true });
    };
  }, [opener]);
  return (
    <div
      ref={panel}
      role="group"
      aria-label={label}
      className="flex flex-col gap-1 rounded bg-white/5 p-2"
      onKeyDown={(event) => {
        if (event.defaultPrevented) return;
        // Enter in a field saves, as the ✓ does; lists that use Enter themselves keep it.
        if (event.key === 'Enter' && event.target instanceof HTMLInputElement) {
          event.preventDefault();
          onSave();
        }
        // Escape cancels, as the ✕ does, and goes no further: the card and the screen behind do not see it.
        if (event.key === 'Escape') {
          event.preventDefault();
          event.stopPropagation();
          onCancel();
        }
      }}
    >
      {children}
      <div className="flex justify-end gap-2">
        <button type="button" title="Save" aria-label="Save" className="text-accent-success" onClick={onSave}>
          ✓
        </button>
        <button type="button" title="Cancel" aria-label="Cancel" className="text-accent-danger" onClick={onCancel}>
          ✕
        </button>
      </div>
    </div>
  );
}

interface EditorProps {
  zorv: Zorv;
  onUpdateConfig: UpdateConfig;
}

export function MainModelEditor({ zorv, onUpdateConfig }: EditorProps) {
  const catalog = useCatalogView();
  const [editing, setEditing] = useState(false);
  const [provider, setProvider] = useState(() => inferProviderFromModel(zorv.ai_model));
  const [model, setModel] = useState(zorv.ai_model);
  const [providerPicked, setProviderPicked] = useState(false);
  const [modelPicked, setModelPicked] = useState(false);

  const fromRecord = () => {
    setModel(zorv.ai_model);
    setProvider(inferProviderFromModel(zorv.ai_model));
  };
  // The choices follow the record's model and voice, as the voice editor's do.
  useEffect(fromRecord, [zorv.ai_model, zorv.voice_model]);

  const open = () => {
    fromRecord();
    setProviderPicked(false);
    setModelPicked(false);
    setEditing(true);
  };

  const pickProvider = (picked: string) => {
    setProvider(picked);
    setProviderPicked(true);
    setModelPicked(false);
    const fallback = defaultModel(catalog, picked);
    if (fallback) setModel(fallback);
  };

  const save = async () => {
    const chosen = model;
    try {
      await onUpdateConfig(zorv.zorv_id, { ai_model: chosen });
      if (chosen === FALLBACK_EVALUATION_MODEL && evaluationModelOf(zorv) === FALLBACK_EVALUATION_MODEL) {
        await onUpdateConfig(zorv.zorv_id, { evaluation_model: SECOND_EVALUATION_MODEL });
      }
    } catch (error) {
      reportFailure('Failed to update model: ', error);
      return;
    }
    setEditing(false);
    announce(ZORV_MODEL_CHANGED, { zorvId: zorv.zorv_id, newModel: chosen, newProvider: provider });
    announce(ZORV_SETTINGS_CHANGED, { zorvId: zorv.zorv_id });
  };

  const cancel = () => {
    setModel(zorv.ai_model);
    setProvider(zorv.ai_provider);
    setProviderPicked(false);
    setModelPicked(false);
    setEditing(false);
  };

  const providers = providerChoices(catalog);
  const models = modelChoices(catalog, provider);
  return (
    <>
      <InfoRow label="Main Model:">
        <span className="truncate">{modelLabel(zorv.ai_model)}</span>
        <EditButton title="Edit model" stop onClick={open} />
      </InfoRow>
      {editing ? (
        <EditorPanel label="Main model editor" onSave={() => void save()} onCancel={cancel}>
          {providerPicked ? (
            <ClosedChoice label="Provider" shown={labelOf(providers, provider)} onOpen={() => setProviderPicked(false)} />
          ) : (
            <ChoiceList label="Provider" choices={providers} value={provider} rows={6} onPick={pickProvider} />
          )}
          {providerPicked && !modelPicked ? (
            <ChoiceList
              label="Model"
              choices={models}
              value={model}
              rows={8}
              onPick={(picked) => {
                setModel(picked);
                setModelPicked(true);
              }}
            />
          ) : (
            <ClosedChoice
              label="Model"
              shown={labelOf(models, model) === model ? modelLabel(model) : labelOf(models, model)}
              onOpen={() => {
                setProviderPicked(true);
                setModelPicked(false);
              }}
            />
          )}
        </EditorPanel>
      ) : null}
    </>
  );
}

export function VoiceEditor({ zorv, onUpdateConfig, library }: EditorProps & { library: VoiceLibrary }) {
  const recordVoice = text(zorv.voice_model);
  const [editing, setEditing] = useState(false);
  const [provider, setProvider] = useState(() => voiceProviderOf(recordVoice));
  const [voice, setVoice] = useState(recordVoice);
  const [providerPicked, setProviderPicked] = useState(false);
  const [voicePicked, setVoicePicked] = useState(false);

  const fromRecord = () => {
    setVoice(recordVoice);
    setProvider(voiceProviderOf(recordVoice));
  };
  useEffect(fromRecord, [zorv.ai_model, recordVoice]);

  const open = () => {
    fromRecord();
    setProviderPicked(false);
    setVoicePicked(false);
    setEditing(true);
  };

  const pickProvider = (picked: string) => {
    setProvider(picked);
    setProviderPicked(true);
    setVoicePicked(false);
    const fallback = defaultVoice(library, picked);
    if (fallback) setVoice(fallback);
  };

  const save = async () => {
    try {
      await onUpdateConfig(zorv.zorv_id, { voice_model: voice });
    } catch (error) {
      reportFailure('Failed to update voice: ', error);
      return;
    }
    setEditing(false);
    announce(ZORV_SETTINGS_CHANGED, { zorvId: zorv.zorv_id });
  };

  const cancel = () => {
    fromRecord();
    setProviderPicked(false);
    setVoicePicked(false);
    setEditing(false);
  };

  const providers = voiceProviderChoices(library);
  const voices = voiceChoices(library, provider);
  return (
    <>
      <InfoRow label="Voice:">
        <span className="truncate">{voiceLabel(recordVoice, library)}</span>
        <EditButton title="Edit voice" onClick={open} />
      </InfoRow>
      {editing ? (
        <EditorPanel label="Voice editor" onSave={() => void save()} onCancel={cancel}>
          {providerPicked ? (
            <ClosedChoice label="Voice provider" shown={labelOf(providers, provider)} onOpen={() => setProviderPicked(false)} />
          ) : (
            <ChoiceList label="Voice provider" choices={providers} value={provider} rows={6} onPick={pickProvider} />
          )}
          {providerPicked && !voicePicked ? (
            <ChoiceList
              label="Voice"
              choices={voices}
              value={voice}
              rows={10}
              onPick={(picked) => {
                setVoice(picked);
                setVoicePicked(true);
              }}
            />
          ) : (
            <ClosedChoice
              label="Voice"
              shown={labelOf(voices, voice) === voice ? voiceLabel(voice, library) : labelOf(voices, voice)}
              onOpen={() => {
                setProviderPicked(true);
                setVoicePicked(false);
              }}
            />
          )}
        </EditorPanel>
      ) : null}
    </>
  );
}

const HEX_COLOR = /^#[0-9a-fA-F]{6}$/;

export function ColorEditor({ zorv, onUpdateConfig, color }: EditorProps & { color: string }) {
  const recordColor = text(zorv.favorite_color);
  const [editing, setEditing] = useState(false);
  const [value, setValue] = useState(recordColor);

  const save = async () => {
    try {
      await onUpdateConfig(zorv.zorv_id, { favorite_color: value });
    } catch (error) {
      reportFailure('Failed to update color: ', error);
      return;
    }
    setEditing(false);
    announce(ZORV_SETTINGS_CHANGED, { zorvId: zorv.zorv_id });
  };

  return (
    <>
      <InfoRow label="Color:">
        <span aria-hidden="true" className="inline-block h-3 w-3 shrink-0 rounded-full" style={{ background: color }} />
        <span className="truncate font-mono text-xs">{recordColor}</span>
        <EditButton
          title="Edit color"
          onClick={() => {
            setValue(recordColor);
            setEditing(true);
          }}
        />
      </InfoRow>
      {editing ? (
        <EditorPanel
          label="Color editor"
          onSave={() => void save()}
          onCancel={() => {
            setValue(recordColor);
            setEditing(false);
          }}
        >
          <div className="flex items-center gap-2">
            {/* The picker only takes #rrggbb; the text field takes whatever the user types. */}
            <input
              type="color"
              aria-label="Color picker"
              value={HEX_COLOR.test(value) ? value : '#000000'}
              onChange={(event) => setValue(event.target.value)}
              className="h-7 w-10 shrink-0 cursor-pointer bg-transparent"
            />
            <input
              type="text"
              aria-label="Color"
              placeholder="#00ff88"
              value={value}
              onChange={(event) => setValue(event.target.value)}
              className="min-w-0 flex-1 rounded border border-glass-border bg-bg-secondary px-2 py-1 font-mono text-xs text-text-primary"
            />
          </div>
        </EditorPanel>
      ) : null}
    </>
  );
}

export function EvaluationModelEditor({ zorv, onUpdateConfig }: EditorProps) {
  const catalog = useCatalogView();
  const recordModel = evaluationModelOf(zorv);
  const [editing, setEditing] = useState(false);
  const [provider, setProvider] = useState(() => inferProviderFromModel(recordModel));
  const [model, setModel] = useState(recordModel);

  const fromRecord = () => {
    setModel(recordModel);
    setProvider(inferProviderFromModel(recordModel));
  };
  useEffect(fromRecord, [zorv.zorv_id, recordModel]);

  const save = async () => {
    try {
      await onUpdateConfig(zorv.zorv_id, { evaluation_model: model });
    } catch (error) {
      reportFailure('Failed to update evaluation model: ', error);
      return;
    }
    setEditing(false);
  };

  const providers = providerChoices(catalog);
  return (
    <>
      <InfoRow label="Evaluation Model:">
        <span className="truncate">{modelLabel(recordModel)}</span>
        <EditButton
          title="Edit evaluation model"
          onClick={() => {
            fromRecord();
            setEditing(true);
          }}
        />
      </InfoRow>
      {editing ? (
        <EditorPanel
          label="Evaluation model editor"
          onSave={() => void save()}
          onCancel={() => {
            fromRecord();
            setEditing(false);
          }}
        >
          <select
            aria-label="Evaluation provider"
            value={provider}
            onChange={(event) => {
              const picked = event.target.value;
              setProvider(picked);
              const fallback = defaultModel(catalog, picked);
              if (fallback) setModel(fallback);
            }}
            className="rounded border border-glass-border bg-bg-secondary px-2 py-1 text-xs text-text-primary"
          >
            {/* An inferred provider the catalogue does not list still shows as chosen. */}
            {providers.some((choice) => choice.value === provider) ? null : <option value={provider}>{provider}</option>}
            {providers.map((choice) => (
              <option key={choice.value} value={choice.value}>
                {choice.label}
              </option>
            ))}
          </select>
          <ChoiceList label="Evaluation model" choices={modelChoices(catalog, provider)} value={model} rows={8} onPick={setModel} />
        </EditorPanel>
      ) : null}
    </>
  );
}
