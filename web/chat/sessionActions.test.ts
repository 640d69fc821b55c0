import { beforeEach, describe, expect, it, vi } from 'vitest';
import { fake } from '../core/testing/fakeIpc';
import { anchorSession, deleteSessionBlock, discardSession } from './sessionActions';

vi.mock('../core/ipc', async () => (await import('../core/testing/fakeIpc')).ipcModule);

const args = { userId: 'u', zorvId: 'z', password: 'pw' };

beforeEach(() => fake.reset());

describe('session actions', () => {
  it('fail on a reply that says success false, with its error or a fixed text', async () => {
    const cases: [string, () => Promise<unknown>][] = [
      ['anchor_session', () => anchorSession(args)],
      ['discard_session', () => discardSession(args)],
      ['delete_session_block', () => deleteSessionBlock({ ...args, blockNumber: -3 })],
    ];
    for (const [command, call] of cases) {
      fake.handle(command, () => ({ success: false, error: 'chain locked' }));
      await expect(call(), command).rejects.toBe('chain locked');
      fake.handle(command, () => ({ success: false }));
      await expect(call(), command).rejects.toBe(`${command} reported no success`);
      fake.handle(command, () => ({ success: true, current_model: 'm' }));
      await expect(call(), command).resolves.toEqual({ success: true, current_model: 'm' });
    }
    expect(fake.sent('delete_session_block')[0].args).toEqual({ ...args, blockNumber: -3 });
  });
});
