import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { formatToolInput, formatToolResult, hexWithAlpha, truncateText } from './formatters';
import { ToolCallCard } from './ToolCallCard';
import { TOOL_DISPLAY_NAMES, toolDisplayName } from './toolNames';

vi.mock('../../core/ipc', async () => (await import('../../core/testing/fakeIpc')).ipcModule);

describe('tool display names', () => {
  it('holds 121 tools, derived and own labels alike, and spells out unknown ones', () => {
    expect(Object.keys(TOOL_DISPLAY_NAMES)).toHaveLength(121);
    const cases: [string, string][] = [
      ['web_search', 'Web Search'],
      ['get_system_state', 'Get System State'],
      ['vet_zorv', 'Vet Zorv'],
      ['recall', 'Recall'],
      ['describe_my_avatar', 'Look in Mirror'],
      ['devils_advocate', "Devil's Advocate"],
      ['detect_social_manipulation', 'Detect Manipulation'],
      ['detect_technical_manipulation', 'Detect Manipulation'],
      ['multisig_action', 'Multi-sig Action'],
      ['fetch_weather', 'fetch weather'],
      ['Fetch_HTML', 'Fetch HTML'],
    ];
    for (const [name, label] of cases) expect(toolDisplayName(name), name).toBe(label);
  });
});

describe('formatToolInput', () => {
  it('picks the telling part of a call input', () => {
    const cases: [unknown, string, string][] = [
      [null, 'web_search', ''],
      [0, 'web_search', ''],
      ['raw text', 'web_search', 'raw text'],
      [{}, 'web_search', ''],
      [{ sections: ['mood', 'goals'] }, 'get_system_state', 'mood, goals'],
      [{ sections: 'mood' }, 'get_system_state', 'mood'],
      [{ path: 'mood', value: 'calm' }, 'update_system_state', 'mood = calm'],
      [{ value: 0 }, 'update_system_state', '= 0'],
      [{ path: 'x', value: { a: 1 } }, 'update_system_state', 'x = {"a":1}'],
      [{ limit: 5, query: 'cats' }, 'web_search', 'cats'],
      [{ query: '', url: 'https://a.io' }, 'browse_url', 'https://a.io'],
      [{ topic: ['a', 'b'] }, 'recall', 'a, b'],
      [{ target_model: { id: 'x' } }, 'switch_model', '{"id":"x"}'],
      [{ a: 1, b: [1, 2] }, 'calculate', 'a: 1, b: 1, 2'],
      [{ a: 1, b: 2, c: 3, d: 4 }, 'calculate', '{"a":1,"b":2,"c":3,"d":4}'],
      [42, 'calculate', '42'],
    ];
    for (const [input, tool, text] of cases) expect(formatToolInput(input, tool), JSON.stringify(input)).toBe(text);
  });
});

describe('formatToolResult', () => {
  it('shows a result by its first telling key, an error before anything else', () => {
    const cases: [unknown, string][] = [
      [undefined, 'No result'],
      ['', 'No result'],
      ['done', 'done'],
      [{ error: 'boom', result: 'fine' }, 'Error: boom'],
      [{ content: { a: 1 } }, '{\n  "a": 1\n}'],
      [{ result: '', summary: 'short' }, 'short'],
      [{ success: true }, 'Success'],
      [{ success: false }, 'Failed'],
      [{ success: true, count: 3 }, 'count: 3'],
      [{ success: true, meta: { a: 1 }, ok: null }, 'meta: {"a":1}, ok: null'],
      [{ other: 1 }, '{\n  "other": 1\n}'],
      [7, '7'],
    ];
    for (const [result, text] of cases) expect(formatToolResult(result), JSON.stringify(result)).toBe(text);
  });

  it('truncates and converts colours', () => {
    expect(truncateText(null)).toBe('');
    expect(truncateText({ a: 1 }, 3)).toBe('{"a...');
    expect(hexWithAlpha('#00ff88', 0.3)).toBe('rgba(0, 255, 136, 0.3)');
  });
});

describe('ToolCallCard', () => {
  const card = () => screen.getByTestId('tool-call-card');

  it('opens on click to its input and a result cut at 500 characters', () => {
    const { rerender } = render(
      <ToolCallCard toolName="web_search" input={{ query: 'cats' }} result={'r'.repeat(501)} status="completed" accentColor="#112233" />,
    );
    expect(screen.getByText('Web Search')).toBeInTheDocument();
    expect(screen.queryByText('Input:')).toBeNull();
    fireEvent.click(card());
    expect(screen.getByText('cats')).toBeInTheDocument();
    expect(screen.getByTestId('tool-result').textContent).toBe('r'.repeat(500) + '...');
    rerender(<ToolCallCard toolName="web_search" input={{}} result={'r'.repeat(500)} status="completed" accentColor="#112233" />);
    expect(screen.getByTestId('tool-result').textContent).toBe('r'.repeat(500));
    expect(screen.queryByText('Input:')).toBeNull();
    fireEvent.click(card());
    expect(screen.queryByTestId('tool-result')).toBeNull();
  });

  it('ignores clicks while running and shows the spinner and dots, never the body', () => {
    render(<ToolCallCard toolName="calculate" input={{ a: 1 }} status="in_progress" accentColor="#112233" />);
    fireEvent.click(card());
    expect(card().querySelector('[data-icon="spinner"]')).not.toBeNull();
    expect(screen.getByTestId('tool-running-dots').children).toHaveLength(3);
    expect(screen.queryByTestId('tool-result')).toBeNull();
  });

  it('marks a failed call and keeps the header when the avatar fails to load', () => {
    render(
      <ToolCallCard
        toolName="send_bch"
        result={{ error: 'no funds' }}
        status="failed"
        accentColor="#112233"
        label="Ada"
        avatarUrl="/home/ada/a.png"
        turnNumber={2}
      />,
    );
    const avatar = screen.getByAltText('Ada');
    expect(avatar).toHaveAttribute('src', `asset://localhost/${encodeURIComponent('/home/ada/a.png')}`);
    fireEvent.error(avatar);
    expect(screen.queryByAltText('Ada')).toBeNull();
    expect(screen.getByText('(Turn 2)')).toBeInTheDocument();
    expect(card().querySelector('[data-icon="tool-error"]')).not.toBeNull();
    fireEvent.click(card());
    expect(screen.getByTestId('tool-result')).toHaveClass('text-red-400');
    expect(screen.getByTestId('tool-result').textContent).toBe('Error: no funds');
  });
});
