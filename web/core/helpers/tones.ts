// Synthesised tones for a family of sounds: one audio context per family,
// created at its first tone, and oscillator tones with a 10 ms linear attack
// scheduled ahead on the audio clock.

export interface ToneFamily {
  context(): AudioContext | null;
  /** Frequency in Hz; duration and delay in seconds. */
  tone(frequency: number, duration: number, wave?: OscillatorType, peak?: number, delay?: number): void;
}

export function createToneFamily(onFailure: (error: unknown) => void = () => {}): ToneFamily {
  let audio: AudioContext | null = null;
  const context = () => {
    if (audio) return audio;
    try {
      const Ctor = window.AudioContext ?? (window as unknown as { webkitAudioContext?: typeof AudioContext }).webkitAudioContext;
      audio = Ctor ? new Ctor() : null;
    } catch (error) {
      onFailure(error);
      audio = null;
    }
    return audio;
  };
  const tone = (frequency: number, duration: number, wave: OscillatorType = 'sine', peak = 0.3, delay = 0) => {
    try {
      const ctx = context();
      if (!ctx) return;
      const oscillator = ctx.createOscillator();
      const gain = ctx.createGain();
      oscillator.type = wave;
      oscillator.connect(gain);
      gain.connect(ctx.destination);
      const t0 = ctx.currentTime + delay;
      oscillator.frequency.setValueAtTime(frequency, t0);
      gain.gain.setValueAtTime(0, t0);
      gain.gain.linearRampToValueAtTime(peak, t0 + 0.01);
      gain.gain.linearRampToValueAtTime(0, t0 + duration);
      oscillator.start(t0);
      oscillator.stop(t0 + duration);
    } catch (error) {
      onFailure(error);
    }
  };
  return { context, tone };
}
