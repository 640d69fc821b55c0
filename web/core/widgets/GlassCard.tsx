import type { CSSProperties, MouseEventHandler, ReactNode } from 'react';
import { classNames } from './classNames';

export type GlassCardVariant = 'default' | 'elevated' | 'interactive';

export interface GlassCardProps {
  children?: ReactNode;
  className?: string;
  variant?: GlassCardVariant;
  onClick?: MouseEventHandler<HTMLDivElement>;
  onMouseDown?: MouseEventHandler<HTMLDivElement>;
  style?: CSSProperties;
  'data-testid'?: string;
}

const VARIANT_CLASSES: Record<GlassCardVariant, string> = {
  default: '',
  elevated: 'shadow-glass-hover',
  interactive: 'glass-card-hover cursor-pointer',
};

export function GlassCard({
  children,
  className = '',
  variant = 'default',
  onClick,
  onMouseDown,
  style,
  'data-testid': testId,
}: GlassCardProps) {
  return (
    <div
      data-testid={testId}
      className={classNames('glass-card', VARIANT_CLASSES[variant], className)}
      onClick={onClick}
      onMouseDown={onMouseDown}
      style={style}
    >
      {children}
    </div>
  );
}
