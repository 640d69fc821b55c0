import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { useAuthStore } from '../core/stores/authStore';
import { fake } from '../core/testing/fakeIpc';
import { AudioProvider } from './AudioProvider';
import { VoiceLibraryProvider } from './VoiceLibraryProvider';
import { VoiceSettingsPanel, transcriptWarning } from './VoiceSettingsPanel';

vi.mock('../core/ipc', async () => (await import('../core/testing/fakeIpc')).ipcModule);

const LIBRARY = { v1: { name: 'Warm Narrator', voice_type: 'designed', language: 'en', design_prompt: 'warm' } };

async function mount() {
  render(
    <AudioProvider>
      <VoiceLibraryProvider>
        <VoiceSettingsPanel selectedZorvId="z1" Recognition={null} />
      </VoiceLibraryProvider>
    </AudioProvider>,
  );
  await act(async () => {});
}

const openForm = () => fireEvent.click(screen.getByRole('button', { name: '+ Create New Voice' }));
const banner = () => screen.getByRole('alert');

beforeEach(() => {
  fake.reset();
  useAuthStore.getState().login('u1', '/d', 'pw');
  fake.handle('get_voice_library', () => ({ success: true, voice_library: LIBRARY }));
  fake.handle('get_voice_settings', () => ({ success: true, voice_library_ref: null, tts_enabled: true }));
  fake.handle('check_qwen3_status', () => ({ success: false }));
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

describe('VoiceSettingsPanel', () => {
  it('lists the library, loads the Zorv voice settings with the password and reports a failed load', async () => {
    fake.handle('get_voice_settings', () => ({ success: false, error: 'No such zorv' }));
    await mount();
    expect(screen.getByText('Warm Narrator')).toBeInTheDocument();
    expect(screen.getByText('Designed • En')).toBeInTheDocument();
    expect(fake.sent('get_voice_settings')[0].args).toEqual({ userId: 'u1', zorvId: 'z1', password: 'pw' });
    expect(banner()).toHaveTextContent('No such zorv');
  });

  it('saves a preset voice as "designed" with the language only, and refreshes the library', async () => {
    fake.handle('add_voice_to_library', () => ({ success: true }));
    await mount();
    openForm();
    fireEvent.change(screen.getByPlaceholderText('My Custom Voice'), { target: { value: '  ' } });
    expect(screen.getByRole('button', { name: '💾 Save to Library' })).toBeDisabled();
    fireEvent.change(screen.getByPlaceholderText('My Custom Voice'), { target: { value: 'Bright' } });
    fireEvent.click(screen.getByRole('button', { name: 'Dylan' }));
    await act(async () => fireEvent.click(screen.getByRole('button', { name: '💾 Save to Library' })));
    expect(fake.sent('add_voice_to_library')[0].args).toEqual({ userId: 'u1', name: 'Bright', voiceType: 'designed', language: 'en' });
    expect(fake.sent('get_voice_library')).toHaveLength(2);
    expect(screen.queryByPlaceholderText('My Custom Voice')).toBeNull();
  });

  it('a clone the backend cannot make shows its reason; the clone preview sends empty sample fields', async () => {
    fake.handle('add_voice_to_library', () => ({ success: false, error: 'Voice cloning needs an engine that is not installed' }));
    fake.handle('preview_voice', () => ({ success: false, error: 'Cloned voices cannot be spoken here' }));
    await mount();
    openForm();
    fireEvent.click(screen.getByRole('button', { name: '🧬 Clone' }));
    fireEvent.change(screen.getByPlaceholderText('My Custom Voice'), { target: { value: 'Me' } });
    await act(async () => fireEvent.click(screen.getByRole('button', { name: '🔊 Preview' })));
    expect(fake.sent('preview_voice')[0].args).toEqual({
      userId: 'u1',
      text: 'Hello! This is a preview of your selected voice.',
      voiceType: 'clone',
      language: 'en',
      cloneAudioPath: '',
      cloneAudioText: '',
    });
    expect(banner()).toHaveTextContent('Cloned voices cannot be spoken here');
    await act(async () => fireEvent.click(screen.getByRole('button', { name: '💾 Save to Library' })));
    expect(fake.sent('add_voice_to_library')[0].args).toMatchObject({ voiceType: 'cloned', cloneAudioPath: '', cloneAudioText: '' });
    expect(banner()).toHaveTextContent('Voice cloning needs an engine that is not installed');
    expect(screen.getByRole('button', { name: '💾 Save to Library' })).toBeEnabled();
  });

  it('an upload is saved and transcribed; each failure ends in its own text and the buttons come back', async () => {
    let release: () => void = () => {};
    fake.handle(
      'save_recorded_audio',
      () => new Promise((resolve) => (release = () => resolve({ success: true, audio_path: '/voices/u1/sample_1.wav' }))),
    );
    fake.handle('transcribe_audio', () => ({ success: false, error: 'OPENAI_API_KEY missing' }));
    await mount();
    openForm();
    fireEvent.click(screen.getByRole('button', { name: '🧬 Clone' }));
    const file = new File([new Uint8Array([82, 73, 70, 70])], 'me.wav', { type: 'audio/wav' });
    await act(async () => fireEvent.change(screen.getByTestId('sample-file'), { target: { files: [file] } }));
    await waitFor(() => expect(fake.sent('save_recorded_audio')).toHaveLength(1));
    // During an upload the record button shows no count.
    expect(screen.getByRole('button', { name: '🔴 Recording...' })).toBeDisabled();
    await act(async () => release());
    await waitFor(() => expect(screen.getByText(/Auto-transcription requires OpenAI API key/)).toBeInTheDocument());
    expect(fake.sent('save_recorded_audio')[0].args).toEqual({ userId: 'u1', audioData: [82, 73, 70, 70] });
    expect(fake.sent('transcribe_audio')[0].args).toEqual({ userId: 'u1', audioPath: '/voices/u1/sample_1.wav' });
    expect(screen.getByText('sample_1.wav')).toBeInTheDocument();
    expect(screen.getByText('↑ Type the words spoken in the recording to enable voice cloning')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: '🎙️ Record (10s)' })).toBeEnabled();

    fake.handle('save_recorded_audio', () => {
      throw 'Save recorded audio failed. Please try again or check the logs for details.';
    });
    await act(async () => fireEvent.change(screen.getByTestId('sample-file'), { target: { files: [file] } }));
    await waitFor(() => expect(banner()).toHaveTextContent('Failed to upload audio'));
  });

  it('a denied microphone says so and leaves the record button usable', async () => {
    const getUserMedia = vi.fn(() => Promise.reject(Object.assign(new Error('denied'), { name: 'NotAllowedError' })));
    Object.defineProperty(navigator, 'mediaDevices', { value: { getUserMedia }, configurable: true });
    await mount();
    openForm();
    fireEvent.click(screen.getByRole('button', { name: '🧬 Clone' }));
    await act(async () => fireEvent.click(screen.getByRole('button', { name: '🎙️ Record (10s)' })));
    expect(banner()).toHaveTextContent('Microphone access denied. Please allow microphone access.');
    expect(screen.getByRole('button', { name: '🎙️ Record (10s)' })).toBeEnabled();
  });

  it('records ten seconds of raw microphone samples as a WAV, saves it and has the backend transcribe it', async () => {
    const stopped = vi.fn();
    const stream = { getTracks: () => [{ stop: stopped }] };
    Object.defineProperty(navigator, 'mediaDevices', { value: { getUserMedia: vi.fn(async () => stream) }, configurable: true });
    let processor: { onaudioprocess: ((event: unknown) => void) | null } | null = null;
    class FakeAudioContext {
      sampleRate = 16000;
      destination = {};
      createMediaStreamSource() {
        return { connect() {}, disconnect() {} };
      }
      createScriptProcessor() {
        processor = { onaudioprocess: null, connect() {}, disconnect() {} } as never;
        return processor;
      }
      close() {
        return Promise.resolve();
      }
    }
    vi.stubGlobal('AudioContext', FakeAudioContext);
    fake.handle('save_recorded_audio', () => ({ success: true, audio_path: '/voices/u1/sample_2.wav' }));
    fake.handle('transcribe_audio', () => ({ success: true, text: 'the quick brown fox' }));
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      await mount();
      openForm();
      fireEvent.click(screen.getByRole('button', { name: '🧬 Clone' }));
      await act(async () => fireEvent.click(screen.getByRole('button', { name: '🎙️ Record (10s)' })));
      const block = new Float32Array(4096).fill(0.5);
      for (let i = 0; i < 3; i++) processor!.onaudioprocess!({ inputBuffer: { getChannelData: () => block } });
      await act(async () => vi.advanceTimersByTime(10_000));
      await waitFor(() => expect(fake.sent('transcribe_audio')).toHaveLength(1));
    } finally {
      vi.useRealTimers();
      vi.unstubAllGlobals();
    }
    const bytes = Uint8Array.from(fake.sent('save_recorded_audio')[0].args.audioData as number[]);
    const view = new DataView(bytes.buffer);
    expect(new TextDecoder().decode(bytes.subarray(0, 4))).toBe('RIFF');
    expect(new TextDecoder().decode(bytes.subarray(8, 12))).toBe('WAVE');
    expect(view.getUint32(24, true)).toBe(16000);
    expect(view.getUint32(40, true)).toBe(3 * 4096 * 2);
    expect(stopped).toHaveBeenCalled();
    expect(fake.sent('transcribe_audio')[0].args).toEqual({ userId: 'u1', audioPath: '/voices/u1/sample_2.wav' });
    await waitFor(() => expect(screen.getByDisplayValue('the quick brown fox')).toBeInTheDocument());
  });

  it('maps transcription errors to their warnings', () => {
    const cases: [string, string][] = [
      ['OPENAI_API_KEY not set', 'Auto-transcription requires OpenAI API key. Please type the transcript manually.'],
      ['All STT providers failed: x', 'Transcription service error. Please type the transcript manually.'],
      ['pocketsphinx not found', 'Auto-transcription unavailable. Please type the transcript manually.'],
    ];
    for (const [error, warning] of cases) expect(transcriptWarning(error)).toBe(warning);
  });
});

