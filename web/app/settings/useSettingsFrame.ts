import { useCallback, useEffect, useEffectEvent, useMemo, useRef, useState } from 'react';
import { invoke } from '../../core/ipc';
import {
  isFramed,
  type SettingsCardContext,
  type SettingsCardDefinition,
  type SettingsCardState,
  type TabAgent,
} from '../../core/settings/cards';
import { useAuthStore } from '../../core/stores/authStore';
import { EMPTY_SELECTION, useNavigationStore } from '../../core/stores/navigationStore';
import { useCenteredToast, type ToastType } from '../../core/widgets';
import { SETTINGS_CARDS } from './cards';

export const TOAST_DISPLAY_MS = 2000;

/** The tab's own agent list loads between the cards' loads of steps 5 and 7. */
export const AGENT_LIST_STEP = 6;

/** Removes one leading "✅" or "❌" and the blank after it: the toast draws its own glyph. */
export function toastText(message: string): string {
  return message.replace(/^(✅|❌)\s*/u, '');
}

const allCollapsed = (cards: readonly SettingsCardDefinition[]) =>
  Object.fromEntries(cards.map((card) => [card.key, true])) as Record<string, boolean>;

/**
 * What the Settings tab holds besides its cards' own state: which cards are
 * open, the toast and the tab's agent list. It calls every card's hook and
 * starts their mount loads in step order; a load that fails leaves its
 * card's values as they were.
 */
export function useSettingsFrame(cards: readonly SettingsCardDefinition[] = SETTINGS_CARDS) {
  const userId = useAuthStore((s) => s.userId);
  const password = useAuthStore((s) => s.password);
  const selectedZorvId = useNavigationStore((s) => s.selectionByTab.settings ?? EMPTY_SELECTION)[0] ?? null;

  const [collapsedCards, setCollapsedCards] = useState(() => allCollapsed(cards));
  const { toast, showToast: putToast } = useCenteredToast(TOAST_DISPLAY_MS);
  const [zorvOptions, setZorvOptions] = useState<TabAgent[]>([]);

  // Replies that come after the tab has gone change nothing.
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  const live = useCallback(
    <T>(set: (value: T) => void) =>
      (value: T) => {
        if (mounted.current) set(value);
      },
    [],
  );

  const showToast = useCallback((message: string, type: ToastType = 'success') => putToast(toastText(message), type), [putToast]);

  const selectedZorvName = zorvOptions.find((zorv) => zorv.zorv_id === selectedZorvId)?.name;
  const context: SettingsCardContext = useMemo(
    () => ({
      userId,
      password,
      showToast,
      zorvOptions,
      selectedZorv: { id: selectedZorvId, name: selectedZorvName },
      live,
    }),
    [userId, password, showToast, zorvOptions, selectedZorvId, selectedZorvName, live],
  );

  // The list is fixed for the tab's life, so the hooks run in the same order at every render.
  const states: Record<string, SettingsCardState> = {};
  for (const card of cards) {
    if (isFramed(card)) states[card.key] = card.useCard(context);
  }

  const loadAgents = () => {
    invoke('list_zorvs', { userId, password: useAuthStore.getState().password })
      .then((list) => {
        if (!Array.isArray(list)) throw new Error('unreadable reply');
        live(setZorvOptions)(list.map(({ zorv_id, name }) => ({ zorv_id, name })));
      })
      .catch((error) => console.error('Failed to load zorvs:', error));
  };

  const startLoads = (withPassword: boolean) => {
    const steps: { step: number; load: () => void }[] = [];
    for (const card of cards) {
      const load = states[card.key]?.load;
      if (!isFramed(card) || !load || card.loadStep === undefined) continue;
      if (Boolean(card.reloadsWithPassword) === withPassword) steps.push({ step: card.loadStep, load });
    }
    if (!withPassword) steps.push({ step: AGENT_LIST_STEP, load: loadAgents });
    steps.sort((a, b) => a.step - b.step);
    for (const { load } of steps) load();
  };

  // Loads that follow the session start first and run again when the password
  // changes too; the others run again only when the user does.
  const loadFor = useEffectEvent(startLoads);
  useEffect(() => loadFor(true), [userId, password]);
  useEffect(() => loadFor(false), [userId]);

  const toggleCard = (key: string) => {
    const opening = collapsedCards[key];
    setCollapsedCards((current) => ({ ...current, [key]: !current[key] }));
    if (opening) states[key]?.onOpen?.();
  };

  return { userId, password, collapsedCards, toggleCard, toast, showToast, zorvOptions, context, definitions: cards, cards: states };
}

export type SettingsFrame = ReturnType<typeof useSettingsFrame>;
