// The one set of voice-name tables and formatters every screen shows voices with.
// A voice model is "<provider>:<voice id>" or a bare voice id.

export const VOICE_DISPLAY_NAMES: Readonly<Record<string, string>> = {
  af_heart: 'Heart',
  af_bella: 'Bella',
  af_nova: 'Nova',
  af_sarah: 'Sarah',
  am_adam: 'Adam',
  am_michael: 'Michael',
  bf_emma: 'Emma',
  bf_lily: 'Lily',
  bm_george: 'George',
  bm_daniel: 'Daniel',
  jf_alpha: 'Alpha',
  jm_kumo: 'Kumo',
  zf_xiaoxiao: 'Xiaoxiao',
  zm_yunxi: 'Yunxi',
  ef_dora: 'Dora',
  ff_siwis: 'Siwis',
  Vivian: 'Vivian',
  Serena: 'Serena',
  Dylan: 'Dylan',
  Eric: 'Eric',
  Ryan: 'Ryan',
  Aiden: 'Aiden',
  Ono_Anna: 'Ono Anna',
  Uncle_Fu: 'Uncle Fu',
  Sohee: 'Sohee',
};

// Names of the built-in voices as the chat header shows them.
export const KOKORO_VOICE_NAMES: Readonly<Record<string, string>> = {
  af_heart: 'Heart',
  af_river: 'River',
  am_santa: 'Santa',
  af_sarah: 'Sarah',
  af_stella: 'Stella',
  bf_emma: 'Emma',
  af_nicole: 'Nicole',
  am_adam: 'Adam',
  bf_isabella: 'Isabella',
  af_sky: 'Sky',
  am_echo: 'Echo',
  bf_alice: 'Alice',
  af_bella: 'Bella',
  am_eric: 'Eric',
  bf_lily: 'Lily',
  af_alloy: 'Alloy',
  am_fenrir: 'Fenrir',
  bm_george: 'George',
  af_aoede: 'Aoede',
  am_liam: 'Liam',
  bm_lewis: 'Lewis',
  af_jessica: 'Jessica',
  am_michael: 'Michael',
  bm_daniel: 'Daniel',
  af_kore: 'Kore',
  am_onyx: 'Onyx',
  bm_fable: 'Fable',
  af_nova: 'Nova',
  am_puck: 'Puck',
};

const capitalised = (text: string) => text.charAt(0).toUpperCase() + text.slice(1);
const lookUp = (table: Readonly<Record<string, string>>, id: string) =>
  Object.prototype.hasOwnProperty.call(table, id) ? table[id] : capitalised(id);

/** What the naming needs of a voice library: each voice's name by its id. */
type VoiceNames = Readonly<Record<string, { name?: unknown } | undefined>>;

/** The voice id of a voice model: after the first colon, up to a second one. */
export function voiceIdOf(voiceModel: string): string {
  const colon = voiceModel.indexOf(':');
  if (colon < 0) return voiceModel;
  return voiceModel.slice(colon + 1).split(':')[0];
}

/** "OpenAI: Alloy", "✨ Custom: key", "None"; a bare id comes back unchanged. */
export function formatVoiceLabel(voiceModel: string | null | undefined): string {
  if (!voiceModel) return 'None';
  const colon = voiceModel.indexOf(':');
  if (colon < 0) return voiceModel;
  const provider = voiceModel.slice(0, colon);
  const id = voiceIdOf(voiceModel);
  if (provider === 'custom') return `✨ Custom: ${id}`;
  const providerLabel = provider === 'openai' ? 'OpenAI' : capitalised(provider);
  return `${providerLabel}: ${lookUp(VOICE_DISPLAY_NAMES, id)}`;
}

export function formatVoiceName(voiceModel: string): string {
  if (!voiceModel) return 'Select voice';
  return lookUp(VOICE_DISPLAY_NAMES, voiceIdOf(voiceModel));
}

/**
 * A custom voice by the name the user's library gives it, since its id
 * ("voice_3f9a...") means nothing to the user; null for any other voice and
 * for one the library does not (or no longer) hold.
 */
export function customVoiceName(voiceModel: string | null | undefined, library: VoiceNames): string | null {
  if (!voiceModel?.startsWith('custom:')) return null;
  const id = voiceIdOf(voiceModel);
  const name = Object.prototype.hasOwnProperty.call(library, id) ? library[id]?.name : undefined;
  return typeof name === 'string' && name !== '' ? name : null;
}

/** A voice model ("provider:id" or a bare id) as a name, a custom one by its library name, or "Not set". */
export function formatVoiceNameOrNotSet(voiceModel: string | null | undefined, library: VoiceNames = {}): string {
  if (!voiceModel) return 'Not set';
  return customVoiceName(voiceModel, library) ?? lookUp(KOKORO_VOICE_NAMES, voiceIdOf(voiceModel));
}

const MALE = ' (male)';
const FEMALE = ' (female)';
// Tested in this order; whole ids only.
const SUFFIX_LISTS: readonly (readonly [string, readonly string[]])[] = [
  [
    MALE,
    [
      'achernar',
      'algenib',
      'alnilam',
      'charon',
      'fenrir',
      'gacrux',
      'iapetus',
      'orus',
      'puck',
      'rasalgethi',
      'sadachbia',
      'sadaltager',
      'umbriel',
      'zephyr',
    ],
  ],
  [
    FEMALE,
    [
      'achird',
      'algieba',
      'aoede',
      'autonoe',
      'callirrhoe',
      'despina',
      'enceladus',
      'erinome',
      'kore',
      'laomedeia',
      'leda',
      'pulcherrima',
      'schedar',
      'sulafat',
      'vindemiatrix',
      'zubenelgenubi',
    ],
  ],
  [MALE, ['ash', 'ballad', 'cedar', 'echo', 'fable', 'onyx', 'verse']],
  [FEMALE, ['alloy', 'coral', 'marin', 'nova', 'sage', 'shimmer']],
  [
    MALE,
    [
      'standard-a',
      'standard-b',
      'standard-d',
      'standard-i',
      'standard-j',
      'wavenet-a',
      'wavenet-b',
      'wavenet-d',
      'wavenet-i',
      'wavenet-j',
      'neural2-a',
      'neural2-d',
      'neural2-i',
      'neural2-j',
      'studio-q',
      'chirp-hd-d',
    ],
  ],
  [
    FEMALE,
    [
      'standard-c',
      'standard-e',
      'standard-f',
      'standard-g',
      'standard-h',
      'wavenet-c',
      'wavenet-e',
      'wavenet-f',
      'wavenet-g',
      'wavenet-h',
      'neural2-c',
      'neural2-e',
      'neural2-f',
      'neural2-g',
      'neural2-h',
      'studio-o',
      'chirp-hd-f',
    ],
  ],
  [MALE, ['dylan', 'eric', 'ryan', 'aiden', 'uncle_fu']],
  [FEMALE, ['vivian', 'serena', 'ono_anna', 'sohee']],
];

export function getVoiceGenderSuffix(voiceModel: string): string {
  const id = voiceIdOf(voiceModel).toLowerCase();
  for (const [suffix, ids] of SUFFIX_LISTS) if (ids.includes(id)) return suffix;
  // Kokoro ids carry the gender as their second letter: af_heart, bm_george.
  if (id.length >= 2 && id[1] === 'f') return FEMALE;
  if (id.length >= 2 && id[1] === 'm') return MALE;
  return '';
}
