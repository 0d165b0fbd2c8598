// Standard MIDI File writer for the drag file, and the name the file is dragged under.
// Pure functions only: no document, no network, no timers, so node runs this module as is.

import { usableNotes, handOf, velocityOf } from './notes.js';
import { readNumber } from './fields.js';

/** Ticks per quarter note. */
export const PPQ = 480;

const TRACK_MERGED = 'Vorla';
const TRACK_RIGHT = 'Right hand';
const TRACK_LEFT = 'Left hand';

// The set-tempo field and a variable-length quantity have fixed widths in the file format. A bpm
// whose tempo the field cannot hold is not used at all (see fileTempo); a gap of 77+ hours is
// pinned so the file stays readable.
const DEFAULT_BPM = 120;
const MAX_TEMPO_US = 0xffffff;
const MAX_VLQ = 0x0fffffff;

const NOTE_OFF = 0x80;
const NOTE_ON = 0x90;


/** The region [t0, t1] in seconds, as a pair or as a { t0, t1 } record; null when none. */
function regionBounds(region) {
  if (region == null) return null;
  if (Array.isArray(region)) return [region[0], region[1]];
  return [region.t0, region.t1];
}

/**
 * The notes that overlap t0..t1, cut to the region and moved to start at zero.
 * A note that only touches an edge is dropped, and so is one that is not usable (notes.js).
 * Input list and records stay untouched.
 */
export function cropNotes(notes, t0, t1) {
  const out = [];
  for (const n of usableNotes(notes)) {
    if (n.end <= t0 || n.start >= t1) continue;
    out.push({ ...n, start: Math.max(n.start, t0) - t0, end: Math.min(n.end, t1) - t0 });
  }
  return out;
}

function clamp(v, lo, hi) {
  return v < lo ? lo : v > hi ? hi : v;
}

/**
 * The transposition in semitones, as the file and the preview both apply it. A restored record
 * may carry it as text ("2"); a number written as text counts as that number, anything that is
 * not a finite number as 0.
 */
export function semitones(transpose) {
  const t = readNumber(transpose);
  return Number.isFinite(t) ? t : 0;
}

/**
 * The tempo the file is written at, in bpm, and its set-tempo value in microseconds per quarter
 * note. A bpm that is not a finite positive number (text holding one counts as that number), or
 * whose tempo the 24-bit field cannot hold (below ~3.58 or above 120,000,000 bpm), counts as 120.
 * The ticks are computed from the bpm returned, so the notes sound where the written tempo puts them.
 */
export function fileTempo(bpm) {
  const b = readNumber(bpm);
  if (Number.isFinite(b) && b > 0) {
    const us = Math.round(60000000 / b);
    if (us >= 1 && us <= MAX_TEMPO_US) return { bpm: b, us };
  }
  return { bpm: DEFAULT_BPM, us: Math.round(60000000 / DEFAULT_BPM) };
}

/** A note's pitch moved by the transposition, kept to the MIDI range. */
export function transposedPitch(pitch, transpose) {
  return clamp(Math.trunc(pitch + semitones(transpose)), 0, 127);
}

/**
 * Builds the whole file as bytes.
 * options: { bpm = 120, transpose = 0, region = null ([t0, t1] seconds), split = false }.
 */
