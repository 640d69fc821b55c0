import { useState, type HTMLAttributes, type MouseEvent, type ReactNode } from 'react';
import type { Zorv } from '../../core/zorv';
import { ZORV_SETTINGS_CHANGED } from '../../models';
import {
  announce,
  ColorEditor,
  EvaluationModelEditor,
  InfoRow,
  MainModelEditor,
  reportFailure,
  useVoiceLibrary,
  VoiceEditor,
  type UpdateConfig,
} from './editors';
import { modeShadow, type ModelModes } from './modelModes';

/** What a sortable grid spreads onto its drag handle. */
export type DragHandleProps = HTMLAttributes<HTMLElement>;

/** The colour with two hex digits of opacity appended, e.g. "#112233" + "40". */
export const withAlpha = (color: string, alpha: string) => `${color}${alpha}`;

const stop = (handler: () => void) => (event: MouseEvent) => {
  event.stopPropagation();
  handler();
};

function Avatar({ zorv, color, src }: { zorv: Zorv; color: string; src: string | undefined }) {
  // Remembered per source: a new avatar version gets its own try.
  const [failedSrc, setFailedSrc] = useState<string | null>(null);
  const frame = { border: `2px solid ${color}`, boxShadow: `0 0 15px ${withAlpha(color, '40')}` };
  if (src && failedSrc !== src) {
    return (
      <img
        src={src}
        alt={`${zorv.name} avatar`}
        draggable={false}
        className="h-48 w-48 rounded-2xl object-cover"
        style={frame}
        onError={() => setFailedSrc(src)}
      />
    );
  }
  return (
    <div
      data-testid="avatar-letter"
      className="flex h-48 w-48 items-center justify-center rounded-2xl font-display text-6xl font-bold"
      style={{ ...frame, color, background: `linear-gradient(135deg, ${withAlpha(color, '40')}, ${withAlpha(color, '20')})` }}
    >
      {(zorv.name ?? '').charAt(0).toUpperCase()}
    </div>
  );
}

function CardButton({
  children,
  title,
  onClick,
  tone = 'secondary',
}: {
  children: ReactNode;
  title?: string;
  onClick: () => void;
  tone?: 'primary' | 'secondary' | 'danger';
}) {
  const classes = { primary: 'glass-button-primary', secondary: 'glass-button-secondary', danger: 'glass-button-danger' }[tone];
  return (
    <button
      type="button"
      title={title}
      className={`${classes} min-w-0 flex-1 whitespace-nowrap px-1 py-1.5 text-xs`}
      onClick={stop(onClick)}
    >
      {children}
    </button>
  );
}

export interface FrontFaceProps {
  zorv: Zorv;
  color: string;
  avatarSrc: string | undefined;
  modes: ModelModes;
  dragHandleProps?: DragHandleProps;
  onFlip: () => void;
  onOpenModelSettings: () => void;
  onOpenIpfsBackup: () => void;
  onUpdateConfig: UpdateConfig;
  onSelect: () => void;
  onReset?: () => void;
  onDelete: () => void;
  toggleSelection?: (zorvId: string, additive: boolean, range: boolean) => void;
}

export function FrontFace(props: FrontFaceProps) {
  const { zorv, color, modes, onUpdateConfig } = props;
  const library = useVoiceLibrary();
  const ttsOn = zorv.tts_enabled === true;
  const blocks = zorv.memory_blocks_count;
  const chain = typeof zorv.home_blockchain === 'string' ? zorv.home_blockchain : '';
  const creator = typeof zorv.creator === 'string' ? zorv.creator : '';
  const settingsBright = modes.modelLocked || modes.revolverMode;

  const toggleTts = async () => {
    try {
      await onUpdateConfig(zorv.zorv_id, { tts_enabled: !ttsOn });
      announce(ZORV_SETTINGS_CHANGED, { zorvId: zorv.zorv_id });
    } catch (error) {
      reportFailure('Failed to toggle TTS: ', error);
    }
  };

  return (
    <div
      data-testid="front-face"
      className="glass-card relative flex h-full flex-col gap-3 overflow-y-auto p-4"
      style={{ boxShadow: modeShadow(modes.revolverMode, modes.autonomousMode) }}
      onClick={(event) => props.toggleSelection?.(zorv.zorv_id, event.ctrlKey || event.metaKey, event.shiftKey)}
    >
      <button
        type="button"
        className="absolute left-3 top-3 z-10 text-xl"
        title={ttsOn ? 'TTS Enabled - Click to disable' : 'TTS Disabled - Click to enable'}
        aria-label={ttsOn ? 'TTS Enabled - Click to disable' : 'TTS Disabled - Click to enable'}
        onClick={stop(() => void toggleTts())}
      >
        {ttsOn ? '🔊' : '🔇'}
      </button>
      <button
        type="button"
        className={`absolute right-3 top-3 z-10 text-xl transition-opacity ${settingsBright ? 'opacity-100' : 'opacity-50 hover:opacity-100'}`}
        style={settingsBright ? { filter: 'drop-shadow(0 0 6px rgba(255, 255, 255, 0.9))' } : undefined}
        title="Model settings (Lock / Revolver mode)"
        aria-label="Model settings (Lock / Revolver mode)"
        onClick={stop(props.onOpenModelSettings)}
      >
        ⚙️
      </button>

      <div
        {...props.dragHandleProps}
        role="button"
        tabIndex={0}
        title="Click to flip • Drag to reorder"
        className="mx-auto cursor-pointer"
        onClick={props.onFlip}
      >
        <Avatar zorv={zorv} color={color} src={props.avatarSrc} />
      </div>

      <div className="text-center">
        <h3 className="truncate font-display text-2xl font-bold text-text-primary">{zorv.name}</h3>
        <div className="truncate font-mono text-xs text-text-tertiary">{zorv.zorv_id}</div>
      </div>

      <div className="flex flex-col gap-1">
        {chain ? (
          <InfoRow label="Blockchain:">
            {chain === 'bitcoincash' ? (
              <>
                <img src="/bitcoin_cash_logo.svg" alt="" className="h-4 w-4" />
                Bitcoin Cash
              </>
            ) : (
              chain
            )}
          </InfoRow>
        ) : null}
        <MainModelEditor zorv={zorv} onUpdateConfig={onUpdateConfig} />
        <VoiceEditor zorv={zorv} onUpdateConfig={onUpdateConfig} library={library} />
        <ColorEditor zorv={zorv} onUpdateConfig={onUpdateConfig} color={color} />
        <EvaluationModelEditor zorv={zorv} onUpdateConfig={onUpdateConfig} />
        {creator ? <InfoRow label="Creator:">{creator}</InfoRow> : null}
        {typeof blocks === 'number' ? <InfoRow label="Blocks:">{blocks.toLocaleString()}</InfoRow> : null}
      </div>

      <div className="mt-auto flex gap-1">
        <CardButton tone="primary" onClick={props.onSelect}>
          Chat
        </CardButton>
        {props.onReset ? <CardButton onClick={props.onReset}>Reset</CardButton> : null}
        <CardButton title="Backup this Zorv to IPFS" onClick={props.onOpenIpfsBackup}>
          ☁ IPFS
        </CardButton>
        <CardButton tone="danger" onClick={props.onDelete}>
          Delete
        </CardButton>
      </div>
    </div>
  );
}
