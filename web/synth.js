// Preview engine: plays a slice of the song either from the decoded piano stem or through a
// tiny two-oscillator synthesizer, and reports the play position on animation frames.
// The synthesizer is there to judge the transcription by ear, not to sound like a piano.
//
// Voices are scheduled on the context clock a little ahead of it, in short slices driven by a
// timer: play() schedules only the first notes and returns, so a long dense song neither
// freezes the page nor starts its first notes late, and the audio graph holds only what sounds
// within the look-ahead. Timers, unlike animation frames, keep running while the web view is not
// composited; a hidden one may run them only about once a second, which the look-ahead covers.

import { usableNotes, velocityOf } from './notes.js';

// Sound starts a little after play() so that every voice can be scheduled before it is due.
const LEAD_IN = 0.05;
const MIN_STEM_SLICE = 0.05;
const MIN_NOTE = 0.06;
// The context clock moves in render quanta, so the last frame may fall just short of the end.
const END_TOLERANCE = 0.005;
const MASTER_THRESHOLD = -12;

// Exponential ramps cannot reach zero; this is the silent level a voice starts from and ends at.
const ENV_FLOOR = 0.0001;
const ATTACK = 0.008;
const DECAY_MAX = 1.2;
const RELEASE = 0.25;
// Oscillators outlive the release a little so the ramp has finished before they are cut.
const OSC_TAIL = 0.3;
const OVERTONE_GAIN = 0.25;

/**
 * True for a slice t0..t1 that ends on its first frame, whatever the frame rate: one no longer
 * than the end tolerance (an empty selection above all), or one without finite ends.
 */
export const isEmptySlice = (t0, t1) => !(t1 - t0 > END_TOLERANCE);

/** How far ahead of the context clock voices are scheduled, in seconds. */
export const LOOKAHEAD = 2;
// The timer that tops the look-ahead up and releases finished voices.
const SLICE_MS = 250;
// Most voices scheduled in one go (play() or one timer slice), which bounds each task; the
// next slice then follows at once.
const MAX_SLICE_VOICES = 128;

export class Preview {
  /** An idle engine; no audio context is opened until the first decode or play. */
  constructor() {
    this.ctx = null;
    this.stem = null;
    this.playing = false;
    this._nodes = [];
    this._voices = [];
    this._queue = [];
    this._next = 0;
    this._timer = 0;
    this._raf = 0;
    this._startCtxTime = 0;
    this._startPos = 0;
    this._endPos = 0;
    this._onTick = null;
    this._onEnd = null;
    // Counts previews, so that a frame of one that has been replaced does nothing.
    this._run = 0;
    this._tick = this._tick.bind(this);
    this._pump = this._pump.bind(this);
  }

  /** Returns the audio context, creating it (with the master compressor) on first use. */
  _ensureCtx() {
    if (!this.ctx) {
      const Ctx = globalThis.AudioContext || globalThis.webkitAudioContext;
      this.ctx = new Ctx();
      this.master = this.ctx.createDynamicsCompressor();
      this.master.threshold.value = MASTER_THRESHOLD;
      this.master.connect(this.ctx.destination);
    }
    // Browsers keep a context suspended until a user gesture; every use asks again. The
    // outcome does not matter here: a context that stays suspended just keeps its clock still.
    if (this.ctx.state === 'suspended') {
      const resumed = this.ctx.resume();
      if (resumed && typeof resumed.catch === 'function') resumed.catch(() => {});
    }
    return this.ctx;
  }

  /**
   * Decodes an encoded audio file without keeping it, so that a caller can decide once the decode
   * is done whether it is still wanted as the stem; rejects on failure.
   */
  decodeAudio(arrayBuffer) {
    return this._ensureCtx().decodeAudioData(arrayBuffer);
  }

  /** Makes decoded audio the stem that the "audio" mode plays from its next play on (null: none). */
  setStem(audioBuffer) {
    this.stem = audioBuffer;
  }

  /** Decodes an encoded audio file and keeps it as the stem; rejects (keeping the old stem) on failure. */
  async decodeStem(arrayBuffer) {
    const audio = await this.decodeAudio(arrayBuffer);
    this.setStem(audio);
    return audio;
  }

