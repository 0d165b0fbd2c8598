// The preview transport in Chromium: play, stop, the slider, the loop, the mode buttons, option
// changes while playing, the read-outs and playheads, resizing, the link to the song's page, and
// the piano stem (served by the local test service) that the audio mode plays.
//
// The page runs in plug-in mode against the test service with the development-mode song. What
// plays is read from a spy on Web Audio's source nodes; the audio context's clock is pinned
// (window.__ctxTime) and animation frames come from the page's fake clock, so every position
// the transport shows is exact. The fake clock belongs to the whole browser context: every page
// of this file installs it and pauses it once the library shows.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { browserFixture } from '../../support/page-fixture.mjs';
import { audioSpy } from '../../support/audio-spy.mjs';
import { TEST_TOKEN } from '../../support/service.mjs';
import { sineWav } from '../../support/wav.mjs';
import { MOCK_SONGS, MOCK_ANALYSIS } from '../../../web/devmode.js';
import { LOOKAHEAD } from '../../../web/synth.js';
import { signedInPage, openFromRow as openSongRow, until } from '../../support/song-page.mjs';
import { canvasesMatch as matchCanvases } from '../../support/canvas-match.mjs';

const PLAY = '\u25b6';
const PAUSE = '\u275a\u275a';
const TITLE = 'Nocturne in A minor';
const D = MOCK_ANALYSIS.duration;
const CTX_T = 100; // where the pinned audio clock stands when a test starts playing

const fx = browserFixture({ launch: { audio: true } });

/** The page in plug-in mode, signed in, on the library, with both clocks held. */
const transportPage = (t, { songs = structuredClone(MOCK_SONGS), analyses = { s1: MOCK_ANALYSIS }, stems = {}, uiState = '' } = {}) =>
  signedInPage(t, { fx, service: { songs, analyses, stems }, uiState, initScript: audioSpy, initArg: { ctxTime: CTX_T } });

const openFromRow = (page, title = TITLE) => openSongRow(page, title);

/** One animation frame. */
const frame = (page) => page.clock.runFor(16);
const setCtxTime = (page, v) => page.evaluate((x) => { window.__ctxTime = x; }, v);
// The source nodes (oscillators and buffer sources) in the order they were made.
const nodes = (page) => page.evaluate(() => window.__audio.snapshot().filter((n) => n.kind === 'osc' || n.kind === 'source'));

/** Sets the slider as a drag of its thumb would, with an "input" event. */
const setSlider = (page, v) => page.evaluate((x) => {
  const s = document.getElementById('seek');
  s.value = String(x);
  s.dispatchEvent(new Event('input', { bubbles: true }));
}, v);

const readouts = (page) => page.evaluate(() => ({
  play: document.getElementById('btnPlay').textContent,
  tCur: document.getElementById('tCur').textContent,
  seek: document.getElementById('seek').value,
}));

const fmt = (s) => `${Math.floor(s / 60)}:${String(Math.floor(s % 60)).padStart(2, '0')}`;

/** The song time the engine reports when started at `from` with the clock at CTX_T, now at `now`. */
const posAt = (from, end, now, startedAt = CTX_T) => Math.min(end, Math.max(from, from + (now - (startedAt + 0.05))));

/**
 * Voices the synthesizer schedules as the slice from..t1 starts (two oscillators each): the notes
 * of the slice that sound within the look-ahead after the 0.05 s lead-in. The clock stays pinned,
 * so the later ones never come.
 */
const voicesFor = (from, t1, notes = MOCK_ANALYSIS.notes) => notes
  .filter((n) => n.end > from && n.start < t1 && Math.max(n.start, from) - from + 0.05 < LOOKAHEAD).length;

/**
 * Checks that exactly one preview sounds, made of the nodes created since `mark` (an index
 * into the recorded nodes): every older node has been cut. Returns the new nodes.
 */
