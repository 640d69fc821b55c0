import { useId, type ChangeEventHandler, type HTMLInputTypeAttribute, type KeyboardEventHandler } from 'react';
import { classNames } from './classNames';

export interface GlassInputProps {
  label?: string;
  placeholder?: string;
  type?: HTMLInputTypeAttribute;
  value?: string;
  onChange?: ChangeEventHandler<HTMLInputElement>;
  error?: string;
  disabled?: boolean;
  className?: string;
  autoFocus?: boolean;
  onKeyDown?: KeyboardEventHandler<HTMLInputElement>;
}

export function GlassInput({
  label,
  placeholder,
  type = 'text',
  value,
  onChange,
  error,
  disabled = false,
  className = '',
  autoFocus = false,
  onKeyDown,
}: GlassInputProps) {
  const id = useId();
  return (
    <div className={classNames('flex flex-col gap-2', className)}>
      {label ? (
        <label htmlFor={id} className="text-sm font-medium text-text-secondary">
          {label}
        </label>
      ) : null}
      <input
        className={classNames(
          'glass-input',
          error && 'border-accent-danger focus:ring-2 focus:ring-accent-danger',
          disabled && 'opacity-50 cursor-not-allowed',
        )}
        id={id}
        type={type}
        placeholder={placeholder}
        value={value}
        onChange={onChange}
        disabled={disabled}
        autoFocus={autoFocus}
        onKeyDown={onKeyDown}
        aria-invalid={error ? true : undefined}
      />
      {error ? <span className="text-sm text-accent-danger">{error}</span> : null}
    </div>
  );
}
