// The preview engine in real Chromium. What it schedules is read from a spy wrapped around
// Web Audio (node graph, oscillator settings, start/stop times, gain automation); the context
// clock can be pinned so positions and times are exact, and animation frames come from the
// page's fake clock. Real sound is checked by rendering through an OfflineAudioContext.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { browserFixture } from '../../support/page-fixture.mjs';
import { audioSpy } from '../../support/audio-spy.mjs';
import { sineWav } from '../../support/wav.mjs';

// The fake clock belongs to the whole browser context, so pages that need real animation
// frames live in a browser of their own.
const clocked = browserFixture({ launch: { audio: true } });
const realTime = browserFixture({ launch: { audio: true }, serve: false });

/** A fresh page on the web folder's origin with `Preview` on window; the fake clock starts paused. */
async function openPage({ spy = true, clock = true } = {}) {
  const page = await (clock ? clocked : realTime).context.newPage();
  if (spy) await page.addInitScript(audioSpy);
  if (clock) await page.clock.install({ time: 0 });
  // Any served file will do: the module only has to come from the page's own origin.
  await page.goto(clocked.url + 'juce/package.json');
  if (clock) await page.clock.pauseAt(60_000);
  await page.evaluate(async (url) => {
    window.Preview = (await import(url + 'synth.js')).Preview;
  }, clocked.url);
  return page;
}

/** One animation frame of the paused fake clock. */
const frame = (page) => page.clock.runFor(16);

const close = (actual, expected, what, eps = 1e-9) =>
  assert.ok(Math.abs(actual - expected) <= eps, `${what}: ${actual} is not ${expected}`);

const freqOf = (pitch) => 440 * 2 ** ((pitch - 69) / 12);
const peakOf = (velocity) => 0.16 * (0.35 + 0.65 * velocity / 127);

/** The last plain value or set-at-time value of a recorded parameter. */
function paramValue(events) {
  const sets = events.filter((e) => e.op === 'value' || e.op === 'setValueAtTime');
  return sets.length ? sets[sets.length - 1].args[0] : undefined;
}

/**
 * Rebuilds the synthesizer's voices from the recorded graph: an envelope gain feeding the
 * master, a triangle into it directly and a sine into it through a gain.
 */
function voicesOf(snap) {
  const master = snap.find((n) => n.kind === 'compressor');
  const byId = new Map(snap.map((n) => [n.id, n]));
  const envs = snap.filter((n) => n.kind === 'gain' && n.connects.includes(master.id));
  return envs.map((env) => {
    const direct = snap.filter((n) => n.kind === 'osc' && n.connects.includes(env.id));
    const viaGains = snap.filter((n) => n.kind === 'gain' && n.connects.includes(env.id));
    const indirect = viaGains.flatMap((g) => snap.filter((n) => n.kind === 'osc' && n.connects.includes(g.id))
      .map((osc) => ({ osc, gain: byId.get(g.id) })));
    return { env, direct, indirect, master };
  });
}

/** Checks one voice against the synthesizer's recipe for pitch, velocity, onset and length. */
function assertVoice(voice, { pitch, velocity, when, dur }, label) {
  const f = freqOf(pitch);
  const peak = peakOf(velocity);
  const { env, direct, indirect } = voice;

  assert.equal(direct.length, 1, `${label}: one oscillator straight into the envelope`);
  assert.equal(indirect.length, 1, `${label}: one oscillator through the overtone gain`);
  const body = direct[0];
  const { osc: over, gain: overGain } = indirect[0];
  assert.equal(body.type, 'triangle', `${label}: body waveform`);
  close(paramValue(body.events.frequency), f, `${label}: body frequency`, 1e-6);
  assert.equal(over.type, 'sine', `${label}: overtone waveform`);
  close(paramValue(over.events.frequency), 2 * f, `${label}: overtone frequency`, 1e-6);
  close(paramValue(overGain.events.gain), 0.25, `${label}: overtone gain`);
  assert.deepEqual(overGain.connects, [env.id], `${label}: overtone gain feeds only the envelope`);
  assert.deepEqual(body.connects, [env.id]);
  assert.deepEqual(over.connects, [overGain.id]);
  assert.deepEqual(env.connects, [voice.master.id], `${label}: envelope feeds the master`);

  const expected = [
    ['setValueAtTime', 0.0001, when],
    ['exponentialRampToValueAtTime', peak, when + 0.008],
    ['exponentialRampToValueAtTime', Math.max(0.0002, 0.25 * peak), when + Math.min(dur, 1.2)],
    ['exponentialRampToValueAtTime', 0.0001, when + dur + 0.25],
  ];
  const got = env.events.gain;
  assert.equal(got.length, expected.length, `${label}: envelope events ${JSON.stringify(got)}`);
  expected.forEach(([op, value, time], i) => {
    assert.equal(got[i].op, op, `${label}: envelope step ${i}`);
    close(got[i].args[0], value, `${label}: envelope step ${i} level`);
    close(got[i].args[1], time, `${label}: envelope step ${i} time`);
  });

  for (const [osc, name] of [[body, 'body'], [over, 'overtone']]) {
    assert.equal(osc.starts.length, 1, `${label}: ${name} started once`);
    close(osc.starts[0][0], when, `${label}: ${name} start`);
    assert.ok(osc.stops.length >= 1, `${label}: ${name} has a scheduled stop`);
    close(osc.stops[0][0], when + dur + 0.3, `${label}: ${name} scheduled stop`);
  }
}

