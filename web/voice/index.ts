// What the voice area offers the rest of the front end.
export { AudioProvider, useAudio, chunkPaths, SAFETY_MARGIN_SECS, type AudioContextValue } from './AudioProvider';
export { NativePlaybackClock, type PlaybackElement } from './NativePlaybackClock';
export { formatVoiceNameOrNotSet, KOKORO_VOICE_NAMES } from './voiceNames';
