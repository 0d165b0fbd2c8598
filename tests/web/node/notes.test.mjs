// The one rule for a usable note, and that the drag file, the preview's notes and the waveform
// peaks all follow it: an odd record among good notes is in all of them or in none.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { usableNote, usableNotes, velocityOf } from '../../../web/notes.js';
import { readNumber } from '../../../web/fields.js';
import { buildSmf } from '../../../web/midi.js';
import { selectNotes, DEFAULT_OPTS } from '../../../web/uistate.js';
import { peaksFromNotes } from '../../../web/wave.js';

const require = createRequire(import.meta.url);
const { Midi } = require('@tonejs/midi');

describe('the rule', () => {
  test('a number is read as itself, text holding one as that number, anything else as NaN', () => {
    const cases = [[62, 62], [-0.5, -0.5], [Infinity, Infinity], ['62', 62], [' 1.5 ', 1.5], ['-3', -3], ['1e3', 1000],
      ['abc', NaN], ['', NaN], ['  ', NaN], [null, NaN], [undefined, NaN], [true, NaN], [[62], NaN], [{}, NaN]];
    for (const [v, want] of cases) assert.ok(Object.is(readNumber(v), want), `${JSON.stringify(v)} -> ${readNumber(v)}`);
  });

  test('usable notes: pitch, start and end finite; pitch held to 0..127; a start before 0 is 0; velocity 1..127 or 100', () => {
    const n = (fields) => ({ pitch: 60, start: 1, end: 2, velocity: 90, hand: 'R', ...fields });
    const cases = [
      // [what, record, the note as read (null: left out)]
      ['a good note is the same object', n({}), 'same'],
      ['missing velocity stays missing (100 when read)', { pitch: 60, start: 1, end: 2 }, 'same'],
      ['no pitch', { start: 1, end: 2, velocity: 90 }, null],
      ['pitch as a word', n({ pitch: 'abc' }), null],
      ['pitch NaN', n({ pitch: NaN }), null],
      ['pitch Infinity', n({ pitch: Infinity }), null],
      ['pitch null', n({ pitch: null }), null],
      ['pitch true', n({ pitch: true }), null],
      ['start as a word', n({ start: 'x' }), null],
      ['start missing', { pitch: 60, end: 2 }, null],
      ['end -Infinity', n({ end: -Infinity }), null],
      ['end before the song', n({ start: -3, end: -1 }), null],
      ['not a record', null, null],
      ['a number', 5, null],
      ['text', 'note', null],
      ['pitch as text', n({ pitch: '62' }), n({ pitch: 62 })],
      ['times as text', n({ start: '1.5', end: ' 2 ' }), n({ start: 1.5, end: 2 })],
      ['pitch above the keys', n({ pitch: 200 }), n({ pitch: 127 })],
      ['pitch below the keys', n({ pitch: -5 }), n({ pitch: 0 })],
      ['pitch 1e300', n({ pitch: 1e300 }), n({ pitch: 127 })],
      ['start before 0', n({ start: -0.5 }), n({ start: 0 })],
      ['ends at 0 from before 0', n({ start: -1, end: 0 }), n({ start: 0, end: 0 })],
      ['velocity as a word', n({ velocity: 'loud' }), n({ velocity: 100 })],
      ['velocity NaN', n({ velocity: NaN }), n({ velocity: 100 })],
      ['velocity Infinity', n({ velocity: Infinity }), n({ velocity: 100 })],
      ['velocity null', n({ velocity: null }), n({ velocity: 100 })],
      ['velocity 0', n({ velocity: 0 }), n({ velocity: 100 })],
      ['velocity as text', n({ velocity: '64' }), n({ velocity: 64 })],
      ['velocity 200', n({ velocity: 200 }), n({ velocity: 127 })],
      ['velocity -5', n({ velocity: -5 }), n({ velocity: 1 })],
      ['other keys are kept', n({ start: '1', extra: [1] }), n({ extra: [1] })],
    ];
    for (const [what, record, want] of cases) {
      const got = usableNote(record);
      if (want === 'same') assert.equal(got, record, what);
      else assert.deepEqual(got, want, what);
    }
    assert.equal(velocityOf({}), 100);
    assert.deepEqual(usableNotes('notes'), []);
    assert.deepEqual(usableNotes(null), []);
  });
});

describe('the file, the preview and the peaks hold the same notes', () => {
  const good = (pitch, start, end, hand = 'R') => ({ pitch, start, end, velocity: 80, hand });
  const before = [good(48, 0, 0.4, 'L'), good(60, 0.5, 1)];
  const after = [good(72, 1.5, 2), good(50, 2.5, 3, 'L'), good(74, 3.5, 4)];
  // [what, odd record, the note as read or null]
  const odd = [
    ['no pitch', { start: 1, end: 1.2, velocity: 90 }, null],
    ['pitch "abc"', { pitch: 'abc', start: 1, end: 1.2 }, null],
    ['pitch Infinity (1e400 in JSON)', { pitch: Infinity, start: 1, end: 1.2 }, null],
    ['null', null, null],
    ['5', 5, null],
    ['"x"', 'x', null],
    ['pitch "62"', { pitch: '62', start: 1, end: 1.2, velocity: 90 }, { ...good(62, 1, 1.2), velocity: 90 }],
    ['velocity "abc"', { pitch: 64, start: 1, end: 1.2, velocity: 'abc' }, { ...good(64, 1, 1.2), velocity: 100 }],
    ['velocity Infinity', { pitch: 66, start: 1, end: 1.2, velocity: Infinity, hand: 'L' }, { ...good(66, 1, 1.2, 'L'), velocity: 100 }],
    ['start -0.5', { pitch: 68, start: -0.5, end: 0.3, velocity: 90 }, { ...good(68, 0, 0.3), velocity: 90 }],
  ];

  for (const [what, record, kept] of odd) {
    test(what, () => {
      const notes = [...before, record, ...after];
      const want = [...before, ...(kept ? [kept] : []), ...after];
      // The file: read back, every note at its own time (960 ticks a second at 120 bpm), nothing shifted.
      const midi = new Midi(buildSmf(selectNotes(notes, DEFAULT_OPTS, false), { bpm: 120 }));
      const inFile = midi.tracks[0].notes.map((n) => [n.midi, n.ticks, n.durationTicks, Math.round(n.velocity * 127)])
        .sort((a, b) => a[1] - b[1] || a[0] - b[0]);
      const wanted = want.map((n) => [n.pitch, Math.round(n.start * 960), Math.round((n.end - n.start) * 960), n.velocity ?? 100])
        .sort((a, b) => a[1] - b[1] || a[0] - b[0]);
      assert.deepEqual(inFile, wanted, 'the file');
      // The preview's notes: the same ones, as the rule reads them.
      assert.deepEqual(selectNotes(notes, DEFAULT_OPTS, true).map((n) => [n.pitch, n.start, n.end, velocityOf(n)]),
        want.map((n) => [n.pitch, n.start, n.end, n.velocity ?? 100]), 'the preview');
      // The band's stand-in peaks: as from the good notes alone.
      assert.deepEqual(peaksFromNotes(notes, 4, 40), peaksFromNotes(want, 4, 40), 'the peaks');
    });
  }
});