/** Finds the voice whose body oscillator sounds the given pitch. */
function voiceAt(voices, pitch) {
  const found = voices.filter((v) => v.direct.length && Math.abs(paramValue(v.direct[0].events.frequency) - freqOf(pitch)) < 1e-6);
  assert.equal(found.length, 1, `exactly one voice at pitch ${pitch}`);
  return found[0];
}

/** A small WAV file holding a sine, as Base64 for the page. */
const wavBytes = (seconds) => sineWav({ seconds, rate: 22050, hz: 330 }).toString('base64');

test('the audio context is made on first use, feeds a -12 compressor and is resumed whenever found suspended', async () => {
  const page = await openPage({ clock: false });
  try {
    const r = await page.evaluate(async () => {
      const out = {};
      const P = new Preview();
      P.stop(); // idle, no context: must not make one
      out.idle = { ctx: P.ctx, position: P.position, playing: P.playing, contexts: __audio.counts.contexts };

      P.play('midi', [], 0, 1);
      out.afterPlay = {
        contexts: __audio.counts.contexts,
        isContext: P.ctx instanceof RealAudioContext,
        state: P.ctx.state,
        threshold: P.master.threshold.value,
        knee: P.master.knee.value, ratio: P.master.ratio.value,
        attack: P.master.attack.value, release: P.master.release.value,
        resumes: __audio.counts.resume,
      };
      P.play('midi', [], 0, 1);
      P.stop();
      out.reused = { contexts: __audio.counts.contexts, compressors: __audio.nodes.filter((n) => n.kind === 'compressor').length };

      await P.ctx.suspend();
      P.play('midi', [], 0, 1);
      out.suspendedPlayResumes = __audio.counts.resume - out.afterPlay.resumes;
      P.stop();
      // Bounded, so that an engine that never resumes fails here rather than hanging.
      for (let i = 0; i < 1000 && P.ctx.state !== 'running'; i++) await new Promise((res) => setTimeout(res, 10));
      out.resumedState = P.ctx.state;

      await P.ctx.suspend();
      const before = __audio.counts.resume;
      await P.decodeStem(new ArrayBuffer(8)).catch(() => {});
      out.suspendedDecodeResumes = __audio.counts.resume - before;
      out.snapshot = __audio.snapshot();

      // Where only the prefixed constructor exists, that one is used.
      const Std = window.AudioContext;
      let made = 0;
      window.webkitAudioContext = class extends RealAudioContext { constructor() { super(); made++; } };
      delete window.AudioContext;
      const W = new Preview();
      W.play('midi', [], 0, 1);
      W.stop();
      out.prefixed = { made, isContext: W.ctx instanceof RealAudioContext };
      window.AudioContext = Std;
      delete window.webkitAudioContext;
      return out;
    });

    assert.deepEqual(r.idle, { ctx: null, position: null, playing: false, contexts: 0 });
    assert.equal(r.afterPlay.contexts, 1);
    assert.ok(r.afterPlay.isContext);
    assert.equal(r.afterPlay.threshold, -12);
    // Chromium's defaults for the rest of the compressor.
    assert.deepEqual([r.afterPlay.knee, r.afterPlay.ratio, r.afterPlay.release], [30, 12, 0.25]);
    close(r.afterPlay.attack, 0.003, 'compressor attack', 1e-6);
    assert.equal(r.afterPlay.resumes, 0, 'a running context is not asked to resume');
    assert.deepEqual(r.reused, { contexts: 1, compressors: 1 });
    const master = r.snapshot.find((n) => n.kind === 'compressor');
    assert.deepEqual(master.connects, ['destination']);
    assert.deepEqual(Object.entries(master.events).filter(([, ev]) => ev.length).map(([k]) => k), ['threshold'],
      'only the threshold is changed');
    assert.equal(r.suspendedPlayResumes, 1);
    assert.equal(r.resumedState, 'running');
    assert.equal(r.suspendedDecodeResumes, 1);
    assert.deepEqual(r.prefixed, { made: 1, isContext: true });
  } finally {
    await page.close();
  }
});

