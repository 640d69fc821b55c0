import { act, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Area, Point } from './cropGeometry';
import { ImageCropper } from './ImageCropper';

// jsdom lays nothing out: the view reports 400×400 and the image 1000×500,
// which shows it 400×200 under a 200 px frame (2.5 source px per view px).
function Harness({ onComplete }: { onComplete: (area: Area) => void }) {
  const [crop, setCrop] = useState<Point>({ x: 0, y: 0 });
  const [zoom, setZoom] = useState(1);
  return (
    <>
      <output data-testid="state">{`${crop.x},${crop.y}@${zoom}`}</output>
      <ImageCropper
        image="asset://localhost/a.png"
        crop={crop}
        zoom={zoom}
        onCropChange={setCrop}
        onZoomChange={setZoom}
        onCropComplete={onComplete}
      />
    </>
  );
}

function mount() {
  vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockReturnValue({
    width: 400,
    height: 400,
    x: 0,
    y: 0,
    top: 0,
    left: 0,
    right: 400,
    bottom: 400,
    toJSON: () => ({}),
  } as DOMRect);
  const onComplete = vi.fn();
  const { container } = render(<Harness onComplete={onComplete} />);
  const image = container.querySelector('img') as HTMLImageElement;
  Object.defineProperty(image, 'naturalWidth', { value: 1000 });
  Object.defineProperty(image, 'naturalHeight', { value: 500 });
  fireEvent.load(image);
  return { onComplete, view: screen.getByRole('application', { name: 'Crop area' }), state: () => screen.getByTestId('state').textContent };
}

afterEach(() => vi.restoreAllMocks());

describe('ImageCropper', () => {
  it('reports the centred area once the image has loaded, and a round frame', () => {
    const { onComplete } = mount();
    expect(onComplete).toHaveBeenLastCalledWith({ x: 250, y: 0, width: 500, height: 500 });
    expect(screen.getByTestId('crop-frame')).toHaveAttribute('data-shape', 'round');
  });

  it('a drag moves the image, held at the edge, and reports only when released', () => {
    const { onComplete, view, state } = mount();
    onComplete.mockClear();
    fireEvent.mouseDown(view, { button: 0, clientX: 100, clientY: 100 });
    fireEvent.mouseMove(window, { clientX: 140, clientY: 130 });
    expect(state()).toBe('40,0@1');
    fireEvent.mouseMove(window, { clientX: 400, clientY: 100 });
    expect(state()).toBe('100,0@1');
    expect(onComplete).not.toHaveBeenCalled();
    fireEvent.mouseUp(window);
    expect(onComplete).toHaveBeenLastCalledWith({ x: 0, y: 0, width: 500, height: 500 });
    // Released, further moves do nothing.
    fireEvent.mouseMove(window, { clientX: 0, clientY: 0 });
    expect(state()).toBe('100,0@1');
  });

  it('zooming out pulls a moved image back under the frame', () => {
    const { onComplete, view, state } = mount();
    act(() => void fireEvent.keyDown(view, { key: '+' }));
    act(() => void fireEvent.keyDown(view, { key: '+' }));
    expect(state()).toBe('0,0@1.2');
    for (let i = 0; i < 5; i++) fireEvent.keyDown(view, { key: 'ArrowDown' });
    expect(state()).toBe('0,20@1.2');
    fireEvent.wheel(view, { deltaY: 500 });
    expect(state()).toBe('0,0@1');
    expect(onComplete).toHaveBeenLastCalledWith({ x: 250, y: 0, width: 500, height: 500 });
  });
});
