// How a field of the service's answers (the song list, the account, an analysis, a note) and of
// the record kept in the host project is read: one rule for every reader of the page. A value
// of the wrong type counts as missing, and the reader puts its default in its place. Nothing
// here converts a record or a list the usual way: a record of JSON may carry a "toString" or a
// "valueOf" of its own ({"toString": 1}), on which that conversion throws. Pure; node runs it.

/** A record (a song, the account, an analysis, a key) is an object; null, numbers, texts, booleans and lists are not. */
export const isRecord = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

/** A list field: the list itself, or null for anything that is not one. */
export const listOrNull = (value) => (Array.isArray(value) ? value : null);

/**
 * A number as the page reads it: a number as it is, a text that holds a number ("62", " 1.5 ")
 * as that number, anything else (missing, null, a boolean, a list, a record, other text) NaN.
 * A number sent as text is still the value the sender meant. Callers keep only finite values
 * (see finiteOrNull).
 */
export function readNumber(value) {
  if (typeof value === 'number') return value;
  if (typeof value === 'string' && value.trim() !== '') return Number(value);
  return NaN;
}

/** A number field (see readNumber) when it reads as a finite number, else null: missing. */
export function finiteOrNull(value) {
  const n = readNumber(value);
  return Number.isFinite(n) ? n : null;
}

/**
 * A value as it was sent, as text: texts as they are, numbers and booleans as written, null as
 * "null", lists and records as their JSON.
 */
export const asSent = (value) => (value !== null && typeof value === 'object' ? JSON.stringify(value) : String(value));

/** A field shown as text: missing (null or absent) is the empty text, anything else as sent. */
export const textOrEmpty = (value) => (value === null || value === undefined ? '' : asSent(value));