export function buildSmf(notes, options = {}) {
  const opts = options || {};
  const bounds = regionBounds(opts.region);
  const list = bounds ? cropNotes(notes, bounds[0], bounds[1]) : usableNotes(notes);
  const transpose = semitones(opts.transpose);
  const split = !!opts.split;

  const { bpm: tempo, us: tempoUs } = fileTempo(opts.bpm);
  // Kept in exactly this order of operations: another order can land a tick off at a half.
  const tick = (s) => Math.round(((s * tempo) / 60) * PPQ);

  // Events live in parallel arrays; an event's index is its place in its hand's list,
  // right-hand list first, which is the tie-break order of the stable sort below.
  const count = list.length * 2;
  const ticks = new Float64Array(count);
  const kinds = new Uint8Array(count); // 0 = note-off, 1 = note-on: offs sort first
  const keys = new Uint8Array(count);
  const vels = new Uint8Array(count);
  const isLeft = new Uint8Array(list.length);
  let rightCount = 0;
  for (let i = 0; i < list.length; i++) {
    if (handOf(list[i]) === 'L') isLeft[i] = 1;
    else rightCount++;
  }
  let ri = 0;
  let li = rightCount * 2;
  for (let i = 0; i < list.length; i++) {
    const n = list[i];
    const key = transposedPitch(n.pitch, transpose);
    const on = tick(n.start);
    const off = Math.max(on + 1, tick(n.end));
    const vel = clamp(Math.trunc(velocityOf(n)), 1, 127);
    let e;
    if (isLeft[i]) { e = li; li += 2; } else { e = ri; ri += 2; }
    ticks[e] = on; kinds[e] = 1; keys[e] = key; vels[e] = vel;
    ticks[e + 1] = off; kinds[e + 1] = 0; keys[e + 1] = key; vels[e + 1] = 0;
  }

  const byTickOffFirst = (a, b) => (ticks[a] - ticks[b]) || (kinds[a] - kinds[b]) || (a - b);
  const sortedRange = (from, to) => {
    const idx = new Array(to - from);
    for (let i = from; i < to; i++) idx[i - from] = i;
    return idx.sort(byTickOffFirst);
  };

  const tracks = split
    ? [
        { name: TRACK_RIGHT, tempo: true, events: sortedRange(0, rightCount * 2) },
        { name: TRACK_LEFT, tempo: false, events: sortedRange(rightCount * 2, count) },
      ]
    : [{ name: TRACK_MERGED, tempo: true, events: sortedRange(0, count) }];

  // Worst case per event: 4 delta bytes + status + key + velocity.
  let capacity = 14;
  for (const t of tracks) capacity += 8 + 4 + t.name.length + 7 + t.events.length * 7 + 4;
  const out = new Uint8Array(capacity);
  let p = 0;
  const u8 = (v) => { out[p++] = v; };
  const u16 = (v) => { u8((v >>> 8) & 0xff); u8(v & 0xff); };
  const u32 = (v) => { u16((v >>> 16) & 0xffff); u16(v & 0xffff); };
  const ascii = (s) => { for (let i = 0; i < s.length; i++) u8(s.charCodeAt(i) & 0x7f); };
  const vlq = (value) => {
    const v = value > 0 ? Math.min(value, MAX_VLQ) : 0;
    if (v >= 0x200000) u8(0x80 | (v >>> 21));
    if (v >= 0x4000) u8(0x80 | ((v >>> 14) & 0x7f));
    if (v >= 0x80) u8(0x80 | ((v >>> 7) & 0x7f));
    u8(v & 0x7f);
  };

  ascii('MThd');
  u32(6);
  u16(split ? 1 : 0);
  u16(tracks.length);
  u16(PPQ);

  for (const t of tracks) {
    ascii('MTrk');
    const lengthAt = p;
    u32(0);
    const dataAt = p;
    u8(0x00); u8(0xff); u8(0x03); u8(t.name.length); ascii(t.name);
    if (t.tempo) {
      u8(0x00); u8(0xff); u8(0x51); u8(0x03);
      u8((tempoUs >>> 16) & 0xff); u8((tempoUs >>> 8) & 0xff); u8(tempoUs & 0xff);
    }
    let last = 0;
    for (const e of t.events) {
      vlq(ticks[e] - last);
      last = ticks[e];
      u8(kinds[e] ? NOTE_ON : NOTE_OFF);
      u8(keys[e]);
      u8(vels[e]);
    }
    u8(0x00); u8(0xff); u8(0x2f); u8(0x00);
    const length = p - dataAt;
    out[lengthAt] = (length >>> 24) & 0xff;
    out[lengthAt + 1] = (length >>> 16) & 0xff;
    out[lengthAt + 2] = (length >>> 8) & 0xff;
    out[lengthAt + 3] = length & 0xff;
  }
  return out.slice(0, p);
}

function fmtMinSec(t) {
  const whole = Math.floor(t);
  const m = Math.floor(whole / 60);
  const s = whole - m * 60;
  return `${m}'${String(s).padStart(2, '0')}`;
}

/**
 * The drag file's name: the title reduced to ASCII letters, digits, "_", "-" and blanks
 * ("vorla" when nothing is left), the region as m'ss-m'ss unless it covers the whole song, ".mid".
 */
export function midiFilename(title, region = null, duration = null) {
  const base = String(title ?? '').replace(/[^A-Za-z0-9_\- ]/g, '').replace(/^ +| +$/g, '') || 'vorla';
  const bounds = regionBounds(region);
  const whole = !bounds || (bounds[0] <= 0 && duration != null && bounds[1] >= duration);
  if (whole) return `${base}.mid`;
  return `${base} ${fmtMinSec(bounds[0])}-${fmtMinSec(bounds[1])}.mid`;
}
