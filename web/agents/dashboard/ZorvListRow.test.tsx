import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import type { Zorv } from '../../core/zorv';
import type { ZorvItemProps } from './itemProps';
import { formatVoiceLabel } from '../../voice';
import { ZorvListRow } from './ZorvListRow';

const base: Zorv = { zorv_id: 'z1', name: 'nova', ai_provider: 'ollama', ai_model: 'llama3.2', status: 'active' };

function renderRow(fields: Partial<Zorv> = {}, props: Partial<ZorvItemProps> = {}) {
  const all: ZorvItemProps = {
    zorv: { ...base, ...fields },
    allZorvs: [],
    onDelete: vi.fn(),
    onSelect: vi.fn(),
    onUpdateConfig: vi.fn(async () => {}),
    getAvatarPath: () => undefined,
    toggleSelection: vi.fn(),
    ...props,
  };
  render(<ZorvListRow {...all} />);
  return all;
}

const dot = () => screen.getByTestId('status-dot');

describe('ZorvListRow', () => {
  it.each([
    ['active', 'rgb(0, 255, 136)', 'Active'],
    ['inactive', 'rgb(255, 51, 102)', 'Inactive'],
    ['busy', 'var(--color-accent-warning)', 'Busy'],
    ['sleeping', '', 'Sleeping'],
  ])('shows the status %s with its dot colour', (status, background, text) => {
    renderRow({ status });
    expect(dot().style.background).toBe(background);
    expect(dot().parentElement).toHaveTextContent(text);
  });

  it('shows the figures it has and leaves out those it lacks', () => {
    renderRow({ memory_blocks_count: 12345, home_blockchain: 'bitcoincash', creator: 'ada', voice_model: 'openai:alloy' });
    expect(screen.getByText((12345).toLocaleString())).toBeInTheDocument();
    expect(screen.getByText('Bitcoin Cash')).toBeInTheDocument();
    expect(screen.getByText('By: ada')).toBeInTheDocument();
    expect(screen.getByText('Voice: OpenAI: Alloy')).toBeInTheDocument();
    // An empty colour falls back to the default green, text included.
    expect(screen.getByText(/^Color:/)).toHaveTextContent('Color:#00ff88');
  });

  it('omits absent figures and the voice, and shows an unknown chain as it is', () => {
    renderRow({ memory_blocks_count: null, home_blockchain: 'litecoin' });
    expect(screen.queryByText('Blocks')).toBeNull();
    expect(screen.getByText('litecoin')).toBeInTheDocument();
    expect(screen.queryByText(/^Voice:/)).toBeNull();
    expect(screen.queryByText(/^By:/)).toBeNull();
  });

  it('selects on a click with its modifiers, and draws the selection in the Zorv colour', () => {
    const props = renderRow({ favorite_color: '#123456' }, { isSelected: true });
    fireEvent.click(screen.getByText('nova'), { ctrlKey: true, shiftKey: true });
    expect(props.toggleSelection).toHaveBeenCalledWith('z1', true, true);
    const card = screen.getByText('nova').closest('.glass-card') as HTMLElement;
    expect(card).toHaveStyle({ border: '3px solid #123456' });
    expect(card.style.boxShadow).toContain('#12345660');
  });

  it('offers Reset only when given, and falls back to the initial when the avatar fails', () => {
    renderRow({}, { getAvatarPath: () => 'asset://localhost/broken.png' });
    expect(screen.queryByRole('button', { name: 'Reset' })).toBeNull();
    fireEvent.error(screen.getByAltText('nova avatar'));
    expect(screen.queryByAltText('nova avatar')).toBeNull();
    expect(screen.getByTitle('Drag to reorder')).toHaveTextContent('N');
  });
});

describe('formatVoiceLabel', () => {
  it.each([
    ['', 'None'],
    [null, 'None'],
    ['openai:alloy', 'OpenAI: Alloy'],
    ['kokoro:af_heart', 'Kokoro: Heart'],
    ['qwen3:Ono_Anna', 'Qwen3: Ono Anna'],
    ['gemini:puck:extra', 'Gemini: Puck'],
    ['custom:abc', '✨ Custom: abc'],
    ['af_heart', 'af_heart'],
  ])('%j reads %j', (voice, label) => {
    expect(formatVoiceLabel(voice)).toBe(label);
  });
});
