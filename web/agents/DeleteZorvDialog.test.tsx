import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import type { Zorv } from '../core/zorv';
import { DeleteZorvDialog } from './DeleteZorvDialog';

const ADA = { zorv_id: 'z1', name: 'Ada' } as Zorv;

function renderDialog(password: string, deleting = false) {
  const props = {
    zorv: ADA,
    password,
    sweepAddress: '',
    deleting,
    sessionPassword: 'secret-pw',
    onPasswordChange: vi.fn(),
    onSweepAddressChange: vi.fn(),
    onCancel: vi.fn(),
    onConfirm: vi.fn(),
  };
  render(<DeleteZorvDialog {...props} />);
  return props;
}

describe('DeleteZorvDialog from the keyboard', () => {
  it.each([
    ['the matching password', 'secret-pw', false, 1],
    ['a wrong password', 'nope', false, 0],
    ['a delete already running', 'secret-pw', true, 0],
  ])('Enter in the password field confirms only with %s', (_case, password, deleting, confirms) => {
    const props = renderDialog(password, deleting);
    const field = screen.getByPlaceholderText('Master password');
    expect(field).toHaveFocus();
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(props.onConfirm).toHaveBeenCalledTimes(confirms);
  });

  it.each([
    [false, 1],
    [true, 0],
  ])('Escape cancels unless deleting (deleting: %s)', (deleting, cancels) => {
    const props = renderDialog('x', deleting);
    fireEvent.keyDown(screen.getByPlaceholderText('Master password'), { key: 'Escape' });
    expect(props.onCancel).toHaveBeenCalledTimes(cancels);
  });
});

describe('DeleteZorvDialog refusing a password', () => {
  it.each([
    ['Enter with a wrong password', 'nope', 'enter', 'That is not your master password.'],
    ['leaving the field with a wrong password', 'nope', 'blur', 'That is not your master password.'],
    ['leaving the field empty', '', 'blur', null],
    ['Enter with the right password', 'secret-pw', 'enter', null],
  ])('%s', (_case, password, how, said) => {
    renderDialog(password);
    const field = screen.getByPlaceholderText('Master password');
    expect(screen.queryByRole('alert')).toBeNull();
    if (how === 'enter') fireEvent.keyDown(field, { key: 'Enter' });
    else fireEvent.blur(field);
    if (said === null) expect(screen.queryByRole('alert')).toBeNull();
    else {
      expect(screen.getByRole('alert')).toHaveTextContent(said);
      expect(field).toHaveAttribute('aria-invalid', 'true');
    }
  });

  it('takes the refusal back once the password is typed again', () => {
    renderDialog('nope');
    const field = screen.getByPlaceholderText('Master password');
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(screen.getByRole('alert')).toBeInTheDocument();
    fireEvent.change(field, { target: { value: 'nope2' } });
    expect(screen.queryByRole('alert')).toBeNull();
  });
});
