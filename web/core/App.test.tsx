import { render } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { App, rootFor, VisualizerRoot } from './App';

describe('page roots', () => {
  it('picks the visualizer root for /visualizer only', () => {
    expect(rootFor('/visualizer')).toBe(VisualizerRoot);
    expect(rootFor('/')).toBe(App);
    expect(rootFor('/index.html')).toBe(App);
  });

  it('draws the themed background and nothing else', () => {
    const { container } = render(<App />);
    expect(container.firstElementChild).toHaveClass('bg-bg-primary');
    expect(container.firstElementChild!.childElementCount).toBe(0);
    expect(render(<VisualizerRoot />).container.childElementCount).toBe(0);
  });
});