test('each synthesized note is a triangle plus an octave sine under the exponential envelope', async () => {
  const page = await openPage();
  try {
    // Slice 0..10 with the context clock pinned at 10, so the slice begins to sound at 10.05.
    const notes = [
      { pitch: 69, start: 1, end: 3, velocity: 127, hand: 'R' }, // long: decay reached at 1.2 s
      { pitch: 60, start: 0.5, end: 0.9, velocity: 1, hand: 'L' }, // decay reached at the note end
      { pitch: 64, start: 2, end: 2.5, velocity: 0 }, // zero velocity counts as 100
      { pitch: 67, start: 2, end: 2.5 }, // missing velocity counts as 100
      { pitch: 21, start: 4, end: 4.01, velocity: 64, hand: 'x' }, // shorter than the 0.06 s minimum
      { pitch: 108, start: 0, end: 0.3, velocity: 90, hand: 'l' },
    ];
    // The clock runs from 10 to 12.5, by when the look-ahead has reached every note.
    await page.evaluate((notes) => {
      window.__ctxFollow = { at: 10, from: performance.now() };
      window.P = new Preview();
      P.play('midi', notes, 0, 10);
    }, notes);
    await page.clock.runFor(2500);
    const r = await page.evaluate(() => {
      const snap = __audio.snapshot();
      P.stop();
      window.__ctxFollow = null;
      return { snap, after: __audio.snapshot() };
    });

    const expected = [
      { pitch: 69, velocity: 127, when: 11.05, dur: 2 },
      { pitch: 60, velocity: 1, when: 10.55, dur: 0.4 },
      { pitch: 64, velocity: 100, when: 12.05, dur: 0.5 },
      { pitch: 67, velocity: 100, when: 12.05, dur: 0.5 },
      { pitch: 21, velocity: 64, when: 14.05, dur: 0.06 },
      { pitch: 108, velocity: 90, when: 10.05, dur: 0.3 },
    ];
    const voices = voicesOf(r.snap);
    assert.equal(voices.length, notes.length, 'every note scheduled once');
    assert.equal(r.snap.filter((n) => n.kind === 'osc').length, 2 * notes.length);
    for (const e of expected) assertVoice(voiceAt(voices, e.pitch), e, `pitch ${e.pitch}`);

    // Anchors that do not lean on the formulas above.
    close(paramValue(voiceAt(voices, 69).direct[0].events.frequency), 440, 'A4', 1e-9);
    close(paramValue(voiceAt(voices, 60).direct[0].events.frequency), 261.6255653, 'C4', 1e-6);
    close(voiceAt(voices, 69).env.events.gain[1].args[0], 0.16, 'peak at velocity 127', 1e-12);
    close(voiceAt(voices, 60).env.events.gain[1].args[0], 0.0568, 'peak at velocity 1', 1e-4);

    // Voices that have finished are detached as the clock passes them; stopping silences the
    // rest at once and detaches them. Either way every oscillator is detached exactly once.
    const finished = new Set([60, 108].map(freqOf));
    for (const osc of r.after.filter((n) => n.kind === 'osc')) {
      const base = osc.type === 'sine' ? paramValue(osc.events.frequency) / 2 : paramValue(osc.events.frequency);
      const done = [...finished].some((f) => Math.abs(f - base) < 1e-6);
      assert.equal(osc.stops.length, done ? 1 : 2, `${base} Hz: ${done ? 'finished on its own' : 'cut by the stop'}`);
      if (!done) assert.deepEqual(osc.stops.at(-1), [], 'immediate stop');
      assert.equal(osc.disconnects, 1);
    }
  } finally {
    await page.close();
  }
});

test('the slice: notes sounding at the start point start there, notes crossing the end are cut, 0.06 s minimum', async () => {
  const page = await openPage();
  try {
    // Slice 2..4, context clock pinned at 0: the slice sounds from 0.05.
    const T = 0.05;
    const cases = [
      { note: { pitch: 50, start: 0, end: 2 }, expect: null }, // ends at the start point
      { note: { pitch: 51, start: 4, end: 5 }, expect: null }, // starts at the end
      { note: { pitch: 52, start: 0, end: 1 }, expect: null },
      { note: { pitch: 53, start: 5, end: 6 }, expect: null },
      { note: { pitch: 54, start: 1, end: 3 }, expect: { when: T, dur: 1 } },
      { note: { pitch: 55, start: 1, end: 6 }, expect: { when: T, dur: 2 } },
      { note: { pitch: 56, start: 3, end: 5 }, expect: { when: T + 1, dur: 1 } },
      { note: { pitch: 57, start: 3.99, end: 4.5 }, expect: { when: T + 1.99, dur: 0.06 } },
      { note: { pitch: 58, start: 2.5, end: 2.52 }, expect: { when: T + 0.5, dur: 0.06 } },
      { note: { pitch: 59, start: 2, end: 2.3 }, expect: { when: T, dur: 0.3 } },
    ];
    // "audio" without a decoded stem, and any other mode, fall back to the synthesizer.
    for (const mode of ['midi', 'audio', 'whatever']) {
      await page.evaluate(({ notes, mode }) => {
        __audio.nodes.length = 0;
        window.__ctxTime = 0;
        window.P = new Preview();
        P.play(mode, notes, 2, 4);
        // The look-ahead reaches the last onset (2.04) at the next slice, once the clock has moved on.
        window.__ctxTime = 0.5;
      }, { notes: cases.map((c) => ({ ...c.note, velocity: 80 })), mode });
      await page.clock.runFor(250);
      const snap = await page.evaluate(() => {
        const s = __audio.snapshot();
        P.stop();
        return s;
      });
      const voices = voicesOf(snap);
      const sounding = cases.filter((c) => c.expect);
      assert.equal(voices.length, sounding.length, `${mode}: only notes inside the slice`);
      for (const c of sounding) {
        assertVoice(voiceAt(voices, c.note.pitch), { pitch: c.note.pitch, velocity: 80, ...c.expect },
          `${mode}: note ${c.note.start}..${c.note.end}`);
      }
      assert.equal(snap.filter((n) => n.kind === 'source').length, 0);
    }
  } finally {
    await page.close();
  }
});

