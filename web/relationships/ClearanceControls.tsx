// The clearance selector of a relationship card and its field-level overrides dialog.
import { useEffect, useEffectEvent, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { invoke } from '../core/ipc';
import { GlassButton, GlassCard } from '../core/widgets';
import { menuChoices, OWNER_INFO_FIELDS, profileLabel, profileTint, tickField, type Overrides, type ProfileMap } from './clearance';

export interface ClearanceSelectorProps {
  entityId: string;
  currentProfile: string;
  profiles: ProfileMap;
  zorvId: string;
  userId: string;
  password: string;
  onClearanceChange: (profile: string) => void;
  onOpenAdvanced?: () => void;
  disabled?: boolean;
}

export function ClearanceSelector({
  entityId,
  currentProfile,
  profiles,
  zorvId,
  userId,
  password,
  onClearanceChange,
  onOpenAdvanced,
  disabled = false,
}: ClearanceSelectorProps) {
  const [open, setOpen] = useState(false);
  const [saving, setSaving] = useState(false);
  const [place, setPlace] = useState({ top: 0, left: 0 });
  const buttonRef = useRef<HTMLButtonElement>(null);
  const menuRef = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!open) return;
    const press = (event: MouseEvent) => {
      const target = event.target as Node;
      if (menuRef.current?.contains(target) || buttonRef.current?.contains(target)) return;
      setOpen(false);
    };
    document.addEventListener('mousedown', press);
    return () => document.removeEventListener('mousedown', press);
  }, [open]);

  const inactive = disabled || saving;
  const toggle = () => {
    if (inactive) return;
    const rect = buttonRef.current?.getBoundingClientRect();
    if (rect) setPlace({ top: rect.bottom + 4, left: rect.left });
    setOpen(!open);
  };

  const choose = async (name: string) => {
    if (name === currentProfile) {
      setOpen(false);
      return;
    }
    setSaving(true);
    try {
      const reply = await invoke('set_relationship_clearance', { userId, zorvId, entityId, profile: name, password });
      if (reply?.success === true) onClearanceChange(name);
    } catch (error) {
      console.error('Failed to set clearance:', error);
    } finally {
      setSaving(false);
      setOpen(false);
    }
  };

  const icon = profiles[currentProfile]?.icon ?? '🚫';
  return (
    <div>
      <p className="mb-1 text-xs text-text-secondary">🔐 Clearance</p>
      <button
        ref={buttonRef}
        type="button"
        aria-haspopup="menu"
        aria-expanded={open}
        disabled={inactive}
        onClick={toggle}
        className={`flex items-center gap-2 rounded-lg border px-3 py-1.5 text-sm ${profileTint(currentProfile)} ${
          disabled ? 'cursor-not-allowed opacity-50' : ''
        }`}
      >
        {saving ? <span className="animate-spin">⚙️</span> : <span>{icon}</span>}
        <span>{profileLabel(currentProfile)}</span>
        {!disabled && <span className="text-xs">▼</span>}
      </button>
      {open &&
        createPortal(
          <div
            ref={menuRef}
            role="menu"
            className="rounded-lg border border-glass-border bg-bg-secondary py-1 shadow-glass-hover"
            style={{ position: 'fixed', top: place.top, left: place.left, minWidth: 200, zIndex: 10000 }}
          >
            {menuChoices(profiles, currentProfile).map((choice) => (
              <button
                key={choice.name}
                type="button"
                role="menuitem"
                data-current={choice.current}
                onClick={() => void choose(choice.name)}
                className={`flex w-full items-start gap-2 px-3 py-2 text-left text-sm hover:bg-glass-bg ${choice.current ? 'bg-accent-primary/20' : ''}`}
              >
                <span>{choice.icon}</span>
                <span className="flex flex-1 flex-col">
                  <span>{choice.label}</span>
                  <span className="text-xs text-text-tertiary">{choice.description}</span>
                </span>
                {choice.current && <span>✓</span>}
              </button>
            ))}
            {onOpenAdvanced && (
              <>
                <hr className="my-1 border-glass-border" />
                <button
                  type="button"
                  role="menuitem"
                  className="flex w-full items-center gap-2 px-3 py-2 text-left text-sm hover:bg-glass-bg"
                  onClick={() => {
                    setOpen(false);
                    onOpenAdvanced();
                  }}
                >
                  <span>⚙️</span>
                  <span>Customize overrides...</span>
                </button>
              </>
            )}
          </div>,
          document.body,
        )}
    </div>
  );
}

