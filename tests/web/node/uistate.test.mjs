// The song view's page-free rules: whole or region, snapping to beats, restoring a selection and
// options from a record, the record's text, the texts shown for a song and its options, the notes
// of the export, and the Base64 form of the drag file.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { KEYS, songDuration } from '../../../web/analysis.js';
import {
  isWholeSelection, snapSelection, restoredSelection, resetOpts, mergeOpts, uiStateText,
  songMetaText, regionLengthText, transposeText, exportSuffix, selectNotes, bytesToBase64,
} from '../../../web/uistate.js';
import { buildSmf, semitones } from '../../../web/midi.js';
import { fmtDur } from '../../../web/format.js';
import { MOCK_ANALYSIS } from '../../../web/devmode.js';

const { parseMidi } = createRequire(import.meta.url)('midi-file');

describe('selection', () => {
  test('whole song within 0.01 s of both ends; a missing or zero duration counts as 1 s', () => {
    const cases = [
      // [t0, t1, d, whole]
      [0, 26, 26, true],
      [0.005, 25.995, 26, true],
      [0.01, 25.99, 26, true],
      [0.0101, 26, 26, false],
      [0, 25.9899, 26, false],
      [3, 3, 26, false],
      [0.01, 0.01, 0.02, true], // an empty region of a song of 0.02 s or less still counts as whole
      [0.5, 0.5, 0.5, false],
    ];
    for (const [t0, t1, d, whole] of cases) assert.equal(isWholeSelection(t0, t1, d), whole, `${t0}..${t1} of ${d}`);
    assert.equal(songDuration({ duration: 26 }), 26);
    assert.equal(songDuration({ duration: 0 }), 1);
    assert.equal(songDuration({}), 1);
    // Anything but a finite positive number counts as 1 s too, so the whole song is a region.
    for (const duration of [-5, NaN, Infinity, 'abc', null, true, [], {}]) assert.equal(songDuration({ duration }), 1, String(duration));
    assert.equal(songDuration({ duration: '26' }), 26);
  });

  test('snapping each edge to the nearest beat strictly within the tolerance', () => {
    const beats = MOCK_ANALYSIS.beats; // every 0.54 s
    const tol10 = 10 * 0.015; // computed as the page computes it, so "exactly at" is exact
    const cases = [
      // [what, t0, t1, beats, d, expected t0, expected t1]
      ['20 s from 1.25: tolerance 0.3, of two equally close beats the first wins',
        1.25, 21.25, [1.0, 1.5], 30, 1.0, 21.25],
      ['a later, strictly closer beat replaces the kept one', 1.25, 21.25, [1.0, 1.3, 1.2], 30, 1.3, 21.25],
      ['10 s: a beat exactly at the tolerance stays away', 0, 10, [tol10], 30, 0, 10],
      ['10 s: a beat just inside the tolerance attracts', 0, 10, [tol10 - 1e-9], 30, tol10 - 1e-9, 10],
      ['2 s: tolerance 0.06, exactly at it stays away', 0, 2, [0.06, 1.94], 30, 0, 2],
      ['2 s: just inside 0.06 attracts', 0, 2, [0.0599, 1.9401], 30, 0.0599, 1.9401],
      ['both edges onto one beat: neither moves', 1.0, 1.04, [1.02], 30, 1.0, 1.04],
      ['an empty region: the snapped span of 0 is not taken', 5.0, 5.0, [5.03], 30, 5.0, 5.0],
      ['snapped edges are clamped to the song', 0.01, 9.99, [-0.02, 10.03], 10, 0, 10],
      ['the generated song: start to 3.24, end too far from 9.72 and 10.26', 3.3, 10.1, beats, 26, 3.24, 10.1],
      ['no beats', 3.3, 10.1, [], 26, 3.3, 10.1],
      ['beats that are not a list', 3.3, 10.1, { 0: 3.24 }, 26, 3.3, 10.1],
    ];
    for (const [what, t0, t1, b, d, e0, e1] of cases) {
      assert.deepEqual(snapSelection(t0, t1, b, d), { t0: e0, t1: e1 }, what);
    }
  });

  test('a restored record: each edge clamped by itself, otherwise the whole song', () => {
    const cases = [
      // [record, expected selection of a 26 s song]
      [{ t0: 5, t1: 10 }, [5, 10]],
      [{ t0: -3, t1: 40 }, [0, 26]],
      // A region the song no longer reaches, empty or inverted once clamped: the whole song.
      [{ t0: 30, t1: 40 }, [0, 26]],
      [{ t0: 26, t1: 40 }, [0, 26]],
      [{ t0: -5, t1: -1 }, [0, 26]],
      [{ t0: 20, t1: 40 }, [20, 26]],
      // Only finite numbers count; a number written as text counts as that number.
      [{ t0: '5', t1: '10' }, [5, 10]],
      [{ t0: '5', t1: 'x' }, [0, 26]],
      [{ t0: 'a', t1: 'b' }, [0, 26]],
      [{ t0: NaN, t1: 10 }, [0, 26]],
      [{ t0: 5, t1: Infinity }, [0, 26]],
      [{ t0: -Infinity, t1: 10 }, [0, 26]],
      [{ t0: true, t1: 10 }, [0, 26]],
      [{ t0: [5], t1: 10 }, [0, 26]],
      [{ t0: {}, t1: 10 }, [0, 26]],
      [{ t0: 12.4, t1: 12.4 }, [0, 26]], // t1 not greater than t0
      [{ t0: 10, t1: 5 }, [0, 26]],
      [{ t1: 10 }, [0, 26]],
      [{ t0: null, t1: 10 }, [0, 26]],
      [{ t0: 5 }, [0, 26]],
      [{ songId: 's1' }, [0, 26]],
      [null, [0, 26]],
    ];
    for (const [record, [t0, t1]] of cases) {
      assert.deepEqual(restoredSelection(record, 26), { t0, t1 }, JSON.stringify(record));
    }
  });
});

