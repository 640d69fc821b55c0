import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { useState } from 'react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { fake } from '../core/testing/fakeIpc';
import type { TraitScore } from './record';
import { badgeOpacity, badgeTooltip, selectBadges, TraitBadges, TraitPanel } from './Traits';

vi.mock('../core/ipc', async () => (await import('../core/testing/fakeIpc')).ipcModule);

const trait = (score: number, extra: Partial<TraitScore> = {}): TraitScore => ({ score, is_confident: true, evidence_count: 3, ...extra });

beforeEach(() => fake.reset());

describe('trait badges', () => {
  it('shows confident traits and emerging ones from 40, warnings first, then by score', () => {
    const picked = selectBadges(
      {
        kind: trait(90),
        shy: trait(39, { is_confident: false }),
        curious: trait(40, { is_confident: false }),
        petty: trait(50),
        funny: trait(90),
      },
      8,
      true,
    );
    expect(picked.map((b) => b.name)).toEqual(['petty', 'kind', 'funny', 'curious']);
    expect(selectBadges({ curious: trait(60, { is_confident: false }) }, 8, false)).toEqual([]);
  });

  it.each([
    [trait(75), 1],
    [trait(74), 0.9],
    [trait(90, { is_confident: false }), 0.6],
  ])('draws %j at opacity %s', (score, opacity) => {
    expect(badgeOpacity(score)).toBe(opacity);
  });

  it('writes the volatility line above 25 only, and names the source', () => {
    expect(badgeTooltip('kind', trait(80, { volatility: 25, source: 'both' }), { description: 'Is kind' })).toBe(
      'Is kind\nConfidence: 80%\nEvidence: 3 evaluations\nFirst detected: Unknown\nSource: Metrics + AI',
    );
    expect(badgeTooltip('kind', trait(80, { volatility: 26, source: 'ai_direct' }))).toContain(
      'Volatility: 26% (inconsistent)\nSource: AI detected',
    );
  });

  it('counts every trait handed in for the surplus', () => {
    const scores = Object.fromEntries(Array.from({ length: 9 }, (_, i) => [`t${i}`, trait(10, { is_confident: false })]));
    scores.t0 = trait(90);
    render(<TraitBadges traitScores={scores} traitDefinitions={{}} maxDisplay={6} />);
    expect(screen.getAllByTestId(/^trait-/)).toHaveLength(1);
    expect(screen.getByText('+3 more')).toBeInTheDocument();
  });
});

describe('trait panel', () => {
  function Host({ disabled = false }: { disabled?: boolean }) {
    const [overrides, setOverrides] = useState<Record<string, boolean>>({});
    return (
      <TraitPanel
        entityId="e"
        traitScores={{ kind: trait(80), funny: trait(70) }}
        traitDefinitions={{ kind: { icon: '💛' } }}
        manualOverrides={overrides}
        zorvId="z"
        userId="u"
        password="p"
        disabled={disabled}
        onTraitOverride={(name, visible) => setOverrides((o) => ({ ...o, [name]: visible }))}
      />
    );
  }

  it('hides a trait at once although the command is refused', async () => {
    vi.spyOn(console, 'debug').mockImplementation(() => {});
    render(<Host />);
    fireEvent.click(screen.getByRole('button', { name: 'Hide kind' }));
    await waitFor(() => expect(screen.queryByTestId('trait-kind')).toBeNull());
    expect(screen.getByText(/\(1 hidden\)/)).toBeInTheDocument();
    expect(fake.sent('set_trait_override')[0].args).toEqual({
      userId: 'u',
      zorvId: 'z',
      entityId: 'e',
      trait: 'kind',
      visible: false,
      password: 'p',
    });
  });

  it('offers no hide buttons while disabled', () => {
    render(<Host disabled />);
    expect(screen.getByTestId('trait-kind')).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: /Hide/ })).toBeNull();
  });
});
