// The drag file writer: exact bytes where the format is fixed, and every produced file read back
// by two independent parsers from npm (midi-file for the raw events, @tonejs/midi for notes).
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { PPQ, cropNotes, buildSmf, midiFilename } from '../../../web/midi.js';

const require = createRequire(import.meta.url);
const { parseMidi } = require('midi-file');
const { Midi } = require('@tonejs/midi');

const hex = (bytes) => Buffer.from(bytes).toString('hex').replace(/(..)(?!$)/g, '$1 ');

const NAME_VORLA = '00 ff 03 05 56 6f 72 6c 61';
const TEMPO_120 = '00 ff 51 03 07 a1 20';
const END = '00 ff 2f 00';

/**
 * Reads a file with midi-file and checks what every file must satisfy: header, chunk sizes adding
 * up to the file, a name first, tempo only in the first track, note events on channel 1 with their
 * own status byte, nothing else, and the end-of-track last. Returns the tracks in absolute ticks.
 */
function readBack(bytes) {
  const parsed = parseMidi(bytes);
  assert.equal(parsed.header.ticksPerBeat, PPQ);
  assert.equal(parsed.tracks.length, parsed.header.numTracks);
  assert.equal(parsed.header.format, parsed.header.numTracks === 1 ? 0 : 1);
  let size = 14;
  for (let i = 0; i < parsed.tracks.length; i++) {
    size += 8 + new DataView(bytes.buffer, bytes.byteOffset + size + 4, 4).getUint32(0);
  }
  assert.equal(size, bytes.length, 'chunk lengths add up to the file');

  return parsed.tracks.map((events, ti) => {
    const track = { name: null, tempo: null, notes: [] };
    let tick = 0;
    events.forEach((e, i) => {
      tick += e.deltaTime;
      assert.ok(!e.running, 'no running status');
      if (i === 0) {
        assert.equal(e.type, 'trackName');
        assert.equal(e.deltaTime, 0);
        track.name = e.text;
      } else if (i === 1 && ti === 0) {
        assert.equal(e.type, 'setTempo');
        assert.equal(e.deltaTime, 0);
        track.tempo = e.microsecondsPerBeat;
      } else if (i === events.length - 1) {
        assert.equal(e.type, 'endOfTrack');
        assert.equal(e.deltaTime, 0);
      } else {
        assert.ok(e.type === 'noteOn' || e.type === 'noteOff', `unexpected ${e.type}`);
        assert.equal(e.channel, 0);
        if (e.type === 'noteOff') assert.equal(e.velocity, 0);
        track.notes.push({ tick, on: e.type === 'noteOn', key: e.noteNumber, vel: e.velocity });
      }
    });
    return track;
  });
}

const note = (pitch, start, end, extra = {}) => ({ pitch, start, end, velocity: 100, hand: 'R', ...extra });