test('position and ticks: the start point during the lead-in, held at the end, one end call after the last tick', async () => {
  const page = await openPage();
  try {
    await page.evaluate(() => {
      window.__ctxTime = 10;
      window.log = [];
      window.P = new Preview();
      P.play('midi', [{ pitch: 60, start: 3.5, end: 6, velocity: 100 }], 3, 4,
        (pos) => log.push(['tick', pos]),
        (...args) => {
          // By the time the end is reported every voice must already be silenced.
          const oscs = __audio.nodes.filter((n) => n.kind === 'osc');
          log.push(['end', args.length, P.playing, P.position,
            oscs.every((o) => o.stops.length === 2 && o.stops[1].length === 0 && o.disconnects === 1)]);
        });
    });
    const pos = (t) => page.evaluate((t) => { window.__ctxTime = t; return P.position; }, t);
    const log = () => page.evaluate(() => log);

    // Lead-in: the clock has not reached the slice yet, the position stays at the start point.
    assert.equal(await pos(10), 3);
    assert.equal(await pos(10.03), 3);
    assert.equal(await pos(10.05), 3);
    close(await pos(10.55), 3.5, 'half way');
    assert.equal(await pos(30), 4, 'held at the end');
    assert.deepEqual(await log(), [], 'nothing reported between frames');

    await pos(10.55);
    await frame(page);
    await pos(11.05 - 0.006); // 0.006 s short of the end: goes on
    await frame(page);
    let got = await log();
    assert.equal(got.length, 2);
    close(got[0][1], 3.5, 'first tick');
    close(got[1][1], 3.994, 'second tick', 1e-9);

    await pos(11.05 - 0.004); // within 0.005 s of the end: the last tick, then the end
    await frame(page);
    got = await log();
    assert.equal(got.length, 4);
    close(got[2][1], 3.996, 'last tick', 1e-9);
    assert.deepEqual(got[3], ['end', 0, false, null, true]);

    for (let i = 0; i < 3; i++) await frame(page);
    await page.evaluate(() => P.stop());
    assert.equal((await log()).length, 4, 'no ticks after the end and no second end call');
    assert.equal(await page.evaluate(() => P.position), null);
  } finally {
    await page.close();
  }
});

test('start and stop cases: a start point at the end, an empty slice, stop while idle, a manual stop, play over play', async () => {
  const page = await openPage();
  try {
    await page.evaluate(() => {
      window.__ctxTime = 5;
      window.log = [];
      window.cb = (name) => [(pos) => log.push([name, 'tick', pos]), (...a) => log.push([name, 'end', a.length, P.playing])];
      window.P = new Preview();
    });
    const run = (src) => page.evaluate(src);
    const take = () => page.evaluate(() => log.splice(0));

    // A start point within 0.005 s of the end: a tick at the start point, then the end, on the first frame.
    await run(() => P.play('midi', [], 3.997, 4, ...cb('near')));
    assert.deepEqual(await take(), []);
    await frame(page);
    assert.deepEqual(await take(), [['near', 'tick', 3.997], ['near', 'end', 0, false]]);

    // An empty slice plays silence for its length and ends as usual.
    await run(() => P.play('midi', [], 1, 1.5, ...cb('empty')));
    assert.equal(await run(() => __audio.nodes.filter((n) => n.kind === 'osc').length), 0);
    await frame(page);
    await run(() => { window.__ctxTime = 5.05 + 0.5; });
    await frame(page);
    assert.deepEqual(await take(), [['empty', 'tick', 1], ['empty', 'tick', 1.5], ['empty', 'end', 0, false]]);

    // stop() while idle calls nothing, also right after a preview ended.
    await run(() => P.stop());
    assert.deepEqual(await take(), []);
    await run(() => new Preview().stop());
    assert.deepEqual(await take(), []);

    // A manual stop reports the end once, synchronously; later frames report nothing.
    await run(() => { window.__ctxTime = 5; P.play('midi', [{ pitch: 60, start: 0, end: 9 }], 0, 9, ...cb('manual')); });
    await frame(page);
    await run(() => { P.stop(); log.push(['after stop']); P.stop(); });
    for (let i = 0; i < 2; i++) await frame(page);
    assert.deepEqual(await take(), [['manual', 'tick', 0], ['manual', 'end', 0, false], ['after stop']]);

    // Playing over a running preview ends the old one first (before any new voice exists).
    const r = await run(() => {
      __audio.nodes.length = 0;
      let oscsAtOldEnd = -1;
      P.play('midi', [{ pitch: 60, start: 0, end: 9 }], 0, 9, (p) => log.push(['old', 'tick', p]), () => {
        oscsAtOldEnd = __audio.nodes.filter((n) => n.kind === 'osc').length;
        log.push(['old', 'end', P.playing]);
      });
      const oldOscs = __audio.nodes.filter((n) => n.kind === 'osc');
      P.play('midi', [{ pitch: 62, start: 0, end: 9 }], 0, 9, ...cb('new'));
      return {
        oscsAtOldEnd,
        oldSilenced: oldOscs.every((o) => o.stops.at(-1).length === 0 && o.disconnects === 1),
        total: __audio.nodes.filter((n) => n.kind === 'osc').length,
      };
    });
    assert.deepEqual(r, { oscsAtOldEnd: 2, oldSilenced: true, total: 4 });
    await frame(page);
    await run(() => P.stop());
    assert.deepEqual(await take(), [['old', 'end', false], ['new', 'tick', 0], ['new', 'end', 0, false]]);
  } finally {
    await page.close();
  }
});

