import type { Dispatch, SetStateAction } from 'react';
import type { ToastState, ToastType } from '../widgets/CenteredToast';

/** Puts a toast into a screen's toast slot, replacing whatever was there. */
export function showToast(
  setToast: Dispatch<SetStateAction<ToastState | null>>,
  message: string,
  type: ToastType = 'success',
): void {
  setToast({ message, type });
}
