import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fake } from '../core/testing/fakeIpc';
import { AudioProvider, NO_PLAYER_TEXT, PlaybackProblemNotice, chunkPaths, useAudio, type AudioContextValue } from './AudioProvider';
import { NativePlaybackClock } from './NativePlaybackClock';
import { startPcmCapture } from './speechRecognition';

vi.mock('../core/ipc', async () => (await import('../core/testing/fakeIpc')).ipcModule);

let audio: AudioContextValue;
function Probe() {
  audio = useAudio();
  return null;
}

async function mount() {
  render(
    <AudioProvider>
      <Probe />
    </AudioProvider>,
  );
  await act(async () => {});
}

const played = () => fake.sent('play_audio_native').map((c) => c.args.filePath);
const ended = (payload: object = { success: true }) => act(async () => fake.emit('audio-playback-ended', payload));
const ready = (chunk_index: number, extra: object = {}) =>
  act(async () =>
    fake.emit('tts-audio-ready', {
      chunk_index,
      audio_path: `/s/${chunk_index}.wav`,
      sentence_text: `S${chunk_index}.`,
      is_final: false,
      ...extra,
    }),
  );

beforeEach(() => {
  fake.reset();
  fake.handle('play_audio_native', () => ({ duration: 2, player: 'aplay' }));
  fake.handle('stop_audio_native', () => null);
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => vi.useRealTimers());

describe('NativePlaybackClock', () => {
  it('reads 0 before playback, leads by 0.75 s while playing, stops at the duration and reads it once ended', () => {
    let now = 1000;
    const clock = new NativePlaybackClock(() => now);
    const events: string[] = [];
    for (const name of ['durationchange', 'play', 'pause', 'ended']) clock.addEventListener(name, () => events.push(name));
    expect(clock.currentTime).toBe(0);
    expect(clock.duration).toBeNaN();
    clock.setDuration(3);
    clock.startPlayback();
    now += 1000;
    expect(clock.currentTime).toBeCloseTo(1.75);
    now += 5000;
    expect(clock.currentTime).toBe(3);
    clock.markEnded();
    expect(clock.currentTime).toBe(3);
    clock.stop();
    expect(events).toEqual(['durationchange', 'play', 'ended', 'pause']);
    clock.reset();
    expect([clock.currentTime, clock.duration, clock.readyState]).toEqual([0, NaN, 0]);
  });
});

describe('chunkPaths', () => {
  it('names the further chunk files after the first', () => {
    const cases: [string, number, string[]][] = [
      ['x_chunk_1.wav', 3, ['x_chunk_1.wav', 'x_chunk_2.wav', 'x_chunk_3.wav']],
      ['/a.b/x.wav', 2, ['/a.b/x_chunk_1.wav', '/a.b/x_chunk_2.wav']],
      ['x.wav', 1, ['x.wav']],
    ];
    for (const [path, count, paths] of cases) expect(chunkPaths(path, count), path).toEqual(paths);
  });
});

describe('AudioProvider', () => {
  it('refuses use outside a provider', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(() => render(<Probe />)).toThrow('useAudio must be used within AudioProvider');
  });

  it('plays every chunk of a reply in turn and refuses to repeat the same text, also after a stop', async () => {
    fake.handle('generate_speech', () => ({ success: true, audio_path: '/s/r_chunk_1.wav', total_chunks: 3 }));
    await mount();
    await act(() => audio.playTTS('u', 'z', 'hello', 'pw'));
    expect(fake.sent('generate_speech')[0].args).toEqual({ userId: 'u', zorvId: 'z', text: 'hello', password: 'pw' });
    expect([audio.isPlaying, audio.totalChunks, audio.currentChunk, audio.isLastChunk]).toEqual([true, 3, 1, false]);
    await ended();
    expect([audio.currentChunk, audio.isLastChunk]).toEqual([2, false]);
    audio.stopAudio();
    await ended({ success: false, error: 'killed' });
    expect(played()).toEqual(['/s/r_chunk_1.wav', '/s/r_chunk_2.wav']);
    expect(audio.isPlaying).toBe(false);
    expect(fake.sent('stop_audio_native')).toHaveLength(1);
    await expect(audio.playTTS('u', 'z', 'hello', 'pw')).rejects.toThrow('TTS skipped: duplicate text');
    expect(fake.sent('generate_speech')).toHaveLength(1);
  });

  it('says so when no player could start or one gave up, and keeps quiet about a stopped one', async () => {
    await mount();
    const cases: [string, string | null][] = [
      ["Failed to start audio player 'aplay': No such file or directory (os error 2)", NO_PLAYER_TEXT],
      ['Audio player exited with error: exit status: 1', 'The reply could not be played: Audio player exited with error: exit status: 1'],
      ['Audio player exited with error: signal: 15 (SIGTERM)', null],
    ];
    for (const [error, shown] of cases) {
      await ended({ error, success: false });
      if (shown === null) expect(screen.queryByRole('alert')).toBeNull();
      else {
        expect(screen.getByRole('alert')).toHaveTextContent(shown);
        fireEvent.click(screen.getByRole('button', { name: 'Dismiss' }));
      }
    }
  });

  it('says a playback problem in the place a screen keeps for it, and in the corner only while no screen keeps one', async () => {
    function Screen({ keepsPlace }: { keepsPlace: boolean }) {
      return (
        <AudioProvider>
          <Probe />
          <section aria-label="chat">{keepsPlace ? <PlaybackProblemNotice /> : null}</section>
        </AudioProvider>
      );
    }
    const view = render(<Screen keepsPlace />);
    await act(async () => {});
    await ended({ error: 'Audio player exited with error: exit status: 1', success: false });
    const chat = screen.getByRole('region', { name: 'chat' });
    expect(screen.getAllByRole('alert')).toHaveLength(1);
    expect(chat).toContainElement(screen.getByRole('alert'));
    view.rerender(<Screen keepsPlace={false} />);
    expect(screen.getAllByRole('alert')).toHaveLength(1);
    expect(chat).not.toContainElement(screen.getByRole('alert'));
  });

  it('shows the microphone sign exactly while a capture holds the microphone', async () => {
    class FakeAudioContext {
      sampleRate = 16000;
      destination = {};
      createMediaStreamSource = () => ({ connect() {}, disconnect() {} });
      createScriptProcessor = () => ({ onaudioprocess: null, connect() {}, disconnect() {} });
      close = () => Promise.resolve();
    }
    vi.stubGlobal('AudioContext', FakeAudioContext);
    try {
      await mount();
      expect(screen.queryByRole('status', { name: 'Microphone on' })).toBeNull();
      const stop = vi.fn();
      let capture: ReturnType<typeof startPcmCapture> | null = null;
      act(() => {
        capture = startPcmCapture({ getTracks: () => [{ stop }] } as unknown as MediaStream);
      });
      expect(screen.getByRole('status', { name: 'Microphone on' })).toBeInTheDocument();
      await act(async () => void (await capture!.finish()));
      expect(stop).toHaveBeenCalled();
      expect(screen.queryByRole('status', { name: 'Microphone on' })).toBeNull();
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it('reports a failed generation with its error', async () => {
    fake.handle('generate_speech', () => ({ success: false, error: 'no voice' }));
    await mount();
    await expect(audio.playTTS('u', 'z', 'hi', 'pw')).rejects.toThrow('TTS generation failed: no voice');
    expect(played()).toEqual([]);
  });

  it('plays streamed sentences in index order, skips a failed one and goes idle after the last', async () => {
    await mount();
    act(() => audio.startStreamingPlayback());
    await ready(2, { error: 'synthesis failed' });
    await ready(3, { is_final: true });
    expect(played()).toEqual([]);
    await ready(1);
    expect(played()).toEqual(['/s/1.wav']);
    expect(audio.currentSentence).toBe('S1.');
    const clock = audio.audioElement as NativePlaybackClock;
    const endings = vi.fn();
    clock.addEventListener('ended', endings);
    await ended();
    expect(played()).toEqual(['/s/1.wav', '/s/3.wav']);
    expect(audio.currentSentence).toBe('S3.');
    // Between sentences the element keeps playing; only the last one's end is "ended".
    expect(endings).not.toHaveBeenCalled();
    await ended();
    expect(audio.isPlaying).toBe(false);
    expect(audio.currentSentence).toBeNull();
    expect(endings).toHaveBeenCalledTimes(1);
    expect(clock.ended).toBe(true);
  });

  it('declares a file over when its end event does not come within its duration plus 10 s', async () => {
    vi.useFakeTimers();
    fake.handle('generate_speech', () => ({ success: true, audio_path: '/s/one.wav' }));
    await mount();
    await act(() => audio.playTTS('u', 'z', 'once', 'pw'));
    const clock = audio.audioElement as NativePlaybackClock;
    await act(async () => vi.advanceTimersByTime(11_900));
    expect(audio.isPlaying).toBe(true);
    await act(async () => vi.advanceTimersByTime(200));
    expect(audio.isPlaying).toBe(false);
    expect(clock.ended).toBe(true);
    expect(console.warn).toHaveBeenCalledWith('[AudioContext] Safety timeout: audio-playback-ended not received after 12s, recovering');
  });
});