describe('file layout', () => {
  test('the worked example is 51 bytes, byte for byte, and both parsers read it back', () => {
    const bytes = buildSmf([note(60, 0, 0.5)], { bpm: 120 });
    assert.ok(bytes instanceof Uint8Array);
    assert.equal(hex(bytes), [
      '4d 54 68 64 00 00 00 06 00 00 00 01 01 e0',
      '4d 54 72 6b 00 00 00 1d',
      NAME_VORLA, TEMPO_120,
      '00 90 3c 64', '83 60 80 3c 00', END,
    ].join(' '));
    assert.equal(bytes.length, 51);

    const [track] = readBack(bytes);
    assert.deepEqual(track, {
      name: 'Vorla', tempo: 500000,
      notes: [{ tick: 0, on: true, key: 60, vel: 100 }, { tick: 480, on: false, key: 60, vel: 0 }],
    });
    const midi = new Midi(bytes);
    assert.equal(midi.header.ppq, 480);
    assert.equal(midi.header.tempos.length, 1);
    assert.equal(midi.header.tempos[0].bpm, 120);
    assert.deepEqual(midi.tracks[0].notes.map((n) => [n.midi, n.ticks, n.durationTicks, Math.round(n.velocity * 127)]),
      [[60, 0, 480, 100]]);
  });

  test('empty note lists still write every track with its name, tempo and end', () => {
    const cases = [
      { split: false, size: 42, tracks: [['Vorla', 20]] },
      { split: true, size: 72, tracks: [['Right hand', 25], ['Left hand', 17]] },
    ];
    for (const c of cases) {
      for (const [notes, region] of [[[], null], [[note(60, 5, 6)], [1, 2]]]) {
        const bytes = buildSmf(notes, { split: c.split, region });
        assert.equal(bytes.length, c.size);
        const tracks = readBack(bytes);
        assert.deepEqual(tracks.map((t) => t.name), c.tracks.map(([n]) => n));
        let at = 14;
        for (const [, len] of c.tracks) {
          assert.equal(new DataView(bytes.buffer, at + 4, 4).getUint32(0), len);
          at += 8 + len;
        }
        assert.deepEqual(tracks.map((t) => t.tempo), c.split ? [500000, null] : [500000]);
      }
    }
    assert.equal(hex(buildSmf([])), `4d 54 68 64 00 00 00 06 00 00 00 01 01 e0 4d 54 72 6b 00 00 00 14 ${NAME_VORLA} ${TEMPO_120} ${END}`);
  });

  test('split puts right-hand notes in the first track and left-hand notes in the second', () => {
    const notes = [note(50, 0, 1, { hand: 'L' }), note(70, 0, 1), note(72, 1, 2, { hand: 'l' }), note(74, 2, 3, { hand: undefined })];
    const [right, left] = readBack(buildSmf(notes, { split: true }));
    assert.equal(right.name, 'Right hand');
    assert.equal(left.name, 'Left hand');
    assert.deepEqual(right.notes.filter((n) => n.on).map((n) => n.key), [70, 72, 74]);
    assert.deepEqual(left.notes.filter((n) => n.on).map((n) => n.key), [50]);
    const midi = new Midi(buildSmf(notes, { split: true }));
    assert.deepEqual(midi.tracks.map((t) => t.notes.length), [3, 1]);
  });

  test('variable-length deltas use 1 to 4 bytes and never more', () => {
    // One zero-length note starting at tick T: its note-on delta is T, its note-off delta 1.
    const cases = [
      [0, '00'], [127, '7f'], [128, '81 00'], [480, '83 60'], [16383, 'ff 7f'], [16384, '81 80 00'],
      [2 ** 21, '81 80 80 00'], [2 ** 28 - 1, 'ff ff ff 7f'],
      // Past 2^28 ticks (77+ hours) the delta is pinned to the largest four-byte value.
      [2 ** 28, 'ff ff ff 7f'], [2 ** 40, 'ff ff ff 7f'],
    ];
    for (const [ticks, vlq] of cases) {
      const t = ticks / 960;
      const bytes = buildSmf([note(60, t, t)]);
      const events = hex(bytes.slice(14 + 8 + 9 + 7, -4));
      assert.equal(events, `${vlq} 90 3c 64 01 80 3c 00`, `delta ${ticks}`);
      const [track] = readBack(bytes);
      assert.equal(track.notes[0].tick, Math.min(ticks, 2 ** 28 - 1));
    }
  });
});

