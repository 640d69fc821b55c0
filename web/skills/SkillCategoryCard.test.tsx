import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { SkillCategoryCard } from './SkillCategoryCard';

describe('SkillCategoryCard', () => {
  const category = {
    category_id: 'coding',
    category_name: 'Coding',
    total_xp: 100,
    skills: [
      { skill_id: 'testing', xp: 10, level: 1, tier: 'planet', unlocked: true, tool_unlock: 'run_tests' },
      { skill_id: 'debugging', xp: 0, tier: 'planet', unlocked: false },
      { id: 'pattern_recognition_mem', xp: 20, tier: 'moon', unlocked: true },
      { skill_id: 'search_memory', xp: 30, tier: 'sun', unlocked: true },
      { skill_id: 'algorithms', xp: 40, tier: 'odd', unlocked: true },
    ],
  };

  it('summarises the first three skills with XP while closed, and lists every skill when open', () => {
    render(<SkillCategoryCard category={category} />);
    const header = screen.getByRole('button');
    // An id the icon table does not know shows the fallback.
    expect(header).toHaveTextContent(/^⚡Coding\(5 skills\)100 XP▶$/);
    expect(screen.getByText('Testing: 10, Pattern Recognition: 20, Search Memory: 30 +1 more')).toBeInTheDocument();
    fireEvent.click(header);
    const rows = screen.getAllByRole('listitem');
    expect(rows.map((row) => row.textContent)).toEqual([
      '🪐Testing🔧Lv 110 XP',
      '🪐Debugging🔒Lv 00 XP',
      '🌙Pattern RecognitionLv 020 XP',
      '☀️Search MemoryLv 030 XP',
      '🌙AlgorithmsLv 040 XP',
    ]);
    expect(screen.getByTitle('Unlocks: run_tests')).toBeInTheDocument();
    expect(rows[1]).toHaveClass('opacity-50');
  });
});
