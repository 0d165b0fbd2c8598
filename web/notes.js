// How a note record of an analysis is read: the rules the file, the piano roll, the waveform
// peaks, the synthesizer and the export's hand filter all share. Pure; node runs it as is.

/** Velocity of a note that gives none, or gives 0. */
export const DEFAULT_VELOCITY = 100;

/** A note must be a record; anything else in a service's list (null, a number, text) is skipped. */
export const isNoteRecord = (n) => n !== null && typeof n === 'object';

/** The hand a note belongs to: "L" only when it says exactly that, otherwise the right hand. */
export const handOf = (note) => (note.hand === 'L' ? 'L' : 'R');

/** A note's velocity as given, or DEFAULT_VELOCITY when it is missing or zero. */
export const velocityOf = (note) => note.velocity || DEFAULT_VELOCITY;