describe('options and the UI-state record', () => {
  test('merging a record\'s options copies every key as data and keeps the ones it lacks', () => {
    const opts = { hands: 'R', split: true, transpose: 3 };
    mergeOpts(opts, { transpose: 20 });
    assert.deepEqual(opts, { hands: 'R', split: true, transpose: 20 });
    mergeOpts(opts, { hands: 'X', colour: 'blue', split: 'yes' });
    assert.deepEqual(Object.keys(opts), ['hands', 'split', 'transpose', 'colour']);
    assert.deepEqual(opts, { hands: 'X', split: 'yes', transpose: 20, colour: 'blue' });
    mergeOpts(opts, null);
    mergeOpts(opts, 'text');
    assert.equal(Object.keys(opts).length, 4);

    // A "__proto__" key in the stored text stays a value and never changes what the options are.
    const fromHost = JSON.parse('{"__proto__":{"hands":"L","polluted":1},"split":false}');
    const clean = { hands: 'both', split: true, transpose: 0 };
    mergeOpts(clean, fromHost);
    assert.equal(Object.getPrototypeOf(clean), Object.prototype);
    assert.equal(clean.polluted, undefined);
    assert.equal(clean.split, false);
    assert.equal(uiStateText('s1', clean, null, true),
      '{"songId":"s1","opts":{"hands":"both","split":false,"transpose":0,"__proto__":{"hands":"L","polluted":1}}}');

    resetOpts(clean);
    assert.deepEqual(Object.keys(clean), ['hands', 'split', 'transpose']);
    assert.deepEqual(clean, { hands: 'both', split: false, transpose: 0 });
  });

  test('the record: compact, in key order, times only for a region, shortest round-trip numbers', () => {
    const opts = { hands: 'R', split: false, transpose: -2 };
    const cases = [
      ['s1', { t0: 0, t1: 26 }, true, '{"songId":"s1","opts":{"hands":"R","split":false,"transpose":-2}}'],
      ['s1', { t0: 3.24, t1: 10.1 }, false,
        '{"songId":"s1","opts":{"hands":"R","split":false,"transpose":-2},"t0":3.24,"t1":10.1}'],
      [42, { t0: 0.1 + 0.2, t1: 1e21 }, false,
        '{"songId":42,"opts":{"hands":"R","split":false,"transpose":-2},"t0":0.30000000000000004,"t1":1e+21}'],
      ['a"b', { t0: 12.4, t1: 12.4 }, false,
        '{"songId":"a\\"b","opts":{"hands":"R","split":false,"transpose":-2},"t0":12.4,"t1":12.4}'],
    ];
    for (const [id, view, whole, text] of cases) {
      assert.equal(uiStateText(id, opts, view, whole), text);
      const back = JSON.parse(text);
      if (!whole) assert.ok(Object.is(back.t0, view.t0) && Object.is(back.t1, view.t1), 'times read back exactly');
    }
  });
});

