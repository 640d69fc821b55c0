import type { Dispatch, SetStateAction } from 'react';

export type ToastType = 'success' | 'error';

export interface ToastState {
  message: string;
  type: ToastType;
  isExiting?: boolean;
}

/** Puts a toast into a screen's toast slot, replacing whatever was there. */
export function showToast(setToast: Dispatch<SetStateAction<ToastState | null>>, message: string, type: ToastType = 'success'): void {
  setToast({ message, type });
}
