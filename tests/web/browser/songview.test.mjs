// The song view in Chromium: opening a song, selecting a region on the band with real pointer
// input and snapping it to beats, the export options, the drag file handed to the native side
// (taken from the injected bridge and read back with an independent MIDI parser), the UI-state
// record and its restore, leaving the song, and openings that overlap.
//
// Most pages run in plug-in mode against the local test service holding the development-mode
// songs and transcription, so every native call can be seen; one test runs the development mode
// itself. Timers run on the page's fake clock, which belongs to the whole browser context: every
// page of this file installs it and pauses it once the library shows.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { browserFixture, newPage } from '../../support/page-fixture.mjs';
import { audioSpy } from '../../support/audio-spy.mjs';
import { settleSpies } from '../../support/settle-spies.mjs';
import { MOCK_SONGS, MOCK_ANALYSIS } from '../../../web/devmode.js';
import { signedInPage, openFromRow as openSongRow, fontsIn, until } from '../../support/song-page.mjs';
import { canvasesMatch as matchCanvases } from '../../support/canvas-match.mjs';

const require = createRequire(import.meta.url);
const { parseMidi } = require('midi-file');


const WHOLE_TEXT = 'Whole song · drag on the waveform to select a part';
const BEATS = MOCK_ANALYSIS.beats; // every 0.54 s
const TITLE = 'Nocturne in A minor';

/** A longer song for the worked file-name example: 80 s at 90 bpm, both hands throughout. */
const SKETCH_ANALYSIS = (() => {
  const notes = [];
  for (let i = 0; i < 160; i++) {
    const start = i * 0.5;
    notes.push({ pitch: 60 + (i % 12), start, end: start + 0.7, velocity: 60 + (i % 60), hand: 'R' });
    if (i % 3 === 0) notes.push({ pitch: 40 + (i % 7), start: start + 0.1, end: start + 1.3, velocity: 0, hand: 'L' });
  }
  return { version: 1, duration: 80, bpm: 90, beats: Array.from({ length: 120 }, (_, k) => k * (60 / 90)),
    key: { tonic: 2, mode: 'major', confidence: 0.7 }, notes, chords: [] };
})();
const SKETCH = { id: 'sk-9', title: 'Sketch', status: 'done', duration_s: 80, notes_count: SKETCH_ANALYSIS.notes.length,
  created_at: '2026-08-11T10:00:00Z', error: false };

const fx = browserFixture();

/** Redraws the open song as a window resize does (after `fontsIn`, for a song opened at boot). */
const redrawNow = (page) => page.evaluate(() => window.dispatchEvent(new Event('resize')));

/** The page in plug-in mode, signed in, on the library with the clock paused. */
const pluginPage = (t, { songs = structuredClone(MOCK_SONGS), analyses = { s1: MOCK_ANALYSIS }, uiState = '' } = {}) =>
  signedInPage(t, { fx, service: { songs, analyses }, uiState, initScript: settleSpies });

const openFromRow = (page, title = TITLE) => openSongRow(page, title);

const callsOf = (page, name) => page.evaluate((n) => window.__bridgeCalls.filter((c) => c.name === n).map((c) => c.params), name);
const lastRecord = async (page) => (await callsOf(page, 'setUiState')).at(-1)?.[0];

/** The drag files handed to "saveDragMidi", as { name, midi (parsed) }. */
async function dragFiles(page) {
  return (await callsOf(page, 'saveDragMidi')).map(([b64, name]) => ({ name, midi: parseMidi(Buffer.from(b64, 'base64')) }));
}

/** A parsed file as { format, ppq, tracks: [{ name, tempo, notes: [{ key, on, off, vel }] }] }. */
function readFile(midi) {
  const tracks = midi.tracks.map((events) => {
    const track = { name: null, tempo: null, notes: [] };
    const open = new Map();
    let tick = 0;
    for (const e of events) {
      tick += e.deltaTime;
      if (e.type === 'trackName') track.name = e.text;
      else if (e.type === 'setTempo') track.tempo = e.microsecondsPerBeat;
      else if (e.type === 'noteOn') open.set(e.noteNumber, { key: e.noteNumber, on: tick, vel: e.velocity });
      else if (e.type === 'noteOff') {
        const n = open.get(e.noteNumber);
        open.delete(e.noteNumber);
        track.notes.push({ ...n, off: tick });
      }
    }
    assert.equal(open.size, 0, 'every note is ended');
    track.notes.sort((a, b) => a.on - b.on || a.key - b.key || a.off - b.off);
    return track;
  });
  return { format: midi.header.format, ppq: midi.header.ticksPerBeat, tracks };
}

