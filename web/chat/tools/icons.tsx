import type { SVGProps } from 'react';

interface IconProps {
  size?: number;
  color?: string;
  className?: string;
}

function Outline({ size = 14, color = 'currentColor', className, children, ...rest }: IconProps & SVGProps<SVGSVGElement>) {
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke={color}
      strokeWidth={2}
      strokeLinecap="round"
      strokeLinejoin="round"
      className={className}
      aria-hidden="true"
      {...rest}
    >
      {children}
    </svg>
  );
}

export const ChevronDownIcon = (props: IconProps) => (
  <Outline {...props} data-icon="chevron-down">
    <path d="M6 9l6 6 6-6" />
  </Outline>
);

export const ChevronUpIcon = (props: IconProps) => (
  <Outline {...props} data-icon="chevron-up">
    <path d="M18 15l-6-6-6 6" />
  </Outline>
);

export const ToolIcon = (props: IconProps) => (
  <Outline {...props} data-icon="tool">
    <path d="M14.7 6.3a1 1 0 0 0 0 1.4l1.6 1.6a1 1 0 0 0 1.4 0l3.77-3.77a6 6 0 0 1-7.94 7.94l-6.91 6.91a2.12 2.12 0 0 1-3-3l6.91-6.91a6 6 0 0 1 7.94-7.94l-3.76 3.76z" />
  </Outline>
);

export const ToolErrorIcon = ({ size, className }: Omit<IconProps, 'color'>) => (
  <Outline size={size} color="#ef4444" className={className} data-icon="tool-error">
    <circle cx="12" cy="12" r="10" />
    <line x1="12" y1="8" x2="12" y2="12" />
    <line x1="12" y1="16" x2="12.01" y2="16" />
  </Outline>
);

export const SpinnerIcon = ({ className = '', ...props }: IconProps) => (
  <Outline {...props} className={`animate-spin ${className}`} data-icon="spinner">
    <path d="M21 12a9 9 0 1 1-6.219-8.56" />
  </Outline>
);
