// How the song view reads a song's analysis: its length, tempo, key, beats and notes, each field
// by the page's one reading rule (fields.js), so that a field of the wrong type takes its
// default in the texts, the drawings, the snapping and the file alike. Pure; node runs it.

import { isRecord, finiteOrNull, listOrNull, textOrEmpty } from './fields.js';

/** Tonic names, indexed as the analysis's "key"."tonic". */
export const KEYS = ['C', 'C#', 'D', 'Eb', 'E', 'F', 'F#', 'G', 'Ab', 'A', 'Bb', 'B'];

const field = (analysis, name) => (isRecord(analysis) ? analysis[name] : undefined);

/**
 * The song's length in seconds: the analysis's "duration", 1 when it is missing, 0, or not a
 * finite positive number, so that the whole song is always a region.
 */
export function songDuration(analysis) {
  const d = finiteOrNull(field(analysis, 'duration'));
  return d !== null && d > 0 ? d : 1;
}

/**
 * The analysis's "bpm", or null when it is missing or no finite number (the file is then
 * written at the writer's default tempo, and the song's line shows 0).
 */
export const songBpm = (analysis) => finiteOrNull(field(analysis, 'bpm'));

/**
 * The key as the song's line shows it: the tonic's name ("?" when "tonic" is not an index of
 * KEYS), a blank and the "mode" as sent; the empty text when the analysis has no key record.
 */
export function keyText(analysis) {
  const key = field(analysis, 'key');
  if (!isRecord(key)) return '';
  const tonic = finiteOrNull(key.tonic);
  const name = Number.isInteger(tonic) && tonic >= 0 && tonic < KEYS.length ? KEYS[tonic] : '?';
  return name + ' ' + textOrEmpty(key.mode);
}

// Per beats list: its beats that are finite numbers. A song's beats are not changed once loaded;
// a list of another length is read anew.
const beatsOf = new WeakMap();

/** The analysis's beats that are finite numbers, in their order; an empty list when it has none. */
export function songBeats(analysis) {
  const list = listOrNull(field(analysis, 'beats'));
  if (!list) return [];
  let read = beatsOf.get(list);
  if (!read || read.count !== list.length) {
    const beats = [];
    for (const b of list) {
      const t = finiteOrNull(b);
      if (t !== null) beats.push(t);
    }
    read = { count: list.length, beats };
    beatsOf.set(list, read);
  }
  return read.beats;
}

/** The analysis's list of note records as sent (notes.js reads each), or an empty list. */
export const songNotes = (analysis) => listOrNull(field(analysis, 'notes')) ?? [];