  /** The song time being heard, or null when idle; the start point during the lead-in, never past the end. */
  get position() {
    if (!this.playing || !this.ctx) return null;
    const pos = this._startPos + (this.ctx.currentTime - this._startCtxTime);
    return Math.min(this._endPos, Math.max(this._startPos, pos));
  }

  /**
   * Plays the song from t0 to t1: the stem in the "audio" mode when one is decoded, otherwise
   * the notes through the synthesizer. onTick(position) runs on every animation frame while it
   * plays; onEnd() runs once when it stops for any reason. Returns at once.
   */
  play(mode, notes, t0, t1, onTick, onEnd) {
    this.stop();
    let ctx;
    try {
      ctx = this._ensureCtx();
    } catch {
      // No audio here at all (no Web Audio, or a context the platform refuses): nothing starts,
      // so nothing ends either; the caller sees `playing` still false.
      return;
    }
    // A start point or end that is not a finite number plays nothing and ends on the first frame.
    const from = Number.isFinite(t0) ? t0 : 0;
    const to = Number.isFinite(t1) ? t1 : from;
    this._onTick = onTick || null;
    this._onEnd = onEnd || null;
    this._startPos = from;
    this._endPos = to;
    this._run++;
    // The voices are listed before the clock is read, so that listing a long slice does not eat
    // into the lead-in.
    let synth = !(mode === 'audio' && this.stem);
    this._queue = synth ? sliceVoices(notes, from, to) : [];
    this._next = 0;
    this._startCtxTime = ctx.currentTime + LEAD_IN;
    this.playing = true;

    if (!synth) {
      try {
        const src = ctx.createBufferSource();
        this._nodes.push(src);
        src.buffer = this.stem;
        src.connect(this.master);
        src.start(this._startCtxTime, from, Math.max(MIN_STEM_SLICE, to - from));
      } catch {
        // A stem the platform will not play from here: the notes stand in, as without a stem.
        for (const node of this._nodes) silence(node, true);
        this._nodes = [];
        synth = true;
        this._queue = sliceVoices(notes, from, to);
      }
    }
    if (synth) this._pump();

    this._raf = requestAnimationFrame(this._tick);
  }

  /** Stops the preview under way and calls its end callback; does nothing while idle. */
  stop() {
    const wasPlaying = this.playing;
    this.playing = false;
    if (this._raf) cancelAnimationFrame(this._raf);
    this._raf = 0;
    clearTimeout(this._timer);
    this._timer = 0;
    this._queue = [];
    this._next = 0;
    for (const node of this._nodes) silence(node, true);
    this._nodes = [];
    for (const voice of this._voices) releaseVoice(voice, true);
    this._voices = [];
    if (wasPlaying && this._onEnd) {
      const onEnd = this._onEnd;
      this._onEnd = null;
      onEnd();
    }
  }

  _tick() {
    this._raf = 0;
    if (!this.playing) return;
    const run = this._run;
    const pos = this.position;
    try {
      if (this._onTick) this._onTick(pos);
    } finally {
      // Whatever the callback did, short of stopping or replacing this preview, the chain of
      // frames goes on until the end: a preview is never left playing with no frame to end it.
      if (this.playing && this._run === run && !this._raf) {
        if (pos >= this._endPos - END_TOLERANCE) {
          // Cutting every voice here keeps releases of notes crossing the end from ringing on.
          this.stop();
        } else {
          this._raf = requestAnimationFrame(this._tick);
        }
      }
    }
  }

  /**
   * Schedules the voices due within the look-ahead (at most MAX_SLICE_VOICES of them), releases
   * the voices that have finished, and sets the timer for the next slice. A voice whose onset
   * the clock has already passed (the page was blocked for longer than the look-ahead) is left
   * out rather than played late.
   */
  _pump() {
    this._timer = 0;
    if (!this.playing) return;
    const ctx = this.ctx;
    const now = ctx.currentTime;

    const live = [];
    for (const voice of this._voices) {
      if (!(voice.end >= now)) releaseVoice(voice, false);
      else live.push(voice);
    }
    this._voices = live;

    const queue = this._queue;
    const horizon = now + LOOKAHEAD;
    let budget = MAX_SLICE_VOICES;
    while (this._next < queue.length && budget > 0) {
      const v = queue[this._next];
      const when = this._startCtxTime + v.offset;
      if (when >= horizon) break;
      this._next++;
      // The clock is read afresh: scheduling itself takes time.
      if (when < ctx.currentTime) continue;
      // One voice the platform refuses is left out; the others, and the slices after it, go on.
      if (this._scheduleNote(ctx, v.pitch, v.vel, when, v.dur)) budget--;
    }
    // Once every voice has been scheduled and has finished, nothing is left for the timer.
    if (this._next < queue.length || live.length > 0) {
      this._timer = setTimeout(this._pump, budget === 0 ? 0 : SLICE_MS);
    }
  }

