import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useState } from 'react';
import { CenteredToast, GlassButton, GlassCard, GlassInput, ModalOverlay, SelectDropdown, modalOpen, useCenteredToast } from '.';

describe('GlassButton', () => {
  it('loading disables, dims, shows the gear before the label and ignores clicks', () => {
    const onClick = vi.fn();
    render(
      <GlassButton loading onClick={onClick}>
        Save
      </GlassButton>,
    );
    const button = screen.getByRole('button');
    expect(button).toBeDisabled();
    expect(button).toHaveClass('glass-button-primary', 'opacity-50', 'cursor-not-allowed');
    expect(button.textContent).toBe('⚙️Save');
    expect(button.querySelector('.animate-spin')).toHaveTextContent('⚙️');
    fireEvent.click(button);
    expect(onClick).not.toHaveBeenCalled();
  });

  it('ghost has a transparent border that takes the glass border colour on hover; type defaults to button', () => {
    render(
      <GlassButton variant="ghost" size="sm">
        Go
      </GlassButton>,
    );
    const button = screen.getByRole('button');
    expect(button.className).toBe('glass-button border-transparent hover:border-glass-border px-4 py-2 text-sm');
    expect(button).toHaveAttribute('type', 'button');
  });
});

describe('GlassCard and GlassInput', () => {
  it('joins the card classes with single spaces', () => {
    const { container, rerender } = render(<GlassCard>x</GlassCard>);
    expect(container.firstElementChild!.className).toBe('glass-card');
    rerender(
      <GlassCard variant="interactive" className="p-6">
        x
      </GlassCard>,
    );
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

describe('modal layers', () => {
  // A screen behind the dialogs, listening the way screens do; it acts only when no layer is open.
  const screenKeys = vi.fn();
  const onScreenKey = (event: KeyboardEvent) => {
    if (!modalOpen()) screenKeys(event.key);
  };
  beforeEach(() => {
    screenKeys.mockReset();
    window.addEventListener('keydown', onScreenKey);
  });
  afterEach(() => window.removeEventListener('keydown', onScreenKey));

  function Layers({ withList = false }: { withList?: boolean }) {
    const [open, setOpen] = useState<string[]>(['outer', 'inner']);
    const [choice, setChoice] = useState('a');
    const close = (name: string) => setOpen((names) => names.filter((n) => n !== name));
    return (
      <>
        <button type="button">behind</button>
        {open.includes('outer') ? (
          <ModalOverlay onEscape={() => close('outer')}>
            <p>outer dialog</p>
            {open.includes('inner') ? (
              <ModalOverlay onEscape={() => close('inner')}>
                <button type="button">inner button</button>
                {withList ? (
                  <SelectDropdown
                    value={choice}
                    onChange={setChoice}
                    options={[
                      { value: 'a', label: 'A' },
                      { value: 'b', label: 'B' },
                    ]}
                  />
                ) : null}
              </ModalOverlay>
            ) : null}
          </ModalOverlay>
        ) : null}
      </>
    );
  }

  it('gives Escape to the innermost dialog alone, never to the screen behind, and hands the focus back', () => {
    render(<Layers />);
    fireEvent.keyDown(screen.getByRole('button', { name: 'inner button' }), { key: 'Escape' });
    expect(screen.queryByRole('button', { name: 'inner button' })).toBeNull();
    expect(screen.getByText('outer dialog')).toBeInTheDocument();
    fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Escape' });
    expect(screen.queryByText('outer dialog')).toBeNull();
    expect(screenKeys).not.toHaveBeenCalled();
    expect(modalOpen()).toBe(false);
    fireEvent.keyDown(document.body, { key: 'Escape' });
    expect(screenKeys).toHaveBeenCalledWith('Escape');
  });

  it.each([
    ['the opener, focused before the click', 'open'],
    // As in WebKit: a pressed button does not take the focus, which stays where an earlier dialog left it.
    ['another control, the click leaving the focus there', '+ New Zorv'],
  ])('moves the focus in on open and back to the pressed control on close, the focus first on %s', (_case, focused) => {
    function Host() {
      const [open, setOpen] = useState(false);
      return (
        <>
          <button type="button">+ New Zorv</button>
          <button type="button" onClick={() => setOpen(true)}>
            open
          </button>
          {open ? (
            <ModalOverlay onEscape={() => setOpen(false)}>
              <GlassButton>inside</GlassButton>
            </ModalOverlay>
          ) : null}
        </>
      );
    }
    render(<Host />);
    screen.getByRole('button', { name: focused }).focus();
    const opener = screen.getByRole('button', { name: 'open' });
    fireEvent.click(opener);
    const layer = screen.getByRole('button', { name: 'inside' }).parentElement!;
    expect(layer).toContainElement(document.activeElement as HTMLElement);
    fireEvent.keyDown(layer, { key: 'Escape' });
    expect(opener).toHaveFocus();
  });

  it('gives the focus back where it was when a dialog took the place of a notice', () => {
    function Host() {
      const [stage, setStage] = useState<'none' | 'notice' | 'dialog'>('none');
      return (
        <>
          <input aria-label="message" onKeyDown={(e) => e.key === 'F2' && setStage('notice')} />
          {stage === 'notice' ? (
            <ModalOverlay>
              <button type="button" onClick={() => setStage('dialog')}>
                notice
              </button>
            </ModalOverlay>
          ) : null}
          {stage === 'dialog' ? (
            <ModalOverlay onEscape={() => setStage('none')}>
              <GlassButton>question</GlassButton>
            </ModalOverlay>
          ) : null}
        </>
      );
    }
    render(<Host />);
    const input = screen.getByRole('textbox', { name: 'message' });
    input.focus();
    fireEvent.keyDown(input, { key: 'F2' });
    fireEvent.click(screen.getByRole('button', { name: 'notice' }));
    const layer = screen.getByRole('button', { name: 'question' }).parentElement!;
    expect(layer).toContainElement(document.activeElement as HTMLElement);
    fireEvent.keyDown(layer, { key: 'Escape' });
    expect(input).toHaveFocus();
  });

  it('leaves an Escape that an open list used to the list', () => {
    render(<Layers withList />);
    const list = screen.getByRole('button', { name: /A/ });
    fireEvent.keyDown(list, { key: 'Enter' });
    expect(screen.getByRole('listbox')).toBeInTheDocument();
    fireEvent.keyDown(list, { key: 'Escape' });
    expect(screen.queryByRole('listbox')).toBeNull();
    expect(screen.getByRole('button', { name: 'inner button' })).toBeInTheDocument();
    expect(screenKeys).not.toHaveBeenCalled();
  });
});
