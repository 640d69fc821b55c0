import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { NativePlaybackClock } from './NativePlaybackClock';
import { VisualizerOverlay, type VisualizerOverlayProps } from './VisualizerOverlay';

vi.mock('../core/ipc', async () => (await import('../core/testing/fakeIpc')).ipcModule);

/** An audio graph whose analyser reads a fixed spectrum; the clock cannot be tapped, as in the real window. */
class FakeAudioContext {
  state = 'running';
  destination = {};
  createAnalyser() {
    return {
      fftSize: 0,
      frequencyBinCount: 1024,
      smoothingTimeConstant: 0,
      minDecibels: 0,
      maxDecibels: 0,
      connect() {},
      getByteFrequencyData: (out: Uint8Array) => out.fill(120),
      getByteTimeDomainData: (out: Uint8Array) => out.fill(128),
    };
  }
  createMediaElementSource(): never {
    throw new TypeError('not a media element');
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
const flushFrame = () =>
  act(() => {
    const now = frames;
    frames = [];
    for (const frame of now) frame(performance.now() + 1000);
  });

function mount(overrides: Partial<VisualizerOverlayProps> = {}) {
  const clock = new NativePlaybackClock();
  const props: VisualizerOverlayProps = {
    audioElement: clock,
    isPlaying: true,
    zorvFavoriteColor: '#00ff88',
    waveformStyle: 1,
    colorTheme: 'zorv-color',
    gradientStyle: 'gradient-dark',
    sensitivity: 50,
    animationSmoothness: 'ultra',
    audioOffsetMs: 0,
    frequencyRange: 20,
    enabled: true,
    outputMonitor: 0,
    onWaveformChange: vi.fn(),
    onToggle: vi.fn(),
    ...overrides,
  };
  clock.setDuration(2);
  clock.startPlayback();
  const view = render(<VisualizerOverlay {...props} />);
  return { ...view, props };
}

beforeEach(() => {
  frames = [];
  vi.stubGlobal('AudioContext', FakeAudioContext);
  vi.stubGlobal('requestAnimationFrame', (frame: FrameRequestCallback) => frames.push(frame));
  vi.stubGlobal('cancelAnimationFrame', () => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
  HTMLCanvasElement.prototype.getContext = (() => null) as never;
});
afterEach(() => vi.unstubAllGlobals());

describe('VisualizerOverlay', () => {
  it('covers the top of the window, not the reply below, while speech plays with the visualizer on and the overlay chosen', () => {
    mount();
    flushFrame();
    const overlay = screen.getByTestId('visualizer-overlay');
    expect(overlay).toHaveStyle({ top: '0px', height: '50%' });
    expect(overlay.style.bottom).toBe('');
    expect(screen.getByTestId('waveform-1')).toBeInTheDocument();
    expect(overlay.querySelector('canvas')).toHaveAttribute('height', String(Math.round(window.innerHeight / 2)));
    expect(screen.getByText('1-9, 0, -, =: Switch Style | V: Toggle')).toBeInTheDocument();
  });

  it('reaches down only as far as the host says its conversation starts', () => {
    mount({ coverHeight: 300 });
    flushFrame();
    const overlay = screen.getByTestId('visualizer-overlay');
    expect(overlay).toHaveStyle({ top: '0px', height: '300px' });
    expect(overlay.querySelector('canvas')).toHaveAttribute('height', '300');
  });

  it('stays away for a monitor, when off or silent, and draws nothing for an unknown style', () => {
    const cases: Partial<VisualizerOverlayProps>[] = [{ outputMonitor: 2 }, { enabled: false }, { isPlaying: false }];
    for (const overrides of cases) {
      const { unmount } = mount(overrides);
      flushFrame();
      expect(screen.queryByTestId('visualizer-overlay'), JSON.stringify(overrides)).toBeNull();
      unmount();
    }
    mount({ waveformStyle: 13 });
    flushFrame();
    expect(screen.getByTestId('visualizer-overlay').querySelector('canvas')).toBeNull();
  });

  it('keys switch the style and toggle, except from a text field', () => {
    const { props } = mount();
    const input = document.createElement('input');
    document.body.append(input);
    fireEvent.keyDown(input, { key: '3' });
    expect(props.onWaveformChange).not.toHaveBeenCalled();
    fireEvent.keyDown(window, { key: '3' });
    fireEvent.keyDown(window, { key: '_' });
    fireEvent.keyDown(window, { key: 'V' });
    expect(vi.mocked(props.onWaveformChange).mock.calls).toEqual([[3], [11]]);
    expect(props.onToggle).toHaveBeenCalledWith(false);
    flushFrame();
    expect(screen.getByTestId('waveform-11')).toBeInTheDocument();
    input.remove();
  });
});