  /**
   * One voice: a triangle at the pitch plus a quiet sine an octave up, under a falling envelope.
   * Returns false, with whatever it made taken out of the graph again, when the platform refuses
   * any step of it.
   */
  _scheduleNote(ctx, pitch, vel, when, dur) {
    const sources = [];
    const gains = [];
    try {
      const freq = 440 * Math.pow(2, (pitch - 69) / 12);
      const peak = 0.16 * (0.35 + 0.65 * vel);

      // No sustain plateau: a plucked, piano-like fall that makes note ends easy to hear.
      const env = ctx.createGain();
      gains.push(env);
      env.gain.setValueAtTime(ENV_FLOOR, when);
      env.gain.exponentialRampToValueAtTime(peak, when + ATTACK);
      env.gain.exponentialRampToValueAtTime(Math.max(0.0002, 0.25 * peak), when + Math.min(dur, DECAY_MAX));
      env.gain.exponentialRampToValueAtTime(ENV_FLOOR, when + dur + RELEASE);

      const body = ctx.createOscillator();
      sources.push(body);
      body.type = 'triangle';
      body.frequency.value = freq;
      body.connect(env);

      const overtone = ctx.createOscillator();
      sources.push(overtone);
      overtone.type = 'sine';
      overtone.frequency.value = 2 * freq;
      const overtoneGain = ctx.createGain();
      gains.unshift(overtoneGain);
      overtoneGain.gain.value = OVERTONE_GAIN;
      overtone.connect(overtoneGain);
      overtoneGain.connect(env);

      for (const osc of sources) {
        osc.start(when);
        osc.stop(when + dur + OSC_TAIL);
      }
      // Heard only once every step has been taken.
      env.connect(this.master);
    } catch {
      releaseVoice({ sources, gains }, true);
      return false;
    }
    this._voices.push({ end: when + dur + OSC_TAIL, sources, gains });
    return true;
  }
}

/**
 * The voices of the slice t0..t1 in onset order, each with its onset as an offset from t0: a note
 * already sounding at t0 starts there with what is left of it, a note crossing t1 is cut there,
 * and none is shorter than MIN_NOTE.
 */
function sliceVoices(notes, t0, t1) {
  const voices = [];
  let sorted = true;
  // Only usable notes (notes.js): the ones the file and the roll hold too.
  for (const n of usableNotes(notes)) {
    if (!(n.end > t0 && n.start < t1)) continue;
    const s = Math.max(n.start, t0);
    const e = Math.min(n.end, t1);
    const velocity = velocityOf(n);
    const offset = s - t0;
    if (voices.length && offset < voices[voices.length - 1].offset) sorted = false;
    voices.push({ pitch: n.pitch, vel: velocity / 127, offset, dur: Math.max(MIN_NOTE, e - s) });
  }
  // A transcription lists its notes by onset already; anything else is sorted once here.
  if (!sorted) voices.sort((a, b) => a.offset - b.offset);
  return voices;
}

/** Stops a source (when `cut`) and disconnects a node; either may be refused by one that has run out. */
function silence(node, cut) {
  if (cut) try { node.stop(); } catch { /* already stopped, or never started */ }
  try { node.disconnect(); } catch { /* already disconnected */ }
}

/**
 * Takes a voice out of the graph: cut at once when the preview stops, or just detached once it
 * has finished on its own.
 */
function releaseVoice(voice, cut) {
  for (const osc of voice.sources) silence(osc, cut);
  for (const gain of voice.gains) silence(gain, false);
}
