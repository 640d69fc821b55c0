// Names of the built-in voices as the chat header shows them.
export const KOKORO_VOICE_NAMES: Readonly<Record<string, string>> = {
  af_heart: 'Heart', af_river: 'River', am_santa: 'Santa',
  af_sarah: 'Sarah', af_stella: 'Stella', bf_emma: 'Emma',
  af_nicole: 'Nicole', am_adam: 'Adam', bf_isabella: 'Isabella',
  af_sky: 'Sky', am_echo: 'Echo', bf_alice: 'Alice',
  af_bella: 'Bella', am_eric: 'Eric', bf_lily: 'Lily',
  af_alloy: 'Alloy', am_fenrir: 'Fenrir', bm_george: 'George',
  af_aoede: 'Aoede', am_liam: 'Liam', bm_lewis: 'Lewis',
  af_jessica: 'Jessica', am_michael: 'Michael', bm_daniel: 'Daniel',
  af_kore: 'Kore', am_onyx: 'Onyx', bm_fable: 'Fable',
  af_nova: 'Nova', am_puck: 'Puck',
};

const capitalised = (text: string) => text.charAt(0).toUpperCase() + text.slice(1);

/** A voice model ("provider:id" or a bare id) as a name, or "Not set". */
export function formatVoiceNameOrNotSet(voiceModel: string | null | undefined): string {
  if (!voiceModel) return 'Not set';
  const colon = voiceModel.indexOf(':');
  const id = colon >= 0 ? voiceModel.slice(colon + 1) : voiceModel;
  return Object.prototype.hasOwnProperty.call(KOKORO_VOICE_NAMES, id) ? KOKORO_VOICE_NAMES[id] : capitalised(id);
}
