import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { fake } from '../core/testing/fakeIpc';
import { DEFAULT_CLEARANCE_PROFILES, menuChoices, profileLabel, tickField, withDefaults } from './clearance';
import { ClearanceOverridesDialog, ClearanceSelector } from './ClearanceControls';

vi.mock('../core/ipc', async () => (await import('../core/testing/fakeIpc')).ipcModule);

const ids = { entityId: 'e1', zorvId: 'z1', userId: 'u1', password: 'pw' };

beforeEach(() => {
  fake.reset();
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

describe('clearance menu', () => {
  it('lists the profiles the map holds in level order and marks the current one', () => {
    const { trusted: _dropped, ...rest } = DEFAULT_CLEARANCE_PROFILES;
    const map = { ...rest, custom: { ...DEFAULT_CLEARANCE_PROFILES.none, name: 'custom' } };
    const choices = menuChoices(map, 'social');
    expect(choices.map((c) => c.label)).toEqual(['None', 'Minimal', 'Limited', 'Standard', 'Full', 'Complete']);
    expect(choices.filter((c) => c.current).map((c) => c.name)).toEqual(['social']);
  });

  it('lays loaded profiles over the defaults key by key', () => {
    const loaded = { social: { ...DEFAULT_CLEARANCE_PROFILES.social, icon: '🥳' } };
    const map = withDefaults(loaded);
    expect(map.social.icon).toBe('🥳');
    expect(map.family.icon).toBe('❤️');
  });

  it('reads an unknown profile with its first letter upper-cased, and shows "🚫" for it', () => {
    expect(profileLabel('custom')).toBe('Custom');
    render(<ClearanceSelector {...ids} currentProfile="custom" profiles={DEFAULT_CLEARANCE_PROFILES} onClearanceChange={() => {}} />);
    expect(screen.getByRole('button', { name: /Custom/ })).toHaveTextContent('🚫');
  });

  it('makes no call for the current profile; another one is saved and reported on success only', async () => {
    const changed = vi.fn();
    fake.handle('set_relationship_clearance', (args) => ({ success: args.profile === 'family' }));
    render(<ClearanceSelector {...ids} currentProfile="public" profiles={DEFAULT_CLEARANCE_PROFILES} onClearanceChange={changed} />);
    const open = () => fireEvent.click(screen.getByRole('button', { name: /Minimal/ }));

    open();
    fireEvent.click(screen.getByRole('menuitem', { name: /Minimal/ }));
    expect(screen.queryByRole('menu')).toBeNull();
    expect(fake.sent()).toHaveLength(0);

    open();
    fireEvent.click(screen.getByRole('menuitem', { name: /Standard/ }));
    await waitFor(() => expect(screen.queryByRole('menu')).toBeNull());
    expect(changed).not.toHaveBeenCalled();

    open();
    fireEvent.click(screen.getByRole('menuitem', { name: /Complete/ }));
    await waitFor(() => expect(changed).toHaveBeenCalledWith('family'));
    expect(fake.sent('set_relationship_clearance').at(-1)?.args).toEqual({ ...ids, profile: 'family' });
  });

  it('draws the menu at the top of the document and closes it on a press outside', () => {
    const { container } = render(
      <ClearanceSelector
        {...ids}
        currentProfile="public"
        profiles={DEFAULT_CLEARANCE_PROFILES}
        onClearanceChange={() => {}}
        onOpenAdvanced={() => {}}
      />,
    );
    fireEvent.click(screen.getByRole('button', { name: /Minimal/ }));
    const menu = screen.getByRole('menu');
    expect(container.contains(menu)).toBe(false);
    expect(menu.parentElement).toBe(document.body);
    expect(screen.getByRole('menuitem', { name: /Customize overrides/ })).toBeInTheDocument();
    fireEvent.mouseDown(document.body);
    expect(screen.queryByRole('menu')).toBeNull();
  });

  it('does not open while disabled', () => {
    render(
      <ClearanceSelector {...ids} disabled currentProfile="public" profiles={DEFAULT_CLEARANCE_PROFILES} onClearanceChange={() => {}} />,
    );
    fireEvent.click(screen.getByRole('button', { name: /Minimal/ }));
    expect(screen.queryByRole('menu')).toBeNull();
  });
});

describe('overrides dialog', () => {
  it('never keeps a field in both lists', () => {
    const state = { grants: [], denials: ['email'] };
    expect(tickField(state, 'grants', 'email', true)).toEqual({ grants: ['email'], denials: [] });
    expect(tickField({ grants: ['email'], denials: [] }, 'denials', 'email', true)).toEqual({ grants: [], denials: ['email'] });
    expect(tickField({ grants: ['email'], denials: ['phone'] }, 'grants', 'email', false)).toEqual({ grants: [], denials: ['phone'] });
  });

  const dialog = (onSave = vi.fn(), onClose = vi.fn()) =>
    render(
      <ClearanceOverridesDialog
        {...ids}
        isOpen
        entityName="Bo"
        currentProfile="social"
        currentFieldGrants={['email']}
        currentFieldDenials={[]}
        onSave={onSave}
        onClose={onClose}
      />,
    );

  it('sends empty lists as [] so that clearing all differs from leaving them unchanged', async () => {
    const onSave = vi.fn();
    const onClose = vi.fn();
    fake.handle('set_relationship_clearance', () => ({ success: true }));
    dialog(onSave, onClose);
    fireEvent.click(screen.getByRole('checkbox', { name: 'Grant Email' }));
    fireEvent.click(screen.getByRole('button', { name: 'Save Changes' }));
    await waitFor(() => expect(onClose).toHaveBeenCalled());
    expect(fake.sent('set_relationship_clearance')[0].args).toEqual({ ...ids, profile: 'social', fieldGrants: [], fieldDenials: [] });
    expect(onSave).toHaveBeenCalledWith('social', [], []);
  });

  it('moves a granted field to the denials and stays open when the save is not successful', async () => {
    const onClose = vi.fn();
    fake.handle('set_relationship_clearance', () => ({ success: false }));
    dialog(vi.fn(), onClose);
    fireEvent.click(screen.getByRole('checkbox', { name: 'Deny Email' }));
    expect(screen.getByRole('checkbox', { name: 'Grant Email' })).not.toBeChecked();
    fireEvent.click(screen.getByRole('button', { name: 'Save Changes' }));
    await waitFor(() => expect(fake.sent('set_relationship_clearance')).toHaveLength(1));
    expect(fake.sent('set_relationship_clearance')[0].args.fieldDenials).toEqual(['email']);
    expect(onClose).not.toHaveBeenCalled();
    expect(screen.getByRole('checkbox', { name: 'Deny Email' })).toBeChecked();
  });
});
