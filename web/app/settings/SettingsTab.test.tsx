import { act, fireEvent, render, renderHook, screen, waitFor, within } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { useAuthStore } from '../../core/stores/authStore';
import { useNavigationStore } from '../../core/stores/navigationStore';
import type { SettingsCardDefinition } from '../../core/settings/cards';
import { fake } from '../../core/testing/fakeIpc';
import {
  DEFAULT_BLOCK_PREFERENCES,
  DEFAULT_MEMORY_CONFIG,
  type useBlockRecallCard,
  type useBlockSettingsCard,
} from '../../blocks/settingsCards';
import { DEFAULT_DIFFICULTY, type useRelationshipDifficultyCard, type useTrustPersonalityCard } from '../../relationships/settingsCards';
import type { useGoogleTtsCard } from '../../voice/settingsCards';
import { AudioProvider, VoiceLibraryProvider } from '../../voice';
import type { useApiKeysCard } from '../../models/ApiKeysCard';
import { DEFAULT_DECISION_CONFIG, type useDecisionCard } from '../../models/DecisionCard';
import type { useGpuCard } from '../../models/GpuCard';
import type { useLocalModelsCard } from '../../models/LocalModelsCard';
import { SettingsTab } from './SettingsTab';
import { toastText, useSettingsFrame, type SettingsFrame } from './useSettingsFrame';

vi.mock('../../core/ipc', async () => (await import('../../core/testing/fakeIpc')).ipcModule);

// Each card's own state, as its hook returns it.
interface CardStates {
  apiKeys: ReturnType<typeof useApiKeysCard>;
  googleTTS: ReturnType<typeof useGoogleTtsCard>;
  blockSettings: ReturnType<typeof useBlockSettingsCard>;
  blockRecall: ReturnType<typeof useBlockRecallCard>;
  gpuAcceleration: ReturnType<typeof useGpuCard>;
  localModels: ReturnType<typeof useLocalModelsCard>;
  relationshipDifficulty: ReturnType<typeof useRelationshipDifficultyCard>;
  trustPersonality: ReturnType<typeof useTrustPersonalityCard>;
  decisionIntelligence: ReturnType<typeof useDecisionCard>;
}
const cardsOf = (frame: SettingsFrame) => frame.cards as unknown as CardStates;

const MOUNT_LOADS = [
  'get_configured_api_keys',
  'get_block_preferences',
  'get_relationship_difficulty',
  'get_google_tts_path',
  'get_decision_config',
  'list_zorvs',
  'get_memory_config',
  'check_gpu_acceleration',
];
const UPDATE_COMMANDS = /heavy|backend|updater|plugin:|bundle/;
const frameCommands = () => fake.names().filter((n) => !UPDATE_COMMANDS.test(n));

function answerAll() {
  fake
    .handle('get_configured_api_keys', () => ({ providers: ['openai', 'deepgram'] }))
    .handle('get_block_preferences', () => ({ ...DEFAULT_BLOCK_PREFERENCES, individual_anchor_threshold: 12, group_anchor_threshold: 3 }))
    .handle('get_relationship_difficulty', () => ({ difficulty: 'quick', description: 'Fast' }))
    .handle('get_difficulty_presets', () => ({ quick: { name: 'Quick' } }))
    .handle('get_google_tts_path', () => ({ path: '/keys/google.json' }))
    .handle('get_decision_config', () => ({ success: true, config: { ...DEFAULT_DECISION_CONFIG, trust_threshold: 90 } }))
    .handle('list_zorvs', () => [
      { zorv_id: 'z1', name: 'Ada', ai_model: 'x' },
      { zorv_id: 'z2', name: 'Bo' },
    ])
    .handle('get_memory_config', () => ({ success: true, config: { ...DEFAULT_MEMORY_CONFIG, max_recalls: 9 } }))
    .handle('check_gpu_acceleration', () => ({ success: true, cuda_available: true }))
    .handle('get_trust_personality', () => ({ trust_profile: 'social' }))
    .handle('check_ollama_status', () => ({ running: true, models: ['llama3.2'] }))
    .handle('check_local_tts_models', () => ({ kokoro_installed: true }));
}

const header = (title: string | RegExp) => screen.getByRole('button', { name: title });

