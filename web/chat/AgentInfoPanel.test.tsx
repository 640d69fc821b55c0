import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { AgentInfoPanel } from './AgentInfoPanel';

const ADA = { zorv_id: 'zorv-ada-1234', name: 'Ada', ai_provider: 'ollama', ai_model: 'llama3.2', favorite_color: '#ff8800' };

describe('AgentInfoPanel avatar', () => {
  it('falls back to the letter for a picture that failed, and shows the next address the roster brings', () => {
    const view = render(<AgentInfoPanel agent={{ ...ADA, avatar_url: 'https://example.test/old.png' }} model="llama3.2" userId="sam" />);
    fireEvent.error(screen.getByAltText('Ada avatar'));
    expect(screen.getByTestId('avatar-fallback')).toHaveTextContent('A');
    view.rerender(<AgentInfoPanel agent={{ ...ADA, avatar_url: 'https://example.test/new.png' }} model="llama3.2" userId="sam" />);
    expect(screen.getByAltText('Ada avatar')).toHaveAttribute('src', 'https://example.test/new.png');
    expect(screen.queryByTestId('avatar-fallback')).toBeNull();
  });
});