/** What the file must hold for the analysis, the options and the region (null: whole song). */
function expectedFile(analysis, { hands, split, transpose }, region) {
  const bpm = analysis.bpm || 120;
  const tick = (s) => Math.round(((s * bpm) / 60) * 480);
  const hand = (n) => (n.hand === 'L' ? 'L' : 'R');
  const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
  let notes = analysis.notes.filter((n) => hands === 'both' || hand(n) === hands);
  if (region) {
    const [t0, t1] = region;
    notes = notes.filter((n) => n.end > t0 && n.start < t1)
      .map((n) => ({ ...n, start: Math.max(n.start, t0) - t0, end: Math.min(n.end, t1) - t0 }));
  }
  const toEvents = (list) => list.map((n) => {
    const on = tick(n.start);
    return { key: clamp(n.pitch + transpose, 0, 127), on, off: Math.max(on + 1, tick(n.end)), vel: clamp(n.velocity || 100, 1, 127) };
  }).sort((a, b) => a.on - b.on || a.key - b.key || a.off - b.off);
  const tempo = Math.round(60000000 / bpm);
  const tracks = hands === 'both' && split
    ? [{ name: 'Right hand', tempo, notes: toEvents(notes.filter((n) => hand(n) === 'R')) },
      { name: 'Left hand', tempo: null, notes: toEvents(notes.filter((n) => hand(n) === 'L')) }]
    : [{ name: 'Vorla', tempo, notes: toEvents(notes) }];
  return { format: tracks.length === 1 ? 0 : 1, ppq: 480, tracks };
}

/** The last drag file: its name and its content against the expectation. */
async function assertLastFile(page, { analysis = MOCK_ANALYSIS, opts, region, name }) {
  const file = (await dragFiles(page)).at(-1);
  assert.equal(file.name, name);
  assert.deepEqual(readFile(file.midi), expectedFile(analysis, opts, region), name);
}

const texts = (page) => page.evaluate(() => Object.fromEntries(
  ['songTitle', 'songMeta', 'selTimes', 'selDur', 'tCur', 'tEnd', 'trVal'].map((id) => [id, document.getElementById(id).textContent])));

/** The option controls as shown: lit buttons, the tracks row, the transposition. */
const optsUi = (page) => page.evaluate(() => ({
  hands: [...document.querySelectorAll('#handsSeg button.on')].map((b) => b.dataset.hands),
  split: [...document.querySelectorAll('#tracksSeg button.on')].map((b) => b.dataset.split),
  tracksRow: document.getElementById('tracksRow').style.display,
  trVal: document.getElementById('trVal').textContent,
  active: document.getElementById('trVal').classList.contains('active'),
}));

/** The x position in the viewport of song time t on the band, and the band's middle. */
async function bandPoint(page, t, d = 26) {
  const r = await page.evaluate(() => {
    const b = document.getElementById('wave').getBoundingClientRect();
    return { left: b.left, top: b.top, width: b.width, height: b.height };
  });
  return { x: r.left + (t / d) * r.width, y: r.top + r.height / 2 };
}

/** A gesture on the band with the real mouse: press at `from`, move to `to` (seconds), release. */
async function dragOnBand(page, from, to, { beforeRelease } = {}) {
  const a = await bandPoint(page, from);
  const b = await bandPoint(page, to);
  await page.mouse.move(a.x, a.y);
  await page.mouse.down();
  if (to !== from) await page.mouse.move(b.x, b.y, { steps: 4 });
  if (beforeRelease) await beforeRelease();
  await page.mouse.up();
}

/** Both canvases, with their playhead layers, show a fresh drawing of the same view, playhead and dimmed hand. */
const canvasesMatch = (page, { analysis = MOCK_ANALYSIS, ...state }) => matchCanvases(page, fx.url, { analysis, ...state });

