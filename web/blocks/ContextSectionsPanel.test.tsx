import { fireEvent, render, screen, within } from '@testing-library/react';
import { useState } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { ContextSectionsPanel, getContextSectionData, type ContextSection } from './ContextSectionsPanel';
import { SectionView, type SectionViewState } from './SectionViews';

vi.mock('../core/ipc', async () => (await import('../core/testing/fakeIpc')).ipcModule);

const ACTIVE = {
  genesis_identity: { name: 'Ada' },
  stats: { total_anchors: 1 },
  settings: { model_mode: 'REVOLVER' },
  skills: { totals: { total_xp: 40 } },
  relationships: { count: 2 },
  health: { overall_status: 'healthy' },
  chain: { total_blocks: 1 },
};
const MEMORY = {
  estimated_tokens: 45000,
  max_context_window: 128000,
  session: { count: 1, blocks: [] },
  semantic_recalls: { count: 2, blocks: [] },
  recent_permanent: { count: 3, blocks: [] },
};

function open(props: Partial<Parameters<typeof ContextSectionsPanel>[0]> = {}) {
  const onSectionSelect = vi.fn();
  render(<ContextSectionsPanel data={ACTIVE} shortTermMemory={MEMORY} onSectionSelect={onSectionSelect} {...props} />);
  fireEvent.click(screen.getByRole('button', { name: /System State/ }));
  return onSectionSelect;
}
const row = (type: string) => document.querySelector(`[data-section="${type}"]`) as HTMLElement | null;

describe('ContextSectionsPanel', () => {
  it('shows the gauge in the middle colour with its tooltip, closed at first', () => {
    render(<ContextSectionsPanel data={ACTIVE} shortTermMemory={MEMORY} />);
    const gauge = screen.getByTestId('token-gauge');
    expect(gauge).toHaveTextContent('~45.0K tokens');
    expect(gauge).toHaveAttribute('data-color', 'yellow');
    expect(gauge).toHaveAttribute('title', '35.2% of 128K context window');
    expect(row('identity')).toBeNull();
  });

  it('lists the rows in order with their badges; no wallet means no Financial row', () => {
    open();
    const types = [...document.querySelectorAll('[data-section]')].map((el) => (el as HTMLElement).dataset.section);
    expect(types).toEqual([
      'identity',
      'zorv_profile',
      'owner_info',
      'stats',
      'settings',
      'skills',
      'relationships',
      'mood',
      'health',
      'session',
      'recalled',
      'history',
      'chain',
    ]);
    expect(within(row('zorv_profile')!).getByText("Ada's Profile")).toBeInTheDocument();
    expect(within(row('stats')!).getByText('1 anchor')).toBeInTheDocument();
    expect(within(row('settings')!).getByText('Revolver')).toBeInTheDocument();
    expect(within(row('session')!).getByText('1 block')).toBeInTheDocument();
    expect(within(row('history')!).getByText('3 blocks')).toBeInTheDocument();
    expect(within(row('chain')!).getByText('1 block')).toBeInTheDocument();
  });

  it('without a short-term memory drops Recalled and History and the Session badge', () => {
    open({ shortTermMemory: undefined, data: { ...ACTIVE, wallet: { balance_sats: 5000 } } });
    expect(row('recalled')).toBeNull();
    expect(row('history')).toBeNull();
    expect(within(row('session')!).queryByText(/block/)).toBeNull();
    expect(within(row('financial')!).getByText('5000 sats')).toBeInTheDocument();
    expect(screen.queryByTestId('token-gauge')).toBeNull();
  });

  it('dims Mood without a mood and ignores clicks on it', () => {
    const select = open();
    expect(row('mood')).toHaveTextContent('😐');
    expect(row('mood')).toHaveClass('opacity-40');
    fireEvent.click(row('mood')!);
    expect(select).not.toHaveBeenCalled();
  });

  it('selects a section, then clears it on the second click', () => {
    function Host() {
      const [selected, setSelected] = useState<ContextSection | null>(null);
      return (
        <>
          <ContextSectionsPanel data={ACTIVE} shortTermMemory={MEMORY} selectedSection={selected?.type} onSectionSelect={setSelected} />
          <p data-testid="picked">{selected ? JSON.stringify(selected) : 'none'}</p>
        </>
      );
    }
    render(<Host />);
    fireEvent.click(screen.getByRole('button', { name: /System State/ }));
    fireEvent.click(row('stats')!);
    expect(JSON.parse(screen.getByTestId('picked').textContent!)).toEqual({
      type: 'stats',
      data: { total_anchors: 1 },
      title: 'Stats',
      icon: '📊',
    });
    expect(row('stats')).toHaveTextContent('◀');
    fireEvent.click(row('stats')!);
    expect(screen.getByTestId('picked')).toHaveTextContent('none');
  });

  it('shows the loading card and nothing without data', () => {
    const { rerender, container } = render(<ContextSectionsPanel data={ACTIVE} loading />);
    expect(screen.getByText('Loading context...')).toBeInTheDocument();
    rerender(<ContextSectionsPanel data={null} />);
    expect(container).toBeEmptyDOMElement();
  });
});

