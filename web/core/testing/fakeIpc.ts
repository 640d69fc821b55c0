// A stand-in for core/ipc in component tests:
//   vi.mock('<path>/core/ipc', async () => (await import('<path>/core/testing/fakeIpc')).ipcModule);
// Commands answer from handlers the test sets; events and close requests are
// delivered the way the shell delivers them.
import type { CloseRequestedEvent, IpcEvent, IpcEventHandler, UnlistenFn } from '../ipc';

type CommandHandler = (args: any) => unknown;
type CloseHandler = (event: CloseRequestedEvent) => void | Promise<void>;

export interface RecordedCall {
  command: string;
  args: any;
  at: number;
}

export class FakeIpc {
  private handlers = new Map<string, CommandHandler>();
  private listeners = new Map<number, { event: string; handler: IpcEventHandler }>();
  private closeHandlers = new Set<CloseHandler>();
  private nextId = 1;
  calls: RecordedCall[] = [];
  /** Set when the shell would have closed the window after a close request. */
  windowClosed = false;

  reset(): void {
    this.handlers.clear();
    this.listeners.clear();
    this.closeHandlers.clear();
    this.calls = [];
    this.windowClosed = false;
  }

  /** A handler's return value is the reply; what it throws is the command's error. */
  handle(command: string, handler: CommandHandler): this {
    this.handlers.set(command, handler);
    return this;
  }

  /** The commands invoked, in order, optionally only those of one name. */
  sent(command?: string): RecordedCall[] {
    return command ? this.calls.filter((c) => c.command === command) : this.calls;
  }

  names(): string[] {
    return this.calls.map((c) => c.command);
  }

  async invoke(command: string, args?: Record<string, unknown>): Promise<any> {
    this.calls.push({ command, args, at: Date.now() });
    const handler = this.handlers.get(command);
    if (!handler) throw `Command ${command} not found`;
    return handler(args);
  }

  listen(event: string, handler: IpcEventHandler): number {
    const id = this.nextId++;
    this.listeners.set(id, { event, handler });
    return id;
  }

  unlisten(id: number): void {
    this.listeners.delete(id);
  }

  listening(event: string): number {
    return [...this.listeners.values()].filter((l) => l.event === event).length;
  }

  emit(event: string, payload?: unknown): void {
    for (const [id, entry] of [...this.listeners]) {
      if (entry.event === event) entry.handler({ event, id, payload } as IpcEvent);
    }
  }

  addCloseHandler(handler: CloseHandler): UnlistenFn {
    this.closeHandlers.add(handler);
    return () => this.closeHandlers.delete(handler);
  }

  closeHandlerCount(): number {
    return this.closeHandlers.size;
  }

  /** The user presses the window's close button; resolves once the shell has decided. */
  async requestClose(): Promise<void> {
    let prevented = false;
    const event = { preventDefault: () => (prevented = true) };
    for (const handler of [...this.closeHandlers]) await handler(event);
    if (!prevented) this.windowClosed = true;
  }
}

export const fake = new FakeIpc();

export const ipcModule = {
  CLOSE_REQUESTED_EVENT: 'zorvs://close-requested',
  windowLabel: 'main',
  invoke: (command: string, args?: Record<string, unknown>) => fake.invoke(command, args),
  listen: async (event: string, handler: IpcEventHandler) => fake.listen(event, handler),
  unlisten: async (id: number) => fake.unlisten(id),
  listenFn: async (event: string, handler: IpcEventHandler): Promise<UnlistenFn> => {
    const id = fake.listen(event, handler);
    return () => fake.unlisten(id);
  },
  emit: async (event: string, payload?: unknown) => fake.emit(event, payload),
  emit_to: async () => {},
  onCloseRequested: async (handler: CloseHandler) => fake.addCloseHandler(handler),
  convertFileSrc: (path: string) => `asset://localhost/${encodeURIComponent(path)}`,
};

/** A reply that never comes, as force_exit's when it works. */
export const never = () => new Promise<never>(() => {});
