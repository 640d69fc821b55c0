// The one door from the page to native code. Every screen imports from here
// (never from window.__ZORVS_IPC__ directly) so that tests can replace the
// whole bridge with a single vi.mock('.../core/ipc').
import type { BareCommand, CommandArgs, CommandName, CommandReply } from './commands';

export interface IpcEvent<T = any> {
  event: string;
  id: number;
  payload: T;
}

export type IpcEventHandler<T = any> = (event: IpcEvent<T>) => void;
export type UnlistenFn = () => void;

export interface CloseRequestedEvent {
  preventDefault(): void;
}

/** What the native shell injects at document start. */
export interface ZorvsIpcBridge {
  invoke(command: string, args?: Record<string, unknown>): Promise<any>;
  listen(event: string, handler: IpcEventHandler): Promise<number>;
  unlisten(id: number): Promise<void>;
  emit(event: string, payload?: unknown): Promise<void>;
  emit_to(label: string, event: string, payload?: unknown): Promise<void>;
  convertFileSrc?(path: string): string;
  windowLabel?: string;
  /**
   * Registers a close-request handler natively. While one is registered the
   * shell holds the window's close and sends the request to the page; when no
   * handler called preventDefault() the shell closes the window itself.
   */
  onCloseRequested?(handler: (event: CloseRequestedEvent) => void | Promise<void>): Promise<UnlistenFn>;
}

declare global {
  interface Window {
    __ZORVS_IPC__?: ZorvsIpcBridge;
  }
}

/** Event the shell sends to a window whose close button was pressed. */
export const CLOSE_REQUESTED_EVENT = 'zorvs://close-requested';

const MISSING_BRIDGE = 'Native bridge unavailable: window.__ZORVS_IPC__ is not defined (page not running inside Zorvs)';

function bridge(): ZorvsIpcBridge | undefined {
  return typeof window === 'undefined' ? undefined : window.__ZORVS_IPC__;
}

function requireBridge(): Promise<ZorvsIpcBridge> {
  const found = bridge();
  return found ? Promise.resolve(found) : Promise.reject(MISSING_BRIDGE);
}

/** Resolves with the command's JSON reply; rejects with its error value (normally a text). */
export function invoke<C extends BareCommand>(command: C): Promise<CommandReply<C>>;
export function invoke<C extends CommandName>(command: C, args: CommandArgs<C>): Promise<CommandReply<C>>;
export function invoke(command: string, args?: object): Promise<unknown> {
  return requireBridge().then((b) => (args === undefined ? b.invoke(command) : b.invoke(command, args as Record<string, unknown>)));
}

export function listen<T = any>(event: string, handler: IpcEventHandler<T>): Promise<number> {
  return requireBridge().then((b) => b.listen(event, handler));
}

export function unlisten(id: number): Promise<void> {
  return requireBridge().then((b) => b.unlisten(id));
}

export function emit(event: string, payload?: unknown): Promise<void> {
  return requireBridge().then((b) => b.emit(event, payload));
}

export function emit_to(label: string, event: string, payload?: unknown): Promise<void> {
  return requireBridge().then((b) => b.emit_to(label, event, payload));
}

/** Listens and hands back a function that stops listening (for effect clean-ups). */
export async function listenFn<T = any>(event: string, handler: IpcEventHandler<T>): Promise<UnlistenFn> {
  const id = await listen<T>(event, handler);
  return () => {
    unlisten(id).catch((error) => console.error('[IPC] unlisten failed:', error));
  };
}

/** URL of a local file through the shell's asset protocol. */
export function convertFileSrc(path: string): string {
  const b = bridge();
  if (b?.convertFileSrc) return b.convertFileSrc(path);
  return `asset://localhost/${encodeURIComponent(path)}`;
}

/** Label of the window this page runs in ("main", "visualizer", ...). */
export const windowLabel: string = bridge()?.windowLabel ?? 'main';

/**
 * Runs `handler` when the user asks to close this window. The shell closes the
 * window after the handler settles unless it called preventDefault(); call it
 * before the handler's first wait.
 */
export async function onCloseRequested(handler: (event: CloseRequestedEvent) => void | Promise<void>): Promise<UnlistenFn> {
  const b = await requireBridge();
  if (!b.onCloseRequested) {
    throw 'Native bridge has no close-request hook (window.__ZORVS_IPC__.onCloseRequested)';
  }
  // The shell runs the handlers itself; failures are logged here with our tag
  // so that they are not lost in a promise nobody awaits.
  return b.onCloseRequested(async (event) => {
    try {
      await handler(event);
    } catch (error) {
      console.error('[IPC] close request failed:', error);
    }
  });
}