export interface ClearanceOverridesDialogProps {
  isOpen: boolean;
  entityId: string;
  entityName: string;
  currentProfile: string;
  currentFieldGrants: readonly string[];
  currentFieldDenials: readonly string[];
  zorvId: string;
  userId: string;
  password: string;
  onClose: () => void;
  onSave: (profile: string, grants: string[], denials: string[]) => void;
}

export function ClearanceOverridesDialog({
  isOpen,
  entityId,
  entityName,
  currentProfile,
  currentFieldGrants,
  currentFieldDenials,
  zorvId,
  userId,
  password,
  onClose,
  onSave,
}: ClearanceOverridesDialogProps) {
  const [working, setWorking] = useState<Overrides>({ grants: [...currentFieldGrants], denials: [...currentFieldDenials] });
  const [saving, setSaving] = useState(false);
  // The inputs are new arrays on each render of the tab; compare contents.
  const grantsKey = currentFieldGrants.join('\u0000');
  const denialsKey = currentFieldDenials.join('\u0000');
  const resetWorking = useEffectEvent(() => {
    if (isOpen) setWorking({ grants: [...currentFieldGrants], denials: [...currentFieldDenials] });
  });
  useEffect(() => resetWorking(), [isOpen, grantsKey, denialsKey]);

  if (!isOpen) return null;

  const save = async () => {
    setSaving(true);
    try {
      // Empty lists go as "[]": they clear the overrides, where a missing list would leave them unchanged.
      const reply = await invoke('set_relationship_clearance', {
        userId,
        zorvId,
        entityId,
        profile: currentProfile,
        password,
        fieldGrants: working.grants,
        fieldDenials: working.denials,
      });
      if (reply?.success === true) {
        onSave(currentProfile, working.grants, working.denials);
        onClose();
      }
    } catch (error) {
      console.error('Failed to save clearance:', error);
    } finally {
      setSaving(false);
    }
  };

  const column = (which: 'grants' | 'denials', heading: string, tone: string) => (
    <section className="flex flex-col gap-2">
      <h4 className={`text-sm font-semibold ${tone}`}>{heading}</h4>
      <div className="grid grid-cols-2 gap-1">
        {OWNER_INFO_FIELDS.map(([key, label]) => (
          <label key={key} className="flex items-center gap-2 text-sm">
            <input
              type="checkbox"
              aria-label={`${which === 'grants' ? 'Grant' : 'Deny'} ${label}`}
              checked={working[which].includes(key)}
              onChange={(event) => setWorking(tickField(working, which, key, event.target.checked))}
            />
            {label}
          </label>
        ))}
      </div>
    </section>
  );

  return (
    <div
      className="fixed inset-0 z-50 flex items-center justify-center bg-black/50 backdrop-blur-sm"
      role="dialog"
      aria-label="Clearance Overrides"
    >
      <GlassCard className="flex max-h-[80vh] w-full max-w-lg flex-col p-4">
        <div className="flex items-center justify-between">
          <h3 className="font-display text-lg text-accent-primary">🔐 Clearance Overrides</h3>
          <button type="button" aria-label="Close" onClick={onClose} className="text-xl">
            ×
          </button>
        </div>
        <p className="my-2 text-sm text-text-secondary">
          Customize field-level access for <strong>{entityName}</strong>
        </p>
        <div className="flex flex-1 flex-col gap-4 overflow-y-auto">
          {column('grants', '+ Extra Access (grants beyond profile)', 'text-green-400')}
          {column('denials', '- Restricted (blocks even if profile allows)', 'text-red-400')}
        </div>
        <div className="mt-3 flex justify-end gap-2">
          <GlassButton size="sm" variant="secondary" onClick={onClose}>
            Cancel
          </GlassButton>
          <GlassButton size="sm" loading={saving} onClick={() => void save()}>
            Save Changes
          </GlassButton>
        </div>
      </GlassCard>
    </div>
  );
}
