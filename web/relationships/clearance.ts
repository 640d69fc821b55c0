// Clearance profiles as the page knows them before (or without) the Zorv's own
// table, and the rules of the selector's menu and the overrides dialog.
import { capitalize } from './record';
import type { ClearanceProfileData, ProfileMap } from '../core/commands';

export type { ClearanceProfileData, ProfileMap } from '../core/commands';

const profile = (
  name: string,
  level: number,
  description: string,
  categories: string[],
  fields: string[],
  excluded_fields: string[],
  icon: string,
  color: string,
): ClearanceProfileData => ({ name, level, description, categories, fields, excluded_fields, icon, color });

export const DEFAULT_CLEARANCE_PROFILES: ProfileMap = {
  none: profile('none', 0, 'No access to owner information', [], [], ['*'], '🚫', '#666666'),
  public: profile('public', 1, 'Name and occupation only', ['standard'], ['name', 'nickname', 'occupation'], [], '🌐', '#888888'),
  professional: profile(
    'professional',
    2,
    'Work-related information',
    ['standard'],
    ['name', 'nickname', 'occupation', 'employer', 'job_title'],
    ['home_address', 'personal_phone'],
    '💼',
    '#4a90e2',
  ),
  social: profile(
    'social',
    3,
    'Social and casual information',
    ['standard', 'social'],
    ['name', 'nickname', 'occupation', 'hobbies', 'interests'],
    ['financial'],
    '🎉',
    '#f5a623',
  ),
  trusted: profile(
    'trusted',
    4,
    'Extended personal details',
    ['standard', 'social', 'personal'],
    [],
    ['financial', 'medical'],
    '🤝',
    '#7ed321',
  ),
  inner_circle: profile(
    'inner_circle',
    5,
    'Nearly full access',
    ['standard', 'social', 'personal', 'sensitive'],
    [],
    ['passwords'],
    '💚',
    '#50e3c2',
  ),
  family: profile('family', 6, 'Complete access to all information', ['*'], ['*'], [], '❤️', '#e91e63'),
};

export const CLEARANCE_PROFILE_ORDER = ['none', 'public', 'professional', 'social', 'trusted', 'inner_circle', 'family'] as const;

const LABELS: Record<string, string> = {
  none: 'None',
  public: 'Minimal',
  professional: 'Limited',
  social: 'Standard',
  trusted: 'Extended',
  inner_circle: 'Full',
  family: 'Complete',
};

export const profileLabel = (name: string) => LABELS[name] ?? capitalize(name);

export const OWNER_INFO_FIELDS: readonly [string, string][] = [
  ['name', 'Full Name'],
  ['nickname', 'Nickname'],
  ['occupation', 'Occupation'],
  ['employer', 'Employer'],
  ['email', 'Email'],
  ['phone', 'Phone'],
  ['address', 'Address'],
  ['birthday', 'Birthday'],
  ['anniversary', 'Anniversary'],
  ['hobbies', 'Hobbies'],
  ['favorites', 'Favorites'],
  ['medical', 'Medical Info'],
];

/** The built-in profiles with the loaded ones laid over them, key by key. */
export const withDefaults = (loaded: ProfileMap): ProfileMap => ({ ...DEFAULT_CLEARANCE_PROFILES, ...loaded });

export interface MenuChoice {
  name: string;
  icon: string;
  label: string;
  description: string;
  current: boolean;
}

/** The menu's rows: the standard order, only profiles the map holds. */
export function menuChoices(profiles: ProfileMap, currentProfile: string): MenuChoice[] {
  return CLEARANCE_PROFILE_ORDER.filter((name) => profiles[name]).map((name) => ({
    name,
    icon: profiles[name].icon,
    label: profileLabel(name),
    description: profiles[name].description,
    current: name === currentProfile,
  }));
}

const TINTS: Record<string, string> = {
  family: 'bg-pink-500/20 border-pink-500/30 text-pink-300',
  inner_circle: 'bg-green-500/20 border-green-500/30 text-green-300',
  trusted: 'bg-emerald-500/20 border-emerald-500/30 text-emerald-300',
  social: 'bg-yellow-500/20 border-yellow-500/30 text-yellow-300',
  professional: 'bg-blue-500/20 border-blue-500/30 text-blue-300',
  public: 'bg-gray-500/20 border-gray-500/30 text-gray-300',
};
export const profileTint = (name: string) => TINTS[name] ?? 'bg-gray-500/20 border-gray-500/30 text-gray-400';

export interface Overrides {
  grants: string[];
  denials: string[];
}

/** A tick in one column takes the field out of the other, so no field is in both. */
export function tickField(current: Overrides, column: 'grants' | 'denials', field: string, ticked: boolean): Overrides {
  const without = (list: string[]) => list.filter((f) => f !== field);
  const added = (list: string[]) => (list.includes(field) ? list : [...list, field]);
  if (column === 'grants') {
    return ticked ? { grants: added(current.grants), denials: without(current.denials) } : { ...current, grants: without(current.grants) };
  }
  return ticked ? { grants: without(current.grants), denials: added(current.denials) } : { ...current, denials: without(current.denials) };
}
