import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { IpcEventHandler, ZorvsIpcBridge } from './ipc';

/** A stand-in for what the native shell injects at document start. */
function fakeBridge() {
  const handlers = new Map<number, { event: string; handler: IpcEventHandler }>();
  const closeHandlers = new Set<(event: { preventDefault(): void }) => unknown>();
  let nextId = 1;
  const bridge = {
    windowLabel: 'visualizer',
    invoke: vi.fn(async (command: string, args?: Record<string, unknown>) => {
      if (command === 'get_online_zorvs') return { got: args };
      if (command === 'plugin:fs|read_file') return [104, 105];
      if (command.startsWith('__shell|')) return null;
      throw `Command ${command} not found`;
    }),
    listen: vi.fn(async (event: string, handler: IpcEventHandler) => {
      const id = nextId++;
      handlers.set(id, { event, handler });
      return id;
    }),
    unlisten: vi.fn(async (id: number) => {
      handlers.delete(id);
    }),
    emit: vi.fn(async () => {}),
    emit_to: vi.fn(async () => {}),
    // As the shell's script does: the first handler holds the close, the
    // request runs every handler, and the shell closes unless one prevented it.
    onCloseRequested: vi.fn(async (handler: (event: { preventDefault(): void }) => unknown) => {
      closeHandlers.add(handler);
      if (closeHandlers.size === 1) await bridge.invoke('__shell|hold_close', { hold: true });
      return () => {
        closeHandlers.delete(handler);
        if (closeHandlers.size === 0) void bridge.invoke('__shell|hold_close', { hold: false });
      };
    }),
    /** Delivers an event the way the shell does. */
    fire(event: string, payload: unknown) {
      if (event === 'zorvs://close-requested') {
        void (async () => {
          let prevented = false;
          for (const h of Array.from(closeHandlers)) {
            try {
              await h({ preventDefault: () => (prevented = true) });
            } catch {
              /* the shell logs and goes on */
            }
          }
          if (!prevented) await bridge.invoke('__shell|close_window', {});
        })();
        return;
      }
      for (const [id, entry] of handlers) if (entry.event === event) entry.handler({ event, id, payload });
    },
  };
  return bridge satisfies ZorvsIpcBridge & { fire: unknown };
}

let bridge: ReturnType<typeof fakeBridge>;

async function loadIpc() {
  vi.resetModules();
  return import('./ipc');
}

beforeEach(() => {
  bridge = fakeBridge();
  window.__ZORVS_IPC__ = bridge;
});

afterEach(() => {
  delete window.__ZORVS_IPC__;
});

