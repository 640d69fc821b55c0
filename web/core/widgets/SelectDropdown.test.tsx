import { act, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { SelectDropdown, type SelectOption } from './SelectDropdown';

const OPTIONS: SelectOption[] = [
  { value: 'a', label: 'Alpha' },
  { value: 'b', label: 'Beta' },
  { value: 'c', label: 'Gamma' },
];

/** A host that owns the value, as every screen does. */
function Host(props: {
  initial?: string;
  expanded?: boolean;
  disabled?: boolean;
  placeholder?: string;
  options?: SelectOption[];
  onChange?: (v: string) => void;
}) {
  const [value, setValue] = useState(props.initial);
  return (
    <SelectDropdown
      value={value}
      options={props.options ?? OPTIONS}
      expanded={props.expanded}
      disabled={props.disabled}
      placeholder={props.placeholder}
      onChange={(v) => {
        props.onChange?.(v);
        setValue(v);
      }}
    />
  );
}

const button = () => screen.getByRole('button');
const isOpen = () => screen.queryByRole('listbox') !== null;
const key = (target: Element, k: string) => fireEvent.keyDown(target, { key: k });

describe('SelectDropdown, collapsed', () => {
  it('shows the label, else the placeholder, else the first label, else nothing', () => {
    const { rerender } = render(<SelectDropdown value="b" options={OPTIONS} placeholder="Pick" />);
    expect(button()).toHaveTextContent('Beta');
    rerender(<SelectDropdown value="zz" options={OPTIONS} placeholder="Pick" />);
    expect(button()).toHaveTextContent('Pick');
    rerender(<SelectDropdown value="zz" options={OPTIONS} />);
    expect(button()).toHaveTextContent('Alpha');
    rerender(<SelectDropdown value="zz" options={[]} />);
    expect(button()).toHaveTextContent(/^$/);
  });

  it('first ArrowDown only opens; later ones move down and stop at the last option', () => {
    const onChange = vi.fn();
    render(<Host initial="a" onChange={onChange} />);
    key(button(), 'ArrowDown');
    expect(isOpen()).toBe(true);
    expect(onChange).not.toHaveBeenCalled();
    key(button(), 'ArrowDown');
    key(button(), 'ArrowDown');
    key(button(), 'ArrowDown');
    expect(onChange.mock.calls).toEqual([['b'], ['c']]);
    expect(button()).toHaveTextContent('Gamma');
    expect(isOpen()).toBe(true);
  });

  it('ArrowUp chooses the previous option without opening, and nothing at the first', () => {
    const onChange = vi.fn();
    render(<Host initial="b" onChange={onChange} />);
    key(button(), 'ArrowUp');
    key(button(), 'ArrowUp');
    expect(onChange.mock.calls).toEqual([['a']]);
    expect(isOpen()).toBe(false);
  });

  it('with no matching value, ArrowDown on the open list picks the first option and ArrowUp nothing', () => {
    const onChange = vi.fn();
    render(<Host initial="zz" onChange={onChange} />);
    key(button(), 'ArrowDown');
    key(button(), 'ArrowUp');
    expect(onChange).not.toHaveBeenCalled();
    key(button(), 'ArrowDown');
    expect(onChange.mock.calls).toEqual([['a']]);
  });

  it('Enter and Space toggle, Escape closes, and the defaults are suppressed', () => {
    render(<Host initial="a" />);
    const enter = new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true });
    act(() => {
      button().dispatchEvent(enter);
    });
    expect(enter.defaultPrevented).toBe(true);
    expect(isOpen()).toBe(true);
    key(button(), ' ');
    expect(isOpen()).toBe(false);
    key(button(), ' ');
    key(button(), 'Escape');
    expect(isOpen()).toBe(false);
  });

  it('a row click chooses and closes; a press outside closes', () => {
    const onChange = vi.fn();
    render(
      <div>
        <p>outside</p>
        <Host initial="a" onChange={onChange} />
      </div>,
    );
    fireEvent.click(button());
    fireEvent.click(screen.getByRole('option', { name: 'Gamma' }));
    expect(onChange).toHaveBeenCalledWith('c');
    expect(isOpen()).toBe(false);

    fireEvent.click(button());
    fireEvent.mouseDown(screen.getByRole('option', { name: 'Beta' }));
    expect(isOpen()).toBe(true);
    fireEvent.mouseDown(screen.getByText('outside'));
    expect(isOpen()).toBe(false);
  });

  it('disabled: the button cannot open and keys do nothing', () => {
    const onChange = vi.fn();
    render(<Host initial="a" disabled onChange={onChange} />);
    expect(button()).toBeDisabled();
    key(button(), 'ArrowDown');
    key(button(), 'ArrowUp');
    key(button(), 'Enter');
    expect(isOpen()).toBe(false);
    expect(onChange).not.toHaveBeenCalled();
  });

  it.each([
    [3, 8, '84px'],
    [20, 8, '224px'],
    [0, 8, '0px'],
  ])('%d options with maxVisible %d give a list %s high', (count, maxVisible, height) => {
    const options = Array.from({ length: count }, (_, i) => ({ value: String(i), label: `Option ${i}` }));
    render(<SelectDropdown value="0" options={options} expanded maxVisible={maxVisible} />);
    expect(screen.getByRole('listbox')).toHaveStyle({ maxHeight: height });
  });
});

