// A small sortable toolkit for the dashboard: a pointer sensor that waits for
// the pointer to travel before it starts (so a press on a handle still
// clicks), a keyboard sensor on the handle, closest-centre collisions and the
// rectangle strategy (the items between the dragged one and its target slide
// into their neighbours' places). The order itself changes only on a drop.
import {
  createContext,
  useCallback,
  useContext,
  useEffect,
  useMemo,
  useRef,
  useState,
  type DragEvent as ReactDragEvent,
  type KeyboardEvent as ReactKeyboardEvent,
  type PointerEvent as ReactPointerEvent,
  type ReactNode,
} from 'react';

/** Distance in pixels the pointer must travel before a press becomes a drag. */
export const ACTIVATION_DISTANCE = 8;

/** Spread onto the element that starts a drag. */
export interface DragHandleProps {
  role: 'button';
  tabIndex: number;
  'aria-roledescription': string;
  'aria-pressed': boolean | undefined;
  onPointerDown: (event: ReactPointerEvent<HTMLElement>) => void;
  onKeyDown: (event: ReactKeyboardEvent<HTMLElement>) => void;
  onDragStart: (event: ReactDragEvent<HTMLElement>) => void;
}

interface Point {
  x: number;
  y: number;
}

interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

interface DragState {
  activeId: string;
  overId: string | null;
  delta: Point;
  via: 'pointer' | 'keyboard';
  /** Layout positions at the start; moving items do not change them. */
  boxes: Map<string, Box>;
}

interface SortableContextValue {
  ids: readonly string[];
  drag: DragState | null;
  register(id: string, node: HTMLElement | null): void;
  pointerDown(id: string, event: ReactPointerEvent<HTMLElement>): void;
  keyDown(id: string, event: ReactKeyboardEvent<HTMLElement>): void;
}

const SortableCtx = createContext<SortableContextValue | null>(null);

const centre = (box: Box): Point => ({ x: box.left + box.width / 2, y: box.top + box.height / 2 });
const distance = (a: Point, b: Point) => Math.hypot(a.x - b.x, a.y - b.y);

/** The id whose box centre lies nearest the point; null without boxes. */
export function closestCentre(point: Point, ids: readonly string[], boxes: Map<string, Box>): string | null {
  let best: string | null = null;
  let bestDistance = Infinity;
  for (const id of ids) {
    const box = boxes.get(id);
    if (!box) continue;
    const d = distance(point, centre(box));
    if (d < bestDistance) {
      bestDistance = d;
      best = id;
    }
  }
  return best;
}

const KEY_DIRECTIONS: Record<string, Point> = {
  ArrowDown: { x: 0, y: 1 },
  ArrowUp: { x: 0, y: -1 },
  ArrowRight: { x: 1, y: 0 },
  ArrowLeft: { x: -1, y: 0 },
};

/** The nearest item beyond `from` in the arrow's direction, as a grid reads. */
export function neighbourInDirection(from: string, direction: Point, ids: readonly string[], boxes: Map<string, Box>): string | null {
  const origin = boxes.get(from);
  if (!origin) return null;
  const start = centre(origin);
  const ahead = ids.filter((id) => {
    const box = boxes.get(id);
    if (id === from || !box) return false;
    const c = centre(box);
    return (c.x - start.x) * direction.x + (c.y - start.y) * direction.y > 0.5;
  });
  return closestCentre(start, ahead, boxes);
}

/** Where the item at `index` is drawn while `activeIndex` hovers at `overIndex`. */
export function shiftedIndex(index: number, activeIndex: number, overIndex: number): number {
  if (activeIndex < 0 || overIndex < 0) return index;
  if (index === activeIndex) return overIndex;
  if (activeIndex < overIndex && index > activeIndex && index <= overIndex) return index - 1;
  if (overIndex < activeIndex && index >= overIndex && index < activeIndex) return index + 1;
  return index;
}

function measure(ids: readonly string[], nodes: Map<string, HTMLElement>): Map<string, Box> {
  const boxes = new Map<string, Box>();
  for (const id of ids) {
    const node = nodes.get(id);
    if (!node) continue;
    const rect = node.getBoundingClientRect();
    boxes.set(id, { left: rect.left, top: rect.top, width: rect.width, height: rect.height });
  }
  return boxes;
}

/** Band at the top and bottom of the scrolling panel where a drag scrolls it. */
const EDGE_BAND = 48;
const EDGE_MAX_SPEED = 18;

