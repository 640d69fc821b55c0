// The Dashboard tab's panel and the pieces its cards and rows share.
export {
  ZorvManager,
  SortableZorvCard,
  SortableZorvRow,
  NOT_AVAILABLE_YET,
  type ZorvManagerProps,
  type DashboardView,
} from './ZorvManager';
export { ZorvListRow } from './ZorvListRow';
export { ResetZorvDialog, type ResetZorvDialogProps } from './ResetZorvDialog';
export { resetZorv, ZORV_RESET_EVENT } from './resetZorv';
export { useZorvOrderStore, ZORV_ORDER_STORAGE_KEY, displayOrder, moveId, matchingZorvs, type ZorvOrderState } from './order';
export { usePinataFlag, PINATA_KEY_ID } from './pinata';
export { SortableContext, useSortable, ACTIVATION_DISTANCE, type DragHandleProps, type SortableItem } from './sortable';
export { zorvColor, DEFAULT_ZORV_COLOR, type ZorvItemProps } from './itemProps';
