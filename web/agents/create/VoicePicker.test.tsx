import { render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { VoicePicker } from './VoicePicker';

describe('VoicePicker', () => {
  it("names a chosen custom voice by the library's name, not by its id", () => {
    render(
      <VoicePicker
        provider="custom"
        voice="custom:voice_aef699c1"
        library={{ voice_aef699c1: { name: 'Grandpa', voice_type: 'cloned' } }}
        onChange={() => {}}
      />,
    );
    expect(screen.getByRole('button', { name: 'Voice' })).toHaveTextContent(/^Grandpa▾$/);
  });
});