describe('ipc', () => {
  it("takes a mapped command's argument and reply types from the command map", async () => {
    const ipc = await loadIpc();
    const bytes: number[] = await ipc.invoke('plugin:fs|read_file', { path: '/n.txt' });
    expect(bytes).toEqual([104, 105]);
    expect(bridge.invoke).toHaveBeenLastCalledWith('plugin:fs|read_file', { path: '/n.txt' });
    // The type-check is the test here: a mapped name does not fall back to the loose form.
    // @ts-expect-error the arguments of another shape
    void ipc.invoke('plugin:fs|read_file', { file: '/n.txt' }).catch(() => {});
    // @ts-expect-error a reply read as something it is not
    void ((): Promise<string> => ipc.invoke('plugin:fs|read_file', { path: '/n.txt' }));
  });

  it('passes calls through to the injected bridge', async () => {
    const ipc = await loadIpc();
    await expect(ipc.invoke('get_online_zorvs', { userId: 'u1' })).resolves.toEqual({ got: { userId: 'u1' } });
    await expect(ipc.invoke('check_first_run')).rejects.toBe('Command check_first_run not found');
    expect(bridge.invoke).toHaveBeenLastCalledWith('check_first_run');

    await ipc.emit('visualizer-settings', { bars: 64 });
    expect(bridge.emit).toHaveBeenCalledWith('visualizer-settings', { bars: 64 });
    await ipc.emit_to('main', 'audio-level', 0.5);
    expect(bridge.emit_to).toHaveBeenCalledWith('main', 'audio-level', 0.5);
    expect(ipc.windowLabel).toBe('visualizer');
  });

  it('delivers events until unlistened', async () => {
    const ipc = await loadIpc();
    const seen: unknown[] = [];
    const id = await ipc.listen('tool-call-event', (e) => seen.push(e.payload));
    bridge.fire('tool-call-event', { n: 1 });
    await ipc.unlisten(id);
    bridge.fire('tool-call-event', { n: 2 });
    expect(seen).toEqual([{ n: 1 }]);

    const stop = await ipc.listenFn('chain-state-event', (e) => seen.push(e.payload));
    stop();
    await Promise.resolve();
    bridge.fire('chain-state-event', 'x');
    expect(seen).toEqual([{ n: 1 }]);
  });

  it('rejects clearly without the bridge, while file URLs still work', async () => {
    delete window.__ZORVS_IPC__;
    const ipc = await loadIpc();
    await expect(ipc.invoke('list_zorvs', { userId: 'u1', password: 'pw' })).rejects.toMatch(/__ZORVS_IPC__ is not defined/);
    await expect(ipc.listen('x', () => {})).rejects.toMatch(/Native bridge unavailable/);
    expect(ipc.convertFileSrc('/home/a b/ä.png')).toBe('asset://localhost/%2Fhome%2Fa%20b%2F%C3%A4.png');
    expect(ipc.windowLabel).toBe('main');
  });

  it("hands close requests to the shell's own hook; the shell closes unless a handler prevented it", async () => {
    const ipc = await loadIpc();
    let prevent = true;
    const handler = vi.fn(async (event: { preventDefault(): void }) => {
      if (prevent) event.preventDefault();
    });
    const stop = await ipc.onCloseRequested(handler);
    expect(bridge.onCloseRequested).toHaveBeenCalledTimes(1);
    expect(bridge.invoke).toHaveBeenCalledWith('__shell|hold_close', { hold: true });
    // The request reaches the page through the hook only, never as a listened event.
    expect(bridge.listen).not.toHaveBeenCalled();

    bridge.fire(ipc.CLOSE_REQUESTED_EVENT, null);
    await vi.waitFor(() => expect(handler).toHaveBeenCalledTimes(1));
    await new Promise((r) => setTimeout(r, 0));
    expect(bridge.invoke).not.toHaveBeenCalledWith('__shell|close_window', {});

    prevent = false;
    bridge.fire(ipc.CLOSE_REQUESTED_EVENT, null);
    await vi.waitFor(() => expect(bridge.invoke).toHaveBeenCalledWith('__shell|close_window', {}));

    stop();
    expect(bridge.invoke).toHaveBeenCalledWith('__shell|hold_close', { hold: false });
    expect(bridge.invoke.mock.calls.map(([command]) => command)).not.toContain('plugin:window|destroy');
  });

  it('logs a failing close-request handler instead of leaving it unhandled', async () => {
    const ipc = await loadIpc();
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    await ipc.onCloseRequested((event) => {
      event.preventDefault();
      throw new Error('boom');
    });
    bridge.fire(ipc.CLOSE_REQUESTED_EVENT, null);
    await vi.waitFor(() => expect(error).toHaveBeenCalledWith('[IPC] close request failed:', expect.any(Error)));
    expect(bridge.invoke).not.toHaveBeenCalledWith('__shell|close_window', {});
  });

  it('refuses clearly when the shell offers no close-request hook', async () => {
    delete (bridge as Partial<typeof bridge>).onCloseRequested;
    const ipc = await loadIpc();
    await expect(ipc.onCloseRequested(() => {})).rejects.toMatch(/no close-request hook/);
  });
});