describe('song view', () => {
  test('development mode: "s1" opens from its row, keeps its record through a reload, Back records the empty text', async (t) => {
    const { page, errors } = await newPage(fx, t);
    await page.addInitScript(() => {
      if (!sessionStorage.getItem('__fresh')) {
        localStorage.clear();
        localStorage.setItem('mock_token', 'mock_token_dev');
        sessionStorage.setItem('__fresh', '1');
      }
    });
    await page.clock.install({ time: 0 });
    await page.goto(fx.url);
    await page.waitForSelector('#screen-library:not([hidden]) .song-row');
    await fontsIn(page);
    await page.clock.pauseAt(await page.evaluate(() => Date.now()) + 1000);

    await page.click('.song-row:nth-child(1)');
    await page.clock.runFor(120); // the simulated service answers after 120 ms
    await page.waitForSelector('#screen-song:not([hidden])');
    assert.deepEqual(await texts(page), {
      songTitle: TITLE, songMeta: '0:26 · 112 bpm · A minor · 96 notes', selTimes: '0:00 – 0:26', selDur: WHOLE_TEXT,
      tCur: '0:00', tEnd: '0:26', trVal: '0 st',
    });
    const audioButton = () => page.evaluate(() => {
      const b = document.getElementById('segAudio');
      return { disabled: b.disabled, title: b.title, on: b.classList.contains('on'),
        midiOn: document.getElementById('segMidi').classList.contains('on') };
    });
    assert.deepEqual(await audioButton(), { disabled: true, title: 'Loading the piano stem…', on: false, midiOn: true });
    assert.deepEqual(await canvasesMatch(page, { view: { t0: 0, t1: 26 } }), { wave: true, roll: true });

    await page.clock.runFor(120); // the stem request is refused: no stems in development mode
    assert.deepEqual(await audioButton(), { disabled: true, title: 'Original audio unavailable for this song', on: false, midiOn: true });
    const stored = () => page.evaluate(() => localStorage.getItem('mock_ui'));
    assert.equal(await stored(), null);
    await page.clock.runFor(130);
    assert.equal(await stored(), '{"songId":"s1","opts":{"hands":"both","split":false,"transpose":0}}');

    await page.click('#handsSeg button[data-hands="R"]');
    await dragOnBand(page, 5.55, 25.25);
    await page.clock.runFor(300);
    const record = `{"songId":"s1","opts":{"hands":"R","split":false,"transpose":0},"t0":${BEATS[10]},"t1":${BEATS[47]}}`;
    assert.equal(await stored(), record);

    await page.reload();
    await page.clock.runFor(1000);
    await page.waitForSelector('#screen-song:not([hidden])');
    await page.clock.runFor(300);
    assert.equal((await texts(page)).selTimes, '0:05 – 0:25');
    assert.deepEqual((await optsUi(page)).hands, ['R']);
    assert.equal(await stored(), record, 'the restored song records the same text again');

    await page.click('#trPlus');
    await page.clock.runFor(100);
    await page.click('#btnBack');
    await page.waitForSelector('#screen-library:not([hidden])');
    assert.equal(await stored(), '');
    await page.clock.runFor(1000);
    assert.equal(await stored(), '', 'a save pending at Back finds no song open');
    assert.deepEqual(errors, []);
  });

  test('a region drawn on the band follows the pointer and is snapped, saved and exported when the gesture ends', async (t) => {
    const { page, errors } = await pluginPage(t);
    await openFromRow(page);
    const defaults = { hands: 'both', split: false, transpose: 0 };
    assert.equal(await lastRecord(page), '{"songId":"s1","opts":{"hands":"both","split":false,"transpose":0}}');
    await assertLastFile(page, { opts: defaults, region: null, name: TITLE + '.mid' });

    // Drag distances keep clear of the tolerances by more than a pixel (0.036 s of this band).
    const gestures = [
      // [what, press, release, handle drag?, snapped start (or null: left near the press), snapped end (or null)]
      ['20 s region: both edges 0.15 s from a beat snap (tolerance 0.3 s)', 5.55, 25.25, BEATS[10], BEATS[47]],
      ['1.7 s region drawn right to left: the same distance stays away (tolerance 0.06 s)', 7.29, 5.55, null, null],
      ['the end handle dragged near a beat', 7.29, 10.27, null, BEATS[19]],
      ['drawn from right to left; only the end is near a beat', 21.1, 12.15, null, BEATS[39]],
    ];
    for (const [what, from, to, want0, want1] of gestures) {
      const before = { saves: (await callsOf(page, 'setUiState')).length, files: (await callsOf(page, 'saveDragMidi')).length };
      await dragOnBand(page, from, to, {
        beforeRelease: async () => {
          // Texts follow the pointer; the record, the file and the selection's snapping wait.
          const lo = Math.min(from, to);
          const hi = Math.max(from, to);
          const shown = (await texts(page)).selTimes;
          const handle = what.includes('handle');
          if (!handle) assert.equal(shown, `0:${String(Math.floor(lo)).padStart(2, '0')} – 0:${String(Math.floor(hi)).padStart(2, '0')}`, what);
          await page.clock.runFor(1000);
          assert.equal((await callsOf(page, 'setUiState')).length, before.saves, `${what}: no save mid-gesture`);
          assert.equal((await callsOf(page, 'saveDragMidi')).length, before.files, `${what}: no file mid-gesture`);
        },
      });
      await page.clock.runFor(249);
      assert.equal((await callsOf(page, 'setUiState')).length, before.saves, what);
      await page.clock.runFor(1);
      assert.equal((await callsOf(page, 'setUiState')).length, before.saves + 1, `${what}: one save 250 ms after the release`);
      await page.clock.runFor(49);
      assert.equal((await callsOf(page, 'saveDragMidi')).length, before.files, what);
      await page.clock.runFor(1);
      assert.equal((await callsOf(page, 'saveDragMidi')).length, before.files + 1, `${what}: one file 300 ms after the release`);

      const rec = JSON.parse(await lastRecord(page));
      assert.deepEqual(Object.keys(rec), ['songId', 'opts', 't0', 't1'], what);
      const lo = what.includes('handle') ? rec.t0 : Math.min(from, to);
      if (want0 !== null) assert.equal(rec.t0, want0, `${what}: start`);
      else assert.ok(Math.abs(rec.t0 - lo) < 0.04 && !BEATS.includes(rec.t0), `${what}: start ${rec.t0}`);
      if (want1 !== null) assert.equal(rec.t1, want1, `${what}: end`);
      else assert.ok(Math.abs(rec.t1 - Math.max(from, to)) < 0.04 && !BEATS.includes(rec.t1), `${what}: end ${rec.t1}`);

      const fmt = (s) => `${Math.floor(s / 60)}:${String(Math.floor(s % 60)).padStart(2, '0')}`;
      const mark = (s) => `${Math.floor(s / 60)}'${String(Math.floor(s % 60)).padStart(2, '0')}`;
      const shown = await texts(page);
      assert.equal(shown.selTimes, `${fmt(rec.t0)} – ${fmt(rec.t1)}`, what);
      assert.equal(shown.selDur, (rec.t1 - rec.t0).toFixed(1) + ' s selected', what);
      assert.equal(shown.tEnd, fmt(rec.t1), what);
      assert.equal(shown.tCur, fmt(rec.t0), what);
      assert.deepEqual(await canvasesMatch(page, { view: { t0: rec.t0, t1: rec.t1 } }), { wave: true, roll: true }, what);
      await assertLastFile(page, { opts: defaults, region: [rec.t0, rec.t1], name: `${TITLE} ${mark(rec.t0)}-${mark(rec.t1)}.mid` });
    }

    // A press and release without movement selects the empty region T..T: no snapping, a file of
    // the notes sounding across T, each one tick long, and a record that restores the whole song.
    await dragOnBand(page, 16.2, 16.2);
    await page.clock.runFor(300);
    const rec = JSON.parse(await lastRecord(page));
    assert.equal(rec.t0, rec.t1);
    assert.ok(Math.abs(rec.t0 - 16.2) < 0.04);
    assert.deepEqual(await texts(page).then((x) => [x.selTimes, x.selDur]), ['0:16 – 0:16', '0.0 s selected']);
    await assertLastFile(page, { opts: defaults, region: [rec.t0, rec.t0], name: `${TITLE} 0'16-0'16.mid` });
    const file = readFile((await dragFiles(page)).at(-1).midi);
    assert.equal(file.tracks[0].notes.length, 2, 'the two notes sounding across 16.2 s');
    assert.ok(file.tracks[0].notes.every((n) => n.on === 0 && n.off === 1));

    // Whole song: no snapping, the uncropped file named without times, a record without times.
    await page.click('#btnSelAll');
    assert.deepEqual(await texts(page).then((x) => [x.selTimes, x.selDur]), ['0:00 – 0:26', WHOLE_TEXT]);
    await page.clock.runFor(300);
    assert.equal(await lastRecord(page), '{"songId":"s1","opts":{"hands":"both","split":false,"transpose":0}}');
    await assertLastFile(page, { opts: defaults, region: null, name: TITLE + '.mid' });

    // Pointer positions past the band's ends count as the song's ends: a region drawn out past
    // the right end, then its start handle dragged out past the left end, is the whole song.
    const a = await bandPoint(page, 13);
    await page.mouse.move(a.x, a.y);
    await page.mouse.down();
    await page.mouse.move(a.x + 2000, a.y, { steps: 3 });
    await page.mouse.up();
    await page.clock.runFor(300);
    assert.equal(await lastRecord(page), `{"songId":"s1","opts":{"hands":"both","split":false,"transpose":0},"t0":${BEATS[24]},"t1":26}`);
    const b = await bandPoint(page, BEATS[24]);
    await page.mouse.move(b.x, b.y);
    await page.mouse.down();
    await page.mouse.move(b.x - 2000, b.y, { steps: 3 });
    await page.mouse.up();
    await page.clock.runFor(300);
    assert.equal((await texts(page)).selDur, WHOLE_TEXT);
    assert.equal(await lastRecord(page), '{"songId":"s1","opts":{"hands":"both","split":false,"transpose":0}}');
    assert.deepEqual(errors, []);
  });

  test('export options: the controls, the rebuilt file and its name ("Sketch right hand 2st 0\'32-1\'04.mid")', async (t) => {
    const record = '{"songId":"sk-9","t0":32.7,"t1":64.2}';
    const { page, errors } = await pluginPage(t, { songs: [SKETCH], analyses: { 'sk-9': SKETCH_ANALYSIS }, uiState: record });
    await page.waitForSelector('#screen-song:not([hidden])');
    await fontsIn(page);
    await page.clock.runFor(300);
    const region = [32.7, 64.2];
    assert.deepEqual((await texts(page)).selTimes, '0:32 – 1:04');
    await assertLastFile(page, { analysis: SKETCH_ANALYSIS, opts: { hands: 'both', split: false, transpose: 0 }, region,
      name: "Sketch 0'32-1'04.mid" });

    const steps = [
      // [clicks, options then, controls then (hands lit, split lit, tracks row display, trVal, active), file name]
      [['#handsSeg button[data-hands="R"]', '#trPlus', '#trPlus'], { hands: 'R', split: false, transpose: 2 },
        [['R'], ['0'], 'none', '+2 st', true], "Sketch right hand 2st 0'32-1'04.mid"],
      [['#handsSeg button[data-hands="both"]', '#tracksSeg button[data-split="1"]'], { hands: 'both', split: true, transpose: 2 },
        [['both'], ['1'], '', '+2 st', true], "Sketch 2st 0'32-1'04.mid"],
      // One hand writes one track whatever the split says, and the split is kept for later.
      [['#handsSeg button[data-hands="R"]'], { hands: 'R', split: true, transpose: 2 },
        [['R'], ['1'], 'none', '+2 st', true], "Sketch right hand 2st 0'32-1'04.mid"],
      [['#handsSeg button[data-hands="L"]', '#trMinus', '#trMinus', '#trMinus', '#trMinus'], { hands: 'L', split: true, transpose: -2 },
        [['L'], ['1'], 'none', '-2 st', true], "Sketch left hand -2st 0'32-1'04.mid"],
      [['#handsSeg button[data-hands="both"]', '#trPlus', '#trPlus'], { hands: 'both', split: true, transpose: 0 },
        [['both'], ['1'], '', '0 st', false], "Sketch 0'32-1'04.mid"],
      [['#tracksSeg button[data-split="0"]', ...Array(14).fill('#trMinus')], { hands: 'both', split: false, transpose: -12 },
        [['both'], ['0'], '', '-12 st', true], "Sketch -12st 0'32-1'04.mid"],
      [[...Array(26).fill('#trPlus')], { hands: 'both', split: false, transpose: 12 },
        [['both'], ['0'], '', '+12 st', true], "Sketch 12st 0'32-1'04.mid"],
    ];
    for (const [clicks, opts, controls, name] of steps) {
      for (const sel of clicks) await page.click(sel);
      const ui = await optsUi(page);
      assert.deepEqual([ui.hands, ui.split, ui.tracksRow, ui.trVal, ui.active], controls, name);
      const dimHand = opts.hands === 'both' ? null : opts.hands === 'R' ? 'L' : 'R';
      assert.deepEqual(await canvasesMatch(page, { analysis: SKETCH_ANALYSIS, view: { t0: 32.7, t1: 64.2 }, dimHand }),
        { wave: true, roll: true }, `${name}: the roll dims the hand left out`);
      await page.clock.runFor(300);
      await assertLastFile(page, { analysis: SKETCH_ANALYSIS, opts, region, name });
      assert.equal(await lastRecord(page), JSON.stringify({ songId: 'sk-9', opts, t0: 32.7, t1: 64.2 }), name);
    }
    assert.deepEqual(errors, []);
  });

  test('a burst of option clicks gives one build and one save; a click that changes nothing still rebuilds', async (t) => {
    const { page, errors } = await pluginPage(t);
    await openFromRow(page);
    const counts = async () => [(await callsOf(page, 'setUiState')).length, (await callsOf(page, 'saveDragMidi')).length];
    const [saves, files] = await counts();

    await page.click('#trPlus');
    await page.clock.runFor(200);
    await page.click('#handsSeg button[data-hands="R"]');
    await page.clock.runFor(249);
    assert.deepEqual(await counts(), [saves, files]);
    await page.clock.runFor(1);
    assert.deepEqual(await counts(), [saves + 1, files]);
    await page.clock.runFor(49);
    assert.deepEqual(await counts(), [saves + 1, files]);
    await page.clock.runFor(1);
    assert.deepEqual(await counts(), [saves + 1, files + 1]);
    await page.clock.runFor(2000);
    assert.deepEqual(await counts(), [saves + 1, files + 1]);
    await assertLastFile(page, { opts: { hands: 'R', split: false, transpose: 1 }, region: null, name: TITLE + ' right hand 1st.mid' });

    // The button already lit: the same file again, and the same record.
    await page.click('#handsSeg button[data-hands="R"]');
    await page.clock.runFor(300);
    assert.deepEqual(await counts(), [saves + 2, files + 2]);
    const [a, b] = (await callsOf(page, 'saveDragMidi')).slice(-2);
    assert.deepEqual(a, b);
    assert.deepEqual(errors, []);
  });

  test('restored records: selection and options applied as recorded, without tests', async (t) => {
    const { page, errors } = await pluginPage(t);
    const cases = [
      // [record, selTimes, selDur, options controls [hands, split, tracksRow, trVal], rewritten record, file]
      ['{"songId":"s1","opts":{"hands":"L","split":true,"transpose":-3},"t0":5.4,"t1":10.8}',
        '0:05 – 0:10', '5.4 s selected', [['L'], ['1'], 'none', '-3 st'],
        '{"songId":"s1","opts":{"hands":"L","split":true,"transpose":-3},"t0":5.4,"t1":10.8}',
        { opts: { hands: 'L', split: true, transpose: -3 }, region: [5.4, 10.8], name: `${TITLE} left hand -3st 0'05-0'10.mid` }],
      // Keys the record lacks keep the page's values (the defaults of a fresh page); an unknown
      // hand lights no button, hides the tracks row and exports no notes.
      ['{"songId":"s1","opts":{"transpose":20,"hands":"X"}}',
        '0:00 – 0:26', WHOLE_TEXT, [[], ['0'], 'none', '+20 st'],
        '{"songId":"s1","opts":{"hands":"X","split":false,"transpose":20}}',
        { opts: { hands: 'X', split: false, transpose: 20 }, region: null, name: `${TITLE} 20st.mid` }],
      // Without "opts" the defaults; within 0.01 s of both ends the whole song; the end past the song clamped.
      ['{"songId":"s1","t0":0.005,"t1":25.995}', '0:00 – 0:25', WHOLE_TEXT, [['both'], ['0'], '', '0 st'],
        '{"songId":"s1","opts":{"hands":"both","split":false,"transpose":0}}',
        { opts: { hands: 'both', split: false, transpose: 0 }, region: null, name: `${TITLE}.mid` }],
      ['{"songId":"s1","opts":{"split":true,"extra":[1]},"t0":20,"t1":40}', '0:20 – 0:26', '6.0 s selected',
        [['both'], ['1'], '', '0 st'],
        '{"songId":"s1","opts":{"hands":"both","split":true,"transpose":0,"extra":[1]},"t0":20,"t1":26}',
        { opts: { hands: 'both', split: true, transpose: 0 }, region: [20, 26], name: `${TITLE} 0'20-0'26.mid` }],
      // A transposition held as text is its number for the stepper and the file; the record
      // keeps what it held until an option changes.
      ['{"songId":"s1","opts":{"transpose":"2"}}', '0:00 – 0:26', WHOLE_TEXT, [['both'], ['0'], '', '+2 st'],
        '{"songId":"s1","opts":{"hands":"both","split":false,"transpose":"2"}}',
        { opts: { hands: 'both', split: false, transpose: 2 }, region: null, name: `${TITLE} 2st.mid` }],
      ['{"songId":"s1","t0":12.4,"t1":12.4}', '0:00 – 0:26', WHOLE_TEXT, [['both'], ['0'], '', '0 st'],
        '{"songId":"s1","opts":{"hands":"both","split":false,"transpose":0}}',
        { opts: { hands: 'both', split: false, transpose: 0 }, region: null, name: `${TITLE}.mid` }],
    ];
    for (const [record, selTimes, selDur, controls, rewritten, file] of cases) {
      await page.evaluate((text) => sessionStorage.setItem('__vorlaBridgeState',
        JSON.stringify({ token: window.__bridgeState.token, uiState: text })), record);
      await page.reload();
      await page.waitForSelector('#screen-song:not([hidden])');
      await page.clock.runFor(300);
      const shown = await texts(page);
      assert.deepEqual([shown.selTimes, shown.selDur], [selTimes, selDur], record);
      const ui = await optsUi(page);
      assert.deepEqual([ui.hands, ui.split, ui.tracksRow, ui.trVal], controls, record);
      assert.equal(await lastRecord(page), rewritten, record);
      await assertLastFile(page, file);

      if (record.includes('"transpose":"2"')) {
        await page.click('#trPlus');
        assert.equal((await optsUi(page)).trVal, '+3 st');
        await page.clock.runFor(300);
        assert.equal(await lastRecord(page), '{"songId":"s1","opts":{"hands":"both","split":false,"transpose":3}}');
      }
      if (record.includes('"X"')) {
        assert.equal(readFile((await dragFiles(page)).at(-1).midi).tracks[0].notes.length, 0);
        await fontsIn(page);
        await redrawNow(page);
        assert.deepEqual(await canvasesMatch(page, { view: { t0: 0, t1: 26 }, dimHand: 'R' }), { wave: true, roll: true },
          'an unknown hand draws the right hand faintly');
        await page.click('#trMinus');
        assert.equal((await optsUi(page)).trVal, '+19 st');
        await page.click('#trPlus');
        assert.equal((await optsUi(page)).trVal, '+12 st');
        await page.clock.runFor(300);
        assert.equal(await lastRecord(page), '{"songId":"s1","opts":{"hands":"X","split":false,"transpose":12}}');
      }
    }

    // The song opened from its row afterwards starts with the defaults and the whole song.
    await page.click('#btnBack');
    await page.waitForSelector('#screen-library:not([hidden])');
    await openFromRow(page);
    assert.deepEqual((await texts(page)).selDur, WHOLE_TEXT);
    assert.equal(await lastRecord(page), '{"songId":"s1","opts":{"hands":"both","split":false,"transpose":0}}');
    assert.deepEqual(errors, []);
  });

  test('a transposition restored as text: the preview plays the keys the file holds', async (t) => {
    const heard = {};
    for (const transpose of ['"2"', '2', '0']) {
      const { page, errors } = await signedInPage(t, {
        // The audio clock stands still, so the window the preview schedules at play is the same
        // in every run, however long the machine takes between play and the read-back.
        fx, initScript: audioSpy, initArg: { ctxTime: 1 },
        service: { songs: structuredClone(MOCK_SONGS), analyses: { s1: MOCK_ANALYSIS } },
        uiState: `{"songId":"s1","opts":{"transpose":${transpose}},"t0":5.4,"t1":10.8}`,
      });
      await page.waitForSelector('#screen-song:not([hidden])');
      await page.clock.runFor(300);
      const made = await page.evaluate(() => window.__audio.nodes.length);
      await page.click('#btnPlay');
      // The frequency of every oscillator the preview sets up, however it sets it.
      const freqs = await page.evaluate((from) => window.__audio.snapshot().slice(from)
        .filter((n) => n.kind === 'osc')
        .flatMap((n) => n.events.frequency.filter((e) => e.op === 'value' || e.op === 'setValueAtTime').map((e) => e.args[0]))
        .sort((a, b) => a - b), made);
      await page.click('#btnPlay');
      const file = readFile((await dragFiles(page)).at(-1).midi);
      heard[transpose] = { freqs, keys: file.tracks[0].notes.map((n) => n.key) };
      assert.deepEqual(errors, []);
    }
    assert.ok(heard['0'].freqs.length > 0, 'the preview sounds notes');
    assert.deepEqual(heard['"2"'], heard['2']);
    // Two semitones up, note for note, in the file and in the preview.
    assert.deepEqual(heard['2'].keys, heard['0'].keys.map((k) => k + 2));
    const up = heard['0'].freqs.map((f) => f * 2 ** (2 / 12));
    assert.equal(heard['2'].freqs.length, up.length);
    heard['2'].freqs.forEach((f, i) => assert.ok(Math.abs(f - up[i]) < 1e-6 * f, `frequency ${f}, wanted ${up[i]}`));
  });

  test('Back shows the library, records the empty text even within 250 ms of a change, and reloads the list', async (t) => {
    const { page, svc, errors } = await pluginPage(t);
    await openFromRow(page);
    await dragOnBand(page, 5.55, 25.25);
    await page.clock.runFor(100);
    const listLoads = svc.api('GET').filter((r) => r.path === '/api/songs').length;
    await page.click('#btnBack');
    await page.waitForSelector('#screen-library:not([hidden])');
    await until(page, () => window.__bridgeCalls.filter((c) => c.name === 'setUiState').at(-1)?.result === true, null, 'empty record');
    assert.equal(await lastRecord(page), '');
    await svc.waitFor(() => svc.api('GET').filter((x) => x.path === '/api/songs').length > listLoads);
    const files = (await callsOf(page, 'saveDragMidi')).length;
    await page.clock.runFor(2000);
    assert.equal(await lastRecord(page), '', 'the pending save found no song open');
    assert.equal((await callsOf(page, 'saveDragMidi')).length, files, 'nor did the pending build');
    assert.equal(await page.evaluate(() => window.__bridgeState.uiState), '');

    // A reload with nothing recorded stays on the library.
    await page.reload();
    await page.waitForSelector('#screen-library:not([hidden]) .song-row');
    assert.equal(await page.evaluate(() => window.__fetches.some((u) => u.includes('/analysis'))), false);
    assert.deepEqual(errors, []);
  });

  test('overlapping openings: the song opened last stays open; refused and failed analyses', async (t) => {
    const other = { id: 'o 2/é', title: 'Other song', status: 'done', duration_s: 4, notes_count: 2,
      created_at: '2026-08-11T10:00:00Z', error: false };
    const otherAnalysis = { duration: 4, bpm: 60, beats: [], notes: [
      { pitch: 70, start: 0, end: 1, velocity: 50, hand: 'R' }, { pitch: 30, start: 1, end: 2, velocity: 50, hand: 'L' }] };
    const { page, svc, errors } = await pluginPage(t, {
      songs: [...structuredClone(MOCK_SONGS), other], analyses: { s1: MOCK_ANALYSIS, [other.id]: otherAnalysis },
    });
    const analysisPath = (id) => '/api/songs/' + encodeURIComponent(id) + '/analysis';
    // An answer is dealt with once its fetch has settled and, if its body was read, that too.
    const dealtWith = (id) => until(page, (p) => {
      const is = (u) => u.endsWith(p);
      return window.__fetchDone.some(is) && (!window.__jsonCalled.some(is) || window.__jsonDone.some(is));
    }, analysisPath(id), 'analysis of ' + id);
    const stemAsked = (id) => page.evaluate((p) => window.__fetches.some((u) => u.includes(p)),
      '/api/songs/' + encodeURIComponent(id) + '/stems/');
    const screens = () => page.evaluate(() =>
      ['login', 'library', 'song'].filter((n) => !document.getElementById('screen-' + n).hidden));
    const hold = () => {
      let release;
      const until = new Promise((r) => { release = r; });
      return { until, release };
    };

    // Each case: two clicks whose analyses are held back, then released in the given order.
    const orders = [['first', 'second'], ['second', 'first']];
    for (const order of orders) {
      const h = { first: hold(), second: hold() };
      svc.fail({ path: analysisPath('s1'), json: MOCK_ANALYSIS, until: h.first.until });
      svc.fail({ path: analysisPath(other.id), json: otherAnalysis, until: h.second.until });
      await page.click(`.song-row:has-text("${TITLE}")`);
      await page.click('.song-row:has-text("Other song")');
      for (const which of order) {
        h[which].release();
        await dealtWith(which === 'first' ? 's1' : other.id);
        if (which === 'first') {
          assert.equal(await stemAsked('s1'), false, `${order}: the earlier click's analysis opens nothing`);
          if (order[0] === 'first') assert.deepEqual(await screens(), ['library']);
        }
      }
      await page.waitForSelector('#screen-song:not([hidden])');
      assert.equal(await page.textContent('#songTitle'), 'Other song', String(order));
      assert.equal(await page.textContent('#songMeta'), '0:04 · 60 bpm ·  · 2 notes');
      await page.clock.runFor(300);
      assert.equal(JSON.parse(await lastRecord(page)).songId, other.id);
      assert.equal((await callsOf(page, 'saveDragMidi')).at(-1)[1], 'Other song.mid');
      await page.evaluate(() => {
        for (const list of [window.__fetches, window.__fetchDone, window.__jsonCalled, window.__jsonDone]) list.length = 0;
      });
      await page.click('#btnBack');
      await page.waitForSelector('#screen-library:not([hidden])');
    }

    const toast = () => page.evaluate(() => {
      const el = document.getElementById('toast');
      return { text: el.textContent, hidden: el.hidden, error: el.classList.contains('error') };
    });
    const clearToast = () => page.evaluate(() => { document.getElementById('toast').hidden = true; });

    // A refused analysis says so and opens nothing; one that cannot be fetched names the reason.
    const failures = [
      [{ status: 409, json: { detail: 'Not ready' } }, 'Could not load this song (HTTP 409).'],
      [{ status: 500, text: 'oops' }, 'Could not load this song (HTTP 500).'],
      [{ noCors: true }, 'Network error: Failed to fetch'],
      [{ status: 200, text: '<html>' }, /^Network error: .*JSON/],
      [{ status: 200, json: null }, 'Network error: unreadable analysis'],
    ];
    for (const [rule, message] of failures) {
      await clearToast();
      svc.fail({ path: analysisPath('s1'), ...rule });
      await page.click(`.song-row:has-text("${TITLE}")`);
      await until(page, () => !document.getElementById('toast').hidden, null, 'message');
      const shown = await toast();
      if (message instanceof RegExp) assert.match(shown.text, message);
      else assert.equal(shown.text, message);
      assert.equal(shown.error, true);
      assert.deepEqual(await screens(), ['library'], String(message));
      assert.equal(await stemAsked('s1'), false);
    }

    // A failure for an earlier click, arriving after the later song opened, shows nothing.
    await clearToast();
    const late = hold();
    svc.fail({ path: analysisPath('s1'), noCors: true, until: late.until });
    await page.click(`.song-row:has-text("${TITLE}")`);
    await page.click('.song-row:has-text("Other song")');
    await page.waitForSelector('#screen-song:not([hidden])');
    late.release();
    await until(page, (p) => window.__fetchDone.some((u) => u.endsWith(p)), analysisPath('s1'), 'the failed request');
    await page.clock.runFor(300);
    assert.equal(await page.textContent('#songTitle'), 'Other song');
    assert.equal((await toast()).hidden, true);
    assert.deepEqual(errors, []);
  });
});
