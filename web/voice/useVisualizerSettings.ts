import { useEffect, useEffectEvent, useState } from 'react';
import { DEFAULT_VISUALIZER_SETTINGS, loadVisualizerSettings, type VisualizerSettings } from './visualizerSettings';

/**
 * A Zorv's visualizer settings: the defaults until they have loaded, and
 * loaded again on a change of user or Zorv; a reply that arrives after such a
 * change is dropped. The password is read as it is: a new one alone does not
 * reload.
 */
export function useVisualizerSettings(userId: string | null, zorvId: string | null, password: string | null) {
  const [settings, setSettings] = useState<VisualizerSettings>({ ...DEFAULT_VISUALIZER_SETTINGS });
  const load = useEffectEvent(() => {
    if (!userId || !zorvId) return;
    let live = true;
    loadVisualizerSettings(userId, zorvId, password)
      .then((loaded) => live && setSettings(loaded))
      .catch((error) => console.error('Failed to load visualizer settings:', error));
    return () => {
      live = false;
    };
  });
  useEffect(() => load(), [userId, zorvId]);
  return [settings, setSettings] as const;
}