test('nothing one voice or one callback does breaks a preview: play() never throws, and every preview that starts ends', async () => {
  const page = await openPage();
  try {
    await page.evaluate(() => {
      window.__ctxTime = 5;
      window.log = [];
      window.cb = (name, tick = (pos) => log.push([name, 'tick', pos])) => [tick, () => log.push([name, 'end', P.playing])];
      window.P = new Preview();
    });
    const run = (src) => page.evaluate(src);
    const take = () => page.evaluate(() => log.splice(0));
    const heard = () => run(() => __audio.snapshot().filter((n) => n.kind === 'osc' && n.type === 'triangle' && n.starts.length)
      .map((n) => Math.round(69 + 12 * Math.log2(n.freq / 440))));

    // Records the rule leaves out never reach the synthesizer; the notes around them sound.
    await run(() => P.play('midi', [null, 5, 'x', { pitch: 'abc', start: 0, end: 1 }, { pitch: 1e300, start: 'x', end: 1 },
      { pitch: 60, start: 0, end: 1, velocity: -5 }, { pitch: Infinity, start: 0, end: 1 }, { pitch: 62, start: -1, end: 1, velocity: 1e300 },
      { pitch: 200, start: 0.5, end: 1 }], 0, 2, ...cb('odd')));
    assert.deepEqual(await heard(), [60, 62, 127]);
    await run(() => P.stop());
    assert.deepEqual(await take(), [['odd', 'end', false]]);

    // A tick callback that throws does not end the chain of frames: the end is still noticed.
    await run(() => { __audio.nodes.length = 0; P.play('midi', [], 1, 1.5, ...cb('throws', (pos) => { log.push(['throws', 'tick', pos]); throw new Error('drawing failed'); })); });
    // (The page's fake clock hands the callback's error on to the test.)
    await assert.rejects(frame(page), /drawing failed/);
    await run(() => { window.__ctxTime = 5.05 + 0.5; });
    await assert.rejects(frame(page), /drawing failed/);
    assert.deepEqual(await take(), [['throws', 'tick', 1], ['throws', 'tick', 1.5], ['throws', 'end', false]]);

    // A stem the platform will not play from there: the notes stand in, and the preview ends as usual.
    await run(() => {
      window.__ctxTime = 5;
      __audio.nodes.length = 0;
      P.stem = new AudioBuffer({ length: 4800, sampleRate: 48000, numberOfChannels: 1 });
      const start = AudioBufferSourceNode.prototype.start;
      AudioBufferSourceNode.prototype.start = function () { throw new RangeError('refused'); };
      try {
        P.play('audio', [{ pitch: 64, start: 0, end: 0.5 }], 0, 1, ...cb('stem'));
      } finally {
        AudioBufferSourceNode.prototype.start = start;
      }
    });
    assert.deepEqual(await heard(), [64]);
    assert.equal(await run(() => __audio.snapshot().filter((n) => n.kind === 'source').map((n) => n.disconnects).join()), '1');
    await run(() => { window.__ctxTime = 6.1; });
    await frame(page);
    assert.deepEqual(await take(), [['stem', 'tick', 1], ['stem', 'end', false]]);

    // Without Web Audio nothing starts, so nothing ends: play() returns and the engine stays idle.
    const idle = await run(() => {
      const Ctx = window.AudioContext;
      window.AudioContext = function () { throw new Error('no audio'); };
      try {
        const q = new Preview();
        q.play('midi', [{ pitch: 60, start: 0, end: 1 }], 0, 1, ...cb('none'));
        return [q.playing, q.position];
      } finally {
        window.AudioContext = Ctx;
      }
    });
    assert.deepEqual(idle, [false, null]);
    await frame(page);
    assert.deepEqual(await take(), []);
  } finally {
    await page.close();
  }
});

test('the stem: decoded and kept, a failed decode keeps the old one, a slice plays with its 0.05 s minimum', async () => {
  const page = await openPage();
  try {
    const r = await page.evaluate(async ({ one, two }) => {
      const bytes = (b64) => Uint8Array.from(atob(b64), (c) => c.charCodeAt(0)).buffer;
      const out = {};
      const P = new Preview();
      const first = await P.decodeStem(bytes(one));
      out.first = { kept: P.stem === first, isBuffer: first instanceof AudioBuffer, duration: first.duration, rate: first.sampleRate, ctxRate: P.ctx.sampleRate };
      out.rejected = await P.decodeStem(bytes('bm90IGF1ZGlv')).then(() => false, () => true);
      out.keptAfterFailure = P.stem === first;
      const second = await P.decodeStem(bytes(two));
      out.replaced = P.stem === second && second.duration > 1.9;

      out.masterId = __audio.recOf.get(P.master).id;
      window.__ctxTime = 5;
      out.slices = [];
      for (const [t0, t1] of [[0.2, 0.7], [0.3, 0.31], [0.4, 0.4], [1.5, 2]]) {
        __audio.nodes.length = 0;
        let ended = 0;
        P.play('audio', [{ pitch: 60, start: 0, end: 2 }], t0, t1, null, () => ended++);
        const rec = __audio.nodes.filter((n) => n.kind === 'source');
        const oscs = __audio.nodes.filter((n) => n.kind === 'osc').length;
        const sameBuffer = rec.length === 1 && rec[0].node.buffer === P.stem;
        P.stop();
        out.slices.push({ t0, t1, oscs, sameBuffer, snap: __audio.snapshot().filter((n) => n.kind === 'source'), ended });
      }
      return out;
    }, { one: wavBytes(1), two: wavBytes(2) });

    assert.equal(r.first.kept, true);
    assert.equal(r.first.isBuffer, true);
    assert.equal(r.first.rate, r.first.ctxRate, 'decoded at the context rate');
    close(r.first.duration, 1, 'stem length', 0.01);
    assert.equal(r.rejected, true, 'bytes that are not audio reject');
    assert.equal(r.keptAfterFailure, true);
    assert.equal(r.replaced, true);

    const expectedDur = { '0.2': 0.5, '0.3': 0.05, '0.4': 0.05, '1.5': 0.5 };
    for (const s of r.slices) {
      const label = `stem slice ${s.t0}..${s.t1}`;
      assert.equal(s.oscs, 0, `${label}: notes are ignored`);
      assert.equal(s.sameBuffer, true, `${label}: plays the stem`);
      assert.equal(s.snap.length, 1, `${label}: one buffer source`);
      const [src] = s.snap;
      assert.equal(src.starts.length, 1);
      const [when, offset, dur] = src.starts[0];
      close(when, 5.05, `${label}: start`);
      close(offset, s.t0, `${label}: offset`);
      close(dur, expectedDur[String(s.t0)], `${label}: length`);
      assert.deepEqual(src.connects, [r.masterId], `${label}: into the master`);
      assert.deepEqual(src.stops, [[]], `${label}: stopped at once`);
      assert.equal(src.disconnects, 1);
      assert.equal(s.ended, 1);
    }
  } finally {
    await page.close();
  }
});

