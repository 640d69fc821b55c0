import type { Zorv } from '../../core/zorv';
import type { ZorvConfigUpdate } from '../zorvConfig';
import type { DragHandleProps } from './sortable';

/** What the dashboard hands every card of the grid and every row of the list. */
export interface ZorvItemProps {
  zorv: Zorv;
  allZorvs: readonly Zorv[];
  onDelete: () => void;
  onReset?: () => void;
  onSelect: () => void;
  onUpdateConfig: (zorvId: string, updates: ZorvConfigUpdate) => Promise<void>;
  getAvatarPath: (zorv: Zorv) => string | undefined;
  toggleSelection: (zorvId: string, ctrlOrMeta: boolean, shift: boolean) => void;
  isSelected?: boolean;
  dragHandleProps?: DragHandleProps;
}

export const DEFAULT_ZORV_COLOR = '#00ff88';

export function zorvColor(zorv: Zorv): string {
  const color = zorv.favorite_color;
  return typeof color === 'string' && color !== '' ? color : DEFAULT_ZORV_COLOR;
}
