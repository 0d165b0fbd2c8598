// The song view in Chromium on odd service data and odd restored records: note records of the
// wrong shape among good ones give the same notes in the drag file, the roll and the preview;
// the file's times are the song's whatever the bpm; a restored region the song no longer
// reaches, or one written as words, selects the whole song; only the primary button selects on
// the band; and one voice that the platform refuses does not break the preview.
//
// The page runs in plug-in mode against the local test service. The drag files are taken from
// the injected bridge and read back with @tonejs/midi; what the preview schedules is read from
// the Web Audio spy with its clock pinned; timers and frames run on the page's fake clock.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { browserFixture } from '../../support/page-fixture.mjs';
import { audioSpy } from '../../support/audio-spy.mjs';
import { MOCK_SONGS, MOCK_ANALYSIS } from '../../../web/devmode.js';
import { signedInPage, openFromRow, fontsIn, until } from '../../support/song-page.mjs';
import { canvasesMatch } from '../../support/canvas-match.mjs';

const require = createRequire(import.meta.url);
const { Midi } = require('@tonejs/midi');

const PLAY = '\u25b6';
const PAUSE = '\u275a\u275a';
const CTX_T = 100;
const WHOLE_TEXT = 'Whole song · drag on the waveform to select a part';

const fx = browserFixture({ launch: { audio: true } });

const song = (id, title, extra = {}) => ({ id, title, status: 'done', duration_s: 2, notes_count: 3,
  created_at: '2026-08-11T10:00:00Z', error: false, ...extra });

/** A good note: right hand unless said otherwise. */
const good = (pitch, start, end, velocity = 80, hand = 'R') => ({ pitch, start, end, velocity, hand });

// Each odd record sits between good notes, as [what, the record's JSON text, the note as the
// page reads it or null when it leaves it out]. The JSON text is sent as it stands, so 1e400
// reaches the page as the service would send it.
const ODD = [
  ['no pitch', '{"start":0.3,"end":0.5,"velocity":90,"hand":"R"}', null],
  ['pitch as a word', '{"pitch":"abc","start":0.3,"end":0.5,"velocity":90,"hand":"R"}', null],
  ['pitch 1e400', '{"pitch":1e400,"start":0.3,"end":0.5,"velocity":90,"hand":"L"}', null],
  ['pitch null', '{"pitch":null,"start":0.3,"end":0.5,"velocity":90,"hand":"R"}', null],
  ['start as a word', '{"pitch":64,"start":"soon","end":0.5,"velocity":90,"hand":"R"}', null],
  ['end missing', '{"pitch":64,"start":0.3,"velocity":90,"hand":"R"}', null],
  ['ends before the song', '{"pitch":64,"start":-2,"end":-1,"velocity":90,"hand":"R"}', null],
  ['not a record: null', 'null', null],
  ['not a record: 5', '5', null],
  ['not a record: text', '"x"', null],
  ['not a record: a list', '[62,0.3,0.5]', null],
  // Kept, read as numbers.
  ['pitch as text', '{"pitch":"62","start":0.3,"end":0.5,"velocity":90,"hand":"R"}', good(62, 0.3, 0.5, 90)],
  ['velocity as a word', '{"pitch":65,"start":0.3,"end":0.5,"velocity":"loud","hand":"L"}', good(65, 0.3, 0.5, 100, 'L')],
  ['velocity 1e400', '{"pitch":67,"start":0.3,"end":0.5,"velocity":1e400,"hand":"R"}', good(67, 0.3, 0.5, 100)],
  ['velocity null', '{"pitch":69,"start":0.3,"end":0.5,"velocity":null,"hand":"R"}', good(69, 0.3, 0.5, 100)],
  ['start before 0', '{"pitch":71,"start":-0.5,"end":0.5,"velocity":90,"hand":"R"}', good(71, 0, 0.5, 90)],
];

// Good notes around the odd one, the last of them late enough that a shift would show.
const BEFORE = [good(48, 0, 0.4, 70, 'L'), good(60, 0.1, 0.3)];
const AFTER = [good(72, 0.6, 0.9, 100), good(50, 1.2, 1.5, 60, 'L'), good(74, 1.7, 1.9)];