describe('notes', () => {
  const firstOn = (bytes) => readBack(bytes)[0].notes[0];

  test('velocity: missing or 0 is 100, out of range is clamped, fractions drop', () => {
    const cases = [[0, 100], [undefined, 100], [null, 100], [200, 127], [127, 127], [1, 1], [-5, 1], [64.9, 64]];
    for (const [velocity, want] of cases) {
      assert.equal(firstOn(buildSmf([note(60, 0, 1, { velocity })])).vel, want, `velocity ${velocity}`);
    }
  });

  test('keys are transposed, clamped to 0..127 and truncated', () => {
    const cases = [[120, 12, 127], [5, -12, 0], [60, 0, 60], [60, -2, 58], [60.9, 0, 60], [127, 1, 127], [0, -1, 0]];
    for (const [pitch, transpose, want] of cases) {
      const [track] = readBack(buildSmf([note(pitch, 0, 1)], { transpose }));
      assert.deepEqual(track.notes.map((n) => n.key), [want, want], `${pitch} ${transpose}`);
    }
  });

  test('a note that ends at or before its start lasts one tick', () => {
    for (const [start, end] of [[1, 1], [1, 0.5], [0, 0]]) {
      const [track] = readBack(buildSmf([note(60, start, end)]));
      const on = start * 960;
      assert.deepEqual(track.notes.map((n) => [n.tick, n.on]), [[on, true], [on + 1, false]]);
    }
  });

  test('at an equal tick every note-off precedes every note-on; ties keep right hand, then list order', () => {
    const restrike = buildSmf([note(60, 0.5, 1), note(60, 0, 0.5)]);
    assert.equal(hex(restrike.slice(38, -4)), '00 90 3c 64 83 60 80 3c 00 00 90 3c 64 83 60 80 3c 00');

    const merged = readBack(buildSmf([
      note(50, 0, 1, { hand: 'L' }), note(52, 0, 1, { hand: 'L' }), note(70, 0, 1), note(72, 0, 1),
      note(40, 0.5, 1, { hand: 'L' }), note(41, 0, 0.5),
    ]))[0].notes;
    assert.deepEqual(merged.map((n) => `${n.tick}${n.on ? '+' : '-'}${n.key}`), [
      '0+70', '0+72', '0+41', '0+50', '0+52',
      '480-41', '480+40',
      '960-70', '960-72', '960-50', '960-52', '960-40',
    ]);
    // @tonejs/midi pairs every note-off with its note-on, so no note hangs on the re-strike.
    const midi = new Midi(restrike);
    assert.deepEqual(midi.tracks[0].notes.map((n) => [n.ticks, n.durationTicks]), [[0, 480], [480, 480]]);
  });
});

describe('regions', () => {
  const keysOf = (bytes) => readBack(bytes)[0].notes.map((n) => `${n.tick}${n.on ? '+' : '-'}${n.key}`);

  test('notes are cut to the region and moved to start at zero; touching notes are dropped', () => {
    const notes = [
      note(60, 1, 3), // starts before the region: starts at 0
      note(62, 2.5, 5), // runs past the end: cut at it
      note(64, 0, 2), // ends exactly at the start: dropped
      note(65, 4, 6), // starts exactly at the end: dropped
      note(67, 2.25, 2.75), // inside
    ];
    const copy = structuredClone(notes);
    assert.deepEqual(keysOf(buildSmf(notes, { region: [2, 4] })),
      ['0+60', '240+67', '480+62', '720-67', '960-60', '1920-62']);
    assert.deepEqual(notes, copy, 'the input stays unchanged');
    // The region may also come as the song view's { t0, t1 } record.
    assert.deepEqual(keysOf(buildSmf(notes, { region: { t0: 2, t1: 4 } })), keysOf(buildSmf(notes, { region: [2, 4] })));
  });

  test('a zero-length region keeps only the notes sounding across it, one tick long at zero', () => {
    const notes = [note(60, 1, 3), note(62, 2, 3), note(64, 1, 2), note(65, 1.5, 2.5, { hand: 'L' })];
    assert.deepEqual(keysOf(buildSmf(notes, { region: [2, 2] })), ['0+60', '0+65', '1-60', '1-65']);
    assert.deepEqual(keysOf(buildSmf(notes, { region: [2.2, 2.2] })), ['0+60', '0+62', '0+65', '1-60', '1-62', '1-65']);
  });

  test('cropNotes copies every key and leaves its input alone', () => {
    const notes = [{ pitch: 60, start: 1, end: 3, velocity: 90, hand: 'L', extra: 'kept' }];
    const out = cropNotes(notes, 2, 2.5);
    assert.deepEqual(out, [{ pitch: 60, start: 0, end: 0.5, velocity: 90, hand: 'L', extra: 'kept' }]);
    assert.notEqual(out[0], notes[0]);
    assert.deepEqual(notes[0], { pitch: 60, start: 1, end: 3, velocity: 90, hand: 'L', extra: 'kept' });
  });
});