describe('VoiceSettingsPanel preview', () => {
  it.each([
    ['is heard to its end', { success: true }, null],
    [
      'fails',
      { success: false, error: 'Audio player exited with error: exit status: 1' },
      'The preview could not be played: Audio player exited with error: exit status: 1',
    ],
  ])('plays through the native player and says it is playing until the preview %s', async (_case, ended, said) => {
    fake.handle('preview_voice', () => ({ success: true, audio_path: '/voices/u1/preview.wav' }));
    fake.handle('play_audio_native', () => ({ duration: 2, player: 'aplay' }));
    await mount();
    openForm();
    await act(async () => fireEvent.click(screen.getByRole('button', { name: '🔊 Preview' })));
    await waitFor(() => expect(fake.sent('play_audio_native').map((c) => c.args)).toEqual([{ filePath: '/voices/u1/preview.wav' }]));
    expect(screen.getByRole('button', { name: '🔊 Playing...' })).toBeDisabled();
    await act(async () => fake.emit('audio-playback-ended', ended));
    expect(screen.getByRole('button', { name: '🔊 Preview' })).toBeEnabled();
    // Said once, by the panel: the chat's "The reply could not be played" is not about a preview.
    if (said === null) expect(screen.queryByRole('alert')).toBeNull();
    else expect(screen.getAllByRole('alert').map((a) => a.textContent)).toEqual([expect.stringContaining(said)]);
  });
});
