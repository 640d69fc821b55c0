// The user's voice library: preview and delete its voices, and create new ones
// from a preset, a description or a recorded or uploaded sample.
import { useEffect, useEffectEvent, useRef, useState } from 'react';
import type { AudioFileReply, CommandArgs, VoiceDesignArgs } from '../core/commands';
import { invoke } from '../core/ipc';
import { useAudio } from './AudioProvider';
import { useAuthStore } from '../core/stores/authStore';
import { GlassButton, GlassCard, GlassInput, SelectDropdown } from '../core/widgets';
import { ErrorBanner } from './ErrorBanner';
import { messageOr } from './failureText';
import { LocalSpeechModelSection } from './LocalSpeechModelSection';
import { isWindowsPlatform, LocalTtsPanel } from './LocalTtsPanel';
import { useRecogniser } from './SpeechControls';
import { startPcmCapture, type Recogniser, type RecogniserConstructor } from './speechRecognition';
import { useVoiceLibrary } from './VoiceLibraryProvider';

export const VOICE_LANGUAGES: readonly (readonly [string, string, string])[] = [
  ['en', 'English', 'en-US'],
  ['zh', 'Chinese', 'zh-CN'],
  ['ja', 'Japanese', 'ja-JP'],
  ['ko', 'Korean', 'ko-KR'],
  ['de', 'German', 'de-DE'],
  ['fr', 'French', 'fr-FR'],
  ['ru', 'Russian', 'ru-RU'],
  ['pt', 'Portuguese', 'pt-BR'],
  ['es', 'Spanish', 'es-ES'],
  ['it', 'Italian', 'it-IT'],
];
const LANGUAGE_OPTIONS = VOICE_LANGUAGES.map(([value, label]) => ({ value, label }));
export const recognitionLocale = (code: string) => VOICE_LANGUAGES.find(([c]) => c === code)?.[2] ?? 'en-US';

export const PRESET_VOICES: readonly (readonly [string, string, string])[] = [
  ['Vivian', 'Vivian', 'Female, warm and natural'],
  ['Serena', 'Serena', 'Female, calm and professional'],
  ['Dylan', 'Dylan', 'Male, friendly and conversational'],
  ['Eric', 'Eric', 'Male, confident and clear'],
  ['Ryan', 'Ryan', 'Male, energetic and engaging'],
  ['Aiden', 'Aiden', 'Male, youthful and casual'],
  ['Ono_Anna', 'Ono Anna', 'Female, Japanese accent'],
  ['Sohee', 'Sohee', 'Female, Korean accent'],
  ['Uncle_Fu', 'Uncle Fu', 'Male, Chinese accent'],
];

export const RECORD_SECONDS = 10;
const FORM_PREVIEW_TEXT = 'Hello! This is a preview of your selected voice.';
const ENTRY_PREVIEW_TEXT = 'Hello! This is a preview of your custom voice.';
const NO_CAPTURED_TEXT = 'Speech recognition did not capture text. Please type the transcript manually.';
const RECOGNITION_STOP_DELAY_MS = 1500;

type Mode = 'preset' | 'design' | 'clone';

/** A failed command is a text, a thrown failure an error object. */
class CommandFailure {
  constructor(readonly text: string) {}
}

const capitalizeWords = (text: string) => text.replace(/\b\w/g, (c) => c.toUpperCase());
const fileName = (path: string) => path.split(/[\\/]/).pop() ?? path;

function readBytes(blob: Blob): Promise<Uint8Array> {
  if (typeof blob.arrayBuffer === 'function') return blob.arrayBuffer().then((buffer) => new Uint8Array(buffer));
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(new Uint8Array(reader.result as ArrayBuffer));
    reader.onerror = () => reject(reader.error);
    reader.readAsArrayBuffer(blob);
  });
}

export function transcriptWarning(error: string): string {
  if (error.includes('OPENAI_API_KEY')) return 'Auto-transcription requires OpenAI API key. Please type the transcript manually.';
  if (error.includes('All STT providers failed')) return 'Transcription service error. Please type the transcript manually.';
  return 'Auto-transcription unavailable. Please type the transcript manually.';
}