const analysisText = (middle) => `{"version":1,"duration":2,"bpm":120,"beats":[0,0.5,1,1.5],`
  + `"key":{"tonic":0,"mode":"major","confidence":0.9},"notes":[${[...BEFORE.map((n) => JSON.stringify(n)), middle,
    ...AFTER.map((n) => JSON.stringify(n))].join(',')}],"chords":[]}`;

/** The page in plug-in mode on the library, with the audio clock pinned at CTX_T. */
async function oddPage(t, { songs, analyses = {}, uiState = '', raw = {} }) {
  const opened = await signedInPage(t, { fx, service: { songs, analyses }, uiState, initScript: audioSpy, initArg: { ctxTime: CTX_T } });
  for (const [id, text] of Object.entries(raw)) {
    opened.svc.fail({ path: `/api/songs/${id}/analysis`, text, contentType: 'application/json', times: Infinity });
  }
  return opened;
}

const callsOf = (page, name) => page.evaluate((n) => window.__bridgeCalls.filter((c) => c.name === n).map((c) => c.params), name);

/** The notes of the last drag file as [key, start s, end s, velocity, track], sorted. */
async function lastFileNotes(page) {
  const [b64] = (await callsOf(page, 'saveDragMidi')).at(-1);
  const midi = new Midi(Buffer.from(b64, 'base64'));
  return midi.tracks.flatMap((tr, i) => tr.notes.map((n) => [n.midi, round(n.time), round(n.time + n.duration),
    Math.round(n.velocity * 127), i])).sort(byAll);
}
const round = (s) => Math.round(s * 1000) / 1000 + 0; // + 0: no -0
const byAll = (a, b) => { for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return a[i] < b[i] ? -1 : 1; return 0; };

/** The voices the preview scheduled since node `mark`, as [pitch, onset from the slice start], sorted. */
async function voicesSince(page, mark) {
  const oscs = await page.evaluate((m) => window.__audio.snapshot().slice(m)
    .filter((n) => n.kind === 'osc' && n.type === 'triangle' && n.starts.length > 0), mark);
  return oscs.map((o) => {
    const f = o.events.frequency.filter((e) => e.op === 'value').at(-1).args[0];
    return [Math.round(69 + 12 * Math.log2(f / 440)), round(o.starts[0][0] - CTX_T - 0.05)];
  }).sort(byAll);
}

const nodeCount = (page) => page.evaluate(() => window.__audio.nodes.length);
const playText = (page) => page.evaluate(() => document.getElementById('btnPlay').textContent);

describe('odd note records among good ones', () => {
  test('each gives the same notes in the drag file, the roll and the preview', async (t) => {
    const songs = ODD.map(([what], i) => song('odd' + i, `Odd ${i} ${what.replace(/[^a-z0-9 ]/gi, '')}`));
    const raw = Object.fromEntries(ODD.map(([, text], i) => ['odd' + i, analysisText(text)]));
    const { page, errors } = await oddPage(t, { songs, raw });

    for (const [i, [what, , kept]] of ODD.entries()) {
      const notes = [...BEFORE, ...(kept ? [kept] : []), ...AFTER];
      await openFromRow(page, songs[i].title);

      // The file: exactly these notes, at their own times (nothing shifted), velocity as read.
      const want = notes.map((n) => [n.pitch, n.start, n.end, n.velocity, 0]).sort(byAll);
      assert.deepEqual(await lastFileNotes(page), want, `${what}: the drag file`);

      // The roll and the band: as drawn from these notes alone.
      await fontsIn(page);
      await page.evaluate(() => window.dispatchEvent(new Event('resize')));
      const clean = { ...MOCK_ANALYSIS, duration: 2, bpm: 120, beats: [0, 0.5, 1, 1.5], notes };
      assert.deepEqual(await canvasesMatch(page, fx.url, { analysis: clean, view: { t0: 0, t1: 2 } }),
        { wave: true, roll: true }, `${what}: the roll and the band`);

      // The preview: the same notes sound, at their times, and the preview plays to its end.
      await page.evaluate((x) => { window.__ctxTime = x; }, CTX_T);
      const mark = await nodeCount(page);
      await page.click('#btnPlay');
      assert.equal(await playText(page), PAUSE, `${what}: playing`);
      assert.deepEqual(await voicesSince(page, mark), notes.map((n) => [n.pitch, n.start]).sort(byAll), `${what}: the preview`);
      await page.evaluate((x) => { window.__ctxTime = x; }, CTX_T + 2.1);
      await page.clock.runFor(16);
      assert.equal(await playText(page), PLAY, `${what}: the preview came to its end`);

      await page.click('#btnBack');
      await page.waitForSelector('#screen-library:not([hidden])');
    }
    assert.deepEqual(errors, []);
  });
});

