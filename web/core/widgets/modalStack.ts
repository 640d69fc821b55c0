// The open modal layers, innermost last. While one is open the screen behind
// it takes no keys: Escape goes to the innermost layer alone (closing it when
// it says how), and screen key handlers ask `modalOpen()` before acting.
import { useEffect, useRef, useState } from 'react';

interface Layer {
  /** When the layer first rendered: a dialog renders before the one it opens, though its effects run after. */
  order: number;
  onEscape: { current: (() => void) | undefined };
}

const layers: Layer[] = [];
let rendered = 0;

// On the document, after the page's own handlers: a widget inside the layer
// that used Escape (an open list) marks it handled and the layer stays.
function onKeyDown(event: KeyboardEvent) {
  if (event.key !== 'Escape' || layers.length === 0 || event.defaultPrevented) return;
  event.preventDefault();
  // Window listeners of the screens come after the document's: stop here.
  event.stopPropagation();
  const innermost = layers.reduce((top, layer) => (layer.order > top.order ? layer : top));
  innermost.onEscape.current?.();
}

/** Whether a modal layer is open: a screen's key handler does nothing then. */
export function modalOpen(): boolean {
  return layers.length > 0;
}

/** Registers the calling layer while it is mounted; `onEscape` is read at the key press. */
export function useModalLayer(onEscape?: () => void): void {
  const escape = useRef(onEscape);
  escape.current = onEscape;
  const [order] = useState(() => ++rendered);
  useEffect(() => {
    const layer: Layer = { order, onEscape: escape };
    if (layers.length === 0) document.addEventListener('keydown', onKeyDown);
    layers.push(layer);
    return () => {
      const at = layers.indexOf(layer);
      if (at >= 0) layers.splice(at, 1);
      if (layers.length === 0) document.removeEventListener('keydown', onKeyDown);
    };
  }, [order]);
}