describe('SelectDropdown, expanded', () => {
  it('is a tab stop whose arrows choose, while Enter and Space only suppress their default', () => {
    const onChange = vi.fn();
    const { container } = render(<Host initial="b" expanded onChange={onChange} />);
    const outer = container.firstElementChild!;
    expect(outer).toHaveAttribute('tabindex', '0');
    expect(screen.queryByRole('button')).toBeNull();
    for (const k of ['Enter', ' ']) {
      const event = new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true });
      act(() => {
        outer.dispatchEvent(event);
      });
      expect(event.defaultPrevented).toBe(true);
    }
    key(outer, 'Escape');
    expect(screen.getByRole('listbox')).toBeInTheDocument();
    key(outer, 'ArrowDown');
    key(outer, 'ArrowUp');
    expect(onChange.mock.calls).toEqual([['c'], ['b']]);
    expect(screen.getByRole('option', { name: 'Beta' })).toHaveAttribute('data-selected', 'true');
    expect(screen.getByRole('option', { name: 'Alpha' })).toHaveAttribute('data-selected', 'false');
  });

  it('disabled: rows and keys choose nothing', () => {
    const onChange = vi.fn();
    const { container } = render(<Host initial="a" expanded disabled onChange={onChange} />);
    fireEvent.click(screen.getByRole('option', { name: 'Gamma' }));
    key(container.firstElementChild!, 'ArrowDown');
    expect(onChange).not.toHaveBeenCalled();
  });

  it('keeps wheel turns at the ends from scrolling what lies behind', () => {
    const outerWheel = vi.fn();
    render(
      <div onWheel={outerWheel}>
        <SelectDropdown value="a" options={OPTIONS} expanded />
      </div>,
    );
    const list = screen.getByRole('listbox');
    Object.defineProperties(list, {
      scrollHeight: { value: 300, configurable: true },
      clientHeight: { value: 84, configurable: true },
    });
    const wheel = (deltaY: number) => {
      const event = new WheelEvent('wheel', { deltaY, bubbles: true, cancelable: true });
      list.dispatchEvent(event);
      return event.defaultPrevented;
    };
    list.scrollTop = 0;
    expect(wheel(-10)).toBe(true);
    expect(wheel(10)).toBe(false);
    list.scrollTop = 216;
    expect(wheel(10)).toBe(true);
    expect(outerWheel).not.toHaveBeenCalled();
  });
});
