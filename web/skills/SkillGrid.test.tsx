import { fireEvent, render, screen, within } from '@testing-library/react';
import { useState } from 'react';
import { describe, expect, it } from 'vitest';
import { DEFAULT_GRID_FILTERS, filterSkills, headerBefore, SkillGrid, type GridFilters } from './SkillGrid';
import { coreToolsOf, skillToolsOf } from './SkillsTab';
import { flattenSkillTree, type SkillRecord } from './skillTree';

function Host({ skills, initial = {} }: { skills: SkillRecord[]; initial?: Partial<GridFilters> }) {
  const [filters, setFilters] = useState<GridFilters>({ ...DEFAULT_GRID_FILTERS, ...initial });
  return <SkillGrid skills={skills} filters={filters} onFiltersChange={setFilters} selectedSkillId={null} onSelect={() => {}} />;
}

const cardIds = () => screen.queryAllByTestId(/^skill-card-/).map((el) => el.dataset.testid!.replace('skill-card-', ''));
const headers = () => screen.queryAllByTestId('grid-header').map((el) => el.textContent);

describe('the grid view', () => {
  const tree = flattenSkillTree();
  const shownIds = (patch: Partial<GridFilters>) => filterSkills(tree, { ...DEFAULT_GRID_FILTERS, ...patch }).map((s) => s.id);
  // Rendering all 141 cards is slow in the test DOM; two branches show the same behaviour.
  const twoBranches = tree.filter((s) => s.category === 'board_games' || s.category === 'finance');

  it('finds the two skills that mention SEND, by reward and by description', () => {
    expect(shownIds({ search: 'SEND' })).toEqual(['bump_king', 'finance']);
    expect(shownIds({ search: '   ' })).toHaveLength(141);
    render(<Host skills={twoBranches} />);
    fireEvent.change(screen.getByPlaceholderText('🔍 Search skills...'), { target: { value: 'SEND' } });
    expect(cardIds()).toEqual(['bump_king', 'finance']);
    expect(screen.getByTestId('grid-count')).toHaveTextContent('2 / 42 skills');
  });

  it('heads each band of levels, and each branch after the first in branch order', () => {
    const list = filterSkills(tree, { ...DEFAULT_GRID_FILTERS, sort: 'category' });
    const headings = list.map((_, i) => headerBefore(list, i, 'category')).filter(Boolean);
    expect(list[0].id).toBe('ai_reasoning');
    expect(headings).toEqual([
      '🎮 Board Games',
      '💻 Coding',
      '🎨 Creative Expression',
      '💰 Finance',
      '📚 Memory & Recall',
      '🛡️ Security & Privacy',
      '🤝 Social Intelligence',
    ]);
    render(<Host skills={twoBranches} />);
    expect(headers()).toEqual(['Level 0-9']);
    expect(cardIds().slice(0, 3)).toEqual(['board_games', 'chess', 'opening_scholar']);
  });

  it('chooses filters from its menus and shows the empty state', () => {
    expect(shownIds({ status: 'locked', type: 'sun' })).toEqual([]);
    render(<Host skills={twoBranches} />);
    const menuButton = (id: string) => document.querySelector(`[data-menu="${id}"]`) as HTMLElement;
    const entry = (label: string) => within(screen.getByRole('menu')).getByText(label);
    fireEvent.click(menuButton('status'));
    fireEvent.click(entry('🔒 Locked'));
    expect(screen.queryByRole('menu')).toBeNull();
    expect(menuButton('status')).toHaveTextContent('🔒 Locked');
    fireEvent.click(menuButton('type'));
    fireEvent.click(menuButton('sort'));
    // Opening one menu closes the other.
    expect(screen.getAllByRole('menu')).toHaveLength(1);
    fireEvent.mouseDown(document.body);
    expect(screen.queryByRole('menu')).toBeNull();
    fireEvent.click(menuButton('type'));
    fireEvent.click(entry('🌟 Suns'));
    expect(screen.getByText('No skills found')).toBeInTheDocument();
    expect(screen.getByText('Try adjusting your filters or search query')).toBeInTheDocument();
    expect(screen.getByTestId('grid-count')).toHaveTextContent('0 / 42 skills');
  });

  it('sorts by level and XP, missing numbers counting 0, keeping ties in list order', () => {
    const skills = flattenSkillTree()
      .slice(0, 4)
      .map((s, i) => ({ ...s, level: [3, undefined, 3, 12][i], xp: [5, 9, undefined, 1][i] }));
    const ids = (sort: GridFilters['sort']) => filterSkills(skills, { ...DEFAULT_GRID_FILTERS, sort }).map((s) => s.id);
    expect(ids('level')).toEqual(['quick_insight', 'ai_reasoning', 'trend_detection', 'pattern_recognition']);
    expect(ids('xp')).toEqual(['pattern_recognition', 'ai_reasoning', 'quick_insight', 'trend_detection']);
  });
});

describe('the tools of a fresh tree', () => {
  it('lists the eight suns as skill tools and six core tools', () => {
    const skills = flattenSkillTree();
    expect(skillToolsOf(skills).map((s) => s.toolCallReward)).toEqual([
      'recall_similar',
      'get_relationship_context',
      'develop_code',
      'switch_model',
      'store_knowledge',
      'verify_chain_integrity',
      'play_game',
      'send_bch',
    ]);
    expect(coreToolsOf(skills)).toEqual([
      'get_system_state',
      'update_system_state',
      'get_skill_tree',
      'web_search',
      'browse_url',
      'process_document',
    ]);
  });
});
