import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cropImageToCanvas } from './cropImageToCanvas';

// jsdom has neither image decoding nor a 2D canvas: both are stood in for.
class FakeImage {
  static fail = false;
  static made: FakeImage[] = [];
  crossOrigin: string | null = null;
  crossOriginAtLoad: string | null = null;
  onload: (() => void) | null = null;
  onerror: (() => void) | null = null;
  private url = '';
  constructor() {
    FakeImage.made.push(this);
  }
  set src(url: string) {
    this.url = url;
    this.crossOriginAtLoad = this.crossOrigin;
    queueMicrotask(() => (FakeImage.fail ? this.onerror?.() : this.onload?.()));
  }
  get src() {
    return this.url;
  }
}

class FakeCanvas {
  width = 300;
  height = 150;
  drawImage = vi.fn();
  toDataURL = vi.fn(() => 'data:image/png;base64,iVBORw0KGgo=');
  getContext = () => ({ drawImage: this.drawImage });
}

let canvases: FakeCanvas[] = [];

beforeEach(() => {
  FakeImage.fail = false;
  FakeImage.made = [];
  canvases = [];
  vi.stubGlobal('Image', FakeImage);
  const realCreate = document.createElement.bind(document);
  vi.spyOn(document, 'createElement').mockImplementation(((tag: string) => {
    if (tag !== 'canvas') return realCreate(tag);
    const canvas = new FakeCanvas();
    canvases.push(canvas);
    return canvas;
  }) as typeof document.createElement);
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('cropImageToCanvas', () => {
  it.each([
    ['a large square area is scaled down to 512', { x: 10, y: 20, width: 800, height: 800 }, 512],
    ['a small area keeps its size', { x: 0, y: 0, width: 300, height: 300 }, 300],
    ['an oblong area takes its shorter side', { x: 5, y: 6, width: 300, height: 200 }, 200],
    ['an oblong area larger than the limit still stops at 512', { x: 0, y: 0, width: 2000, height: 900 }, 512],
  ])('%s', async (_name, area, side) => {
    const base64 = await cropImageToCanvas('asset://localhost/%2Ftmp%2Fa.png', area);
    expect(base64).toBe('iVBORw0KGgo=');
    const [canvas] = canvases;
    expect([canvas.width, canvas.height]).toEqual([side, side]);
    expect(canvas.drawImage).toHaveBeenCalledWith(FakeImage.made[0], area.x, area.y, area.width, area.height, 0, 0, side, side);
    expect(canvas.toDataURL).toHaveBeenCalledWith('image/png');
  });

  it('asks for the image with anonymous cross-origin access before loading it', async () => {
    await cropImageToCanvas('asset://localhost/x.png', { x: 0, y: 0, width: 10, height: 10 });
    expect(FakeImage.made[0].crossOriginAtLoad).toBe('anonymous');
    expect(FakeImage.made[0].src).toBe('asset://localhost/x.png');
  });

  it('rejects when the image does not load, drawing nothing', async () => {
    FakeImage.fail = true;
    await expect(cropImageToCanvas('asset://localhost/gone.png', { x: 0, y: 0, width: 10, height: 10 })).rejects.toThrow(
      /Failed to load image/,
    );
    expect(canvases).toHaveLength(0);
  });
});
