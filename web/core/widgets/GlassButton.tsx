import type { MouseEventHandler, ReactNode } from 'react';
import { classNames } from './classNames';

export type GlassButtonVariant = 'primary' | 'secondary' | 'danger' | 'ghost';
export type GlassButtonSize = 'sm' | 'md' | 'lg';

export interface GlassButtonProps {
  children?: ReactNode;
  onClick?: MouseEventHandler<HTMLButtonElement>;
  variant?: GlassButtonVariant;
  size?: GlassButtonSize;
  disabled?: boolean;
  loading?: boolean;
  className?: string;
  type?: 'button' | 'submit' | 'reset';
  title?: string;
}

const VARIANT_CLASSES: Record<GlassButtonVariant, string> = {
  primary: 'glass-button-primary',
  secondary: 'glass-button-secondary',
  danger: 'glass-button-danger',
  ghost: 'glass-button border-transparent hover:border-glass-border',
};

const SIZE_CLASSES: Record<GlassButtonSize, string> = {
  sm: 'px-4 py-2 text-sm',
  md: 'px-6 py-3 text-base',
  lg: 'px-8 py-4 text-lg',
};

export function GlassButton({
  children,
  onClick,
  variant = 'primary',
  size = 'md',
  disabled = false,
  loading = false,
  className = '',
  type = 'button',
  title,
}: GlassButtonProps) {
  const inactive = disabled || loading;
  return (
    <button
      type={type}
      title={title}
      onClick={onClick}
      disabled={inactive}
      className={classNames(VARIANT_CLASSES[variant], SIZE_CLASSES[size], inactive && 'opacity-50 cursor-not-allowed', className)}
    >
      {loading ? (
        <span className="flex items-center gap-2">
          <span className="animate-spin" aria-hidden="true">
            ⚙️
          </span>
          {children}
        </span>
      ) : (
        children
      )}
    </button>
  );
}