async function onePreviewSince(page, mark, what) {
  const all = await nodes(page);
  const fresh = all.slice(mark);
  assert.ok(all.slice(0, mark).every((n) => n.cut), `${what}: the earlier preview is stopped`);
  assert.ok(fresh.length > 0 && fresh.every((n) => !n.cut), `${what}: the new preview sounds`);
  return fresh;
}

/** Both canvases, with their playhead layers, show a fresh drawing with this view and playhead. */
const canvasesMatch = (page, state) => matchCanvases(page, fx.url, { analysis: MOCK_ANALYSIS, ...state });

const BOTH = { wave: true, roll: true };

describe('preview transport', () => {
  test('play, stop and play again from the start; read-outs and playheads follow the play position', async (t) => {
    const { page, errors } = await transportPage(t);
    await openFromRow(page);
    const whole = { t0: 0, t1: D };
    assert.deepEqual(await readouts(page), { play: PLAY, tCur: '0:00', seek: '0' });
    assert.equal(await page.evaluate(() => document.getElementById('btnPlay').innerHTML), PLAY);

    await page.click('#btnPlay');
    assert.equal(await page.evaluate(() => document.getElementById('btnPlay').innerHTML), PAUSE);
    let fresh = await onePreviewSince(page, 0, 'first play');
    assert.equal(fresh.length, 2 * voicesFor(0, D));
    assert.equal(Math.min(...fresh.map((n) => n.starts[0][0])), CTX_T + 0.05, 'the first notes sound after the lead-in');

    // During the lead-in the position is the start; then it follows the audio clock.
    await frame(page);
    assert.deepEqual(await readouts(page), { play: PAUSE, tCur: '0:00', seek: '0' });
    assert.deepEqual(await canvasesMatch(page, { view: whole, playhead: 0 }), BOTH);
    for (const now of [CTX_T + 3.35, CTX_T + 14.05, CTX_T + 25.9]) {
      await setCtxTime(page, now);
      await frame(page);
      const pos = posAt(0, D, now);
      assert.deepEqual(await readouts(page), { play: PAUSE, tCur: fmt(pos), seek: String(Math.round((pos / D) * 1000)) });
      assert.deepEqual(await canvasesMatch(page, { view: whole, playhead: pos }), BOTH, `playheads at ${pos}`);
    }

    // A frame while playing paints the playhead layers only, never the band or the roll.
    const painted = await page.evaluate(() => {
      window.__painted = {};
      const proto = CanvasRenderingContext2D.prototype;
      for (const op of ['fillRect', 'fill', 'stroke', 'fillText', 'drawImage', 'clearRect']) {
        const orig = proto[op];
        proto[op] = function (...args) {
          window.__painted[this.canvas.id] = (window.__painted[this.canvas.id] || 0) + 1;
          return orig.apply(this, args);
        };
      }
      return window.__painted;
    });
    assert.deepEqual(painted, {});
    for (let i = 0; i < 3; i++) {
      await setCtxTime(page, CTX_T + 20 + i * 0.1);
      await frame(page);
    }
    const perFrame = await page.evaluate(() => window.__painted);
    assert.deepEqual(Object.keys(perFrame).sort(), ['rollHead', 'waveHead'], JSON.stringify(perFrame));

    // Stop: at rest, back at the start, playheads gone, every voice cut.
    await page.click('#btnPlay');
    assert.deepEqual(await readouts(page), { play: PLAY, tCur: '0:00', seek: '0' });
    assert.deepEqual(await canvasesMatch(page, { view: whole }), BOTH);
    assert.ok((await nodes(page)).every((n) => n.cut));
    await frame(page);
    assert.deepEqual(await readouts(page), { play: PLAY, tCur: '0:00', seek: '0' }, 'no tick after the stop');

    // Play again: from the selection's start, not from where it stopped.
    await setCtxTime(page, CTX_T);
    const mark = (await nodes(page)).length;
    await page.click('#btnPlay');
    fresh = await onePreviewSince(page, mark, 'second play');
    assert.equal(fresh.length, 2 * voicesFor(0, D));
    await frame(page);
    assert.deepEqual(await readouts(page), { play: PAUSE, tCur: '0:00', seek: '0' });

    // The end of the selection without the loop: rest.
    await setCtxTime(page, CTX_T + 30);
    await frame(page);
    assert.deepEqual(await readouts(page), { play: PLAY, tCur: '0:00', seek: '0' });
    assert.deepEqual(await canvasesMatch(page, { view: whole }), BOTH);
    assert.deepEqual(errors, []);
  });

  test('the slider: the point at rest, where play starts, restarts while playing, 1000 ends it', async (t) => {
    const { page, errors } = await transportPage(t);
    await openFromRow(page);
    const whole = { t0: 0, t1: D };

    // At rest the slider moves the read-out and the playheads; play then starts from there
    // only when it stands strictly between 0 and 1000.
    const starts = [
      // [slider, start point]
      [250, D / 4],
      [0, 0],
      [1000, 0],
      [900, 0.9 * D],
    ];
    for (const [value, from] of starts) {
      await setCtxTime(page, CTX_T);
      await setSlider(page, value);
      assert.equal((await readouts(page)).tCur, fmt((value / 1000) * D), `slider ${value}`);
      assert.deepEqual(await canvasesMatch(page, { view: whole, playhead: (value / 1000) * D }), BOTH, `slider ${value}`);
      const mark = (await nodes(page)).length;
      await page.click('#btnPlay');
      const fresh = await onePreviewSince(page, mark, `slider ${value}`);
      assert.equal(fresh.length, 2 * voicesFor(from, D), `slider ${value}: notes from ${from}`);
      await frame(page);
      const shown = await readouts(page);
      assert.equal(shown.tCur, fmt(from), `slider ${value}`);
      assert.equal(shown.seek, String(Math.round((from / D) * 1000)), `slider ${value}`);
      await page.click('#btnPlay'); // stop
      assert.deepEqual(await readouts(page), { play: PLAY, tCur: '0:00', seek: '0' });
    }

    // A resize at rest after the slider was moved redraws without the playhead and keeps the
    // chosen time and the slider.
    await setSlider(page, 400);
    const rollWidth = () => page.evaluate(() => document.getElementById('roll').width);
    let before = await rollWidth();
    await page.setViewportSize({ width: 1100, height: 640 });
    await until(page, (old) => document.getElementById('roll').width !== old, before, 'the redraw after a resize');
    assert.deepEqual(await canvasesMatch(page, { view: whole }), BOTH, 'resize at rest');
    assert.deepEqual(await readouts(page), { play: PLAY, tCur: fmt(0.4 * D), seek: '400' });

    // While playing the slider restarts from its point at every change; a resize draws the playhead.
    await page.click('#btnPlay');
    for (const value of [500, 120]) {
      const mark = (await nodes(page)).length;
      await setSlider(page, value);
      const from = (value / 1000) * D;
      const fresh = await onePreviewSince(page, mark, `slider to ${value} while playing`);
      assert.equal(fresh.length, 2 * voicesFor(from, D));
      await frame(page);
      assert.deepEqual(await readouts(page), { play: PAUSE, tCur: fmt(from), seek: String(value) });
    }
    await setCtxTime(page, CTX_T + 2);
    before = await rollWidth();
    await page.setViewportSize({ width: 980, height: 592 });
    await until(page, (old) => document.getElementById('roll').width !== old, before, 'the redraw after a resize');
    assert.deepEqual(await canvasesMatch(page, { view: whole, playhead: posAt(0.12 * D, D, CTX_T + 2) }), BOTH, 'resize while playing');

    // To 1000 while playing: the preview ends on the next frame and, without the loop, rests.
    await setSlider(page, 1000);
    assert.equal((await readouts(page)).play, PAUSE);
    await frame(page);
    assert.deepEqual(await readouts(page), { play: PLAY, tCur: '0:00', seek: '0' });
    assert.ok((await nodes(page)).every((n) => n.cut));
    assert.deepEqual(errors, []);
  });

  test('the loop restarts from the selection start; switched off it lets the preview come to rest', async (t) => {
    const record = '{"songId":"s1","opts":{"hands":"both","split":false,"transpose":0},"t0":5.4,"t1":10.8}';
    const { page, errors } = await transportPage(t, { uiState: record });
    await page.waitForSelector('#screen-song:not([hidden])');
    await page.clock.runFor(300);
    const [t0, t1] = [5.4, 10.8];
    const loopOn = () => page.evaluate(() => document.getElementById('btnLoop').classList.contains('on'));
    assert.equal(await loopOn(), false);
    await page.click('#btnLoop');
    assert.equal(await loopOn(), true);

    // Started in the middle: the second pass starts at the selection's start.
    await setSlider(page, 500);
    let mark = (await nodes(page)).length;
    await page.click('#btnPlay');
    assert.equal((await onePreviewSince(page, mark, 'from the middle')).length, 2 * voicesFor(t0 + 0.5 * (t1 - t0), t1));
    await frame(page);
    assert.equal((await readouts(page)).seek, '500');
    await setCtxTime(page, CTX_T + 3);
    mark = (await nodes(page)).length;
    await frame(page); // reaches the end
    assert.equal((await onePreviewSince(page, mark, 'second pass')).length, 2 * voicesFor(t0, t1));
    assert.equal((await readouts(page)).play, PAUSE);
    await frame(page);
    assert.deepEqual(await readouts(page), { play: PAUSE, tCur: fmt(t0), seek: '0' });

    // With the loop on, restarts asked for while playing give one preview from the asked point.
    const restarts = [
      ['the slider', () => setSlider(page, 250), t0 + 0.25 * (t1 - t0)],
      ['an option', () => page.click('#trPlus'), t0],
      ['the mode button', () => page.click('#segMidi'), t0],
    ];
    for (const [what, act, from] of restarts) {
      mark = (await nodes(page)).length;
      await act();
      assert.equal((await onePreviewSince(page, mark, what)).length, 2 * voicesFor(from, t1), what);
      await frame(page);
      assert.equal((await readouts(page)).tCur, fmt(from), what);
    }

    // The slider to 1000 with the loop on: it ends on the next frame and starts again at the start.
    await setSlider(page, 1000);
    mark = (await nodes(page)).length;
    await frame(page);
    assert.equal((await onePreviewSince(page, mark, 'slider at the end')).length, 2 * voicesFor(t0, t1));
    await frame(page);
    assert.deepEqual(await readouts(page), { play: PAUSE, tCur: fmt(t0), seek: '0' });

    // Switched off mid-play: the preview goes on and comes to rest at the end.
    await setCtxTime(page, CTX_T + 10);
    await page.click('#btnPlay'); // stop
    await page.click('#btnPlay'); // and play from the start, with the clock at CTX_T + 10
    mark = (await nodes(page)).length;
    await page.click('#btnLoop');
    assert.equal(await loopOn(), false);
    await setCtxTime(page, CTX_T + 10.05 + 2);
    await frame(page);
    assert.equal((await nodes(page)).length, mark, 'the loop switch restarts nothing');
    assert.deepEqual(await readouts(page), { play: PAUSE, tCur: fmt(t0 + 2), seek: String(Math.round((2 / (t1 - t0)) * 1000)) });
    await setCtxTime(page, CTX_T + 10.05 + 6);
    await frame(page);
    assert.deepEqual(await readouts(page), { play: PLAY, tCur: fmt(t0), seek: '0' });
    assert.equal((await nodes(page)).length, mark);

    // Switched on mid-play: it starts again at the end.
    await setCtxTime(page, CTX_T + 20);
    await page.click('#btnPlay');
    await page.click('#btnLoop');
    mark = (await nodes(page)).length;
    await setCtxTime(page, CTX_T + 30);
    await frame(page);
    assert.equal((await onePreviewSince(page, mark, 'loop switched on')).length, 2 * voicesFor(t0, t1));
    assert.deepEqual(errors, []);
  });

  test('loop on, an empty selection: each press starts one preview, which comes to rest', async (t) => {
    const { page, errors } = await transportPage(t, { stems: { s1: sineWav({ seconds: D, hz: 220 }) } });
    await openFromRow(page);
    await until(page, () => !document.getElementById('segAudio').disabled, null, 'the decoded stem');
    await page.click('#btnLoop');
    // A plain click on the band at 5 s selects the region 5 s to 5 s, inside two notes.
    const band = await page.evaluate(() => {
      const b = document.getElementById('wave').getBoundingClientRect();
      return { left: b.left, width: b.width, y: b.top + b.height / 2 };
    });
    await page.mouse.click(band.left + (5 / D) * band.width, band.y);
    await page.clock.runFor(300);
    assert.equal(await page.textContent('#selDur'), '0.0 s selected');
    assert.equal(voicesFor(5, 5), 2);

    // [mode button, source nodes of one preview: two oscillators per note sounding at 5 s, or one slice of the stem]
    for (const [button, perPreview] of [['#segMidi', 4], ['#segAudio', 1]]) {
      await page.click(button);
      for (let press = 1; press <= 3; press++) {
        const what = `${button}, press ${press}`;
        const mark = (await nodes(page)).length;
        await page.click('#btnPlay');
        // Two seconds of frames: the preview ends on the first, and the loop does not start it again.
        await page.clock.runFor(2000);
        const all = await nodes(page);
        assert.equal(all.length - mark, perPreview, `${what}: one preview`);
        assert.ok(all.every((n) => n.cut), `${what}: nothing sounds`);
        assert.equal((await readouts(page)).play, PLAY, `${what}: the button is ready to play`);
      }
    }
    // A region again: the loop plays it over and over as before.
    await page.click('#btnSelAll');
    await page.click('#btnPlay');
    const mark = (await nodes(page)).length;
    await setCtxTime(page, CTX_T + D + 1);
    await frame(page);
    assert.equal((await nodes(page)).length - mark, 1, 'the loop starts the whole song again');
    assert.equal((await readouts(page)).play, PAUSE);
    assert.deepEqual(errors, []);
  });

  test('a gesture on the band, Whole song and Back stop the preview; during a gesture it plays on', async (t) => {
    const { page, errors } = await transportPage(t);
    await openFromRow(page);
    const band = await page.evaluate(() => {
      const b = document.getElementById('wave').getBoundingClientRect();
      return { left: b.left, width: b.width, y: b.top + b.height / 2 };
    });
    const x = (s) => band.left + (s / D) * band.width;

    await page.click('#btnPlay');
    await page.mouse.move(x(13.3), band.y);
    await page.mouse.down();
    await page.mouse.move(x(20.3), band.y, { steps: 3 });
    // The preview plays on with the selection it started with, and the slider counts against it.
    await setCtxTime(page, CTX_T + 2.65);
    await frame(page);
    const pos = posAt(0, D, CTX_T + 2.65);
    assert.deepEqual(await readouts(page), { play: PAUSE, tCur: fmt(pos), seek: String(Math.round((pos / D) * 1000)) });
    assert.ok((await nodes(page)).every((n) => !n.cut));
    await page.mouse.up();
    assert.equal((await readouts(page)).play, PLAY);
    assert.equal((await readouts(page)).tCur, '0:13');
    assert.ok((await nodes(page)).every((n) => n.cut));

    for (const stopper of ['#btnSelAll', '#btnBack']) {
      await setCtxTime(page, CTX_T);
      await page.click('#btnPlay');
      assert.equal((await readouts(page)).play, PAUSE, stopper);
      await page.click(stopper);
      assert.equal((await readouts(page)).play, PLAY, stopper);
      assert.ok((await nodes(page)).every((n) => n.cut), stopper);
    }
    await page.waitForSelector('#screen-library:not([hidden])');
    assert.deepEqual(errors, []);
  });

  test('audio mode with the piano stem; option changes restart the MIDI preview only; mode clicks', async (t) => {
    const stem = sineWav({ seconds: D, hz: 220 });
    const { page, svc, errors } = await transportPage(t, { stems: { s1: stem } });
    await page.click(`.song-row:has-text("${TITLE}")`);
    await page.waitForSelector('#screen-song:not([hidden])');
    const audioButton = () => page.evaluate(() => {
      const b = document.getElementById('segAudio');
      return { disabled: b.disabled, title: b.title, on: b.classList.contains('on'),
        midi: document.getElementById('segMidi').classList.contains('on') };
    });
    await until(page, () => !document.getElementById('segAudio').disabled, null, 'the decoded stem');
    assert.deepEqual(await audioButton(), { disabled: false, title: '', on: false, midi: true });
    await page.clock.runFor(300);
    const whole = { t0: 0, t1: D };
    const stemRef = { url: svc.url + '/api/songs/s1/stems/piano.m4a', token: TEST_TOKEN };
    assert.deepEqual(await canvasesMatch(page, { view: whole, stem: stemRef }), BOTH, 'the band shows the stem');

    // A mode click at rest only switches the mode.
    await page.click('#segAudio');
    assert.deepEqual(await audioButton(), { disabled: false, title: '', on: true, midi: false });
    assert.equal((await nodes(page)).length, 0);

    // Playing in audio mode: one slice of the stem from the selection's start.
    await page.click('#btnPlay');
    let fresh = await onePreviewSince(page, 0, 'audio');
    assert.deepEqual(fresh.map((n) => [n.kind, n.buffer, n.starts]), [['source', D, [[CTX_T + 0.05, 0, D]]]]);

    // An option change leaves the audio preview alone.
    await page.click('#trPlus');
    await page.click('#handsSeg button[data-hands="R"]');
    assert.equal((await nodes(page)).length, 1);
    assert.equal((await nodes(page))[0].cut, false);

    const freqs = (list) => list.filter((n) => n.type === 'triangle').map((n) => n.freq).sort((a, b) => a - b);
    // The notes of the export's hands that play() schedules at once, within the look-ahead.
    const expected = (hands, transpose) => MOCK_ANALYSIS.notes
      .filter((n) => hands === 'both' || (n.hand === 'L' ? 'L' : 'R') === hands)
      .filter((n) => n.start + 0.05 < LOOKAHEAD)
      .map((n) => Math.fround(440 * 2 ** ((Math.min(127, Math.max(0, n.pitch + transpose)) - 69) / 12)))
      .sort((a, b) => a - b);
    const closeAll = (a, b, what) => {
      assert.equal(a.length, b.length, what);
      a.forEach((v, i) => assert.ok(Math.abs(v - b[i]) < 1e-3, `${what}: ${v} vs ${b[i]}`));
    };

    // Mode clicks while playing restart in the chosen mode, also the mode already in force.
    const steps = [
      // [what, act, expect: 'midi' with [hands, transpose] or 'audio']
      ['MIDI button', () => page.click('#segMidi'), ['R', 1]],
      ['an option in MIDI mode', () => page.click('#trPlus'), ['R', 2]],
      ['both hands in MIDI mode', () => page.click('#handsSeg button[data-hands="both"]'), ['both', 2]],
      ['MIDI button again', () => page.click('#segMidi'), ['both', 2]],
      ['Audio button', () => page.click('#segAudio'), 'audio'],
      ['Audio button again', () => page.click('#segAudio'), 'audio'],
    ];
    for (const [what, act, want] of steps) {
      const mark = (await nodes(page)).length;
      await act();
      fresh = await onePreviewSince(page, mark, what);
      if (want === 'audio') {
        assert.deepEqual(fresh.map((n) => [n.kind, n.buffer]), [['source', D]], what);
      } else {
        assert.ok(fresh.every((n) => n.kind === 'osc'), what);
        closeAll(freqs(fresh), expected(...want), what);
      }
      assert.equal((await readouts(page)).play, PAUSE, what);
    }
    await page.click('#btnPlay');
    assert.deepEqual(errors, []);
  });

  test('the stem: refused or unreadable leaves Audio unavailable; only the open song\'s decode becomes the stem', async (t) => {
    const songs = [
      { ...structuredClone(MOCK_SONGS[0]), id: 'a', title: 'Song A' },
      { ...structuredClone(MOCK_SONGS[0]), id: 'b', title: 'Song B' },
      { ...structuredClone(MOCK_SONGS[0]), id: 'c', title: 'Song C' },
      { ...structuredClone(MOCK_SONGS[0]), id: 'd', title: 'Song D' },
    ];
    const analyses = { a: MOCK_ANALYSIS, b: MOCK_ANALYSIS, c: MOCK_ANALYSIS, d: MOCK_ANALYSIS };
    const stems = { a: sineWav({ seconds: 3 }), b: sineWav({ seconds: 5 }), d: Buffer.from('not audio at all') };
    const { page, svc, errors } = await transportPage(t, { songs, analyses, stems });
    const audioButton = () => page.evaluate(() => {
      const b = document.getElementById('segAudio');
      return { disabled: b.disabled, title: b.title };
    });
    const unavailable = { disabled: true, title: 'Original audio unavailable for this song' };

    // No stem, or one that does not decode: Audio stays unavailable and a click on it does nothing.
    for (const title of ['Song C', 'Song D']) {
      await openFromRow(page, title);
      await until(page, () => document.getElementById('segAudio').title !== 'Loading the piano stem…', null, title);
      assert.deepEqual(await audioButton(), unavailable, title);
      await page.click('#segAudio', { force: true });
      assert.equal(await page.evaluate(() => document.getElementById('segMidi').classList.contains('on')), true);
      await page.click('#btnBack');
      await page.waitForSelector('#screen-library:not([hidden])');
    }

    const stemPath = (id) => `/api/songs/${id}/stems/piano.m4a`;
    const hold = (id) => {
      let release;
      const until = new Promise((r) => { release = r; });
      svc.fail({ path: stemPath(id), status: 200, text: stems[id], contentType: 'audio/wav', until });
      return release;
    };
    const decodes = () => page.evaluate(() => window.__decodes);
    const playedStem = async () => {
      await page.click('#segAudio');
      const mark = (await nodes(page)).length;
      await page.click('#btnPlay');
      const fresh = (await nodes(page)).slice(mark);
      await page.click('#btnPlay');
      return fresh.map((n) => n.buffer);
    };

    // A's stem is still on its way when the user goes back and opens B.
    const orders = [['b', 'a'], ['a', 'b']];
    for (const order of orders) {
      const release = { a: hold('a'), b: hold('b') };
      await openFromRow(page, 'Song A');
      await page.click('#btnBack');
      await page.waitForSelector('#screen-library:not([hidden])');
      await openFromRow(page, 'Song B');
      for (const id of order) {
        const before = await decodes();
        release[id]();
        await until(page, (n) => window.__decodes > n, before, 'decode of ' + id);
        if (id === 'a') {
          const shown = await audioButton();
          if (order[0] === 'a') assert.deepEqual(shown, { disabled: true, title: 'Loading the piano stem…' }, 'A decoded late');
          else assert.deepEqual(shown, { disabled: false, title: '' }, 'A decoded late');
        }
      }
      assert.deepEqual(await audioButton(), { disabled: false, title: '' });
      assert.deepEqual(await playedStem(), [5], `${order}: B's stem plays`);
      await page.click('#btnBack');
      await page.waitForSelector('#screen-library:not([hidden])');
    }
    assert.deepEqual(errors, []);
  });

  test('"Open in Vorla ↗" hands the song\'s page on the built-in root to the native side', async (t) => {
    const id = 's 1/ä?x';
    const songs = [{ ...structuredClone(MOCK_SONGS[0]), id }];
    const { page, errors } = await transportPage(t, { songs, analyses: { [id]: MOCK_ANALYSIS } });
    await openFromRow(page);
    await page.click('#btnOpenWeb');
    const calls = await page.evaluate(() => window.__bridgeCalls.filter((c) => c.name === 'openExternal').map((c) => c.params));
    assert.deepEqual(calls, [['https://vorla.app/songs/s%201%2F%C3%A4%3Fx']]);
    assert.deepEqual(errors, []);
  });
});
