// The page's one reading rule (a field of the wrong type counts as missing, and nothing is
// converted the usual way, which throws on a record with a "toString" of its own) and the song
// view's reading of an analysis by it: each field of the analysis, given a value of every wrong
// type, takes its default in the song's line, the snapping and the drag file, while a
// well-formed analysis reads as before.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { isRecord, listOrNull, readNumber, finiteOrNull, asSent, textOrEmpty } from '../../../web/fields.js';
import { songDuration, songBpm, keyText, songBeats, songNotes } from '../../../web/analysis.js';
import { songMetaText, snapSelection, selectNotes, DEFAULT_OPTS } from '../../../web/uistate.js';
import { buildSmf } from '../../../web/midi.js';
import { fmtDur } from '../../../web/format.js';

const { Midi } = createRequire(import.meta.url)('@tonejs/midi');

// Values of the wrong type for a number, a record or a list: records that would throw if
// converted, texts, null, lists, booleans and the numbers JSON can send that are no finite number
// (1e400 arrives as Infinity).
const TO_STRING = { toString: 1 };
const VALUE_OF = { valueOf: 'x' };
const BOTH_ODD = { toString: {}, valueOf: [] };
const WRONG = [TO_STRING, VALUE_OF, BOTH_ODD, {}, 'abc', '', ' ', null, undefined, [], [120], true, false,
  NaN, Infinity, -Infinity];

describe('the rule', () => {
  test('records, lists, numbers and texts; nothing is converted the usual way', () => {
    for (const v of WRONG) {
      assert.doesNotThrow(() => [isRecord(v), listOrNull(v), readNumber(v), finiteOrNull(v), asSent(v), textOrEmpty(v)],
        JSON.stringify(v));
    }
    const cases = [
      // [value, isRecord, listOrNull gives a list, finiteOrNull, textOrEmpty]
      [TO_STRING, true, false, null, '{"toString":1}'],
      [VALUE_OF, true, false, null, '{"valueOf":"x"}'],
      [[120], false, true, null, '[120]'],
      [[], false, true, null, '[]'],
      ['abc', false, false, null, 'abc'],
      ['', false, false, null, ''],
      [null, false, false, null, ''],
      [undefined, false, false, null, ''],
      [true, false, false, null, 'true'],
      [NaN, false, false, null, 'NaN'],
      [Infinity, false, false, null, 'Infinity'],
      [0, false, false, 0, '0'],
      [112.5, false, false, 112.5, '112.5'],
      // A number sent as text is read as that number.
      [' 97 ', false, false, 97, ' 97 '],
    ];
    for (const [v, record, list, number, text] of cases) {
      const what = JSON.stringify(v) ?? String(v);
      assert.equal(isRecord(v), record, `${what}: record`);
      assert.equal(Array.isArray(listOrNull(v)), list, `${what}: list`);
      assert.equal(finiteOrNull(v), number, `${what}: number`);
      assert.equal(textOrEmpty(v), text, `${what}: text`);
    }
  });
});

// A small well-formed analysis: 8 s at 90 bpm, C major, beats every 0.5 s, three notes.
const GOOD = {
  version: 1,
  duration: 8,
  bpm: 90,
  beats: [0, 0.5, 1, 1.5, 2, 2.5, 3, 3.5, 4],
  key: { tonic: 0, mode: 'major', confidence: 0.8 },
  notes: [
    { pitch: 60, start: 0, end: 0.5, velocity: 90, hand: 'R' },
    { pitch: 64, start: 1, end: 1.5, velocity: 80, hand: 'R' },
    { pitch: 48, start: 0, end: 1, velocity: 70, hand: 'L' },
  ],
  chords: [],
};

/** What the song view makes of an analysis: its line, a snapped selection, the drag file's tempo and notes. */
function asTheSongViewReadsIt(analysis) {
  const d = songDuration(analysis);
  const file = new Midi(buildSmf(selectNotes(songNotes(analysis), DEFAULT_OPTS, false), { bpm: songBpm(analysis) }));
  return {
    line: songMetaText(analysis, fmtDur),
    snapped: snapSelection(0.97, 2.04, songBeats(analysis), d),
    tempo: Math.round(file.header.tempos[0].bpm * 1000) / 1000,
    notes: file.tracks[0].notes.length,
  };
}