export function VoiceSettingsPanel({
  selectedZorvId,
  Recognition: given,
}: {
  selectedZorvId: string | null;
  Recognition?: RecogniserConstructor | null;
}) {
  const userId = useAuthStore((s) => s.userId);
  const password = useAuthStore((s) => s.password);
  const audio = useAudio();
  const { voiceLibrary, refreshVoiceLibrary } = useVoiceLibrary();
  const found = useRecogniser();
  const Recognition = given === undefined ? found : given;

  const [error, setError] = useState<string | null>(null);
  const [formOpen, setFormOpen] = useState(false);
  const [mode, setMode] = useState<Mode>('preset');
  const [voiceName, setVoiceName] = useState('');
  const [language, setLanguage] = useState('en');
  const [designPrompt, setDesignPrompt] = useState('');
  const [presetVoice, setPresetVoice] = useState('Vivian');
  const [samplePath, setSamplePath] = useState('');
  const [transcript, setTranscript] = useState('');
  const [busy, setBusy] = useState(false);
  const [countdown, setCountdown] = useState<number | null>(null);
  const [captured, setCaptured] = useState(false);
  const [transcribing, setTranscribing] = useState(false);
  const [warning, setWarning] = useState<string | null>(null);
  const [previewing, setPreviewing] = useState(false);
  const [previewingEntry, setPreviewingEntry] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const fileInput = useRef<HTMLInputElement>(null);
  const transcriptRef = useRef(transcript);
  transcriptRef.current = transcript;

  const loadVoiceSettings = useEffectEvent(() => {
    if (!selectedZorvId || !password) return;
    invoke('get_voice_settings', { userId, zorvId: selectedZorvId, password }).then(
      (reply) => {
        if (reply?.success !== true) setError(reply?.error || 'Failed to load voice settings');
      },
      (failure) => setError(messageOr(failure, 'Failed to load voice settings')),
    );
  });
  useEffect(() => loadVoiceSettings(), [selectedZorvId, password]);

  // Heard through the player replies are heard with (the web view's own audio element cannot play here), and
  // "Playing..." until it has been heard to its end, stopped or failed.
  const preview = async (args: VoiceDesignArgs & { text: string }, mark: (on: boolean) => void) => {
    mark(true);
    try {
      const reply = await invoke('preview_voice', { userId, ...args });
      if (reply?.success !== true || !reply.audio_path) setError(reply?.error || 'Failed to generate preview');
      else {
        try {
          await audio.playClip(reply.audio_path);
        } catch (failure) {
          setError(`The preview could not be played: ${messageOr(failure, 'the player failed')}`);
        }
      }
    } catch (failure) {
      setError(messageOr(failure, 'Failed to preview voice'));
    } finally {
      mark(false);
    }
  };

  const previewForm = () => {
    const args: VoiceDesignArgs & { text: string } = { text: FORM_PREVIEW_TEXT, voiceType: mode, language };
    if (mode === 'design') args.designPrompt = designPrompt;
    if (mode === 'clone') Object.assign(args, { cloneAudioPath: samplePath, cloneAudioText: transcript });
    if (mode === 'preset') args.presetVoice = presetVoice;
    void preview(args, setPreviewing);
  };

  const previewEntry = (key: string) => {
    const entry = voiceLibrary[key];
    if (!entry) return;
    void preview(
      {
        text: ENTRY_PREVIEW_TEXT,
        voiceType: entry.voice_type === 'cloned' ? 'clone' : 'design',
        language: entry.language,
        designPrompt: entry.design_prompt,
        cloneAudioPath: entry.clone_audio_path,
        cloneAudioText: entry.clone_audio_text,
      },
      (on) => setPreviewingEntry(on ? key : null),
    );
  };

  const save = async () => {
    if (voiceName.trim() === '') {
      setError('Please enter a name for your voice');
      return;
    }
    setSaving(true);
    try {
      const args: CommandArgs<'add_voice_to_library'> = {
        userId,
        name: voiceName,
        voiceType: mode === 'clone' ? 'cloned' : 'designed',
        language,
      };
      if (mode === 'design') args.designPrompt = designPrompt;
      if (mode === 'clone') Object.assign(args, { cloneAudioPath: samplePath, cloneAudioText: transcript });
      const reply = await invoke('add_voice_to_library', args);
      if (reply?.success === true) {
        console.log('[VoiceSettingsPanel] Refreshing voice library via context');
        await refreshVoiceLibrary();
        setFormOpen(false);
        setVoiceName('');
        setDesignPrompt('');
        setSamplePath('');
        setTranscript('');
      } else {
        setError(reply?.error || 'Failed to save voice');
      }
    } catch (failure) {
      setError(messageOr(failure, 'Failed to save voice'));
    } finally {
      setSaving(false);
    }
  };

  const remove = async (key: string) => {
    try {
      const reply = await invoke('delete_voice_from_library', { userId, voiceId: key });
      if (reply?.success === true) void refreshVoiceLibrary();
      else setError(reply?.error || 'Failed to delete voice');
    } catch (failure) {
      setError(messageOr(failure, 'Failed to delete voice'));
    }
  };

  const saveSample = async (bytes: Uint8Array): Promise<AudioFileReply> => {
    try {
      return await invoke('save_recorded_audio', { userId, audioData: Array.from(bytes) });
    } catch (failure) {
      throw failure instanceof Error ? failure : new CommandFailure(String(failure));
    }
  };

  const record = async () => {
    setBusy(true);
    setCaptured(false);
    setError(null);
    setWarning(null);
    setCountdown(RECORD_SECONDS);
    const transcriptWasEmpty = transcriptRef.current === '';
    let live = '';
    let recogniser: Recogniser | null = null;
    let ticker: ReturnType<typeof setInterval> | null = null;
    let stopTimer: ReturnType<typeof setTimeout> | null = null;
    try {
      const stream = await navigator.mediaDevices.getUserMedia({ audio: true });
      const capture = startPcmCapture(stream);
      if (Recognition) {
        try {
          recogniser = new Recognition();
          recogniser.continuous = true;
          recogniser.interimResults = true;
          recogniser.lang = recognitionLocale(language);
          recogniser.onresult = (event) => {
            let text = '';
            for (let i = event.resultIndex; i < event.results.length; i++) text += event.results[i][0]?.transcript ?? '';
            if (text !== '') {
              live = text;
              setTranscript(text);
            }
          };
          recogniser.onerror = (event) =>
            console.log(
              '[Recording] Recognition error:',
              event.error,
              event.error === 'network' ? '(recognition needs an internet connection)' : '',
            );
          recogniser.start();
        } catch (failure) {
          console.log('[Recording] Could not start recognition:', failure);
        }
      }
      let finish: () => void = () => {};
      const stopped = new Promise<Uint8Array>((resolve, reject) => {
        finish = () => capture.finish().then(resolve, reject);
      });
      ticker = setInterval(() => {
        setCountdown((value) => {
          if (value === null || value <= 1) {
            if (ticker !== null) clearInterval(ticker);
            return null;
          }
          return value - 1;
        });
      }, 1000);
      stopTimer = setTimeout(() => {
        if (ticker !== null) clearInterval(ticker);
        setCountdown(null);
        finish();
        setTimeout(() => {
          try {
            recogniser?.stop();
          } catch {
            // Already stopped.
          }
        }, RECOGNITION_STOP_DELAY_MS);
      }, RECORD_SECONDS * 1000);
      let wav: Uint8Array;
      try {
        wav = await stopped;
      } catch (failure) {
        if (ticker !== null) clearInterval(ticker);
        if (stopTimer !== null) clearTimeout(stopTimer);
        try {
          recogniser?.stop();
        } catch {
          // Already stopped.
        }
        throw failure;
      }
      if (wav.length <= 44) throw new Error('Recording produced no audio data');
      const reply = await saveSample(wav);
      if (reply?.success === true && reply.audio_path) {
        console.log('[Recording] Saved sample:', reply.audio_path);
        setSamplePath(reply.audio_path);
        setCaptured(true);
        if (live !== '') setTranscript(live);
        // No live recogniser heard it: the backend transcribes the sample.
        else if (transcriptWasEmpty && (await transcribe(reply.audio_path)) === null) setWarning((shown) => shown ?? NO_CAPTURED_TEXT);
      } else {
        setError(reply?.error || 'Failed to save recorded audio');
      }
    } catch (failure) {
      if (failure instanceof CommandFailure) setError('Failed to record audio: ' + failure.text);
      else if (failure instanceof Error && failure.name === 'NotAllowedError')
        setError('Microphone access denied. Please allow microphone access.');
      else if (failure instanceof Error && failure.name === 'NotFoundError') setError('No microphone found. Please connect a microphone.');
      else if (failure instanceof Error) setError('Recording failed: ' + failure.message);
      else setError('Failed to record audio: ' + String(failure));
    } finally {
      setBusy(false);
      setCountdown(null);
    }
  };

  /** The words heard, or null when the backend said nothing useful. */
  const transcribe = async (path: string): Promise<string | null> => {
    setTranscribing(true);
    setWarning(null);
    try {
      const reply = await invoke('transcribe_audio', { userId, audioPath: path });
      console.log('[Transcribe] Reply:', reply);
      if (reply?.debug) console.log('[Transcribe] Debug:', reply.debug);
      if (reply?.success === true && reply.text) {
        setTranscript(reply.text);
        return reply.text;
      }
      if (reply?.error) setWarning(transcriptWarning(reply.error));
    } catch {
      setWarning('Transcription failed. Please type the transcript manually.');
    } finally {
      setTranscribing(false);
    }
    return null;
  };

  const upload = async (file: File) => {
    setBusy(true);
    setCaptured(false);
    setError(null);
    try {
      const reply = await saveSample(await readBytes(file));
      if (reply?.success === true && reply.audio_path) {
        setSamplePath(reply.audio_path);
        setCaptured(true);
        await transcribe(reply.audio_path);
      } else {
        setError(reply?.error || 'Failed to upload audio');
      }
    } catch (failure) {
      setError(failure instanceof Error && failure.message ? failure.message : 'Failed to upload audio');
    } finally {
      setBusy(false);
    }
  };

  const entries = Object.entries(voiceLibrary);
  const needsTranscript = captured && samplePath !== '' && transcript === '' && !transcribing;
  const modeButton = (value: Mode, label: string) => (
    <button
      key={value}
      type="button"
      aria-pressed={mode === value}
      onClick={() => setMode(value)}
      className={`flex-1 rounded-lg px-3 py-2 text-sm ${mode === value ? 'bg-accent-primary/20 text-accent-primary' : 'bg-bg-tertiary text-text-secondary'}`}
    >
      {label}
    </button>
  );
  return (
    <div className="flex flex-col gap-3" data-testid="voice-settings-panel" data-zorv-id={selectedZorvId ?? ''}>
      <ErrorBanner error={error} onDismiss={() => setError(null)} />
      <p className="text-sm text-text-secondary">Your Voice Library</p>
      <div className="grid max-h-48 grid-cols-2 gap-2 overflow-y-auto">
        {entries.length === 0 ? (
          <p className="col-span-2 text-sm text-text-tertiary">No custom voices yet. Create one below!</p>
        ) : (
          entries.map(([key, entry]) => (
            <div key={key} data-testid="library-voice" className="flex flex-col gap-1 rounded-lg bg-bg-tertiary p-2 text-xs">
              <div className="flex items-center justify-between gap-1">
                <span className="truncate text-sm text-text-primary">{entry.name}</span>
                <button type="button" title="Delete voice" onClick={() => void remove(key)}>
                  ✕
                </button>
              </div>
              <span className="text-text-tertiary">{capitalizeWords([entry.voice_type ?? '', entry.language ?? ''].join(' • '))}</span>
              <button
                type="button"
                title="Preview voice"
                disabled={previewingEntry === key}
                onClick={() => previewEntry(key)}
                className="self-start text-accent-primary"
              >
                {previewingEntry === key ? '🔊 Playing...' : '▶ Preview'}
              </button>
            </div>
          ))
        )}
      </div>
      <GlassButton variant="secondary" className="w-full" onClick={() => setFormOpen((o) => !o)}>
        {formOpen ? 'Cancel' : '+ Create New Voice'}
      </GlassButton>
      {formOpen ? (
        <GlassCard className="flex flex-col gap-3 p-4">
          <div className="flex gap-2">
            {modeButton('preset', '🎤 Preset')}
            {modeButton('design', '✨ Design')}
            {modeButton('clone', '🧬 Clone')}
          </div>
          <GlassInput label="Voice Name" placeholder="My Custom Voice" value={voiceName} onChange={(e) => setVoiceName(e.target.value)} />
          <div className="flex flex-col gap-1">
            <span className="text-sm text-text-secondary">Language</span>
            <SelectDropdown value={language} options={LANGUAGE_OPTIONS} onChange={setLanguage} />
          </div>
          {mode === 'preset' ? (
            <div className="flex flex-col gap-1">
              <span className="text-sm text-text-secondary">Select Preset Voice</span>
              <div className="grid grid-cols-3 gap-2">
                {PRESET_VOICES.map(([id, name, description]) => (
                  <button
                    key={id}
                    type="button"
                    title={description}
                    aria-pressed={presetVoice === id}
                    onClick={() => setPresetVoice(id)}
                    className={`rounded-lg px-2 py-1 text-xs ${presetVoice === id ? 'bg-accent-primary/20 text-accent-primary' : 'bg-bg-tertiary text-text-secondary'}`}
                  >
                    {name}
                  </button>
                ))}
              </div>
            </div>
          ) : null}
          {mode === 'design' ? (
            <label className="flex flex-col gap-1 text-sm text-text-secondary">
              Describe the Voice
              <textarea
                value={designPrompt}
                placeholder="A warm, friendly female voice with a slight British accent..."
                onChange={(e) => setDesignPrompt(e.target.value)}
                className="rounded-lg border border-glass-border bg-bg-tertiary p-2 text-text-primary"
              />
            </label>
          ) : null}
          {mode === 'clone' ? (
            <div className="flex flex-col gap-2">
              <span className="text-sm text-text-secondary">Voice Sample (10 seconds of clear speech for best results)</span>
              <div className="flex gap-2">
                <GlassButton size="sm" disabled={busy} onClick={() => void record()}>
                  {busy ? '🔴 Recording... ' + (countdown !== null ? `${countdown}s` : '') : '🎙️ Record (10s)'}
                </GlassButton>
                <GlassButton size="sm" variant="secondary" disabled={busy} onClick={() => fileInput.current?.click()}>
                  📁 Upload File
                </GlassButton>
                <input
                  ref={fileInput}
                  type="file"
                  accept="audio/*"
                  data-testid="sample-file"
                  className="hidden"
                  onChange={(event) => {
                    const file = event.target.files?.[0];
                    event.target.value = '';
                    if (file) void upload(file);
                  }}
                />
              </div>
              {captured && samplePath ? (
                <div className="rounded-lg bg-green-500/10 p-2 text-xs text-green-400">
                  ✓ Audio captured successfully! <span className="text-text-tertiary">{fileName(samplePath)}</span>
                </div>
              ) : null}
              {transcribing ? (
                <div className="rounded-lg bg-blue-500/10 p-2 text-xs text-blue-400">
                  <span className="inline-block animate-spin">⟳</span> Transcribing audio...
                </div>
              ) : null}
              {warning !== null && !transcribing ? (
                <div className="rounded-lg bg-yellow-500/10 p-2 text-xs text-yellow-400">⚠ {warning}</div>
              ) : null}
              <label className="flex flex-col gap-1 text-sm text-text-secondary">
                <span>Transcript{transcript !== '' ? <span className="ml-1 text-green-400">(ready)</span> : null}</span>
                <textarea
                  value={transcript}
                  disabled={transcribing}
                  placeholder={transcribing ? 'Transcribing...' : 'Type exactly what was said in the recording...'}
                  onChange={(e) => setTranscript(e.target.value)}
                  className={`rounded-lg border bg-bg-tertiary p-2 text-text-primary ${needsTranscript ? 'border-yellow-400' : 'border-glass-border'}`}
                />
              </label>
              <span className="text-xs text-text-tertiary">
                {needsTranscript
                  ? '↑ Type the words spoken in the recording to enable voice cloning'
                  : 'Accurate transcript improves voice cloning quality'}
              </span>
            </div>
          ) : null}
          <div className="flex gap-2">
            <GlassButton variant="secondary" size="sm" disabled={previewing} onClick={previewForm}>
              {previewing ? '🔊 Playing...' : '🔊 Preview'}
            </GlassButton>
            <GlassButton size="sm" disabled={saving || voiceName.trim() === ''} onClick={() => void save()}>
              {saving ? 'Saving...' : '💾 Save to Library'}
            </GlassButton>
          </div>
        </GlassCard>
      ) : null}
      <LocalSpeechModelSection userId={userId} setError={setError} />
      {isWindowsPlatform() ? (
        <GlassCard className="p-4">
          <LocalTtsPanel />
        </GlassCard>
      ) : null}
    </div>
  );
}
