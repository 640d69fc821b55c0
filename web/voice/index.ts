// What the voice area offers the rest of the front end.
export { AudioProvider, PlaybackProblemNotice, useAudio, chunkPaths, SAFETY_MARGIN_SECS, type AudioContextValue } from './AudioProvider';
export { NativePlaybackClock, type PlaybackElement } from './NativePlaybackClock';
export {
  customVoiceName,
  formatVoiceLabel,
  formatVoiceName,
  formatVoiceNameOrNotSet,
  getVoiceGenderSuffix,
  KOKORO_VOICE_NAMES,
  VOICE_DISPLAY_NAMES,
  voiceIdOf,
} from './voiceNames';
export {
  useVoiceLibrary,
  useVoiceLibraryIfProvided,
  VoiceLibraryProvider,
  type VoiceLibrary,
  type VoiceLibraryEntry,
  type VoiceLibraryValue,
} from './VoiceLibraryProvider';
export { useSpeechInput, type SpeechInput, type SpeechAgent } from './useSpeechInput';
export { InterimBubble, SpeechButtons, StreamModeIndicators, useRecogniser } from './SpeechControls';
export { VisualizerOverlay, type VisualizerOverlayProps } from './VisualizerOverlay';
export { VisualizerWindow } from './VisualizerWindow';
export { VisualizerSettingsFace } from './VisualizerSettingsFace';
export { useVisualizerControl } from './useVisualizerControl';
export { applySpeechCorrections } from './speechCorrections';
export { resolveVisualizerColors } from './visualizerColors';
export type { Recogniser, RecogniserConstructor } from './speechRecognition';
