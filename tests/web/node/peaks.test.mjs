// Waveform peaks from a decoded stem and from the notes (the band's stand-in until the stem is in).
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { peaksFromAudio, peaksFromNotes } from '../../../web/wave.js';

/** The part of an AudioBuffer that the peaks read: channel count, length, per-channel samples. */
function buffer(...channels) {
  const data = channels.map((c) => Float32Array.from(c));
  return { numberOfChannels: data.length, length: data[0].length, getChannelData: (i) => data[i] };
}
const samples = (length, spikes = {}) => {
  const a = new Array(length).fill(0);
  for (const [i, v] of Object.entries(spikes)) a[i] = v;
  return a;
};
const f32 = (v) => Math.fround(v);

describe('peaksFromAudio', () => {
  test('buckets read every 16th sample from each bucket start and scale the loudest to 1', () => {
    // 1005 samples in 10 buckets: 100 per bucket, offsets 0, 16, ..., 96 read; 1000..1004 in none.
    const cases = [
      { spikes: { 16: 0.5 }, want: { 0: 1 } },
      { spikes: { 17: 0.9, 16: 0.5 }, want: { 0: 1 } }, // 17 is between the samples read
      { spikes: { 96: 0.5, 199: 0.9, 100: -0.25 }, want: { 0: 1, 1: 0.5 } }, // 199 is off the stride
      { spikes: { 1000: 1, 980: 0.2 }, want: { 9: 1 } }, // the tail past n * per belongs to no bucket
      { spikes: { 900: -0.8, 416: 0.4 }, want: { 9: 1, 4: 0.5 } }, // magnitudes, not signed values
    ];
    for (const { spikes, want } of cases) {
      const peaks = peaksFromAudio(buffer(samples(1005, spikes)), 10);
      assert.ok(peaks instanceof Float32Array);
      assert.deepEqual([...peaks], Array.from({ length: 10 }, (_, b) => f32(want[b] ?? 0)), JSON.stringify(spikes));
    }
  });

  test('the loudest channel counts', () => {
    const peaks = peaksFromAudio(buffer(samples(64, { 0: 0.2, 32: 0.5 }), samples(64, { 0: -0.4, 32: 0.1 })), 2);
    assert.deepEqual([...peaks], [f32(0.4) / f32(0.5), 1].map(f32));
  });

  test('fewer samples than buckets: one sample per bucket, the rest empty', () => {
    const peaks = peaksFromAudio(buffer([0.5, -1, 0.25]), 5);
    assert.deepEqual([...peaks], [0.5, 1, 0.25, 0, 0]);
  });

  test('a stem quieter than 0.01 is scaled by 100, not to full scale', () => {
    const peaks = peaksFromAudio(buffer(samples(40, { 0: 0.005, 20: 0.0025 })), 2);
    assert.deepEqual([...peaks], [f32(f32(0.005) / 0.01), f32(f32(0.0025) / 0.01)]);
    assert.deepEqual([...peaksFromAudio(buffer(samples(40)), 4)], [0, 0, 0, 0]);
  });
});

describe('peaksFromNotes', () => {
  const n = (start, end, velocity = 127) => ({ pitch: 60, start, end, velocity, hand: 'R' });

  test('notes add velocity / 127 to each bucket they touch; the result is the root of the share of the peak', () => {
    const cases = [
      { notes: [], want: [0, 0, 0, 0, 0, 0, 0, 0, 0, 0] },
      // 10 s in 10 buckets: a note from 2.5 s to 4 s touches buckets 2, 3 and 4.
      { notes: [n(2.5, 4)], want: [0, 0, 1, 1, 1, 0, 0, 0, 0, 0] },
      { notes: [n(0, 1.5), n(1, 2)], want: [Math.sqrt(0.5), 1, Math.sqrt(0.5), 0, 0, 0, 0, 0, 0, 0] },
      // Missing and zero velocities count as 100.
      { notes: [n(0, 0.5, 0), { pitch: 60, start: 5, end: 5.5 }, n(9, 9.5)], want: [Math.sqrt(100 / 127), 0, 0, 0, 0, Math.sqrt(100 / 127), 0, 0, 0, 1] },
      // A note the file and the roll leave out (no pitch, here) adds nothing either.
      { notes: [{ start: 5, end: 5.5 }, n(9, 9.5)], want: [0, 0, 0, 0, 0, 0, 0, 0, 0, 1] },
      // At or past the duration a note reaches no bucket; one ending at or past it reaches the last.
      { notes: [n(10, 11), n(12, 13)], want: [0, 0, 0, 0, 0, 0, 0, 0, 0, 0] },
      { notes: [n(9.5, 10), n(8.2, 30)], want: [0, 0, 0, 0, 0, 0, 0, 0, Math.sqrt(0.5), 1] },
      // Below the 0.01 floor a lone quiet note is not lifted to full scale.
      { notes: [n(0, 0.5, 1)], want: [Math.sqrt(f32(1 / 127) / 0.01), 0, 0, 0, 0, 0, 0, 0, 0, 0] },
    ];
    for (const { notes, want } of cases) {
      const peaks = peaksFromNotes(notes, 10, 10);
      assert.ok(peaks instanceof Float32Array);
      assert.equal(peaks.length, 10);
      peaks.forEach((p, i) => assert.ok(Math.abs(p - want[i]) < 1e-6, `${JSON.stringify(notes)} bucket ${i}: ${p} vs ${want[i]}`));
    }
  });

  test('the sums are 32-bit floats', () => {
    // Eleven quiet notes on one bucket: float32 and float64 running sums part ways here.
    const notes = [...Array.from({ length: 11 }, () => n(0, 0.5, 1)), n(5, 5.5, 127)];
    const sum = new Float32Array(1);
    let wide = 0;
    for (let i = 0; i < 11; i++) { sum[0] += 1 / 127; wide += 1 / 127; }
    assert.notEqual(f32(Math.sqrt(sum[0])), f32(Math.sqrt(wide)));
    const peaks = peaksFromNotes(notes, 10, 10);
    assert.equal(peaks[0], f32(Math.sqrt(sum[0])));
    assert.equal(peaks[5], 1);
  });
});