describe('tempo', () => {
  test('a note at 1 s is at 1 s in the drag file, whatever bpm the analysis gives', async (t) => {
    // [bpm as the JSON text holds it, tempo the file is written at]
    const cases = [['97', 97], ['2', 120], ['1e9', 120], ['-120', 120], ['0', 120], ['"abc"', 120], ['1e400', 120],
      ['"90"', 90], ['null', 120], ['3.75', 3.75]];
    const songs = cases.map(([bpm], i) => song('bpm' + i, `Tempo ${i}`));
    const raw = Object.fromEntries(cases.map(([bpm], i) => ['bpm' + i,
      `{"duration":4,"bpm":${bpm},"notes":[{"pitch":60,"start":1,"end":1.5,"velocity":90,"hand":"R"},`
      + `{"pitch":62,"start":2.5,"end":3,"velocity":90,"hand":"L"}]}`]));
    const { page, errors } = await oddPage(t, { songs, raw });
    for (const [i, [bpm, tempo]] of cases.entries()) {
      await openFromRow(page, songs[i].title);
      const [b64] = (await callsOf(page, 'saveDragMidi')).at(-1);
      const midi = new Midi(Buffer.from(b64, 'base64'));
      assert.ok(Math.abs(midi.header.tempos[0].bpm - tempo) < 1e-3, `bpm ${bpm}: written at ${midi.header.tempos[0].bpm}`);
      const times = midi.tracks[0].notes.map((n) => n.time);
      // Within half a tick of the written tempo.
      const halfTick = 60 / tempo / 480 / 2;
      assert.equal(times.length, 2);
      [1, 2.5].forEach((s, k) => assert.ok(Math.abs(times[k] - s) <= halfTick + 1e-9, `bpm ${bpm}: a note at ${times[k]} s, not ${s} s`));
      await page.click('#btnBack');
      await page.waitForSelector('#screen-library:not([hidden])');
    }
    assert.deepEqual(errors, []);
  });
});

describe('titles', () => {
  test('a title that is not text opens its song, shown as sent and naming the drag file', async (t) => {
    // [title as the song list holds it, as the song screen shows it, the drag file's name]
    const cases = [[{ toString: 1 }, '{"toString":1}', 'toString1.mid'], [42, '42', '42.mid'], [null, '', 'vorla.mid']];
    const songs = cases.map(([title], i) => song('t' + i, title));
    const analyses = Object.fromEntries(songs.map((s) => [s.id, MOCK_ANALYSIS]));
    const { page, errors } = await oddPage(t, { songs, analyses });
    for (const [i, [, shown, file]] of cases.entries()) {
      await page.locator('.song-row').nth(i).click();
      await page.waitForSelector('#screen-song:not([hidden])');
      await page.clock.runFor(300);
      assert.equal(await page.textContent('#songTitle'), shown);
      assert.equal((await callsOf(page, 'saveDragMidi')).at(-1)[1], file);
      await page.click('#btnBack');
      await page.waitForSelector('#screen-library:not([hidden])');
    }
    assert.deepEqual(errors, []);
  });
});

