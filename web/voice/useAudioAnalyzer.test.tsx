import { act, renderHook, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fake } from '../core/testing/fakeIpc';
import { NativePlaybackClock } from './NativePlaybackClock';
import { useAudioAnalyzer } from './useAudioAnalyzer';

vi.mock('../core/ipc', async () => (await import('../core/testing/fakeIpc')).ipcModule);

/** The parts of a Web Audio graph the analyser uses, recording how they are wired. */
const graph = { decoded: [] as number[][], started: [] as number[], stopped: 0, gains: [] as number[], fedAnalyser: false };
class FakeAudioContext {
  state = 'running';
  destination = { name: 'destination' };
  private analyser = {
    name: 'analyser',
    fftSize: 0,
    frequencyBinCount: 8,
    smoothingTimeConstant: 0,
    minDecibels: 0,
    maxDecibels: 0,
    connect() {},
    getByteFrequencyData: (out: Uint8Array) => out.fill(graph.fedAnalyser ? 200 : 0),
    getByteTimeDomainData: (out: Uint8Array) => out.fill(128),
  };
  createAnalyser() {
    return this.analyser;
  }
  createGain() {
    const node = { gain: { value: 1 }, connect: () => graph.gains.push(node.gain.value) };
    return node;
  }
  createMediaElementSource(): never {
    throw new TypeError('not a media element');
  }
  decodeAudioData(bytes: ArrayBuffer) {
    graph.decoded.push([...new Uint8Array(bytes)]);
    return Promise.resolve({ duration: 3 });
  }
  createBufferSource() {
    return {
      buffer: null,
      connect: (to: { name?: string }) => void (graph.fedAnalyser = to.name === 'analyser'),
      start: (_when: number, offset: number) => graph.started.push(offset),
      stop: () => void (graph.stopped += 1),
      disconnect: () => void (graph.fedAnalyser = false),
    };
  }
  resume() {
    return Promise.resolve();
  }
  close() {
    this.state = 'closed';
    return Promise.resolve();
  }
}

let frames: FrameRequestCallback[] = [];
beforeEach(() => {
  fake.reset();
  frames = [];
  Object.assign(graph, { decoded: [], started: [], stopped: 0, gains: [], fedAnalyser: false });
  vi.stubGlobal('AudioContext', FakeAudioContext);
  vi.stubGlobal('requestAnimationFrame', (frame: FrameRequestCallback) => frames.push(frame));
  vi.stubGlobal('cancelAnimationFrame', () => {});
});
afterEach(() => vi.unstubAllGlobals());

describe('useAudioAnalyzer on native playback', () => {
  it('feeds the analyser, silently, from the file the native player is playing, and stops with it', async () => {
    fake.handle('get_audio_base64', () => 'data:audio/wav;base64,UklGRg==');
    let now = 1000;
    const clock = new NativePlaybackClock(() => now);
    clock.src = '/d/zorvs/users/u/zorvs/z/speech/s_chunk_1.wav';
    clock.setDuration(3);
    clock.startPlayback();
    now += 1250;
    const { result } = renderHook(() => useAudioAnalyzer(clock, { animationSmoothness: 'ultra' }));
    await waitFor(() => expect(graph.started).toHaveLength(1));
    expect(fake.sent('get_audio_base64')[0].args).toEqual({ filePath: clock.src });
    expect(graph.decoded).toEqual([[82, 73, 70, 70]]);
    // Where the player is: the clock's reading less its text lead.
    expect(graph.started[0]).toBeCloseTo(1.25);
    expect(graph.gains).toEqual([0]);
    act(() => {
      const due = frames;
      frames = [];
      for (const frame of due) frame(performance.now() + 1000);
    });
    expect(Math.max(...result.current.analyzerData!.frequencyData)).toBeGreaterThan(0);
    act(() => clock.markEnded());
    expect(graph.stopped).toBe(1);
    expect(graph.fedAnalyser).toBe(false);
  });
});
