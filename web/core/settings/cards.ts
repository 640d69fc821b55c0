// The shape of a Settings card as its own area registers it. The Settings tab
// (in the application layer) reads one list of these; each area writes its
// cards' bodies and state without the tab knowing what they hold.
import type { ComponentType, ReactNode } from 'react';
import type { ToastType } from '../helpers/toast';

/** An entry of the tab's own agent list. */
export interface TabAgent {
  zorv_id: string;
  name: string;
}

/** What the tab hands every card. */
export interface SettingsCardContext {
  userId: string | null;
  password: string | null;
  /** The tab's one toast slot; a leading "✅" or "❌" is dropped. */
  showToast(message: string, type?: ToastType): void;
  /** The tab's own agent list, in the order of its load's reply. */
  zorvOptions: readonly TabAgent[];
  /** The first agent of the Settings tab's selection, with its name when the tab's list knows it. */
  selectedZorv: { id: string | null; name?: string };
  /** Wraps a setter so that a reply arriving after the tab has gone changes nothing. */
  live<T>(set: (value: T) => void): (value: T) => void;
}

/** A card's state for one render, as its hook returns it. */
export interface SettingsCardState {
  /** Replaces the registered title while set. */
  title?: string;
  /** The body; called only while the card is open, so it is mounted anew at each opening. */
  body?: () => ReactNode;
  /** Runs when a press of the header opens the card. */
  onOpen?: () => void;
  /** The card's mount load, started by the tab at the card's `loadStep`. */
  load?: () => void;
}

interface CardBase {
  /** The card's entry in the tab's collapse map. */
  key: string;
  column: 1 | 2;
  title: string;
}

/** A card whose shell, header and collapse the tab draws. */
export interface FramedSettingsCard extends CardBase {
  /** Called on every render of the tab, in the list's order, like any hook. */
  useCard(context: SettingsCardContext): SettingsCardState;
  /** The card's place among the tab's mount loads; lower starts first. */
  loadStep?: number;
  /** The load runs again when the password changes, not only when the user does. */
  reloadsWithPassword?: boolean;
}

/** A card that draws its own shell; `open` and `onToggle` are the tab's collapse entry. */
export interface OwnShellSettingsCard extends CardBase {
  Shell: ComponentType<{ open: boolean; onToggle: () => void }>;
}

export type SettingsCardDefinition = FramedSettingsCard | OwnShellSettingsCard;

export const isFramed = (card: SettingsCardDefinition): card is FramedSettingsCard => 'useCard' in card;