test('rendered output: audible, not clipped, silent in the lead-in and after the end of the slice', async () => {
  const page = await openPage({ spy: false, clock: false });
  try {
    const r = await page.evaluate(async () => {
      const RATE = 44100;
      const levels = (data, a, b) => {
        let max = 0; let sum = 0;
        const i0 = Math.round(a * RATE); const i1 = Math.round(b * RATE);
        for (let i = i0; i < i1; i++) { max = Math.max(max, Math.abs(data[i])); sum += data[i] * data[i]; }
        return { max, rms: Math.sqrt(sum / (i1 - i0)) };
      };
      // The engine makes its own context; hand it an offline one so the result can be read back.
      const offlinePreview = (ctx) => {
        window.AudioContext = function OfflineStandIn() { return ctx; };
        return new Preview();
      };
      const out = {};

      // A dense chord at full velocity, longer than the slice, so its release would ring past
      // the end unless the end cuts it. The slice 0..0.5 ends at context time 0.55; rendering
      // pauses at 0.6 until the frame that notices the end has stopped everything.
      {
        const ctx = new OfflineAudioContext(1, RATE, RATE);
        const P = offlinePreview(ctx);
        let ends = 0;
        const notes = [48, 52, 55, 60, 64, 67, 72].map((pitch) => ({ pitch, start: 0, end: 0.8, velocity: 127 }));
        P.play('midi', notes, 0, 0.5, null, () => ends++);
        ctx.suspend(0.6).then(async () => {
          for (let i = 0; i < 600 && P.playing; i++) await new Promise((res) => requestAnimationFrame(res));
          ctx.resume();
        });
        const data = (await ctx.startRendering()).getChannelData(0);
        out.midi = { ends, leadIn: levels(data, 0, 0.045), body: levels(data, 0.06, 0.55), after: levels(data, 0.62, 1) };
      }

      // The stem: silent for its first half second, a tone after that. Playing 0.5..0.7 must
      // take the tone from the offset and stop after 0.2 s.
      {
        const ctx = new OfflineAudioContext(1, RATE, RATE);
        const P = offlinePreview(ctx);
        const stem = ctx.createBuffer(1, 1.5 * RATE, RATE);
        const s = stem.getChannelData(0);
        for (let i = 0.5 * RATE; i < s.length; i++) s[i] = 0.5 * Math.sin(2 * Math.PI * 440 * i / RATE);
        P.stem = stem;
        P.play('audio', [], 0.5, 0.7, null, () => {});
        const data = (await ctx.startRendering()).getChannelData(0);
        out.audio = { leadIn: levels(data, 0, 0.045), body: levels(data, 0.06, 0.24), after: levels(data, 0.27, 1) };
        P.stop();
      }
      return out;
    });

    const { midi, audio } = r;
    assert.equal(midi.ends, 1);
    assert.ok(midi.leadIn.max < 1e-6, `midi lead-in is silent (${midi.leadIn.max})`);
    assert.ok(midi.body.rms > 0.02, `midi slice is audible (rms ${midi.body.rms})`);
    assert.ok(midi.body.max < 1, `midi slice is not clipped (peak ${midi.body.max})`);
    assert.ok(midi.after.max < 1e-4, `nothing rings after the end (peak ${midi.after.max})`);
    assert.ok(audio.leadIn.max < 1e-6, `stem lead-in is silent (${audio.leadIn.max})`);
    assert.ok(audio.body.rms > 0.05, `stem slice is audible from its offset (rms ${audio.body.rms})`);
    assert.ok(audio.body.max < 1, `stem slice is not clipped (peak ${audio.body.max})`);
    assert.ok(audio.after.max < 1e-4, `stem stops after the slice (peak ${audio.after.max})`);
  } finally {
    await page.close();
  }
});