describe('texts', () => {
  test('the song line: length, tempo rounded half up, key, number of notes', () => {
    const { key, bpm, duration, ...rest } = MOCK_ANALYSIS;
    const cases = [
      [MOCK_ANALYSIS, '0:26 · 112 bpm · A minor · 96 notes'],
      [{ ...MOCK_ANALYSIS, bpm: 112.5 }, '0:26 · 113 bpm · A minor · 96 notes'],
      [{ ...MOCK_ANALYSIS, bpm: 111.49 }, '0:26 · 111 bpm · A minor · 96 notes'],
      [{ key, duration, ...rest }, '0:26 · 0 bpm · A minor · 96 notes'],
      [{ bpm, duration, ...rest }, '0:26 · 112 bpm ·  · 96 notes'],
      [{ key, bpm, ...rest }, '0:01 · 112 bpm · A minor · 96 notes'],
      [{ ...MOCK_ANALYSIS, key: { tonic: 12, mode: 'major' } }, '0:26 · 112 bpm · ? major · 96 notes'],
      [{ ...MOCK_ANALYSIS, key: { tonic: -1, mode: 'dorian' } }, '0:26 · 112 bpm · ? dorian · 96 notes'],
      [{ ...MOCK_ANALYSIS, key: { tonic: 1, mode: 'Major' } }, '0:26 · 112 bpm · C# Major · 96 notes'],
      [{ duration: 125 * 60 }, '125:00 · 0 bpm ·  · 0 notes'],
      // Records that no part of the page uses are not counted: the roll and the file leave them out.
      [{ ...MOCK_ANALYSIS, notes: [null, ...MOCK_ANALYSIS.notes, { start: 1, end: 2 }, { pitch: 'abc', start: 1, end: 2 }, 5] },
        '0:26 · 112 bpm · A minor · 96 notes'],
    ];
    for (const [analysis, text] of cases) assert.equal(songMetaText(analysis, fmtDur), text);
    assert.equal(KEYS.length, 12);
  });

  test('region length with one decimal, transposition and file-name suffix', () => {
    assert.equal(regionLengthText(0, 0.25), '0.3 s selected');
    assert.equal(regionLengthText(12.4, 12.4), '0.0 s selected');
    assert.equal(regionLengthText(3.24, 10.26), '7.0 s selected');
    assert.equal(regionLengthText(32.7, 64.2), '31.5 s selected');
    for (const [t, text] of [[2, '+2 st'], [0, '0 st'], [-3, '-3 st'], [20, '+20 st'], [12, '+12 st']]) {
      assert.equal(transposeText(t), text);
    }
    const suffixes = [
      [{ hands: 'both', transpose: 0 }, ''],
      [{ hands: 'R', transpose: 2 }, ' right hand 2st'],
      [{ hands: 'L', transpose: -2 }, ' left hand -2st'],
      [{ hands: 'X', transpose: 20 }, ' 20st'],
      [{ hands: 'both', transpose: -12 }, ' -12st'],
    ];
    for (const [opts, suffix] of suffixes) assert.equal(exportSuffix(opts), suffix, JSON.stringify(opts));
  });
});

