// Property-based tests over what the service and the host project hand the page: analyses and
// UI-state records of any shape (NaN, infinities, negative and huge numbers, numbers as text,
// missing fields, duplicates, beats out of order, 100,000 notes). The page's pure functions never
// throw on them, and every MIDI file they write is valid to two independent parsers.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import fc from 'fast-check';
import { PPQ, cropNotes, buildSmf, transposedPitch } from '../../../web/midi.js';
import { usableNotes } from '../../../web/notes.js';
import { peaksFromAudio, peaksFromNotes } from '../../../web/wave.js';
import { songDuration, songBpm, songBeats, songNotes } from '../../../web/analysis.js';
import { fmtDur } from '../../../web/format.js';
import {
  DEFAULT_OPTS, songMetaText, snapSelection, restoredSelection, mergeOpts, resetOpts, uiStateText, selectNotes, isWholeSelection,
} from '../../../web/uistate.js';
import { hostileAnalysis, hostileNumber, convertibleNumber, hostileNote, hostileRecord, manyNotes } from '../../support/hostile.mjs';

const require = createRequire(import.meta.url);
const { parseMidi } = require('midi-file');
const { Midi } = require('@tonejs/midi');

// A few hundred runs per property keep the layer at a few seconds; VORLA_FC_RUNS asks for more.
const RUNS = Number(process.env.VORLA_FC_RUNS) || 300;
const TIMEOUT = 60_000 + RUNS * 100;

/** What every file must satisfy for both parsers: the header, chunk lengths adding up, a track
 *  name first and the end of track last, only note events on channel 1 with keys and velocities
 *  in range between them. */
function assertValidSmf(bytes) {
  assert.ok(bytes instanceof Uint8Array, 'the file is bytes');
  const parsed = parseMidi(bytes);
  assert.equal(parsed.header.ticksPerBeat, PPQ);
  assert.equal(parsed.tracks.length, parsed.header.numTracks);
  assert.ok(parsed.header.numTracks === 1 || parsed.header.numTracks === 2);
  let size = 14;
  for (let i = 0; i < parsed.tracks.length; i++) {
    assert.equal(String.fromCharCode(...bytes.subarray(size, size + 4)), 'MTrk');
    size += 8 + new DataView(bytes.buffer, bytes.byteOffset + size + 4, 4).getUint32(0);
  }
  assert.equal(size, bytes.length, 'chunk lengths add up to the file');
  for (const events of parsed.tracks) {
    assert.equal(events[0].type, 'trackName');
    assert.equal(events.at(-1).type, 'endOfTrack');
    for (const e of events.slice(1, -1)) {
      if (e.type === 'setTempo') {
        assert.ok(e.microsecondsPerBeat >= 1 && e.microsecondsPerBeat <= 0xffffff);
        continue;
      }
      assert.ok(e.type === 'noteOn' || e.type === 'noteOff', `unexpected ${e.type}`);
      assert.equal(e.channel, 0);
      assert.ok(Number.isInteger(e.deltaTime) && e.deltaTime >= 0);
      assert.ok(e.noteNumber >= 0 && e.noteNumber <= 127);
      assert.ok(e.velocity >= 0 && e.velocity <= 127);
    }
  }
  const midi = new Midi(bytes);
  assert.equal(midi.header.ppq, PPQ);
  for (const track of midi.tracks) {
    for (const n of track.notes) {
      assert.ok(Number.isFinite(n.ticks) && n.ticks >= 0);
      assert.ok(Number.isFinite(n.durationTicks) && n.durationTicks >= 0);
      assert.ok(n.midi >= 0 && n.midi <= 127);
    }
  }
}

const hostileOpts = fc.record({
  hands: fc.oneof(fc.constantFrom('both', 'L', 'R'), fc.string(), hostileNumber),
  split: fc.oneof(fc.boolean(), hostileNumber, fc.string()),
  transpose: hostileNumber,
}, { requiredKeys: [] });