describe('an analysis', () => {
  test('well-formed: the line, the snapping and the file as before', () => {
    assert.deepEqual(asTheSongViewReadsIt(GOOD),
      { line: '0:08 · 90 bpm · C major · 3 notes', snapped: { t0: 1, t1: 2 }, tempo: 90, notes: 3 });
    assert.equal(songMetaText({ ...GOOD, key: { tonic: 9, mode: 'minor' } }, fmtDur), '0:08 · 90 bpm · A minor · 3 notes');
    // Numbers sent as text count as those numbers, here as everywhere in the page.
    assert.deepEqual(asTheSongViewReadsIt({ ...GOOD, duration: '8', bpm: '90', beats: ['1', 2], key: { tonic: '9', mode: 'minor' } }),
      { line: '0:08 · 90 bpm · A minor · 3 notes', snapped: { t0: 1, t1: 2 }, tempo: 90, notes: 3 });
  });

  test('a field of the wrong type takes its default, and reading never throws', () => {
    // [field, how the analysis is changed by a wrong value v, what the song view then makes of it]
    const fields = [
      // A song of 1 s: the snapped end is held to it.
      ['duration', (v) => ({ ...GOOD, duration: v }),
        { line: '0:01 · 90 bpm · C major · 3 notes', snapped: { t0: 1, t1: 1 }, tempo: 90, notes: 3 }],
      ['bpm', (v) => ({ ...GOOD, bpm: v }),
        { line: '0:08 · 0 bpm · C major · 3 notes', snapped: { t0: 1, t1: 2 }, tempo: 120, notes: 3 }],
      ['key', (v) => ({ ...GOOD, key: v }),
        { line: '0:08 · 90 bpm ·  · 3 notes', snapped: { t0: 1, t1: 2 }, tempo: 90, notes: 3 }],
      ['key.tonic', (v) => ({ ...GOOD, key: { tonic: v, mode: 'major' } }),
        { line: '0:08 · 90 bpm · ? major · 3 notes', snapped: { t0: 1, t1: 2 }, tempo: 90, notes: 3 }],
      ['beats', (v) => ({ ...GOOD, beats: v }),
        { line: '0:08 · 90 bpm · C major · 3 notes', snapped: { t0: 0.97, t1: 2.04 }, tempo: 90, notes: 3 }],
      ['each beat', (v) => ({ ...GOOD, beats: [v, 1, v, 2, v] }),
        { line: '0:08 · 90 bpm · C major · 3 notes', snapped: { t0: 1, t1: 2 }, tempo: 90, notes: 3 }],
      ['notes', (v) => ({ ...GOOD, notes: v }),
        { line: '0:08 · 90 bpm · C major · 0 notes', snapped: { t0: 1, t1: 2 }, tempo: 90, notes: 0 }],
      ['each note', (v) => ({ ...GOOD, notes: [v, ...GOOD.notes, v] }),
        { line: '0:08 · 90 bpm · C major · 3 notes', snapped: { t0: 1, t1: 2 }, tempo: 90, notes: 3 }],
    ];
    for (const [field, make, want] of fields) {
      for (const v of WRONG) {
        // Records and lists are right for "key", lists for "beats" and "notes": those are checked below.
        if (field === 'key' && isRecord(v)) continue;
        if ((field === 'beats' || field === 'notes') && Array.isArray(v)) continue;
        assert.deepEqual(asTheSongViewReadsIt(make(v)), want, `${field} = ${JSON.stringify(v) ?? String(v)}`);
      }
    }
    // A key that is a record of the wrong fields, lists of the wrong values.
    assert.equal(keyText({ key: TO_STRING }), '? ');
    assert.equal(keyText({ key: {} }), '? ');
    assert.deepEqual(songBeats({ beats: [[1], TO_STRING, '2', 3, null, Infinity] }), [2, 3]);
    assert.deepEqual(songNotes({ notes: TO_STRING }), []);
    // Not an analysis at all: every field missing.
    for (const analysis of [null, undefined, 'analysis', 42, [], TO_STRING]) {
      assert.deepEqual(asTheSongViewReadsIt(analysis),
        { line: '0:01 · 0 bpm ·  · 0 notes', snapped: { t0: 0.97, t1: 2.04 }, tempo: 120, notes: 0 }, JSON.stringify(analysis));
    }
  });

  test('the mode is shown as sent, as the song list shows what it is sent; missing is empty', () => {
    const cases = [['minor', 'A minor'], [null, 'A '], [undefined, 'A '], [3, 'A 3'], [true, 'A true'],
      [TO_STRING, 'A {"toString":1}'], [VALUE_OF, 'A {"valueOf":"x"}'], [['x'], 'A ["x"]']];
    for (const [mode, want] of cases) assert.equal(keyText({ key: { tonic: 9, mode } }), want, JSON.stringify(mode));
  });
});