describe('streaming a long slice', () => {
  // Runs in the page: a deterministic dense song, not in onset order, with a chord on the first
  // beat, long notes that cross many look-ahead windows and notes cut by either end of the slice.
  function defineSong() {
    window.makeSong = (count, seconds, pitchLo = 30, pitches = 60) => {
      let s = 4242;
      const rnd = () => ((s = (s * 16807) % 2147483647) / 2147483647);
      const notes = [];
      for (let i = 0; i < 40; i++) notes.push({ pitch: pitchLo + i, start: 0, end: 0.5 + i / 10, velocity: 60 + i });
      while (notes.length < count) {
        const start = Math.round((rnd() * (seconds + 2) - 1) * 1000) / 1000;
        const long = rnd() < 0.05;
        notes.push({
          pitch: pitchLo + Math.floor(rnd() * pitches), start,
          end: start + (long ? 2 + rnd() * 5 : 0.02 + rnd() * 0.8), velocity: Math.floor(rnd() * 128),
        });
      }
      return notes;
    };
    // Each voice as scheduled: onset, stop, body frequency and envelope, from the recorded graph.
    window.scheduledVoices = () => {
      const byId = new Map(__audio.nodes.map((r) => [r.id, r]));
      return __audio.nodes.filter((r) => r.kind === 'osc' && r.node.type === 'triangle').map((body) => {
        const env = byId.get(body.connects[0]);
        return {
          freq: body.events.frequency.filter((e) => e.op === 'value').at(-1).args[0], when: body.starts[0][0], stop: body.stops[0][0],
          env: env.events.gain.map((e) => [e.op, ...e.args]),
        };
      });
    };
    // What each note of the slice must get, as the engine always scheduled it.
    window.expectedVoices = (notes, t0, t1, startAt) => notes.filter((n) => n.end > t0 && n.start < t1).map((n) => {
      const s = Math.max(n.start, t0);
      const dur = Math.max(0.06, Math.min(n.end, t1) - s);
      const when = startAt + (s - t0);
      const peak = 0.16 * (0.35 + 0.65 * (n.velocity || 100) / 127);
      return {
        freq: 440 * 2 ** ((n.pitch - 69) / 12), when, stop: when + dur + 0.3,
        env: [['setValueAtTime', 0.0001, when], ['exponentialRampToValueAtTime', peak, when + 0.008],
          ['exponentialRampToValueAtTime', Math.max(0.0002, 0.25 * peak), when + Math.min(dur, 1.2)],
          ['exponentialRampToValueAtTime', 0.0001, when + dur + 0.25]],
      };
    });
    // Differences between two voice lists, each matched in onset and pitch order.
    window.voiceMismatches = (got, want) => {
      const order = (a, b) => a.when - b.when || a.freq - b.freq || a.stop - b.stop || a.env[1][1] - b.env[1][1];
      got = [...got].sort(order);
      want = [...want].sort(order);
      const out = [];
      if (got.length !== want.length) out.push(`${got.length} voices scheduled, ${want.length} expected`);
      const near = (a, b) => (typeof a === 'number' ? Math.abs(a - b) <= 1e-9 * Math.max(1, Math.abs(b)) : a === b);
      for (let i = 0; i < Math.min(got.length, want.length) && out.length < 5; i++) {
        const g = got[i]; const w = want[i];
        const same = near(g.freq, w.freq) && near(g.when, w.when) && near(g.stop, w.stop)
          && g.env.length === w.env.length && g.env.every((e, k) => e.every((v, j) => near(v, w.env[k][j])));
        if (!same) out.push(`voice ${i}: ${JSON.stringify(g)} is not ${JSON.stringify(w)}`);
      }
      return out;
    };
  }

  test('a 5,000-note slice: the first window is bounded, no source starts in the past, every note once as before', async () => {
    const page = await openPage();
    try {
      await page.evaluate(defineSong);
      const first = await page.evaluate(() => {
        window.notes = makeSong(5000, 150);
        // Making a node costs 0.1 ms of the audio clock: scheduling all 10,000 oscillators at
        // once would take a whole second, far past the 0.05 s lead-in.
        window.__nodeCost = 0.0001;
        window.__ctxFollow = { at: 10, from: performance.now() };
        window.ends = 0;
        window.P = new Preview();
        P.play('midi', notes, 0, 150, null, () => ends++);
        return __audio.nodes.filter((r) => r.kind === 'osc').length;
      });
      assert.ok(first > 0 && first <= 2 * 128, `play() schedules a bounded first window (${first} oscillators)`);

      // Ten seconds in, the graph holds only what sounds around the look-ahead.
      await page.clock.runFor(10_000);
      const midway = await page.evaluate(() => ({ live: __audio.counts.liveOscs, made: __audio.nodes.length }));
      assert.ok(midway.live < 200, `voices in the graph ten seconds in: ${midway.live / 2}`);

      await page.clock.runFor(142_000);
      const r = await page.evaluate(() => {
        const oscs = __audio.nodes.filter((n) => n.kind === 'osc');
        const late = oscs.filter((o) => o.starts[0][0] < o.clockAtStart[0]).map((o) => [o.starts[0][0], o.clockAtStart[0]]);
        // The bound on the graph: voices that overlap a look-ahead window and a slice on either side.
        const want = expectedVoices(notes, 0, 150, 10.05);
        let bound = 0;
        for (let t = 10; t < 162; t += 0.05) {
          bound = Math.max(bound, want.filter((v) => v.when < t + 2 + 0.3 && v.stop > t - 0.3).length);
        }
        return {
          ends, playing: P.playing, late: late.slice(0, 5), lateCount: late.length,
          mismatches: voiceMismatches(scheduledVoices(), want),
          detached: oscs.every((o) => o.disconnects === 1),
          maxLive: __audio.counts.maxLiveOscs / 2, bound,
        };
      });
      assert.equal(r.lateCount, 0, `sources started at a time already past: ${JSON.stringify(r.late)}`);
      assert.deepEqual(r.mismatches, []);
      assert.equal(r.ends, 1);
      assert.equal(r.playing, false);
      assert.equal(r.detached, true, 'every oscillator detached exactly once');
      assert.ok(r.maxLive <= r.bound, `at most ${r.maxLive} voices at once, bound ${r.bound}`);
    } finally {
      await page.close();
    }
  });

  test('stop, play over play and the end leave nothing scheduled', async () => {
    const page = await openPage();
    try {
      await page.evaluate(defineSong);
      const made = () => page.evaluate(() => __audio.nodes.length);
      const allSilent = () => page.evaluate(() => __audio.nodes.filter((n) => n.kind === 'osc')
        .every((o) => o.disconnects === 1 && (o.stops.length === 2 ? o.stops[1].length === 0 : o.stops[0][0] < P.ctx.currentTime)));
      await page.evaluate(() => {
        window.low = makeSong(3000, 90, 30, 30);
        window.high = makeSong(3000, 90, 80, 20);
        window.__ctxFollow = { at: 10, from: performance.now() };
        window.log = [];
        window.P = new Preview();
      });

      // A stop cuts what sounds, and nothing of the slice is scheduled afterwards.
      await page.evaluate(() => P.play('midi', low, 0, 90, null, () => log.push('low end')));
      await page.clock.runFor(5000);
      await page.evaluate(() => P.stop());
      assert.equal(await allSilent(), true, 'after stop');
      let count = await made();
      await page.clock.runFor(10_000);
      assert.equal(await made(), count, 'nothing scheduled after stop');

      // Play over play: the old slice is cut at once and never scheduled again.
      await page.evaluate(() => P.play('midi', low, 0, 90, null, () => log.push('low end')));
      await page.clock.runFor(3000);
      const lowFreqs = await page.evaluate(() => {
        window.mark = __audio.nodes.length;
        P.play('midi', high, 0, 90, null, () => log.push('high end'));
        return __audio.nodes.slice(0, mark).filter((o) => o.kind === 'osc').every((o) => o.stops.at(-1).length === 0 || o.disconnects === 1);
      });
      assert.equal(lowFreqs, true, 'the old slice is silenced');
      await page.clock.runFor(10_000);
      const after = await page.evaluate(() => __audio.nodes.slice(mark).filter((o) => o.kind === 'osc' && o.node.type === 'triangle')
        .filter((o) => o.node.frequency.value < 440 * 2 ** ((78 - 69) / 12)).length);
      assert.equal(after, 0, 'no voice of the old slice after the restart');

      // The end: noticed on a frame, everything cut, nothing scheduled afterwards.
      await page.evaluate(() => P.play('midi', high, 0, 4, null, () => log.push('short end')));
      await page.clock.runFor(4500);
      assert.equal(await allSilent(), true, 'after the end');
      count = await made();
      await page.clock.runFor(10_000);
      assert.equal(await made(), count, 'nothing scheduled after the end');
      assert.deepEqual(await page.evaluate(() => log), ['low end', 'low end', 'high end', 'short end']);
    } finally {
      await page.close();
    }
  });

  test('without animation frames the sound goes on, and the end is noticed on the first frame after they resume', async () => {
    const page = await openPage();
    try {
      await page.evaluate(defineSong);
      await page.evaluate(() => {
        window.notes = makeSong(1200, 20);
        // A web view that is not composited runs no frames; a hidden one runs timers about once a second.
        window.held = [];
        window.realRaf = window.requestAnimationFrame;
        window.requestAnimationFrame = (cb) => { held.push(cb); return 1000 + held.length; };
        const realTimeout = window.setTimeout;
        window.setTimeout = (fn, ms, ...a) => realTimeout(fn, Math.max(1000, ms || 0), ...a);
        window.__ctxFollow = { at: 10, from: performance.now() };
        window.log = [];
        window.P = new Preview();
        P.play('midi', notes, 0, 20, (pos) => log.push(['tick', pos]), () => log.push(['end', P.playing]));
      });
      await page.clock.runFor(25_000);
      const r = await page.evaluate(() => {
        const oscs = __audio.nodes.filter((n) => n.kind === 'osc');
        return {
          log: [...log], playing: P.playing,
          late: oscs.filter((o) => o.starts[0][0] < o.clockAtStart[0]).length,
          mismatches: voiceMismatches(scheduledVoices(), expectedVoices(notes, 0, 20, 10.05)),
        };
      });
      assert.deepEqual(r.log, [], 'no tick and no end without frames');
      assert.equal(r.playing, true);
      assert.equal(r.late, 0, 'no source started late');
      assert.deepEqual(r.mismatches, [], 'every note of the slice scheduled, on time');

      await page.evaluate(() => {
        window.requestAnimationFrame = window.realRaf;
        for (const cb of held.splice(0)) requestAnimationFrame(cb);
      });
      await frame(page);
      assert.deepEqual(await page.evaluate(() => log), [['tick', 20], ['end', false]]);
    } finally {
      await page.close();
    }
  });
});