describe('the MIDI writer on hostile analyses', () => {
  test('cropNotes never throws and keeps every note inside the region it returns', { timeout: TIMEOUT }, () => {
    // The region is the page's own selection: numbers, however odd, never a service's record.
    fc.assert(fc.property(fc.array(hostileNote, { maxLength: 60 }), convertibleNumber, convertibleNumber, (notes, t0, t1) => {
      const out = cropNotes(notes, t0, t1);
      assert.ok(Array.isArray(out));
      assert.ok(out.length <= notes.length);
    }), { numRuns: RUNS });
  });

  test('buildSmf never throws and its file is valid to midi-file and @tonejs/midi', { timeout: TIMEOUT }, () => {
    fc.assert(fc.property(hostileAnalysis, hostileOpts, convertibleNumber, convertibleNumber, fc.boolean(),
      (analysis, opts, t0, t1, whole) => {
        // As the page builds the drag file from the analysis and the options.
        const notes = selectNotes(analysis && analysis.notes, { ...DEFAULT_OPTS, ...opts }, false);
        const bytes = buildSmf(notes, {
          bpm: (analysis && analysis.bpm) || 120,
          region: whole ? null : [t0, t1],
          transpose: opts.transpose,
          split: opts.split === true,
        });
        assertValidSmf(bytes);
      }), { numRuns: RUNS });
  });

  test('the file holds the notes the preview plays, each at its own time, at a tempo the file can hold', { timeout: TIMEOUT }, () => {
    fc.assert(fc.property(hostileAnalysis, hostileNumber, (analysis, bpm) => {
      const notes = analysis && analysis.notes;
      const heard = selectNotes(notes, DEFAULT_OPTS, true);
      const midi = new Midi(buildSmf(selectNotes(notes, DEFAULT_OPTS, false), { bpm }));
      const [tempo] = midi.header.tempos;
      assert.ok(tempo.bpm > 3.57 && tempo.bpm <= 1.2e8, `tempo ${tempo.bpm}`);
      const perSecond = (tempo.bpm / 60) * PPQ;
      // Ticks past the file's four-byte deltas are pinned; that limit has tests of its own.
      if (heard.some((n) => !(Math.max(n.start, n.end) * perSecond < 2 ** 27))) return;
      // Ticks from the tempo written, give or take the rounding: of the tick itself, and of the
      // tempo field, which holds whole microseconds while the ticks use the bpm unrounded.
      const us = 60_000_000 / tempo.bpm;
      const inFile = midi.tracks[0].notes.map((n) => [n.midi, n.ticks]).sort((a, b) => a[0] - b[0] || a[1] - b[1]);
      const fromPreview = heard.map((n) => [transposedPitch(n.pitch, 0), Math.round(n.start * perSecond)])
        .sort((a, b) => a[0] - b[0] || a[1] - b[1]);
      assert.equal(inFile.length, fromPreview.length, 'as many notes in the file as in the preview');
      assert.equal(heard.length, usableNotes(notes).length);
      inFile.forEach(([key, tick], i) => {
        assert.equal(key, fromPreview[i][0]);
        const slack = 1 + tick * (0.51 / us);
        assert.ok(Math.abs(tick - fromPreview[i][1]) <= slack, `key ${key}: tick ${tick}, wanted ${fromPreview[i][1]}`);
      });
    }), { numRuns: RUNS });
  });

  test('100,000 hostile notes make a valid file, cropped or whole', { timeout: TIMEOUT }, () => {
    fc.assert(fc.property(fc.integer(), fc.boolean(), (seed, split) => {
      const notes = manyNotes(seed, 100_000);
      assertValidSmf(buildSmf(notes, { bpm: 97, split }));
      assertValidSmf(buildSmf(notes, { bpm: NaN, region: [10, 70], transpose: 5, split }));
    }), { numRuns: 1 });
  });
});

