import { beforeEach, describe, expect, it, vi } from 'vitest';
import { fake } from '../core/testing/fakeIpc';
import type { Zorv } from '../core/zorv';
import { CONFIG_UPDATE_FAILED, updateZorvConfig } from './zorvConfig';

vi.mock('../core/ipc', async () => (await import('../core/testing/fakeIpc')).ipcModule);

const zorv = (id: string, name: string): Zorv => ({ zorv_id: id, name, ai_provider: 'ollama', ai_model: 'llama3.2' });

beforeEach(() => {
  fake.reset();
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'log').mockImplementation(() => {});
});

describe('configuration update handler', () => {
  const session = { userId: 'ada', password: 'master-pw' };
  const chain = () => ({ invalidateCache: vi.fn(), loadChainState: vi.fn(async () => null) });
  const patched = (setZorvs: ReturnType<typeof vi.fn>, list: Zorv[]) => setZorvs.mock.calls[0][0](list);

  it('sends only the given settings and patches the roster: false applies, an empty text does not', async () => {
    fake.handle('update_zorv_config', () => ({ success: true }));
    const setZorvs = vi.fn();
    const chainState = chain();
    const roster = [{ ...zorv('a', 'Ada'), voice_model: 'kokoro:af', tts_enabled: true }, zorv('b', 'Bo')];
    await updateZorvConfig(session, 'a', { voice_model: '', tts_enabled: false }, setZorvs, chainState);
    expect(fake.sent('update_zorv_config')[0].args).toEqual({
      userId: 'ada',
      zorvId: 'a',
      voiceModel: '',
      ttsEnabled: false,
      password: 'master-pw',
    });
    const next = patched(setZorvs, roster);
    expect(next[0]).toMatchObject({ voice_model: 'kokoro:af', tts_enabled: false });
    expect(next[1]).toBe(roster[1]);
    expect(chainState.invalidateCache).toHaveBeenCalledWith('a');
    expect(chainState.loadChainState).toHaveBeenCalledWith('a', true);
    expect(JSON.stringify(vi.mocked(console.log).mock.calls)).not.toContain('master-pw');
  });

  it.each([
    [
      'a failed call',
      () => {
        throw 'Backend error';
      },
      'Backend error',
    ],
    ['a reply that says it failed', () => ({ success: false, error: 'Zorv not found' }), 'Zorv not found'],
    ['a failure reply without a text', () => ({ success: false }), CONFIG_UPDATE_FAILED],
  ])('passes %s on and leaves the roster and the cache alone', async (_case, reply, message) => {
    fake.handle('update_zorv_config', reply);
    const setZorvs = vi.fn();
    const chainState = chain();
    await expect(updateZorvConfig(session, 'a', { ai_model: 'mistral:7b' }, setZorvs, chainState)).rejects.toBe(message);
    expect(setZorvs).not.toHaveBeenCalled();
    expect(chainState.invalidateCache).not.toHaveBeenCalled();
  });
});
