import { act, fireEvent, render, renderHook, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ChainStateProvider } from '../core/providers/ChainStateProvider';
import { useAuthStore } from '../core/stores/authStore';
import { fake } from '../core/testing/fakeIpc';
import { NativePlaybackClock } from './NativePlaybackClock';
import { useVisualizerControl, type VisualizerControlInput } from './useVisualizerControl';
import { VisualizerSettingsFace } from './VisualizerSettingsFace';
import { VisualizerWindow } from './VisualizerWindow';
import { withDefaults } from './visualizerSettings';

const sentTo: { label: string; event: string; payload: unknown }[] = [];
vi.mock('../core/ipc', async () => {
  const { ipcModule } = await import('../core/testing/fakeIpc');
  return {
    ...ipcModule,
    emit_to: async (label: string, event: string, payload: unknown) => void sentTo.push({ label, event, payload }),
  };
});

const advance = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));

beforeEach(() => {
  vi.useFakeTimers();
  fake.reset();
  sentTo.length = 0;
  useAuthStore.getState().login('u1', '/d', 'pw');
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'log').mockImplementation(() => {});
});
afterEach(() => vi.useRealTimers());

describe('visualizer settings', () => {
  it('a reply lacking fields takes the defaults', () => {
    expect(withDefaults({ waveform_style: 7, sensitivity: null } as never)).toEqual({
      enabled: false,
      waveform_style: 7,
      color_theme: 'zorv-color',
      gradient_style: 'gradient-dark',
      sensitivity: 50,
      animation_smoothness: 'medium',
      audio_offset_ms: 0,
      frequency_range: 20,
      output_monitor: 0,
    });
  });
});

describe('the chat screen control', () => {
  function control(settings: object) {
    fake.handle('get_visualizer_settings', () => settings);
    fake.handle('create_visualizer_window', () => ({ success: true }));
    fake.handle('close_visualizer_window', () => ({ success: true }));
    const clock = new NativePlaybackClock();
    const refreshChainState = vi.fn();
    const input: VisualizerControlInput = {
      agent: { zorv_id: 'z1', favorite_color: '#123456' },
      userId: 'u1',
      password: 'pw',
      audioElement: clock,
      refreshChainState,
    };
    const hook = renderHook((props: VisualizerControlInput) => useVisualizerControl(props), { initialProps: input });
    return { ...hook, clock, refreshChainState, input };
  }

  it('opens the window on the chosen monitor when speech plays and closes it when speech ends', async () => {
    const { result, clock } = control({ enabled: true, output_monitor: 2 });
    await act(async () => {});
    expect(fake.sent('get_visualizer_settings')[0].args).toEqual({ userId: 'u1', zorvId: 'z1', password: 'pw' });
    expect(result.current?.outputMonitor).toBe(2);
    act(() => clock.startPlayback());
    await act(async () => {});
    expect(fake.sent('create_visualizer_window').map((c) => c.args)).toEqual([{ monitorIndex: 2 }]);
    sentTo.length = 0;
    await advance(300);
    expect(sentTo.map((s) => [s.label, s.event])).toEqual([
      ['visualizer', 'visualizer-playback-update'],
      ['visualizer', 'visualizer-settings-update'],
    ]);
    expect(sentTo[1].payload).toMatchObject({ output_monitor: 2, zorv_favorite_color: '#123456' });
    // The next sentence starts: a window that missed the first updates is brought up to date, not reopened.
    sentTo.length = 0;
    act(() => clock.startPlayback());
    await act(async () => {});
    expect(sentTo.map((s) => s.event)).toEqual(['visualizer-playback-update', 'visualizer-settings-update']);
    act(() => clock.markEnded());
    await act(async () => {});
    expect(fake.sent('close_visualizer_window')).toHaveLength(1);
    expect(fake.sent('create_visualizer_window')).toHaveLength(1);
  });

  it('the overlay keys save through the control; the window toggle request flips and saves', async () => {
    fake.handle('save_visualizer_settings', () => ({ success: true }));
    const { result, refreshChainState } = control({ enabled: true, output_monitor: 0 });
    await act(async () => {});
    await act(async () => result.current?.onWaveformChange(4));
    expect(JSON.parse(fake.sent('save_visualizer_settings')[0].args.settings)).toMatchObject({ waveform_style: 4, enabled: true });
    await act(async () => fake.emit('visualizer-toggle-request'));
    const saved = fake.sent('save_visualizer_settings').map((c) => JSON.parse(c.args.settings).enabled);
    expect(saved).toEqual([true, false]);
    expect(fake.sent('save_visualizer_settings')[1].args).toMatchObject({ userId: 'u1', zorvId: 'z1', password: 'pw' });
    expect(refreshChainState).toHaveBeenCalledWith('z1');
    expect(fake.sent('create_visualizer_window')).toHaveLength(0);
  });
});