describe('getContextSectionData', () => {
  const preview = {
    active_context: { settings: { autonomous_mode_enabled: true }, session: { id: 's' }, wallet: { p: 1 } },
    short_term_memory: MEMORY,
  };
  it.each([
    ['settings', { autonomous_mode_enabled: true, model_mode: 'Autonomous' }],
    ['session', { id: 's', blocks: MEMORY.session }],
    ['financial', { p: 1 }],
    ['recalled', MEMORY.semantic_recalls],
    ['nonsense', undefined],
  ])('%s', (type, data) => expect(getContextSectionData(preview, type)).toEqual(data));

  it('gives no settings section data without settings', () => {
    expect(getContextSectionData({ active_context: {} }, 'settings')).toBeUndefined();
  });
});

function ViewHost({ section, userId = 'ada' }: { section: ContextSection; userId?: string }) {
  const [privateOpen, setPrivateOpen] = useState(false);
  const [publicOpen, setPublicOpen] = useState(false);
  const [openCategories, setOpen] = useState<ReadonlySet<string>>(new Set());
  const view: SectionViewState = {
    privateOpen,
    publicOpen,
    openCategories,
    setPrivateOpen,
    setPublicOpen,
    toggleCategory: (key) => setOpen((prev) => new Set(prev.has(key) ? [...prev].filter((k) => k !== key) : [...prev, key])),
  };
  return <SectionView section={section} view={view} userId={userId} />;
}
const section = (type: string, data: unknown): ContextSection => ({ type, data, title: type, icon: '•' });

