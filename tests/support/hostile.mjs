// Generators of hostile service answers and UI-state records, shared by the node and browser
// property tests: numbers of every awkward kind, numbers as text, missing fields, duplicates,
// beats out of order, records that try to reach Object.prototype.
import fc from 'fast-check';

/**
 * Values of every awkward kind where a number belongs that convert to a number or a text without
 * throwing: what the page's own arithmetic may meet (a view, a playhead).
 */
export const convertibleNumber = fc.oneof(
  { weight: 4, arbitrary: fc.double() }, // includes NaN, -0 and both infinities
  { weight: 3, arbitrary: fc.integer({ min: -200, max: 400 }) },
  { weight: 2, arbitrary: fc.constantFrom(NaN, Infinity, -Infinity, -1, 0, 1e308, -1e308, 2 ** 53, 5e-324) },
  { weight: 1, arbitrary: fc.constantFrom('12', '1e3', ' 7 ', 'abc', '', '-5', '0x10', 'Infinity', '1e400', 'NaN') },
  // Any text, and numbers of every kind written as text.
  { weight: 1, arbitrary: fc.oneof(fc.string({ maxLength: 6 }), fc.double().map(String), fc.integer({ min: -200, max: 400 }).map(String)) },
  { weight: 1, arbitrary: fc.constantFrom(null, undefined, true, false, [], {}, [60], { value: 60 }) },
);

/**
 * Any value a JSON answer (or a careless service) could put where a number belongs, records that
 * carry a "toString" or a "valueOf" of their own included: the usual conversion of those to a
 * number or a text throws.
 */
export const hostileNumber = fc.oneof(
  { weight: 12, arbitrary: convertibleNumber },
  { weight: 1, arbitrary: fc.constantFrom({ toString: 1 }, { valueOf: 'x' }, { toString: {}, valueOf: [] }) },
);

/** Any value a JSON answer could put where a text belongs. */
export const hostileText = fc.oneof(
  { weight: 4, arbitrary: fc.string({ maxLength: 12 }) },
  { weight: 1, arbitrary: hostileNumber },
);

export const hostileNote = fc.record({
  start: hostileNumber,
  end: hostileNumber,
  pitch: hostileNumber,
  velocity: hostileNumber,
  hand: fc.oneof(fc.constantFrom('L', 'R', 'l', '', null), fc.string({ maxLength: 3 }), hostileNumber),
}, { requiredKeys: [] });

/** An analysis as the service might send it, or something that is not one at all. */
export const hostileAnalysis = fc.oneof(
  { weight: 8, arbitrary: fc.record({
    duration: hostileNumber,
    bpm: hostileNumber,
    key: fc.oneof(fc.string(), hostileNumber,
      fc.record({ tonic: hostileNumber, mode: hostileText, confidence: hostileNumber }, { requiredKeys: [] })),
    // Duplicated notes, as the same object more than once.
    notes: fc.oneof(
      { weight: 5, arbitrary: fc.array(hostileNote, { maxLength: 60 }) },
      { weight: 1, arbitrary: fc.array(fc.oneof(hostileNote, fc.constantFrom(null, 5, 'note', [], true)), { maxLength: 20 }) },
      { weight: 1, arbitrary: hostileNote.chain((n) => fc.constant([n, n, { ...n }, n])) },
      { weight: 1, arbitrary: fc.constantFrom(null, 'notes', 12, {}) },
    ),
    beats: fc.oneof(fc.array(hostileNumber, { maxLength: 40 }), fc.constantFrom(null, 'beats', {})),
  }, { requiredKeys: [] }) },
  { weight: 1, arbitrary: fc.constantFrom(null, undefined, 'analysis', 42, []) },
);

/** A UI-state record's text: mostly records of the page's shape with hostile fields, some not
 *  JSON, some aimed at Object.prototype. */
export const hostileRecord = fc.oneof(
  { weight: 6, arbitrary: fc.record({
    songId: fc.oneof(fc.string(), hostileNumber),
    opts: fc.oneof(
      fc.record({
        hands: fc.oneof(fc.constantFrom('both', 'L', 'R'), fc.string(), hostileNumber),
        split: fc.oneof(fc.boolean(), hostileNumber),
        transpose: hostileNumber,
      }, { requiredKeys: [] }),
      fc.constantFrom(null, 'opts', 3, []),
      fc.dictionary(fc.string({ maxLength: 8 }), fc.jsonValue({ maxDepth: 2 })),
    ),
    t0: hostileNumber,
    t1: hostileNumber,
  }, { requiredKeys: [] }).map((r) => JSON.stringify(r)) },
  { weight: 1, arbitrary: fc.constantFrom(
    '{"songId":"s","opts":{"__proto__":{"polluted":1,"hands":"L"}}}',
    '{"songId":"s","__proto__":{"polluted":1},"t0":"1","t1":"2"}',
    '{"songId":"s","opts":{"constructor":{"prototype":{"polluted":1}}}}',
    'not json', '', 'null', '[]', '{"songId":1e400}',
  ) },
  { weight: 1, arbitrary: fc.string() },
);

/** n notes from a small seeded generator: mostly plausible, one in fifty hostile in one field,
 *  in no particular order. */
export function manyNotes(seed, n) {
  let s = (seed >>> 0) || 1;
  const next = () => { s ^= s << 13; s >>>= 0; s ^= s >>> 17; s ^= s << 5; s >>>= 0; return s / 2 ** 32; };
  const odd = [NaN, Infinity, -Infinity, -3, 1e12, '60', null, undefined];
  const notes = new Array(n);
  for (let i = 0; i < n; i++) {
    const start = next() * 600;
    const note = { start, end: start + next() * 2, pitch: 21 + Math.floor(next() * 88),
      velocity: 1 + Math.floor(next() * 127), hand: next() < 0.5 ? 'L' : 'R' };
    if (next() < 0.02) {
      const field = ['start', 'end', 'pitch', 'velocity', 'hand'][Math.floor(next() * 5)];
      note[field] = odd[Math.floor(next() * odd.length)];
    }
    notes[i] = note;
  }
  return notes;
}
