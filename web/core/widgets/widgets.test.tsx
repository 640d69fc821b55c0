import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CenteredToast, GlassButton, GlassCard, GlassInput, ModalOverlay, useCenteredToast } from '.';

describe('GlassButton', () => {
  it('loading disables, dims, shows the gear before the label and ignores clicks', () => {
    const onClick = vi.fn();
    render(<GlassButton loading onClick={onClick}>Save</GlassButton>);
    const button = screen.getByRole('button');
    expect(button).toBeDisabled();
    expect(button).toHaveClass('glass-button-primary', 'opacity-50', 'cursor-not-allowed');
    expect(button.textContent).toBe('⚙️Save');
    expect(button.querySelector('.animate-spin')).toHaveTextContent('⚙️');
    fireEvent.click(button);
    expect(onClick).not.toHaveBeenCalled();
  });

  it('ghost has a transparent border that takes the glass border colour on hover; type defaults to button', () => {
    render(<GlassButton variant="ghost" size="sm">Go</GlassButton>);
    const button = screen.getByRole('button');
    expect(button.className).toBe('glass-button border-transparent hover:border-glass-border px-4 py-2 text-sm');
    expect(button).toHaveAttribute('type', 'button');
  });
});

describe('GlassCard and GlassInput', () => {
  it('joins the card classes with single spaces', () => {
    const { container, rerender } = render(<GlassCard>x</GlassCard>);
    expect(container.firstElementChild!.className).toBe('glass-card');
    rerender(<GlassCard variant="interactive" className="p-6">x</GlassCard>);
    expect(container.firstElementChild!.className).toBe('glass-card glass-card-hover cursor-pointer p-6');
  });

  it('shows the error under a red field and no label element without a label', () => {
    const { container } = render(<GlassInput value="" onChange={() => {}} error="Required" />);
    expect(container.querySelector('label')).toBeNull();
    expect(screen.getByRole('textbox')).toHaveClass('glass-input', 'border-accent-danger');
    expect(screen.getByText('Required')).toHaveClass('text-accent-danger');
  });
});

describe('CenteredToast', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  let show: (message: string, type?: 'success' | 'error') => void = () => {};
  function Host({ displayMs }: { displayMs: number }) {
    const { toast, showToast } = useCenteredToast(displayMs);
    show = showToast;
    return <CenteredToast toast={toast} />;
  }
  const advance = (ms: number) => act(() => vi.advanceTimersByTime(ms));

  it('fades out after the display time and leaves 200 ms later', () => {
    render(<Host displayMs={2000} />);
    act(() => show('Saved'));
    expect(screen.getByRole('status')).toHaveTextContent('✓Saved');
    expect(screen.getByRole('status')).toHaveStyle({ opacity: '1' });
    advance(1999);
    expect(screen.getByRole('status')).toHaveStyle({ opacity: '1' });
    advance(1);
    expect(screen.getByRole('status')).toHaveStyle({ opacity: '0' });
    advance(199);
    expect(screen.queryByRole('status')).not.toBeNull();
    advance(1);
    expect(screen.queryByRole('status')).toBeNull();
  });

  it('a new toast replaces the old one and gets a full display time, also during the fade', () => {
    render(<Host displayMs={1800} />);
    act(() => show('First'));
    advance(1000);
    act(() => show('Broken', 'error'));
    advance(1000);
    expect(screen.getByRole('status')).toHaveTextContent('✕Broken');
    expect(screen.getByRole('status')).toHaveStyle({ opacity: '1', color: '#ff3366' });
    advance(800);
    expect(screen.getByRole('status')).toHaveStyle({ opacity: '0' });
    advance(100);
    act(() => show('Back'));
    expect(screen.getByRole('status')).toHaveStyle({ opacity: '1' });
    advance(1799);
    expect(screen.getByRole('status')).toHaveTextContent('Back');
  });
});

describe('ModalOverlay', () => {
  it('reports presses on the backdrop itself only', () => {
    const onBackdropClick = vi.fn();
    render(
      <ModalOverlay backdrop={95} onBackdropClick={onBackdropClick}>
        <GlassCard>dialog</GlassCard>
      </ModalOverlay>,
    );
    fireEvent.click(screen.getByText('dialog'));
    expect(onBackdropClick).not.toHaveBeenCalled();
    const layer = screen.getByText('dialog').parentElement!;
    expect(layer).toHaveClass('fixed', 'inset-0', 'z-50', 'bg-black/95', 'backdrop-blur-sm');
    fireEvent.click(layer);
    expect(onBackdropClick).toHaveBeenCalledTimes(1);
    fireEvent.keyDown(layer, { key: 'Escape' });
    expect(screen.getByText('dialog')).toBeInTheDocument();
  });
});