describe('section views', () => {
  it('sorts owner fields by sensitivity, counts from the data, and files unknown categories under Other', () => {
    render(
      <ViewHost
        section={section('owner_info', {
          total_fields: 3,
          private_fields: 4,
          secret_fields: 1,
          public_fields: 7,
          fields: [
            { key: 'city', value: 'Oslo', sensitivity: 'public', category: 'health' },
            { key: 'pin_code', value: '1234', sensitivity: 'secret', category: 'standard' },
            { key: 'mystery', value: 'x' },
          ],
        })}
      />,
    );
    const privateGroup = screen.getByTestId('owner-private');
    expect(within(privateGroup).getByText('5 fields')).toBeInTheDocument();
    fireEvent.click(within(privateGroup).getByRole('button', { name: /Private/ }));
    fireEvent.click(within(privateGroup).getByRole('button', { name: /Basic Info/ }));
    expect(within(privateGroup).getByText('Pin Code')).toBeInTheDocument();
    const publicGroup = screen.getByTestId('owner-public');
    fireEvent.click(within(publicGroup).getByRole('button', { name: /Public/ }));
    fireEvent.click(within(publicGroup).getByRole('button', { name: /Other/ }));
    expect(within(publicGroup).getByText('Oslo')).toBeInTheDocument();
    expect(screen.queryByText('x')).toBeNull();
  });

  it('draws relationship kinds, the owner and trust', () => {
    render(
      <ViewHost
        section={section('relationships', {
          top_relationships: [
            { entity_id: '1a2b3c4d', trust_level: 0.805 },
            { entity_id: '1a2b3c4g', name: 'Gus', trust_level: 59.5 },
            { name: 'ada', status: 'friend', trust_level: 250 },
          ],
        })}
      />,
    );
    expect(screen.getByText('🤖')).toBeInTheDocument();
    expect(screen.getByText('(human)')).toBeInTheDocument();
    expect(screen.getByText('💚')).toBeInTheDocument();
    expect(screen.getByText('(owner)')).toBeInTheDocument();
    const trust = screen.getAllByTestId('trust');
    expect(trust.map((t) => t.textContent)).toEqual(['81%', '60%', '100%']);
    expect(trust.map((t) => t.className)).toEqual(['text-emerald-400', 'text-accent-primary', 'text-emerald-400']);
  });

  it('shows recall matches only where there is a score', () => {
    render(
      <ViewHost
        section={section('recalled', {
          blocks: [
            { block_number: 3, block_type: 'MESSAGE', preview: 'p', relevance_score: 0.6 },
            { block_number: 4, block_type: 'SUMMARY', preview: 'q' },
          ],
        })}
      />,
    );
    expect(screen.getAllByTestId('memory-entry')).toHaveLength(2);
    expect(screen.getByTestId('match')).toHaveTextContent('60% match');
    expect(screen.getByTestId('match')).toHaveClass('text-accent-primary');
  });

  it('groups the revolver pool and treats Auto as manual without a lock line', () => {
    const { unmount } = render(
      <ViewHost section={section('settings', { model_mode: 'Revolver', revolver_mode_pool: ['openai:gpt-4o', '7b', 'llama3'] })} />,
    );
    expect(screen.getByTestId('pool-openai')).toBeInTheDocument();
    expect(screen.getByTestId('pool-other')).toBeInTheDocument();
    unmount();
    render(
      <ViewHost
        section={section('settings', {
          model_mode: 'Auto',
          model_locked_to: 'gpt-4o',
          visualizer: { enabled: true, waveform_style: 13, sensitivity: 0 },
        })}
      />,
    );
    expect(screen.getByTestId('mode-banner')).toHaveTextContent('🔒 Manual Mode');
    expect(screen.queryByText(/Locked to/)).toBeNull();
    expect(screen.getByText('Style 13')).toBeInTheDocument();
    expect(screen.getByTestId('sensitivity-bar')).toHaveStyle({ width: '50%' });
  });

  it('shows one category card per record, named by its key when it has no name, and the empty state for no categories', () => {
    const { unmount } = render(
      <ViewHost
        section={section('skills', {
          totals: { total_xp: 9 },
          categories: { research: { skills: [{ skill_id: 'web_research', xp: 3 }] } },
        })}
      />,
    );
    const header = screen.getByRole('button', { name: /research/ });
    expect(header).toHaveTextContent('(1 skills)');
    expect(screen.getByText('Web Research: 3')).toBeInTheDocument();
    unmount();
    render(<ViewHost section={section('skills', { totals: {}, categories: {} })} />);
    expect(screen.getByText('No skills recorded yet.')).toBeInTheDocument();
  });

  it('counts only the five block types with blocks, and hides a zero anchor block', () => {
    render(
      <ViewHost section={section('chain', { total_blocks: 7, last_anchor_block: 0, block_counts: { GAME: 2, THOUGHT: 5, MESSAGE: 0 } })} />,
    );
    expect(screen.getByTestId('block-count-chips')).toHaveTextContent(/^GAME: 2$/);
    expect(screen.queryByText('Last Anchor Block')).toBeNull();
  });
});