describe('VisualizerWindow', () => {
  it('stays black until playback, draws style 1 for an unknown style, switches by key and asks to toggle with V', async () => {
    const toggles: unknown[] = [];
    fake.listen('visualizer-toggle-request', (event) => toggles.push(event));
    render(<VisualizerWindow />);
    await act(async () => {});
    const box = screen.getByTestId('visualizer-window');
    expect(box.querySelector('canvas')).toBeNull();
    await act(async () => fake.emit('visualizer-playback-update', { isPlaying: true }));
    await act(async () => fake.emit('visualizer-settings-update', { waveform_style: 99, color_theme: 'fire' }));
    expect(screen.getByTestId('waveform-1')).toBeInTheDocument();
    fireEvent.keyDown(window, { key: '=' });
    expect(screen.getByTestId('waveform-12')).toBeInTheDocument();
    fireEvent.keyDown(window, { key: 'v' });
    await act(async () => {});
    expect(toggles).toHaveLength(1);
    await act(async () => fake.emit('visualizer-settings-update', { waveform_style: 3 }));
    expect(screen.getByTestId('waveform-3')).toBeInTheDocument();
  });
});

describe('the card face', () => {
  it('a new monitor choice saves at once, tells the chat screen and closes the window; the monitor list falls back', async () => {
    fake.handle('get_visualizer_settings', () => ({ enabled: true, output_monitor: 2 }));
    fake.handle('save_visualizer_settings', () => ({ success: true }));
    fake.handle('close_visualizer_window', () => ({ success: true }));
    fake.handle('get_chain_state', () => ({ success: true }));
    fake.handle('get_available_monitors', () => {
      throw 'no display';
    });
    const changed: unknown[] = [];
    fake.listen('visualizer-settings-changed', ({ payload }) => changed.push(payload));
    render(
      <ChainStateProvider>
        <VisualizerSettingsFace zorvId="z1" onFlip={() => {}} />
      </ChainStateProvider>,
    );
    await act(async () => {});
    const picker = screen.getAllByRole('button').find((b) => b.textContent?.startsWith('External Monitor 2'));
    fireEvent.click(picker!);
    await act(async () => fireEvent.click(screen.getByRole('option', { name: 'Main Window (Overlay)' })));
    expect(JSON.parse(fake.sent('save_visualizer_settings')[0].args.settings)).toMatchObject({ output_monitor: 0, enabled: true });
    expect(changed).toEqual([{ zorvId: 'z1' }]);
    expect(fake.sent('close_visualizer_window').length).toBeGreaterThanOrEqual(1);
  });
});

describe('the card face and the chat screen together', () => {
  it.each([
    ['the enable switch', () => fireEvent.click(screen.getByRole('switch', { checked: false })), { enabled: true }],
    [
      '"💾 Save Settings"',
      () => {
        fireEvent.change(screen.getByRole('slider', { name: 'Sensitivity' }), { target: { value: '80' } });
        fireEvent.click(screen.getByRole('button', { name: '💾 Save Settings' }));
      },
      { sensitivity: 80 },
    ],
  ])('a save by %s reaches the chat screen before the next reply', async (_case, change, expected) => {
    let stored: object = { enabled: false, output_monitor: 0 };
    fake.handle('get_visualizer_settings', () => stored);
    fake.handle('save_visualizer_settings', ({ settings }) => {
      stored = JSON.parse(settings);
      return { success: true };
    });
    fake.handle('get_chain_state', () => ({ success: true }));
    fake.handle('get_available_monitors', () => ({ monitors: [] }));
    const input: VisualizerControlInput = {
      agent: { zorv_id: 'z1' },
      userId: 'u1',
      password: 'pw',
      audioElement: new NativePlaybackClock(),
      refreshChainState: () => {},
    };
    const chat = renderHook(() => useVisualizerControl(input));
    render(
      <ChainStateProvider>
        <VisualizerSettingsFace zorvId="z1" onFlip={() => {}} />
      </ChainStateProvider>,
    );
    await act(async () => {});
    expect(chat.result.current).toMatchObject({ enabled: false, sensitivity: 50 });
    await act(async () => change());
    await act(async () => {});
    expect(chat.result.current).toMatchObject(expected);
  });
});
