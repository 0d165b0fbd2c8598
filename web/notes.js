// How a note record of an analysis is read: the rules the file, the piano roll, the waveform
// peaks, the synthesizer and the export's hand filter all share, so that a note is in all of them
// or in none. Each field is read by the page's one rule (fields.js). Pure; node runs it as is.

import { isRecord, readNumber } from './fields.js';

/** Velocity of a note that gives none, or gives 0. */
export const DEFAULT_VELOCITY = 100;

/** A note must be a record; anything else in a service's list (null, a number, text, a list) is skipped. */
export const isNoteRecord = isRecord;

/** The hand a note belongs to: "L" only when it says exactly that, otherwise the right hand. */
export const handOf = (note) => (note.hand === 'L' ? 'L' : 'R');

/**
 * A note's velocity, 1..127: as given when it is a number other than 0 (held to that range, as
 * the file writes it), DEFAULT_VELOCITY when it is missing, 0, or not a finite number.
 */
export function velocityOf(note) {
  const v = readNumber(note.velocity);
  if (!Number.isFinite(v) || v === 0) return DEFAULT_VELOCITY;
  return v < 1 ? 1 : v > 127 ? 127 : v;
}

/**
 * The note as every part of the page uses it, or null when it cannot be used. A usable note is a
 * record whose pitch, start and end are finite numbers (see readNumber) and that does not end
 * before the song begins. Its pitch is held to the MIDI keys 0..127, a start before 0 counts as
 * 0 (so that nothing shifts the times of the notes after it), and its velocity follows
 * velocityOf. A note that needs none of this is returned as it is; otherwise a copy with the
 * values read, keeping its other keys.
 */
export function usableNote(n) {
  if (!isNoteRecord(n)) return null;
  const pitch = readNumber(n.pitch);
  const start = readNumber(n.start);
  const end = readNumber(n.end);
  if (!Number.isFinite(pitch) || !Number.isFinite(start) || !Number.isFinite(end) || end < 0) return null;
  const velocity = n.velocity === undefined ? undefined : velocityOf(n);
  if (pitch === n.pitch && pitch >= 0 && pitch <= 127 && start === n.start && start >= 0 && end === n.end
      && velocity === n.velocity) {
    return n;
  }
  const note = { ...n, pitch: pitch < 0 ? 0 : pitch > 127 ? 127 : pitch, start: start < 0 ? 0 : start, end };
  if (velocity !== undefined) note.velocity = velocity;
  return note;
}

/** The usable notes of a list, in its order (an empty list for anything that is not an array). */
export function usableNotes(notes) {
  const out = [];
  if (!Array.isArray(notes)) return out;
  for (const n of notes) {
    const note = usableNote(n);
    if (note) out.push(note);
  }
  return out;
}