describe('restored records', () => {
  test('a region written as words, or one the song no longer reaches, restores the whole song', async (t) => {
    const { page, errors } = await oddPage(t, { songs: structuredClone(MOCK_SONGS), analyses: { s1: MOCK_ANALYSIS } });
    const TITLE = 'Nocturne in A minor';
    // [record, selTimes, selDur, drag file name]; the song lasts 26 s.
    const cases = [
      ['{"songId":"s1","t0":"a","t1":"b"}', '0:00 – 0:26', WHOLE_TEXT, `${TITLE}.mid`],
      ['{"songId":"s1","t0":"5.4","t1":"10.8"}', '0:05 – 0:10', '5.4 s selected', `${TITLE} 0'05-0'10.mid`],
      ['{"songId":"s1","t0":5,"t1":"x"}', '0:00 – 0:26', WHOLE_TEXT, `${TITLE}.mid`],
      ['{"songId":"s1","t0":null,"t1":null}', '0:00 – 0:26', WHOLE_TEXT, `${TITLE}.mid`],
      ['{"songId":"s1","t0":[1],"t1":{"x":2}}', '0:00 – 0:26', WHOLE_TEXT, `${TITLE}.mid`],
      ['{"songId":"s1","t0":30,"t1":40}', '0:00 – 0:26', WHOLE_TEXT, `${TITLE}.mid`],
      ['{"songId":"s1","t0":26,"t1":40}', '0:00 – 0:26', WHOLE_TEXT, `${TITLE}.mid`],
      ['{"songId":"s1","t0":20,"t1":1e400}', '0:00 – 0:26', WHOLE_TEXT, `${TITLE}.mid`],
      ['{"songId":"s1","t0":20,"t1":40}', '0:20 – 0:26', '6.0 s selected', `${TITLE} 0'20-0'26.mid`],
    ];
    for (const [record, selTimes, selDur, name] of cases) {
      await page.evaluate((text) => sessionStorage.setItem('__vorlaBridgeState',
        JSON.stringify({ token: window.__bridgeState.token, uiState: text })), record);
      await page.reload();
      await page.waitForSelector('#screen-song:not([hidden])');
      await page.clock.runFor(300);
      const shown = await page.evaluate(() => [document.getElementById('selTimes').textContent,
        document.getElementById('selDur').textContent]);
      assert.deepEqual(shown, [selTimes, selDur], record);
      const [b64, fileName] = (await callsOf(page, 'saveDragMidi')).at(-1);
      assert.equal(fileName, name, record);
      // Every note of the file ends after it starts: no note-off before its note-on.
      const midi = new Midi(Buffer.from(b64, 'base64'));
      assert.ok(midi.tracks[0].notes.length > 0, record);
      for (const n of midi.tracks[0].notes) assert.ok(n.durationTicks > 0 && n.ticks >= 0, record);
      // The preview of the restored region comes to an end.
      await page.click('#btnPlay');
      await page.evaluate((x) => { window.__ctxTime = x; }, CTX_T + 30);
      await page.clock.runFor(16);
      assert.equal(await playText(page), PLAY, `${record}: the preview ended`);
    }
    assert.deepEqual(errors, []);
  });
});

