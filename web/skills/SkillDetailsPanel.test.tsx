import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { useAuthStore } from '../core/stores/authStore';
import { fake } from '../core/testing/fakeIpc';
import { SkillDetailsPanel } from './SkillDetailsPanel';
import { categoryById, flattenSkillTree, type SkillRecord } from './skillTree';

vi.mock('../core/ipc', async () => (await import('../core/testing/fakeIpc')).ipcModule);

const tree = flattenSkillTree();
const withPatches = (patches: Record<string, Partial<SkillRecord>>) => tree.map((s) => (patches[s.id] ? { ...s, ...patches[s.id] } : s));

function show(skillId: string, all: SkillRecord[]) {
  const skill = all.find((s) => s.id === skillId)!;
  const onSkillUnlocked = vi.fn();
  render(
    <SkillDetailsPanel
      skill={skill}
      category={categoryById(skill.category)}
      allSkills={all}
      zorvId="z1"
      onClose={() => {}}
      onSkillUnlocked={onSkillUnlocked}
    />,
  );
  return { onSkillUnlocked };
}

beforeEach(() => {
  fake.reset();
  useAuthStore.getState().login('ada', '/data', 'pw');
});

describe('the unlock requirements', () => {
  it.each([
    ['99.5 XP in the sun', { coding: { xp: 99.5 } }, 'testing', 'Need 0.5 more XP in Coding', true],
    ['100 XP in the sun', { coding: { xp: 100 } }, 'testing', '🔓 Unlock This Skill', false],
    ['a locked planet with plenty of XP', { testing: { xp: 400 } }, 'unit_tests', 'Unlock Testing first', true],
    ['an open planet short of 50 XP', { testing: { xp: 12.34, unlocked: true } }, 'unit_tests', 'Need 37.7 more XP in Testing', true],
  ])('with %s the button reads its need', (_name, patches, id, label, disabled) => {
    show(id, withPatches(patches));
    const button = screen.getByRole('button', { name: label });
    expect(button.hasAttribute('disabled')).toBe(disabled);
  });

  it('states that a locked sun needs nothing, and offers no button', () => {
    show('finance', withPatches({ finance: { unlocked: false } }));
    expect(screen.getByText('This skill should be unlocked by default.')).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: /Unlock/ })).toBeNull();
  });

  it('unlocks through the backend and reloads whatever the reply says', async () => {
    fake.handle('unlock_skill', () => ({ success: false, error: 'not enough XP' }));
    const { onSkillUnlocked } = show('testing', withPatches({ coding: { xp: 150 } }));
    fireEvent.click(screen.getByRole('button', { name: '🔓 Unlock This Skill' }));
    await waitFor(() => expect(onSkillUnlocked).toHaveBeenCalledTimes(1));
    expect(fake.sent('unlock_skill').map((c) => c.args)).toEqual([{ userId: 'ada', zorvId: 'z1', skillId: 'testing' }]);
  });

  it('does nothing without a user id, and only logs a failed unlock', async () => {
    useAuthStore.setState({ userId: null });
    const { onSkillUnlocked } = show('testing', withPatches({ coding: { xp: 150 } }));
    fireEvent.click(screen.getByRole('button', { name: '🔓 Unlock This Skill' }));
    expect(fake.sent('unlock_skill')).toHaveLength(0);
    act(() => useAuthStore.setState({ userId: 'ada' }));
    fake.handle('unlock_skill', () => {
      throw 'Backend not ready';
    });
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    fireEvent.click(screen.getByRole('button', { name: '🔓 Unlock This Skill' }));
    await waitFor(() => expect(error).toHaveBeenCalledWith('Failed to unlock skill:', 'Backend not ready'));
    expect(onSkillUnlocked).not.toHaveBeenCalled();
    expect(screen.getByRole('button', { name: '🔓 Unlock This Skill' })).not.toBeDisabled();
  });
});

describe('an open skill', () => {
  it('shows progress, reward and evidence', () => {
    show(
      'testing',
      withPatches({
        testing: {
          unlocked: true,
          xp: 125,
          maxXP: 500,
          tier: 'advanced',
          level: 100,
          evidence: ['blk-1', { block_id: 'blk-2', description: 'Wrote a test' }, { block_id: 'blk-3', xp_gained: 2.25 }],
        },
      }),
    );
    expect(screen.getByText('125 / 500 XP')).toBeInTheDocument();
    expect(screen.getByText('25.0%')).toBeInTheDocument();
    expect(screen.getByTestId('xp-bar')).toHaveStyle({ width: '25%' });
    expect(screen.getAllByText('Advanced')).toHaveLength(2);
    expect(screen.getByText('run_tests()')).toBeInTheDocument();
    expect(screen.getByText('Evidence (3)')).toBeInTheDocument();
    expect(screen.getByText('blk-1')).toBeInTheDocument();
    expect(screen.getByText('Wrote a test')).toBeInTheDocument();
    expect(screen.getAllByText(/^\+.* XP$/).map((el) => el.textContent)).toEqual(['+2.3 XP']);
    expect(screen.getByText('Mastered!')).toBeInTheDocument();
    expect(screen.getByText('Tool unlocked: run_tests')).toBeInTheDocument();
    expect(screen.queryByText('Unlock Requirements')).toBeNull();
  });
});
