import { act, fireEvent, render, renderHook, screen, waitFor } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { SettingsCardContext } from '../core/settings/cards';
import { useAuthStore } from '../core/stores/authStore';
import { fake } from '../core/testing/fakeIpc';
import { DEFAULT_DIFFICULTY, useRelationshipDifficultyCard, useTrustPersonalityCard } from './settingsCards';

vi.mock('../core/ipc', async () => (await import('../core/testing/fakeIpc')).ipcModule);

const ZORVS = [{ zorv_id: 'z1', name: 'Ada' }];
function context(showToast = vi.fn()): SettingsCardContext {
  return { userId: 'u1', password: 'pw', showToast, zorvOptions: ZORVS, selectedZorv: { id: null }, live: (set) => set };
}

const PRESET = { name: 'Quick', description: 'Fast', min_interactions: { acquaintance: 1, friend: 2, close_friend: 3, best_friend: 4 } };

beforeEach(() => {
  fake.reset();
  useAuthStore.getState().login('u1', '/data', 'pw');
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

describe('relationship difficulty card', () => {
  it('keeps a difficulty that loaded when only the presets fail; falls back to "long" when the difficulty fails', async () => {
    fake.handle('get_relationship_difficulty', () => ({ difficulty: 'quick', description: 'Fast' }));
    fake.handle('get_difficulty_presets', () => {
      throw 'no presets';
    });
    const { result } = renderHook(() => useRelationshipDifficultyCard(context()));
    act(() => result.current.load());
    await waitFor(() => expect(result.current.relationshipLoading).toBe(false));
    expect(result.current.difficulty).toEqual({ difficulty: 'quick', description: 'Fast' });

    fake.handle('get_relationship_difficulty', () => {
      throw 'down';
    });
    act(() => result.current.load());
    await waitFor(() => expect(result.current.difficulty).toEqual(DEFAULT_DIFFICULTY));
    expect(fake.sent('get_difficulty_presets')).toHaveLength(1);
  });

  it('shows the thresholds of the current preset and disables its button', async () => {
    fake.handle('get_relationship_difficulty', () => ({ difficulty: 'quick', description: 'Fast' }));
    fake.handle('get_difficulty_presets', () => ({ quick: PRESET }));
    const { result } = renderHook(() => useRelationshipDifficultyCard(context()));
    act(() => result.current.load());
    await waitFor(() => expect(result.current.relationshipLoading).toBe(false));
    render(<>{result.current.body()}</>);
    expect(screen.getByText('Required Interactions:')).toBeInTheDocument();
    expect(screen.getByText('Best Friend:').nextSibling).toHaveTextContent('4');
    expect(screen.getByRole('button', { name: '⚡ Quick' })).toBeDisabled();
    expect(screen.getByRole('button', { name: '🔥 Extreme' })).toBeEnabled();
  });
});

describe('trust personality card', () => {
  it('reports a reply with success false as an error and reloads the stored profile', async () => {
    const showToast = vi.fn();
    fake.handle('get_trust_personality', () => ({ trust_profile: 'cautious' }));
    fake.handle('update_trust_personality', () => ({ success: false, message: null, error: 'profile locked' }));
    const { result } = renderHook(() => useTrustPersonalityCard(context(showToast)));
    await waitFor(() => expect(result.current.trustProfile).toBe('cautious'));
    render(<>{result.current.body()}</>);
    fireEvent.click(screen.getByRole('button', { name: '🔬 Analytical' }));
    await waitFor(() => expect(showToast).toHaveBeenCalledWith('Error updating trust personality: profile locked', 'error'));
    await waitFor(() => expect(result.current.trustProfile).toBe('cautious'));
    expect(fake.sent('update_trust_personality')[0].args).toEqual({ userId: 'u1', zorvId: 'z1', trustProfile: 'analytical' });
    expect(fake.sent('get_trust_personality')).toHaveLength(2);
  });

  it('confirms a successful change with the pressed value', async () => {
    const showToast = vi.fn();
    fake.handle('get_trust_personality', () => ({ trust_profile: '' }));
    fake.handle('update_trust_personality', () => ({ success: true, message: 'ok', error: null }));
    const { result } = renderHook(() => useTrustPersonalityCard(context(showToast)));
    await waitFor(() => expect(fake.sent('get_trust_personality')).toHaveLength(1));
    expect(result.current.trustProfile).toBe('balanced');
    await act(async () => result.current.change('social'));
    expect(showToast).toHaveBeenCalledWith('Trust personality updated to "social"');
    expect(result.current.trustProfile).toBe('social');
  });
});