describe('analysis fields of the wrong type', () => {
  // A well-formed analysis as JSON text with one field replaced by a value as the service might
  // send it: 4 s at 120 bpm in C major, a beat every 0.5 s, two notes.
  const BASE = { duration: '4', bpm: '120', beats: '[0,0.5,1,1.5,2,2.5,3,3.5]', key: '{"tonic":0,"mode":"major"}',
    notes: '[{"pitch":60,"start":0,"end":1,"velocity":90,"hand":"R"},{"pitch":48,"start":2,"end":3,"velocity":70,"hand":"L"}]' };
  const analysisWith = (field, value) => {
    const f = { ...BASE };
    if (field === 'key.tonic') f.key = `{"tonic":${value},"mode":"major"}`;
    else if (field === 'key.mode') f.key = `{"tonic":0,"mode":${value}}`;
    else if (field === 'each beat') f.beats = `[${value},0.5,${value},1,1.5]`;
    else if (field === 'each note') f.notes = `[${value},${BASE.notes.slice(1, -1)},${value}]`;
    else f[field] = value;
    return `{"version":1,"duration":${f.duration},"bpm":${f.bpm},"beats":${f.beats},"key":${f.key},`
      + `"notes":${f.notes},"chords":[]}`;
  };
  const C_MAJOR = '0:04 · 120 bpm · C major · 2 notes';
  // [field, its value as JSON text, the song's line with it] (node's tables take every value for every field)
  const CASES = [
    ['bpm', '{"toString":1}', '0:04 · 0 bpm · C major · 2 notes'],
    ['bpm', '"abc"', '0:04 · 0 bpm · C major · 2 notes'],
    ['bpm', '1e400', '0:04 · 0 bpm · C major · 2 notes'],
    ['key.mode', '{"toString":1}', '0:04 · 120 bpm · C {"toString":1} · 2 notes'],
    ['key.mode', 'null', '0:04 · 120 bpm · C  · 2 notes'],
    ['key.tonic', '{"valueOf":"x"}', '0:04 · 120 bpm · ? major · 2 notes'],
    ['key.tonic', '[0]', '0:04 · 120 bpm · ? major · 2 notes'],
    ['key', '"C major"', '0:04 · 120 bpm ·  · 2 notes'],
    ['key', '{"toString":1}', '0:04 · 120 bpm · ?  · 2 notes'],
    ['duration', '{"toString":1}', '0:01 · 120 bpm · C major · 2 notes'],
    ['duration', 'null', '0:01 · 120 bpm · C major · 2 notes'],
    ['beats', '{"valueOf":"x"}', C_MAJOR],
    ['each beat', '{"toString":1}', C_MAJOR],
    ['each beat', '[2]', C_MAJOR],
    ['notes', '"abc"', '0:04 · 120 bpm · C major · 0 notes'],
    ['each note', '{"toString":1}', C_MAJOR],
  ];

  test('the song opens with the defaults in their place, and its file, gestures, UI state and stem are set up', async (t) => {
    const rows = CASES.map(([field, value, line]) => ({ field, value, line }));
    const songs = [song('good', 'Well formed'), ...rows.map((r, i) => song("f" + i, `Field ${i} x`))];
    const raw = { good: analysisWith('bpm', '120'), ...Object.fromEntries(rows.map((r, i) => ['f' + i, analysisWith(r.field, r.value)])) };
    const { page, svc, errors } = await oddPage(t, { songs, raw });
    const stemRequests = (id) => svc.api('GET').filter((r) => r.path === `/api/songs/${id}/stems/piano.m4a`).length;
    const texts = () => page.evaluate(() => ['songTitle', 'songMeta', 'selDur'].map((id) => document.getElementById(id).textContent));
    const lastRecord = async () => JSON.parse((await callsOf(page, 'setUiState')).at(-1)[0]);

    // Each odd song opens after another one, so that a file left from the song before would show.
    await openFromRow(page, 'Well formed');
    for (const [i, { field, value, line }] of rows.entries()) {
      const what = `${field} = ${value}`;
      const title = `Field ${i} x`;
      const files = (await callsOf(page, 'saveDragMidi')).length;
      await page.click('#btnBack');
      await page.waitForSelector('#screen-library:not([hidden])');
      await openFromRow(page, title);
      const [shownTitle, meta] = await texts();
      assert.deepEqual([shownTitle, meta], [title, line], what);
      // The drag file is the new song's, the record names it, and its stem was asked for.
      assert.equal((await callsOf(page, 'saveDragMidi')).length, files + 1, `${what}: one new drag file`);
      assert.equal((await callsOf(page, 'saveDragMidi')).at(-1)[1], `${title}.mid`, `${what}: the drag file`);
      assert.deepEqual(await lastRecord(), { songId: 'f' + i, opts: { hands: 'both', split: false, transpose: 0 } }, `${what}: the UI state`);
      await until(page, () => document.getElementById('segAudio').title === 'Original audio unavailable for this song', null, what);
      assert.equal(stemRequests('f' + i), 1, `${what}: the stem`);

      // A gesture on the band selects a region, which the file and the record then hold.
      const band = await page.evaluate(() => {
        const b = document.getElementById('wave').getBoundingClientRect();
        return { left: b.left, width: b.width, y: b.top + b.height / 2 };
      });
      await page.mouse.move(band.left + band.width * 0.3, band.y);
      await page.mouse.down();
      await page.mouse.move(band.left + band.width * 0.6, band.y, { steps: 3 });
      await page.mouse.up();
      await page.clock.runFor(300);
      assert.match((await texts())[2], /^\d+\.\d s selected$/, `${what}: the region`);
      assert.match((await callsOf(page, 'saveDragMidi')).at(-1)[1], new RegExp(`^${title} \\d+'\\d\\d-\\d+'\\d\\d\\.mid$`),
        `${what}: the region's file`);
      const record = await lastRecord();
      assert.ok(record.songId === 'f' + i && record.t1 > record.t0, `${what}: the region's record ${JSON.stringify(record)}`);
    }
    assert.deepEqual(errors, []);
  });
});

