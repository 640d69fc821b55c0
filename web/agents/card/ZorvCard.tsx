// The dashboard's card of one Zorv: three faces on one layer that folds shut,
// swaps the face and opens again.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { ZorvIpfsBackupDialog } from '../../backups';
import { useAuthStore } from '../../core/stores/authStore';
import { CenteredToast, useCenteredToast } from '../../core/widgets';
import type { Zorv } from '../../core/zorv';
import { ModelSettingsModal, useModelCatalogStore } from '../../models';
import { VisualizerSettingsFace } from '../../voice';
import { ChainDataFace } from './ChainDataFace';
import type { UpdateConfig } from './editors';
import { FrontFace, withAlpha, type DragHandleProps } from './FrontFace';
import { useModelModes } from './modelModes';
import { useSeenOnScreen } from './onScreen';

export const FACE_COUNT = 3;
export const FLIP_HALF_MS = 200;
// The card shows its toast a little shorter than the frame's default.
const TOAST_MS = 1800;
const DEFAULT_COLOR = '#00ff88';

export interface ZorvCardProps {
  zorv: Zorv;
  allZorvs: readonly Zorv[];
  onDelete: () => void;
  onReset?: () => void;
  onSelect: () => void;
  onUpdateConfig: UpdateConfig;
  getAvatarPath: (zorv: Zorv) => string | undefined;
  dragHandleProps?: DragHandleProps;
  toggleSelection?: (zorvId: string, additive: boolean, range: boolean) => void;
  isSelected?: boolean;
}

export function cardColorOf(zorv: Zorv): string {
  return typeof zorv.favorite_color === 'string' && zorv.favorite_color !== '' ? zorv.favorite_color : DEFAULT_COLOR;
}

/** Dialogs go to the page's body, out of the card's transformed layers. */
const toBody = (node: ReactNode) => createPortal(node, document.body);

/** Every card's height in pixels, whichever face shows. */
export const ZORV_CARD_HEIGHT = 600;

export function ZorvCard(props: ZorvCardProps) {
  const { zorv, isSelected = false } = props;
  const color = cardColorOf(zorv);
  const userId = useAuthStore((s) => s.userId);
  const password = useAuthStore((s) => s.password);
  const root = useRef<HTMLDivElement>(null);
  const [modes, setModes] = useModelModes(userId, zorv.zorv_id, password, useSeenOnScreen(root));
  const [face, setFace] = useState(0);
  // The visualizer face loads its settings when first turned to, not with the roster.
  const [visualizerShown, setVisualizerShown] = useState(false);
  if (face === 2 && !visualizerShown) setVisualizerShown(true);
  const [scale, setScale] = useState(1);
  const folding = useRef(false);
  const flipTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const [avatarVersion, setAvatarVersion] = useState(() => Date.now());
  // The backend may file a new picture under a new name, which the roster's
  // record learns only at its next load; until then the card shows it from there.
  const [newAvatarPath, setNewAvatarPath] = useState<string | null>(null);
  useEffect(() => setNewAvatarPath(null), [zorv.avatar_url, zorv.avatar_local_path]);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [ipfsOpen, setIpfsOpen] = useState(false);
  // The visualizer face reports its saves here.
  const { toast, showToast } = useCenteredToast(TOAST_MS);

  useEffect(() => {
    void useModelCatalogStore.getState().fetchModels();
    return () => clearTimeout(flipTimer.current);
  }, []);

  // A second flip while the layer is folded would skip a face.
  const flip = () => {
    if (folding.current) return;
    folding.current = true;
    setScale(0);
    flipTimer.current = setTimeout(() => {
      setFace((current) => (current + 1) % FACE_COUNT);
      setScale(1);
      folding.current = false;
    }, FLIP_HALF_MS);
  };

  const path = props.getAvatarPath(newAvatarPath ? { ...zorv, avatar_url: null, avatar_local_path: newAvatarPath } : zorv);
  const faces = [
    <FrontFace
      key="front"
      zorv={zorv}
      color={color}
      avatarSrc={path ? `${path}?v=${avatarVersion}` : undefined}
      modes={modes}
      dragHandleProps={props.dragHandleProps}
      onFlip={flip}
      onOpenModelSettings={() => setSettingsOpen(true)}
      onOpenIpfsBackup={() => setIpfsOpen(true)}
      onUpdateConfig={props.onUpdateConfig}
      onSelect={props.onSelect}
      onReset={props.onReset}
      onDelete={props.onDelete}
      toggleSelection={props.toggleSelection}
    />,
    <ChainDataFace
      key="chain"
      zorv={zorv}
      color={color}
      onFlip={flip}
      allZorvs={props.allZorvs}
      showing={face === 1}
      onAvatarChanged={(localPath) => {
        if (localPath) setNewAvatarPath(localPath);
        setAvatarVersion(Date.now());
      }}
    />,
    visualizerShown ? <VisualizerSettingsFace key="visualizer" zorvId={zorv.zorv_id} onFlip={flip} showToast={showToast} /> : null,
  ];

  return (
    <div
      ref={root}
      data-testid="zorv-card"
      data-zorv-id={zorv.zorv_id}
      data-face={face}
      data-selected={isSelected}
      className="relative rounded-lg"
      style={{
        height: ZORV_CARD_HEIGHT,
        ...(isSelected ? { outline: `3px solid ${color}`, outlineOffset: 2, boxShadow: `0 0 25px ${withAlpha(color, '70')}` } : null),
      }}
    >
      <div
        data-testid="flip-layer"
        className="relative h-full w-full"
        style={{ transform: `scaleX(${scale})`, transition: 'transform 0.2s ease-in-out' }}
      >
        {faces.map((content, index) => {
          const current = index === face;
          return (
            <div
              key={index}
              aria-hidden={current ? undefined : true}
              inert={current ? undefined : true}
              className="absolute inset-0"
              style={{
                opacity: current ? 1 : 0,
                pointerEvents: current ? 'auto' : 'none',
                zIndex: current ? 1 : 0,
                transition: 'opacity 0.3s ease-in-out',
              }}
            >
              {content}
            </div>
          );
        })}
      </div>
      {toBody(
        <ModelSettingsModal
          isOpen={settingsOpen}
          zorvId={zorv.zorv_id}
          zorvName={zorv.name}
          currentModel={zorv.ai_model}
          modelLocked={modes.modelLocked}
          revolverMode={modes.revolverMode}
          revolverModePool={modes.revolverModePool}
          autonomousMode={modes.autonomousMode}
          autonomousModePool={modes.autonomousModePool}
          onClose={() => setSettingsOpen(false)}
          onUpdate={(update) =>
            setModes({
              modelLocked: update.modelLocked,
              // The dialog locks to the model the agent talks with when it locks at all.
              lockedToModel: update.modelLocked ? zorv.ai_model : null,
              revolverMode: update.revolverMode,
              revolverModePool: update.revolverModePool,
              autonomousMode: update.autonomousMode,
              autonomousModePool: update.autonomousModePool,
            })
          }
        />,
      )}
      {ipfsOpen
        ? toBody(
            <ZorvIpfsBackupDialog
              userId={userId}
              password={password}
              zorvId={zorv.zorv_id}
              zorvName={zorv.name}
              onClose={() => setIpfsOpen(false)}
            />,
          )
        : null}
      {toast ? toBody(<CenteredToast toast={toast} />) : null}
    </div>
  );
}
