// Rules of the song view that need no page: the selection (whole or region, snapping to beats,
// restoring from a record), the UI-state record kept in the host project, the texts shown for
// the analysis and the options, and the Base64 form of the drag file. No DOM, so node tests it.

import { semitones, transposedPitch } from './midi.js';
import { usableNotes, handOf } from './notes.js';
import { readNumber } from './fields.js';
import { songDuration, songBpm, keyText, songNotes } from './analysis.js';

export const DEFAULT_OPTS = Object.freeze({ hands: 'both', split: false, transpose: 0 });

// Edges this close to the song's ends still count as the whole song, so a drag that ends a
// hair short of the end does not produce a cropped file named with times.
const WHOLE_SLACK = 0.01;
const MIN_SNAP_TOL = 0.06;
const SNAP_TOL_SHARE = 0.015;
// A snap that would leave (almost) nothing selected is not taken.
const MIN_SNAPPED_SPAN = 0.05;

/** True when t0..t1 counts as the whole song of length d. */
export function isWholeSelection(t0, t1, d) {
  return t0 <= WHOLE_SLACK && t1 >= d - WHOLE_SLACK;
}

/**
 * Each edge moved to the nearest beat strictly closer than the tolerance (the first of equally
 * close beats); the result is kept only when it still spans more than 0.05 s. Returns the
 * selection to use, unchanged when there is nothing to snap to. `beats` are the song's beats as
 * numbers (songBeats of analysis.js).
 */
export function snapSelection(t0, t1, beats, d) {
  if (!Array.isArray(beats) || beats.length === 0) return { t0, t1 };
  const tol = Math.max(MIN_SNAP_TOL, (t1 - t0) * SNAP_TOL_SHARE);
  const nearest = (edge) => {
    let best = edge;
    let bestDist = tol;
    for (const beat of beats) {
      const dist = Math.abs(beat - edge);
      if (dist < bestDist) { best = beat; bestDist = dist; }
    }
    return best;
  };
  const s0 = nearest(t0);
  const s1 = nearest(t1);
  if (s1 - s0 > MIN_SNAPPED_SPAN) return { t0: Math.max(0, s0), t1: Math.min(d, s1) };
  return { t0, t1 };
}

/**
 * The selection a restored record asks for: its t0..t1 with each edge clamped to the song, when
 * both are finite numbers (text holding one counts as that number) and something of the song
 * lies between them; otherwise the whole song. A record kept from a longer version of the song
 * can point past its end: that selects the whole song, never an empty or inverted region. Not
 * snapped.
 */
export function restoredSelection(saved, d) {
  const t0 = readNumber(saved && saved.t0);
  const t1 = readNumber(saved && saved.t1);
  if (Number.isFinite(t0) && Number.isFinite(t1) && t1 > t0) {
    const start = Math.max(0, t0);
    const end = Math.min(d, t1);
    if (end > start) return { t0: start, t1: end };
  }
  return { t0: 0, t1: d };
}

/** Puts the default options back into `opts` (in place), dropping keys a record brought in. */
export function resetOpts(opts) {
  for (const key of Object.keys(opts)) if (!Object.hasOwn(DEFAULT_OPTS, key)) delete opts[key];
  Object.assign(opts, DEFAULT_OPTS);
}

/**
 * Copies every key of a record's "opts" over `opts` (in place), whatever it holds. Keys are
 * defined as plain data so that a key such as "__proto__" is kept as a value, not obeyed.
 */
export function mergeOpts(opts, saved) {
  if (!saved || typeof saved !== 'object') return;
  for (const key of Object.keys(saved)) {
    Object.defineProperty(opts, key, { value: saved[key], writable: true, enumerable: true, configurable: true });
  }
}

/**
 * The UI-state record as compact JSON: "songId", "opts" (a copy of the options, in their key
 * order) and, for a region, "t0" and "t1". JSON's number form is already the shortest that reads
 * back as the same double.
 */
export function uiStateText(songId, opts, view, whole) {
  const record = { songId, opts: { ...opts } };
  if (!whole) {
    record.t0 = view.t0;
    record.t1 = view.t1;
  }
  return JSON.stringify(record);
}

/** The song's line under its title: length · tempo · key · number of notes. */
export function songMetaText(analysis, fmtDur) {
  // Rounded with a half going up; 0 when the analysis gives no tempo.
  const bpm = Math.round(songBpm(analysis) ?? 0);
  // The notes the roll draws and the file holds; records that no part of the page uses are not counted.
  const count = usableNotes(songNotes(analysis)).length;
  return `${fmtDur(songDuration(analysis))} · ${bpm} bpm · ${keyText(analysis)} · ${count} notes`;
}

/** The length of a region as shown under the times, e.g. "3.2 s selected". */
export function regionLengthText(t0, t1) {
  // toFixed rounds the exact binary value, a half going up: 0.25 shows as 0.3.
  return (t1 - t0).toFixed(1) + ' s selected';
}

/** The transposition as the stepper shows it: "+2 st", "0 st", "-3 st". */
export function transposeText(transpose) {
  const t = semitones(transpose);
  return (t > 0 ? '+' : '') + t + ' st';
}

/** What the drag file's name adds to the title for the chosen hand and transposition. */
export function exportSuffix(opts) {
  let suffix = opts.hands === 'R' ? ' right hand' : opts.hands === 'L' ? ' left hand' : '';
  const t = semitones(opts.transpose);
  if (t !== 0) suffix += ' ' + t + 'st';
  return suffix;
}

/**
 * The notes of the export: the chosen hands (every note for "both"), and for the preview the
 * pitches moved by the transposition (copies; the file applies it itself when written).
 */
export function selectNotes(notes, opts, forPreview) {
  // Only usable notes (notes.js), so the file, the roll and the preview hold the same ones.
  let list = usableNotes(notes);
  if (opts.hands !== 'both') list = list.filter((n) => handOf(n) === opts.hands);
  // The writer's own rule, so that the preview sounds the keys the file holds.
  if (forPreview && semitones(opts.transpose) !== 0) {
    list = list.map((n) => ({ ...n, pitch: transposedPitch(n.pitch, opts.transpose) }));
  }
  return list;
}

// Small slices keep String.fromCharCode's argument list within what every engine accepts.
const B64_SLICE = 0x8000;

/** Standard Base64 (with padding, no line breaks) of a byte array. */
export function bytesToBase64(bytes) {
  let binary = '';
  for (let i = 0; i < bytes.length; i += B64_SLICE) {
    binary += String.fromCharCode.apply(null, bytes.subarray(i, i + B64_SLICE));
  }
  return btoa(binary);
}
