import { act, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { chunkRange, TypewriterText } from './TypewriterText';

const chunks = { totalChunks: 1, currentChunk: 1, isLastChunk: true };
vi.mock('../voice', () => ({ useAudio: () => chunks }));

class FakeElement extends EventTarget {
  currentTime = 0;
  duration = NaN;
  paused = true;
  ended = false;
  error: unknown = null;
}

const TEXT = 'x'.repeat(200);
const shown = () => screen.getByTestId('reveal').textContent?.length ?? 0;
const frames = (ms: number) => act(async () => vi.advanceTimersByTime(ms));

function mount(element: FakeElement | null, text = TEXT) {
  const onComplete = vi.fn();
  const onTextUpdate = vi.fn();
  render(
    <span data-testid="reveal">
      <TypewriterText text={text} audioElement={element} onComplete={onComplete} onTextUpdate={onTextUpdate} />
    </span>,
  );
  return { onComplete, onTextUpdate };
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'requestAnimationFrame', 'cancelAnimationFrame', 'performance', 'Date'] });
  Object.assign(chunks, { totalChunks: 1, currentChunk: 1, isLastChunk: true });
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => vi.useRealTimers());

describe('chunkRange', () => {
  it('cuts the text into equal parts, the last one shorter', () => {
    const cases: [number, number, number, [number, number]][] = [
      [10, 3, 1, [0, 4]],
      [10, 3, 2, [4, 8]],
      [10, 3, 3, [8, 10]],
      [10, 1, 1, [0, 10]],
      [10, 0, 1, [0, 10]],
    ];
    for (const [length, total, current, range] of cases) expect(chunkRange(length, total, current)).toEqual(range);
  });
});

describe('TypewriterText', () => {
  it('shows everything at once without an audio element', () => {
    const { onComplete } = mount(null);
    expect(shown()).toBe(200);
    expect(onComplete).toHaveBeenCalledTimes(1);
  });

  it('follows the audio clock with a 50 ms lead, and completes 150 ms after the end', async () => {
    const element = new FakeElement();
    const { onComplete } = mount(element);
    await frames(20);
    expect(shown()).toBe(1);
    element.duration = 10;
    element.paused = false;
    element.currentTime = 2.5;
    await frames(20);
    // 20 characters a second: 50 at 2.5 s plus a lead of one.
    expect(shown()).toBe(51);
    element.currentTime = 10;
    element.ended = true;
    element.paused = true;
    await act(async () => element.dispatchEvent(new Event('ended')));
    expect(shown()).toBe(200);
    expect(onComplete).not.toHaveBeenCalled();
    await frames(150);
    expect(onComplete).toHaveBeenCalledTimes(1);
  });

  it('stops at the end of an earlier chunk until the next chunk plays', async () => {
    Object.assign(chunks, { totalChunks: 2, currentChunk: 1, isLastChunk: false });
    const element = Object.assign(new FakeElement(), { duration: 5, currentTime: 5, paused: true });
    const { onComplete } = mount(element);
    await frames(20);
    element.ended = true;
    await frames(500);
    expect(shown()).toBe(100);
    expect(onComplete).not.toHaveBeenCalled();
  });

  it('types at 40 characters a second once the audio stalls for 800 ms', async () => {
    const element = Object.assign(new FakeElement(), { duration: 10, paused: false });
    const { onComplete } = mount(element);
    await frames(780);
    expect(shown()).toBe(1);
    await frames(2500);
    expect(shown()).toBeGreaterThanOrEqual(95);
    expect(shown()).toBeLessThanOrEqual(105);
    await frames(2600);
    expect(shown()).toBe(200);
    await frames(200);
    expect(onComplete).toHaveBeenCalledTimes(1);
  });

  it('falls back at once for an element with an error, still showing a character first', async () => {
    const element = Object.assign(new FakeElement(), { error: { code: 4 } });
    mount(element);
    await frames(20);
    expect(shown()).toBe(1);
    await frames(1000);
    expect(shown()).toBeGreaterThanOrEqual(39);
    expect(shown()).toBeLessThan(45);
  });

  it('completes at once without delay when the document is hidden', async () => {
    const element = Object.assign(new FakeElement(), { duration: 10, paused: false, currentTime: 1 });
    const { onComplete } = mount(element);
    await frames(20);
    const hidden = vi.spyOn(document, 'hidden', 'get').mockReturnValue(true);
    await act(async () => document.dispatchEvent(new Event('visibilitychange')));
    hidden.mockRestore();
    expect(shown()).toBe(200);
    expect(onComplete).toHaveBeenCalledTimes(1);
  });

  it('forces completion after 120 s with a warning', async () => {
    const element = Object.assign(new FakeElement(), { duration: 1000, paused: false, currentTime: 0.5 });
    const { onComplete } = mount(element);
    await frames(119_000);
    expect(onComplete).not.toHaveBeenCalled();
    await frames(1000);
    expect(onComplete).toHaveBeenCalledTimes(1);
    expect(shown()).toBe(200);
    expect(console.warn).toHaveBeenCalledWith('[TypewriterText] Safety timeout reached (120s), forcing complete');
  });
});