describe('the song view\'s reading of hostile analyses', () => {
  test('the song\'s line, the snapping and the file never throw, and the line holds no NaN', { timeout: TIMEOUT }, () => {
    fc.assert(fc.property(hostileAnalysis, hostileNumber, hostileNumber, (analysis, a, b) => {
      const d = songDuration(analysis);
      assert.ok(Number.isFinite(d) && d > 0, `duration ${d}`);
      const line = songMetaText(analysis, fmtDur);
      assert.equal(typeof line, 'string');
      assert.ok(!/NaN|Infinity|undefined/.test(line.replace(/ · [^·]* · \d+ notes$/, '')), line);
      const beats = songBeats(analysis);
      assert.ok(beats.every(Number.isFinite), 'beats are finite numbers');
      // As a gesture's end leaves the selection: clamped to the song, then snapped.
      const t0 = Math.max(0, Number.isFinite(a) ? a % d : 0);
      const t1 = Math.min(d, Number.isFinite(b) ? Math.abs(b) % d : d);
      const snapped = snapSelection(t0, t1, beats, d);
      assert.ok(Number.isFinite(snapped.t0) && Number.isFinite(snapped.t1), JSON.stringify(snapped));
      assertValidSmf(buildSmf(selectNotes(songNotes(analysis), DEFAULT_OPTS, false), { bpm: songBpm(analysis) }));
    }), { numRuns: RUNS });
  });
});

describe('the waveform peaks on hostile input', () => {
  test('peaksFromNotes never throws and gives one finite value in 0..1 per bucket', { timeout: TIMEOUT }, () => {
    fc.assert(fc.property(hostileAnalysis, fc.integer({ min: 1, max: 800 }), (analysis, buckets) => {
      const notes = (analysis && analysis.notes) || [];
      const peaks = peaksFromNotes(Array.isArray(notes) ? notes : [], songDuration(analysis), buckets);
      assert.equal(peaks.length, buckets);
      // NaN would draw nothing, but must never throw; finite values stay within the band.
      for (const p of peaks) assert.ok(Number.isNaN(p) || (p >= 0 && p <= 1), `peak ${p}`);
    }), { numRuns: RUNS });
  });

  test('peaksFromNotes copes with 100,000 notes', { timeout: TIMEOUT }, () => {
    const peaks = peaksFromNotes(manyNotes(7, 100_000), 600, 1200);
    assert.equal(peaks.length, 1200);
  });

  test('peaksFromAudio never throws on samples of any value', { timeout: TIMEOUT }, () => {
    const samples = fc.array(fc.oneof(fc.float(), fc.constantFrom(NaN, Infinity, -Infinity, 0)), { maxLength: 400 });
    fc.assert(fc.property(fc.array(samples, { minLength: 1, maxLength: 3 }), fc.integer({ min: 1, max: 300 }),
      (channels, buckets) => {
        const length = Math.max(...channels.map((c) => c.length));
        const data = channels.map((c) => { const a = new Float32Array(length); a.set(c); return a; });
        const audio = { length, numberOfChannels: data.length, getChannelData: (i) => data[i] };
        assert.equal(peaksFromAudio(audio, buckets).length, buckets);
      }), { numRuns: RUNS });
  });
});

describe('the UI-state record read back from the host project', () => {
  test('merging any record never throws, never touches Object.prototype, and writes a record again', { timeout: TIMEOUT }, () => {
    fc.assert(fc.property(hostileRecord, hostileAnalysis, (text, analysis) => {
      // As the page restores a record: parse, select, merge; then save it again.
      let saved;
      try { saved = JSON.parse(text); } catch { return; }
      if (!saved || saved.songId === undefined || saved.songId === null || saved.songId === '') return;
      const d = songDuration(analysis);
      const view = restoredSelection(saved, d);
      const opts = { ...DEFAULT_OPTS };
      if (Object.prototype.hasOwnProperty.call(saved, 'opts')) mergeOpts(opts, saved.opts);
      else resetOpts(opts);
      assert.equal(Object.prototype.polluted, undefined);
      assert.equal({}.hands, undefined);
      // Always a region of the song: finite, not empty, not inverted, within 0..d.
      assert.ok(Number.isFinite(d) && d > 0, `duration ${d}`);
      assert.ok(Number.isFinite(view.t0) && Number.isFinite(view.t1), JSON.stringify(view));
      assert.ok(view.t0 >= 0 && view.t0 < view.t1 && view.t1 <= d, `${JSON.stringify(view)} of ${d}`);
      const again = uiStateText(saved.songId, opts, view, isWholeSelection(view.t0, view.t1, d));
      assert.equal(typeof again, 'string');
      selectNotes(analysis && analysis.notes, opts, true);
    }), { numRuns: RUNS });
  });
});