describe('tempo', () => {
  test('bpm sets the tempo bytes and the ticks per second', () => {
    const cases = [
      [{ bpm: 120 }, '07 a1 20', 960],
      [{ bpm: 0 }, '07 a1 20', 960],
      [{}, '07 a1 20', 960],
      [undefined, '07 a1 20', 960],
      [{ bpm: null }, '07 a1 20', 960],
      [{ bpm: NaN }, '07 a1 20', 960],
      [{ bpm: 112 }, '08 2c a2', 896],
      // A fractional bpm is used unrounded for the ticks.
      [{ bpm: 112.5 }, '08 23 55', 900],
      // A bpm that the 24-bit field cannot hold, or that is not a finite positive number, counts
      // as 120: the ticks follow the tempo that is written, so every note sounds at its time.
      [{ bpm: 3 }, '07 a1 20', 960],
      [{ bpm: 2 }, '07 a1 20', 960],
      [{ bpm: 1e9 }, '07 a1 20', 960],
      [{ bpm: -120 }, '07 a1 20', 960],
      [{ bpm: Infinity }, '07 a1 20', 960],
      [{ bpm: 'abc' }, '07 a1 20', 960],
      [{ bpm: true }, '07 a1 20', 960],
      // The edges of the field: the slowest and the fastest tempo it holds are written as they are.
      [{ bpm: 3.75 }, 'f4 24 00', 30],
      [{ bpm: 3.57 }, '07 a1 20', 960],
      [{ bpm: 1e6 }, '00 00 3c', 8000000],
      // A number written as text is that number, as everywhere the page reads service data.
      [{ bpm: '112' }, '08 2c a2', 896],
    ];
    for (const [opts, tempo, perSecond] of cases) {
      const bytes = buildSmf([note(60, 1, 2)], opts);
      assert.equal(hex(bytes.slice(35, 38)), tempo, JSON.stringify(opts));
      const [track] = readBack(bytes);
      assert.equal(track.tempo, parseInt(tempo.replace(/ /g, ''), 16));
      assert.deepEqual(track.notes.map((n) => n.tick), [perSecond, 2 * perSecond]);
      const midi = new Midi(bytes);
      assert.equal(midi.tracks[0].notes[0].ticks, perSecond);
      assert.equal(midi.header.tempos[0].ticks, 0);
    }
  });

  test('a note at 1 s lands at 1 s in the file read back with its own tempo, whatever the bpm handed in', () => {
    for (const bpm of [2, 3.5, 1e9, -120, 0, NaN, '97', 97, 3.75, 250]) {
      const midi = new Midi(buildSmf([note(60, 1, 1.5)], { bpm }));
      const [n] = midi.tracks[0].notes;
      assert.ok(Math.abs(n.time - 1) < 2e-3, `bpm ${bpm}: the note starts at ${n.time} s`);
    }
  });
});