describe('export notes and Base64', () => {
  const notes = [
    { pitch: 60, start: 0, end: 1, velocity: 90, hand: 'R' },
    { pitch: 40, start: 0, end: 1, velocity: 90, hand: 'L' },
    { pitch: 126, start: 1, end: 2, velocity: 90, hand: 'l' }, // not exactly "L": the right hand
    { pitch: 2, start: 1, end: 2, velocity: 90 },
  ];

  test('hands filter, and for the preview transposed copies clamped to 0..127', () => {
    const pitches = (list) => list.map((n) => n.pitch);
    const cases = [
      // [options, for preview, pitches]
      [{ hands: 'both', transpose: 0 }, false, [60, 40, 126, 2]],
      [{ hands: 'R', transpose: 0 }, false, [60, 126, 2]],
      [{ hands: 'L', transpose: 0 }, false, [40]],
      [{ hands: 'X', transpose: 0 }, false, []],
      [{ hands: 'both', transpose: 5 }, false, [60, 40, 126, 2]], // the file applies it itself
      [{ hands: 'both', transpose: 5 }, true, [65, 45, 127, 7]],
      [{ hands: 'R', transpose: -5 }, true, [55, 121, 0]],
      [{ hands: 'both', transpose: 20 }, true, [80, 60, 127, 22]],
    ];
    for (const [opts, forPreview, want] of cases) {
      assert.deepEqual(pitches(selectNotes(notes, opts, forPreview)), want, JSON.stringify([opts, forPreview]));
    }
    assert.equal(notes[0].pitch, 60, 'the analysis keeps its notes');
    assert.equal(selectNotes(notes, { hands: 'both', transpose: 0 }, true)[0], notes[0]);
    assert.deepEqual(selectNotes(undefined, { hands: 'both', transpose: 3 }, true), []);
  });

  test('a transposition held as text counts as its number, anything else but a finite number as 0', () => {
    const note = { pitch: 60, start: 0, end: 1, velocity: 90, hand: 'R' };
    const fileKey = (transpose) => parseMidi(Buffer.from(buildSmf([note], { transpose })))
      .tracks[0].find((e) => e.type === 'noteOn').noteNumber;
    const cases = [
      // [record's value, semitones, stepper text, file-name suffix, key of the preview and the file]
      [2, 2, '+2 st', ' 2st', 62],
      ['2', 2, '+2 st', ' 2st', 62],
      [' -3 ', -3, '-3 st', ' -3st', 57],
      ['20', 20, '+20 st', ' 20st', 80],
      ['0', 0, '0 st', '', 60],
      ['two', 0, '0 st', '', 60],
      ['', 0, '0 st', '', 60],
      [null, 0, '0 st', '', 60],
      [undefined, 0, '0 st', '', 60],
      [NaN, 0, '0 st', '', 60],
      [Infinity, 0, '0 st', '', 60],
      ['-Infinity', 0, '0 st', '', 60],
      [true, 0, '0 st', '', 60],
      [[2], 0, '0 st', '', 60],
    ];
    for (const [value, amount, text, suffix, key] of cases) {
      const label = String(value) + ' (' + typeof value + ')';
      assert.equal(semitones(value), amount, label);
      assert.equal(transposeText(value), text, label);
      assert.equal(exportSuffix({ hands: 'both', transpose: value }), suffix, label);
      assert.equal(selectNotes([note], { hands: 'both', transpose: value }, true)[0].pitch, key, label);
      assert.equal(fileKey(value), key, label);
    }
  });

  test('Base64 across the 32 KiB slices equals the encoding of the whole at once', () => {
    let seed = 7;
    const random = (n) => Uint8Array.from({ length: n }, () => { seed = (seed * 1103515245 + 12345) >>> 0; return seed >>> 24; });
    for (const n of [0, 1, 2, 3, 0x7fff, 0x8000, 0x8001, 3 * 0x8000 + 2, 200000]) {
      const bytes = random(n);
      assert.equal(bytesToBase64(bytes), Buffer.from(bytes).toString('base64'), `${n} bytes`);
    }
  });
});