/** Pixels per frame to scroll while the pointer is in a band; negative upward. */
export function edgeSpeed(pointerY: number, area: { top: number; bottom: number }): number {
  const fromTop = pointerY - area.top;
  const fromBottom = area.bottom - pointerY;
  if (fromTop < EDGE_BAND) return -Math.ceil(EDGE_MAX_SPEED * (1 - Math.max(fromTop, 0) / EDGE_BAND));
  if (fromBottom < EDGE_BAND) return Math.ceil(EDGE_MAX_SPEED * (1 - Math.max(fromBottom, 0) / EDGE_BAND));
  return 0;
}

function scrollParentOf(node: HTMLElement): HTMLElement | null {
  for (let element = node.parentElement; element; element = element.parentElement) {
    const overflow = getComputedStyle(element).overflowY;
    if ((overflow === 'auto' || overflow === 'scroll') && element.scrollHeight > element.clientHeight) return element;
  }
  return null;
}

const scrollOffset = (element: HTMLElement | null): Point => (element ? { x: element.scrollLeft, y: element.scrollTop } : { x: 0, y: 0 });

/** A click that ends a pointer drag must not also select or flip what lies under it. */
function swallowNextClick() {
  const swallow = (event: MouseEvent) => {
    event.stopPropagation();
    event.preventDefault();
  };
  window.addEventListener('click', swallow, { capture: true, once: true });
  setTimeout(() => window.removeEventListener('click', swallow, { capture: true }), 0);
}

export interface SortableContextProps {
  /** The ids shown, in display order. */
  ids: readonly string[];
  /** Called on a drop over another item; never for a drop outside or onto itself. */
  onMove: (activeId: string, overId: string) => void;
  children?: ReactNode;
}

export function SortableContext({ ids, onMove, children }: SortableContextProps) {
  const nodes = useRef(new Map<string, HTMLElement>());
  const [drag, setDrag] = useState<DragState | null>(null);
  const dragRef = useRef<DragState | null>(null);
  const idsRef = useRef(ids);
  idsRef.current = ids;
  const onMoveRef = useRef(onMove);
  onMoveRef.current = onMove;
  const stopPointer = useRef<(() => void) | null>(null);

  const update = useCallback((next: DragState | null) => {
    dragRef.current = next;
    setDrag(next);
  }, []);

  const finish = useCallback(
    (drop: boolean) => {
      const state = dragRef.current;
      update(null);
      if (drop && state && state.overId !== null && state.overId !== state.activeId) {
        onMoveRef.current(state.activeId, state.overId);
      }
    },
    [update],
  );

  const start = useCallback(
    (activeId: string, via: DragState['via']) => {
      update({ activeId, overId: activeId, delta: { x: 0, y: 0 }, via, boxes: measure(idsRef.current, nodes.current) });
    },
    [update],
  );

  useEffect(() => () => stopPointer.current?.(), []);

  const register = useCallback((id: string, node: HTMLElement | null) => {
    if (node) nodes.current.set(id, node);
    else nodes.current.delete(id);
  }, []);

  const pointerDown = useCallback(
    (id: string, event: ReactPointerEvent<HTMLElement>) => {
      if (event.button !== 0 || dragRef.current) return;
      stopPointer.current?.();
      const origin = { x: event.clientX, y: event.clientY };
      let pointer = origin;
      // Boxes were measured before any scrolling: a drag works in the list's
      // own coordinates, so the pointer's travel and the scrolled distance add up.
      const scroller = scrollParentOf(event.currentTarget);
      const scrollStart = scrollOffset(scroller);
      let autoScroll = 0;
      // A press that turns into a drag would otherwise select the text it passes over.
      const noSelection = (e: Event) => e.preventDefault();

      const follow = () => {
        const state = dragRef.current;
        if (!state) return;
        const scrolled = scrollOffset(scroller);
        const delta = {
          x: pointer.x - origin.x + scrolled.x - scrollStart.x,
          y: pointer.y - origin.y + scrolled.y - scrollStart.y,
        };
        const box = state.boxes.get(state.activeId);
        const overId = box ? closestCentre({ x: centre(box).x + delta.x, y: centre(box).y + delta.y }, idsRef.current, state.boxes) : null;
        update({ ...state, delta, overId });
      };
      const scrollStep = () => {
        const speed = scroller ? edgeSpeed(pointer.y, scroller.getBoundingClientRect()) : 0;
        if (speed === 0 || !scroller) {
          autoScroll = 0;
          return;
        }
        scroller.scrollTop += speed;
        autoScroll = requestAnimationFrame(scrollStep);
      };
      const move = (e: PointerEvent) => {
        pointer = { x: e.clientX, y: e.clientY };
        if (!dragRef.current) {
          if (Math.hypot(pointer.x - origin.x, pointer.y - origin.y) < ACTIVATION_DISTANCE) return;
          window.getSelection()?.removeAllRanges();
          start(id, 'pointer');
        }
        follow();
        if (autoScroll === 0 && scroller) autoScroll = requestAnimationFrame(scrollStep);
      };
      const up = () => {
        const dragged = dragRef.current !== null;
        stop();
        if (dragged) {
          swallowNextClick();
          finish(true);
        }
      };
      const cancel = () => {
        stop();
        finish(false);
      };
      const stop = () => {
        window.removeEventListener('pointermove', move);
        window.removeEventListener('pointerup', up);
        window.removeEventListener('pointercancel', cancel);
        document.removeEventListener('selectstart', noSelection);
        scroller?.removeEventListener('scroll', follow);
        if (autoScroll !== 0) cancelAnimationFrame(autoScroll);
        autoScroll = 0;
        stopPointer.current = null;
      };
      window.addEventListener('pointermove', move);
      window.addEventListener('pointerup', up);
      window.addEventListener('pointercancel', cancel);
      document.addEventListener('selectstart', noSelection);
      scroller?.addEventListener('scroll', follow);
      stopPointer.current = stop;
    },
    [finish, start, update],
  );

  const keyDown = useCallback(
    (id: string, event: ReactKeyboardEvent<HTMLElement>) => {
      const state = dragRef.current;
      const pickOrDrop = event.key === ' ' || event.key === 'Enter';
      if (!state) {
        if (!pickOrDrop) return;
        event.preventDefault();
        start(id, 'keyboard');
        return;
      }
      if (state.via !== 'keyboard' || state.activeId !== id) return;
      if (pickOrDrop || event.key === 'Escape') {
        event.preventDefault();
        finish(pickOrDrop);
        return;
      }
      const direction = KEY_DIRECTIONS[event.key];
      if (!direction) return;
      event.preventDefault();
      const target = neighbourInDirection(state.overId ?? id, direction, idsRef.current, state.boxes);
      const targetBox = target ? state.boxes.get(target) : undefined;
      const activeBox = state.boxes.get(state.activeId);
      if (!target || !targetBox || !activeBox) return;
      nodes.current.get(target)?.scrollIntoView?.({ block: 'nearest' });
      update({
        ...state,
        overId: target,
        delta: { x: targetBox.left - activeBox.left, y: targetBox.top - activeBox.top },
      });
    },
    [finish, start, update],
  );

  const value = useMemo(() => ({ ids, drag, register, pointerDown, keyDown }), [ids, drag, register, pointerDown, keyDown]);
  return <SortableCtx.Provider value={value}>{children}</SortableCtx.Provider>;
}