describe('the band', () => {
  test('only the primary button starts a selection; others leave the region, the file and the preview alone', async (t) => {
    const { page, errors } = await oddPage(t, { songs: structuredClone(MOCK_SONGS), analyses: { s1: MOCK_ANALYSIS } });
    await openFromRow(page, 'Nocturne in A minor');
    const band = await page.evaluate(() => {
      const b = document.getElementById('wave').getBoundingClientRect();
      return { left: b.left, top: b.top, width: b.width, height: b.height };
    });
    const at = (s) => ({ x: band.left + (s / 26) * band.width, y: band.top + band.height / 2 });
    // A region with the primary button: 5.4 s to 10.8 s (on beats, so snapping keeps it).
    await page.mouse.move(at(5.4).x, at(5.4).y);
    await page.mouse.down();
    await page.mouse.move(at(10.8).x, at(10.8).y, { steps: 3 });
    await page.mouse.up();
    await page.clock.runFor(300);
    const sel = () => page.evaluate(() => document.getElementById('selTimes').textContent);
    assert.equal(await sel(), '0:05 – 0:10');
    const files = (await callsOf(page, 'saveDragMidi')).length;
    await page.click('#btnPlay');

    for (const button of ['right', 'middle']) {
      await page.mouse.move(at(20).x, at(20).y);
      await page.mouse.down({ button });
      await page.mouse.move(at(22).x, at(22).y, { steps: 2 });
      await page.mouse.up({ button });
      await page.clock.runFor(300);
      assert.equal(await sel(), '0:05 – 0:10', `${button} button: the selection stays`);
      assert.equal((await callsOf(page, 'saveDragMidi')).length, files, `${button} button: no new drag file`);
      assert.equal(await playText(page), PAUSE, `${button} button: the preview plays on`);
    }
    assert.deepEqual(errors, []);
  });
});

describe('the preview with a voice the platform refuses', () => {
  test('play() does not throw, the other voices sound, the look-ahead goes on and the preview ends', async (t) => {
    // Notes every 0.4 s over 6 s; the platform refuses to start the oscillator of key 61.
    const notes = Array.from({ length: 15 }, (_, k) => good(k === 2 || k === 9 ? 61 : 60 + (k % 5 === 1 ? 2 : 0), k * 0.4, k * 0.4 + 0.3));
    const analysis = { duration: 6, bpm: 120, beats: [], notes };
    const { page, errors } = await oddPage(t, { songs: [song('v1', 'Voices', { duration_s: 6 })], analyses: { v1: analysis } });
    await page.evaluate(() => {
      const start = OscillatorNode.prototype.start;
      window.__refused = 0;
      OscillatorNode.prototype.start = function (...args) {
        if (Math.abs(this.frequency.value - 440 * 2 ** ((61 - 69) / 12)) < 0.01) { window.__refused++; throw new RangeError('refused'); }
        return start.apply(this, args);
      };
    });
    await openFromRow(page, 'Voices');
    const mark = await nodeCount(page);
    await page.click('#btnPlay');
    assert.equal(await playText(page), PAUSE);
    const expect = (upTo) => notes.filter((n) => n.pitch !== 61 && n.start + 0.05 < upTo).map((n) => [n.pitch, round(n.start)]).sort(byAll);
    assert.deepEqual(await voicesSince(page, mark), expect(2), 'the first window without the refused voice');
    // The look-ahead tops up past the refused voice as the clock moves on.
    for (const now of [1.5, 3, 4.5]) {
      await page.evaluate((x) => { window.__ctxTime = x; }, CTX_T + now);
      await page.clock.runFor(250);
      assert.equal(await playText(page), PAUSE, `at ${now} s`);
    }
    assert.deepEqual(await voicesSince(page, mark), expect(99), 'every other voice, once');
    assert.equal(await page.evaluate(() => window.__refused), 2);
    // The refused voices left nothing in the graph: their oscillators are disconnected again.
    const unstarted = await page.evaluate((m) => window.__audio.snapshot().slice(m)
      .filter((n) => n.kind === 'osc' && n.starts.length === 0).map((n) => n.disconnects), mark);
    assert.deepEqual(unstarted, [1, 1, 1, 1]);
    await page.evaluate((x) => { window.__ctxTime = x; }, CTX_T + 6.2);
    await page.clock.runFor(16);
    assert.equal(await playText(page), PLAY, 'the preview ended at the end of the song');
    // And it plays again.
    await page.evaluate((x) => { window.__ctxTime = x; }, CTX_T);
    await page.click('#btnPlay');
    assert.equal(await playText(page), PAUSE);
    assert.deepEqual(errors, []);
  });
});