beforeEach(() => {
  fake.reset();
  useNavigationStore.setState(useNavigationStore.getInitialState(), true);
  useAuthStore.getState().login('ada', '/data', 'master-pw');
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

describe('SettingsTab page', () => {
  it('shows thirteen closed cards, seven left and six right, in order', async () => {
    answerAll();
    render(<SettingsTab />);
    const titles = (column: string) =>
      within(screen.getByTestId(column))
        .getAllByRole('button', { expanded: false })
        .map((b) => b.textContent?.replace('▼', '').trim());
    expect(screen.getByRole('heading', { name: 'Settings' })).toBeInTheDocument();
    expect(screen.getByText('Configure API keys and global preferences')).toBeInTheDocument();
    await waitFor(() => expect(header(/GPU Acceleration/)).toHaveTextContent('⚡ GPU Acceleration'));
    expect(titles('settings-column-1')).toEqual([
      '🔑 API Keys',
      '🎙️ Google Cloud TTS',
      '⚓ Anchor & Backup',
      '🔮 Block Recall',
      '🎤 Voices',
      '⚡ GPU Acceleration',
      '📦 Local Models',
    ]);
    expect(titles('settings-column-2')).toEqual([
      '💞 Relationship Difficulty',
      '🎭 Trust Personality',
      '🧠 Decision Intelligence',
      '🔐 Security',
      '🎉 Celebrations',
      '🔄 Software Updates',
    ]);
    expect(screen.queryByTestId(/^card-body-/)).toBeNull();
  });

  it('draws every card title alike, those of cards with their own shell too', async () => {
    answerAll();
    render(<SettingsTab />);
    await waitFor(() => expect(header(/GPU Acceleration/)).toHaveTextContent('⚡ GPU Acceleration'));
    const titles = screen.getAllByRole('button', { expanded: false }).map((button) => within(button).getByRole('heading', { level: 3 }));
    expect(titles.map((title) => title.textContent)).toContain('🔄 Software Updates');
    expect(titles.map((title) => title.textContent)).toContain('🔐 Security');
    expect(new Set(titles.map((title) => title.className)).size).toBe(1);
  });

  it('starts the mount loads in order, then the trust profile of the first agent', async () => {
    answerAll();
    render(<SettingsTab />);
    await waitFor(() => expect(fake.sent('get_trust_personality')).toHaveLength(1));
    const sent = frameCommands();
    expect(sent.slice(0, 8)).toEqual(MOUNT_LOADS);
    expect(sent).toContain('get_difficulty_presets');
    expect(fake.sent('get_trust_personality')[0].args).toEqual({ userId: 'ada', zorvId: 'z1', password: 'master-pw' });
    expect(fake.sent('list_zorvs')[0].args).toEqual({ userId: 'ada', password: 'master-pw' });
    expect(fake.listening('ollama-pull-progress')).toBe(1);
  });

  it('opens and closes cards independently; Local Models refreshes at every opening only', async () => {
    answerAll();
    useNavigationStore.setState((s) => ({ selectionByTab: { ...s.selectionByTab, settings: ['z2'] } }));
    render(
      <AudioProvider>
        <VoiceLibraryProvider>
          <SettingsTab />
        </VoiceLibraryProvider>
      </AudioProvider>,
    );
    await waitFor(() => expect(fake.sent('list_zorvs')).toHaveLength(1));
    fireEvent.click(header(/Voices/));
    fireEvent.click(header(/Block Recall/));
    expect(header(/Voices/)).toHaveAttribute('aria-expanded', 'true');
    expect(header(/Block Recall/)).toHaveAttribute('aria-expanded', 'true');
    await waitFor(() => expect(screen.getByTestId('voice-settings-panel')).toHaveAttribute('data-zorv-id', 'z2'));
    fireEvent.click(header(/Voices/));
    expect(screen.queryByTestId('voice-settings-panel')).toBeNull();

    const checks = () => fake.names().filter((n) => n === 'check_ollama_status' || n === 'check_local_tts_models');
    fireEvent.click(header(/Local Models/));
    expect(checks()).toEqual(['check_ollama_status', 'check_local_tts_models']);
    fireEvent.click(header(/Local Models/));
    expect(checks()).toHaveLength(2);
    fireEvent.click(header(/Local Models/));
    expect(checks()).toHaveLength(4);
  });

  it('keeps "Checking GPU status..." and the plain glyph when the GPU check fails or says no', async () => {
    fake.handle('check_gpu_acceleration', () => ({ success: false, cuda_available: true }));
    render(<SettingsTab />);
    await waitFor(() => expect(fake.sent('check_gpu_acceleration')).toHaveLength(1));
    fireEvent.click(header(/GPU Acceleration/));
    expect(header(/GPU Acceleration/)).toHaveTextContent('🖥️ GPU Acceleration');
    expect(screen.getByText('Checking GPU status...')).toBeInTheDocument();
  });
});

describe('useSettingsFrame', () => {
  it('takes the loaded values', async () => {
    answerAll();
    const { result } = renderHook(() => useSettingsFrame());
    await waitFor(() => expect(cardsOf(result.current).trustPersonality.trustProfile).toBe('social'));
    const frame = result.current;
    const cards = cardsOf(frame);
    expect(cards.apiKeys.apiKeyStatus.map((s) => `${s.provider}:${s.configured}`)).toEqual([
      'openai:true',
      'anthropic:false',
      'google:false',
      'deepseek:false',
      'perplexity:false',
      'venice:false',
      'nanogpt:false',
      'pinata_jwt:false',
      'elevenlabs:false',
      'deepgram:true',
    ]);
    expect(cards.blockSettings.thresholdFields).toEqual(['12', '3']);
    expect(cards.relationshipDifficulty.difficulty).toEqual({ difficulty: 'quick', description: 'Fast' });
    expect(cards.relationshipDifficulty.presets).toEqual({ quick: { name: 'Quick' } });
    expect(cards.googleTTS.googlePath).toBe('/keys/google.json');
    expect(cards.decisionIntelligence.decisionConfig.trust_threshold).toBe(90);
    expect(cards.blockRecall.memoryConfig.max_recalls).toBe(9);
    expect(cards.blockRecall.memoryDraft.max_recalls).toBe(9);
    expect(frame.zorvOptions).toEqual([
      { zorv_id: 'z1', name: 'Ada' },
      { zorv_id: 'z2', name: 'Bo' },
    ]);
    expect(cards.gpuAcceleration.gpuStatus).toMatchObject({ cuda_available: true });
  });

  it('keeps every initial value when every load fails, and clears every flag', async () => {
    const { result } = renderHook(() => useSettingsFrame());
    await waitFor(() =>
      expect(
        ((cards) => [
          cards.blockSettings.blockLoading,
          cards.relationshipDifficulty.relationshipLoading,
          cards.googleTTS.googleLoading,
          cards.decisionIntelligence.decisionLoading,
          cards.blockRecall.memoryLoading,
        ])(cardsOf(result.current)),
      ).toEqual([false, false, false, false, false]),
    );
    const frame = result.current;
    const cards = cardsOf(frame);
    expect(cards.apiKeys.apiKeyStatus).toEqual([]);
    expect(cards.blockSettings.blockPreferences).toEqual(DEFAULT_BLOCK_PREFERENCES);
    expect(cards.blockSettings.thresholdFields).toEqual(['10', '5']);
    expect(cards.relationshipDifficulty.difficulty).toEqual(DEFAULT_DIFFICULTY);
    expect(cards.googleTTS.googlePath).toBe('');
    expect(cards.decisionIntelligence.decisionConfig).toEqual(DEFAULT_DECISION_CONFIG);
    expect(cards.blockRecall.memoryConfig).toEqual(DEFAULT_MEMORY_CONFIG);
    expect(frame.zorvOptions).toEqual([]);
    expect(cards.trustPersonality.trustZorvId).toBe('');
    expect(cards.gpuAcceleration.gpuStatus).toBeNull();
    expect(fake.sent('get_trust_personality')).toHaveLength(0);
    const logged = vi.mocked(console.error).mock.calls.map((c) => c[0]);
    for (const text of [
      'Failed to load configured keys:',
      'Failed to load block preferences:',
      'Failed to load relationship settings:',
      'Failed to load Google TTS path:',
      'Failed to load decision config:',
      'Failed to load zorvs:',
      'Failed to load memory config:',
      'Failed to check GPU acceleration:',
    ]) {
      expect(logged).toContain(text);
    }
  });

  it('keeps a loaded difficulty when only the presets fail, and falls back to "balanced" when the trust profile fails', async () => {
    answerAll();
    fake.handle('get_difficulty_presets', () => {
      throw 'no presets';
    });
    fake.handle('get_trust_personality', () => {
      throw 'locked';
    });
    const { result } = renderHook(() => useSettingsFrame());
    await waitFor(() => expect(cardsOf(result.current).relationshipDifficulty.relationshipLoading).toBe(false));
    expect(cardsOf(result.current).relationshipDifficulty.difficulty).toEqual({ difficulty: 'quick', description: 'Fast' });
    expect(cardsOf(result.current).relationshipDifficulty.presets).toEqual({});
    await waitFor(() => expect(console.error).toHaveBeenCalledWith('Failed to load trust personality:', 'locked'));
    expect(cardsOf(result.current).trustPersonality.trustProfile).toBe('balanced');
  });

  it('sends no trust request without a password, and leaves values alone on an unsuccessful reply', async () => {
    answerAll();
    useAuthStore.setState({ password: null });
    fake.handle('get_memory_config', () => ({ success: false, config: { max_recalls: 1 } }));
    const { result } = renderHook(() => useSettingsFrame());
    await waitFor(() => expect(cardsOf(result.current).trustPersonality.trustZorvId).toBe('z1'));
    await waitFor(() => expect(cardsOf(result.current).blockRecall.memoryLoading).toBe(false));
    expect(cardsOf(result.current).blockRecall.memoryConfig).toEqual(DEFAULT_MEMORY_CONFIG);
    expect(fake.sent('get_trust_personality')).toHaveLength(0);
  });

  it('follows the pull progress and refreshes the models when a pull is done', async () => {
    answerAll();
    const { result } = renderHook(() => useSettingsFrame());
    await waitFor(() => expect(fake.listening('ollama-pull-progress')).toBe(1));
    act(() => fake.emit('ollama-pull-progress', { model: 'm', status: 'pulling', completed: 5, total: 10, digest: 'd' }));
    expect(cardsOf(result.current).localModels.pullProgress).toEqual({ status: 'pulling', completed: 5, total: 10 });
    act(() => fake.emit('ollama-pull-progress', { model: 'm', status: 'done' }));
    expect(cardsOf(result.current).localModels.pullProgress).toBeNull();
    await waitFor(() => expect(cardsOf(result.current).localModels.ollamaModels).toEqual(['llama3.2']));
  });

  it('runs a registered card: its load at its step around the agent list, its opening hook on opening only', async () => {
    const onOpen = vi.fn();
    const fixture: SettingsCardDefinition[] = [
      {
        key: 'late',
        column: 1,
        title: 'Late',
        loadStep: 9,
        useCard: () => ({ load: () => void fake.invoke('late_load').catch(() => {}) }),
      },
      {
        key: 'early',
        column: 2,
        title: 'Early',
        loadStep: 1,
        reloadsWithPassword: true,
        useCard: () => ({ load: () => void fake.invoke('early_load').catch(() => {}), onOpen }),
      },
      { key: 'own', column: 2, title: 'Own', Shell: () => null },
    ];
    const { result } = renderHook(() => useSettingsFrame(fixture));
    await waitFor(() => expect(fake.names()).toEqual(['early_load', 'list_zorvs', 'late_load']));
    expect(result.current.collapsedCards).toEqual({ late: true, early: true, own: true });

    act(() => useAuthStore.setState({ password: 'changed' }));
    await waitFor(() => expect(fake.names()).toHaveLength(4));
    expect(fake.names()[3]).toBe('early_load');

    act(() => result.current.toggleCard('early'));
    act(() => result.current.toggleCard('early'));
    expect(onOpen).toHaveBeenCalledTimes(1);
  });

  it('strips one leading mark from toast texts and replaces an earlier toast', () => {
    expect(['✅ Saved', '❌Failed', '✅ ✅ twice', 'plain ✅'].map(toastText)).toEqual(['Saved', 'Failed', '✅ twice', 'plain ✅']);
    const { result } = renderHook(() => useSettingsFrame());
    act(() => result.current.showToast('✅ Saved'));
    expect(result.current.toast).toEqual({ message: 'Saved', type: 'success' });
    act(() => result.current.showToast('❌ Broke', 'error'));
    expect(result.current.toast).toEqual({ message: 'Broke', type: 'error' });
  });
});
