// Native playback has no media element; this stands in for one so that text
// reveal and visualizer code written against a media element keep working.
export class NativePlaybackClock extends EventTarget {
  /** Text runs this far ahead of the player, which starts late after the reply. */
  static readonly TEXT_LEAD_SECS = 0.75;

  _duration = 0;
  _startTime = 0;
  _paused = true;
  _ended = false;
  _error: MediaError | null = null;
  src = '';

  constructor(private readonly now: () => number = () => performance.now()) {
    super();
  }

  get currentTime(): number {
    if (this._paused || this._ended) return this._ended ? this._duration : 0;
    const elapsed = (this.now() - this._startTime) / 1000 + NativePlaybackClock.TEXT_LEAD_SECS;
    return Math.min(elapsed, this._duration);
  }

  set currentTime(_seconds: number) {
    // No seeking in native playback.
  }

  get duration(): number {
    return this._duration === 0 ? NaN : this._duration;
  }

  get paused(): boolean {
    return this._paused;
  }

  get ended(): boolean {
    return this._ended;
  }

  get error(): MediaError | null {
    return this._error;
  }

  get readyState(): number {
    return this._duration > 0 ? 4 : 0;
  }

  setDuration(seconds: number): void {
    this._duration = seconds;
    this._ended = false;
    this._paused = true;
    this._error = null;
    this.dispatchEvent(new Event('durationchange'));
  }

  startPlayback(): void {
    this._startTime = this.now();
    this._paused = false;
    this._ended = false;
    this._error = null;
    this.dispatchEvent(new Event('play'));
  }

  markEnded(): void {
    this._ended = true;
    this._paused = true;
    this.dispatchEvent(new Event('ended'));
  }

  stop(): void {
    this._paused = true;
    this.dispatchEvent(new Event('pause'));
  }

  pause(): void {
    this.stop();
  }

  reset(): void {
    this._duration = 0;
    this._startTime = 0;
    this._paused = true;
    this._ended = false;
    this._error = null;
    this.src = '';
  }

  load(): void {
    this.reset();
  }

  removeAttribute(name: string): void {
    if (name === 'src') this.src = '';
  }
}

/** What the text reveal and the visualizer read of a playing element (a media element also serves). */
export interface PlaybackElement extends EventTarget {
  readonly currentTime: number;
  readonly duration: number;
  readonly paused: boolean;
  readonly ended: boolean;
  readonly error: unknown;
}
