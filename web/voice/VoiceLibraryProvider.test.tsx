import { act, render, renderHook } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { fake } from '../core/testing/fakeIpc';
import { useAuthStore } from '../core/stores/authStore';
import { useVoiceLibrary, VoiceLibraryProvider, type VoiceLibraryValue } from './VoiceLibraryProvider';

vi.mock('../core/ipc', async () => (await import('../core/testing/fakeIpc')).ipcModule);

let library: VoiceLibraryValue;
function Probe() {
  library = useVoiceLibrary();
  return null;
}

beforeEach(() => {
  fake.reset();
  useAuthStore.getState().login('u1', '/d', 'pw');
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

describe('VoiceLibraryProvider', () => {
  it('replaces the library only on a successful reply that carries one', async () => {
    const replies: unknown[] = [
      { success: true, voice_library: { v1: { name: 'Warm', voice_type: 'designed' } } },
      { success: false, voice_library: {} },
      { success: true },
      'not an object',
      { success: true, voice_library: {} },
    ];
    const kept: number[] = [];
    fake.handle('get_voice_library', () => replies.shift());
    render(
      <VoiceLibraryProvider>
        <Probe />
      </VoiceLibraryProvider>,
    );
    await act(async () => {});
    expect(fake.sent('get_voice_library')[0].args).toEqual({ userId: 'u1' });
    kept.push(Object.keys(library.voiceLibrary).length);
    for (let i = 0; i < 4; i++) {
      await act(() => library.refreshVoiceLibrary());
      kept.push(Object.keys(library.voiceLibrary).length);
    }
    // Failed, incomplete and malformed replies leave the last library; an empty one empties it.
    expect(kept).toEqual([1, 1, 1, 1, 0]);
    expect(library.isLoading).toBe(false);
  });

  it('keeps the library when the call fails and loads again for another user', async () => {
    fake.handle('get_voice_library', ({ userId }) => {
      if (userId === 'u2') throw 'backend down';
      return { success: true, voice_library: { a: { name: 'A' } } };
    });
    render(
      <VoiceLibraryProvider>
        <Probe />
      </VoiceLibraryProvider>,
    );
    await act(async () => {});
    await act(async () => useAuthStore.getState().login('u2', '/d', 'pw'));
    expect(fake.sent('get_voice_library').map((c) => c.args.userId)).toEqual(['u1', 'u2']);
    expect(Object.keys(library.voiceLibrary)).toEqual(['a']);
    expect(library.isLoading).toBe(false);
  });

  it('refuses to be used outside its provider', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(() => renderHook(() => useVoiceLibrary())).toThrow('useVoiceLibrary must be used within a VoiceLibraryProvider');
  });
});
