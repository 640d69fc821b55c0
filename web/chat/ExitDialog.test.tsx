import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fake, never } from '../core/testing/fakeIpc';
import { ExitDialog } from './ExitDialog';
import { invokeWithTimeout } from './invokeWithTimeout';

vi.mock('../core/ipc', async () => (await import('../core/testing/fakeIpc')).ipcModule);

const ZORVS = [
  { zorv_id: 'z1', name: 'Ada', ai_provider: 'ollama', ai_model: 'llama3' },
  { zorv_id: 'z2', name: 'Bo', ai_provider: 'ollama', ai_model: 'llama3' },
  { zorv_id: 'z3', name: 'Cy', ai_provider: 'ollama', ai_model: 'llama3' },
  { zorv_id: 'z4', name: 'Di', ai_provider: 'ollama', ai_model: 'llama3' },
];

/** anchor_session as the native side limits it: one admitted call per 2000 ms for all Zorvs. */
function rateLimitedAnchor(reply: (zorvId: string) => unknown = () => ({ success: true })) {
  let lastAdmitted: number | null = null;
  const anchored: string[] = [];
  fake.handle('anchor_session', ({ zorvId }) => {
    const now = Date.now();
    if (lastAdmitted !== null && now - lastAdmitted < 2000) {
      throw `Please wait ${2000 - (now - lastAdmitted)} ms before retrying this action`;
    }
    lastAdmitted = now;
    anchored.push(zorvId);
    return reply(zorvId);
  });
  return anchored;
}

function renderDialog() {
  const onComplete = vi.fn();
  const onCancel = vi.fn();
  render(<ExitDialog userId="ada" password="pw" zorvs={ZORVS} onComplete={onComplete} onCancel={onCancel} />);
  return { onComplete, onCancel };
}

const pass = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));

beforeEach(() => {
  fake.reset();
  vi.useFakeTimers();
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
});

describe('ExitDialog', () => {
  it('anchors every Zorv of the roster, each call admitted by the rate limit, then completes', async () => {
    const anchored = rateLimitedAnchor();
    const { onComplete } = renderDialog();
    fireEvent.click(screen.getByRole('button', { name: 'Anchor' }));
    expect(screen.getByRole('button', { name: 'Saving...' })).toBeDisabled();
    expect(screen.getByRole('button', { name: 'Discard' })).toBeDisabled();
    expect(screen.getByRole('button', { name: 'Cancel' })).toBeDisabled();

    await pass(10_000);
    // Zorvs without an open session get the call too; nobody is asked first.
    expect(anchored).toEqual(['z1', 'z2', 'z3', 'z4']);
    expect(fake.sent('anchor_session')).toHaveLength(4);
    expect(fake.sent('anchor_session')[0].args).toEqual({ userId: 'ada', zorvId: 'z1', password: 'pw' });
    expect(fake.sent('check_sessions')).toHaveLength(0);
    expect(onComplete).toHaveBeenCalledTimes(1);
    expect(screen.getByRole('button', { name: 'Saving...' })).toBeDisabled();
  });

  it('does not look at replies: refusals and a backend that never answers end the exit 15 s after the last start', async () => {
    fake.handle('anchor_session', ({ zorvId }) => {
      if (zorvId === 'z1') return never();
      if (zorvId === 'z2') return { success: false, error: 'Chain unavailable' };
      if (zorvId === 'z3') throw 'The backend refused the anchor';
      return never();
    });
    const { onComplete } = renderDialog();
    fireEvent.click(screen.getByRole('button', { name: 'Anchor' }));
    // The calls do not wait for one another: z4 starts while z1 still hangs.
    await pass(7_000);
    expect(fake.sent('anchor_session').map((c) => c.args.zorvId)).toEqual(['z1', 'z2', 'z3', 'z4']);
    expect(console.warn).toHaveBeenCalledWith('Failed to anchor Cy:', 'The backend refused the anchor');
    expect(onComplete).not.toHaveBeenCalled();

    await pass(15_000);
    expect(console.warn).toHaveBeenCalledWith(
      'Failed to anchor Ada:',
      expect.objectContaining({
        message: 'anchor_session timed out after 15s',
      }),
    );
    expect(console.warn).toHaveBeenCalledWith('Failed to anchor Di:', expect.any(Error));
    expect(console.warn).not.toHaveBeenCalledWith('Failed to anchor Bo:', expect.anything());
    expect(onComplete).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('discards every Zorv of the roster, whichever has a session, then completes', async () => {
    fake.handle('discard_session', ({ zorvId }) => ({ success: true, discarded_blocks: zorvId === 'z2' ? 3 : 0 }));
    const { onComplete } = renderDialog();
    fireEvent.click(screen.getByRole('button', { name: 'Discard' }));
    expect(screen.getByRole('button', { name: 'Discarding...' })).toBeDisabled();
    await pass(100);
    expect(fake.sent('discard_session').map((c) => c.args.zorvId)).toEqual(['z1', 'z2', 'z3', 'z4']);
    expect(fake.sent('check_sessions')).toHaveLength(0);
    expect(onComplete).toHaveBeenCalledTimes(1);
  });

  it('Cancel only calls onCancel', () => {
    const { onCancel, onComplete } = renderDialog();
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(onCancel).toHaveBeenCalledTimes(1);
    expect(onComplete).not.toHaveBeenCalled();
    expect(fake.calls).toEqual([]);
  });

  it('takes the focus from the field behind it, without putting it on a button', () => {
    const input = document.createElement('input');
    document.body.append(input);
    input.focus();
    renderDialog();
    expect(document.activeElement).toBe(screen.getByRole('dialog'));
    input.remove();
  });
});

describe('invokeWithTimeout', () => {
  it('fails with the command and the limit in seconds, and passes results and failures through', async () => {
    const args = { userId: 'sam', zorvId: 'z1', password: 'pw' };
    fake
      .handle('anchor_session', never)
      .handle('discard_session', () => 42)
      .handle('discard_last_block', () => {
        throw 'nope';
      });
    const slow = invokeWithTimeout('anchor_session', args, 2500);
    const seen = slow.catch((e: Error) => e.message);
    await vi.advanceTimersByTimeAsync(2500);
    await expect(seen).resolves.toBe('anchor_session timed out after 2.5s');
    await expect(invokeWithTimeout('discard_session', args)).resolves.toBe(42);
    await expect(invokeWithTimeout('discard_last_block', args)).rejects.toBe('nope');
    expect(fake.sent('discard_session')[0].args).toEqual(args);
  });
});