export interface SortableItem {
  setNodeRef: (node: HTMLElement | null) => void;
  handleProps: DragHandleProps;
  /** CSS transform text, or undefined when the item stays where the layout puts it. */
  transform: string | undefined;
  transition: string | undefined;
  isDragging: boolean;
}

const SLIDE = 'transform 200ms ease';

export function useSortable(id: string): SortableItem {
  const context = useContext(SortableCtx);
  if (!context) throw new Error('useSortable must be used within a SortableContext');
  const { ids, drag, register, pointerDown, keyDown } = context;

  const setNodeRef = useCallback((node: HTMLElement | null) => register(id, node), [register, id]);
  const isDragging = drag?.activeId === id;

  let transform: string | undefined;
  let transition: string | undefined;
  if (drag) {
    if (isDragging) {
      transform = `translate3d(${drag.delta.x}px, ${drag.delta.y}px, 0)`;
      transition = drag.via === 'keyboard' ? SLIDE : undefined;
    } else {
      const index = ids.indexOf(id);
      const target = ids[shiftedIndex(index, ids.indexOf(drag.activeId), drag.overId ? ids.indexOf(drag.overId) : -1)];
      const from = drag.boxes.get(id);
      const to = target ? drag.boxes.get(target) : undefined;
      if (from && to && target !== id) transform = `translate3d(${to.left - from.left}px, ${to.top - from.top}px, 0)`;
      transition = SLIDE;
    }
  }

  const handleProps: DragHandleProps = {
    role: 'button',
    tabIndex: 0,
    'aria-roledescription': 'sortable',
    'aria-pressed': isDragging ? true : undefined,
    onPointerDown: (event) => pointerDown(id, event),
    onKeyDown: (event) => keyDown(id, event),
    // An avatar image would start the browser's own drag and cancel ours.
    onDragStart: (event) => event.preventDefault(),
  };

  return { setNodeRef, handleProps, transform, transition, isDragging };
}