describe('random songs read back as written', () => {
  // Deterministic generator, so a failure reproduces.
  function rng(seed) {
    let s = seed >>> 0;
    return () => {
      s = (s + 0x6d2b79f5) >>> 0;
      let t = s;
      t = Math.imul(t ^ (t >>> 15), t | 1);
      t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
      return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
    };
  }

  test('notes, ticks, keys, velocities and tempo match the input for many option sets', () => {
    for (let seed = 1; seed <= 40; seed++) {
      const r = rng(seed);
      const notes = [];
      for (let i = 0; i < 60; i++) {
        const start = Math.round(r() * 3000) / 100;
        notes.push({
          pitch: 20 + Math.floor(r() * 90), start, end: start + Math.round(r() * 300) / 100,
          velocity: 1 + Math.floor(r() * 127), hand: r() < 0.5 ? 'L' : 'R',
        });
      }
      const bpm = 60 + Math.floor(r() * 120);
      const transpose = Math.floor(r() * 25) - 12;
      const split = r() < 0.5;
      const t0 = Math.round(r() * 1500) / 100;
      const region = r() < 0.5 ? null : [t0, t0 + Math.round(r() * 1500) / 100];

      const tick = (s) => Math.round(((s * bpm) / 60) * 480);
      const expected = { R: [], L: [] };
      for (const n of notes) {
        let { start, end } = n;
        if (region) {
          if (end <= region[0] || start >= region[1]) continue;
          start = Math.max(start, region[0]) - region[0];
          end = Math.min(end, region[1]) - region[0];
        }
        const key = Math.min(127, Math.max(0, n.pitch + transpose));
        const on = tick(start);
        expected[n.hand === 'L' ? 'L' : 'R'].push({ key, on, off: Math.max(on + 1, tick(end)), vel: n.velocity });
      }

      const bytes = buildSmf(notes, { bpm, transpose, split, region });
      const tracks = readBack(bytes);
      assert.equal(tracks[0].tempo, Math.round(60000000 / bpm));
      const groups = split ? [expected.R, expected.L] : [[...expected.R, ...expected.L]];
      assert.equal(tracks.length, groups.length);
      tracks.forEach((track, i) => {
        const events = track.notes;
        for (let k = 1; k < events.length; k++) {
          const a = events[k - 1];
          const b = events[k];
          assert.ok(a.tick < b.tick || (a.tick === b.tick && (!a.on || b.on)), `seed ${seed}: order at event ${k}`);
        }
        const got = events.map((e) => `${e.tick} ${e.on} ${e.key} ${e.vel}`).sort();
        const want = groups[i].flatMap((n) => [`${n.on} true ${n.key} ${n.vel}`, `${n.off} false ${n.key} 0`]).sort();
        assert.deepEqual(got, want, `seed ${seed}`);
      });

      const midi = new Midi(bytes);
      const byStart = (a, b) => a[0] - b[0] || a[1] - b[1] || a[2] - b[2];
      midi.tracks.forEach((t, i) => {
        assert.equal(t.notes.length, groups[i].length, `seed ${seed}`);
        // Where a key is not struck again while it sounds, note pairing is unambiguous.
        const clean = (list) => list.filter((n, j) => !list.some((m, k) => k !== j && m.key === n.key && m.on < n.off && n.on < m.off));
        const mine = clean(groups[i]).map((n) => [n.on, n.key, n.off - n.on, n.vel]).sort(byStart);
        const theirs = clean(t.notes.map((n) => ({ key: n.midi, on: n.ticks, off: n.ticks + n.durationTicks, vel: Math.round(n.velocity * 127) })))
          .map((n) => [n.on, n.key, n.off - n.on, n.vel]).sort(byStart);
        assert.deepEqual(theirs, mine, `seed ${seed}`);
      });
    }
  });
});

describe('midiFilename', () => {
  test('title filter, whole song and region times', () => {
    const cases = [
      ['Étude (take 2)', null, null, 'tude take 2.mid'],
      ['', null, null, 'vorla.mid'],
      [undefined, undefined, undefined, 'vorla.mid'],
      [null, null, null, 'vorla.mid'],
      ['(é)…', null, null, 'vorla.mid'],
      ['  a  b  ', null, null, 'a  b.mid'],
      ["It's a.b\tc+d_e-f", null, null, 'Its abcd_e-f.mid'],
      ['Sketch right hand +2st', [32.7, 64.2], 200, 'Sketch right hand 2st 0\'32-1\'04.mid'],
      ['Song -2st', [0, 0], 10, "Song -2st 0'00-0'00.mid"],
      ['Song', [0, 200], 200, 'Song.mid'],
      ['Song', [-1, 250], 200, 'Song.mid'],
      ['Song', [0, 200], null, "Song 0'00-3'20.mid"],
      ['Song', [0, 199.9], 200, "Song 0'00-3'19.mid"],
      ['Song', [12.4, 12.4], 200, "Song 0'12-0'12.mid"],
      ['Song', [59.999, 600.5], 700, "Song 0'59-10'00.mid"],
      ['Song', { t0: 32.7, t1: 64.2 }, 200, "Song 0'32-1'04.mid"],
    ];
    for (const [title, region, duration, want] of cases) {
      assert.equal(midiFilename(title, region, duration), want, `${title} ${JSON.stringify(region)}`);
    }
    assert.equal(midiFilename('Song'), 'Song.mid');
  });
});
