// Runs the web-view bridge test program (BridgeTest.cpp) under Xvfb against the local test service.
//
//   node tests/webview/run.mjs <path to vorla_webview_tests>
//
// The per-user folders are temporary (see xvfb-program.mjs).

import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startService, defaultSongs, SMALL_ANALYSIS, TEST_CODE } from '../support/service.mjs';
import { makeUserFolders, runUnderXvfb } from './xvfb-program.mjs';

const program = process.argv[2];
if (!program) {
  console.error('usage: node run.mjs <vorla_webview_tests>');
  process.exit(2);
}

const here = path.dirname(fileURLToPath(import.meta.url));
const webDir = process.env.VORLA_WEB_DIR || path.resolve(here, '../../web');
const TIMEOUT_MS = 240_000;

const { folders, remove } = await makeUserFolders();

// A token that only this run's sign-in can have produced.
const token = 'tok_bridge_' + Math.random().toString(36).slice(2, 10);
// Besides the default songs, a finished song for the region test of BridgeTest.cpp: 12 s at
// 100 bpm (800 ticks a second), a beat every 0.6 s, and notes placed around the region 2.4 s to
// 5.4 s that the test selects: dropped before it, cut at its start, starting on it, inside it,
// without a velocity, cut at its end, starting on its end, after it. The program's expected
// events are worked out from these notes; change both together. Among them, records that no
// part of the page uses (no pitch, a pitch or a start that is no number, not a record at all)
// must leave the file as it is, and a pitch written as text counts as its number. The title is
// ASCII (the bridge is not trusted with other text here) but holds characters that the file
// name leaves out.
const REGION_SONG = {
  id: 'song-4', title: 'Night Train (v2)', status: 'done', duration_s: 12, notes_count: 8,
  created_at: '2026-03-10T10:00:00Z', error: null,
};
const REGION_ANALYSIS = {
  version: 1,
  duration: 12,
  bpm: 100,
  beats: [0, 0.6, 1.2, 1.8, 2.4, 3, 3.6, 4.2, 4.8, 5.4, 6, 6.6, 7.2, 7.8, 8.4, 9, 9.6, 10.2, 10.8, 11.4],
  key: { tonic: 7, mode: 'major', confidence: 0.7 },
  notes: [
    { pitch: 72, start: 1.0, end: 1.8, velocity: 50, hand: 'R' },
    { pitch: 67, start: 2.1, end: 3.0, velocity: 90, hand: 'R' },
    { pitch: 45, start: 2.4, end: 4.2, velocity: 70, hand: 'L' },
    null,
    { start: 2.9, end: 3.3, velocity: 90, hand: 'R' },
    { pitch: 'abc', start: 2.9, end: 3.3, velocity: 90, hand: 'R' },
    { pitch: 60, start: 'soon', end: 3.3, velocity: 90, hand: 'L' },
    { pitch: '69', start: 3.0, end: 3.6, velocity: 100, hand: 'R' },
    5,
    { pitch: 74, start: 4.2, end: 4.8, hand: 'R' },
    { pitch: 40, start: 4.8, end: 6.0, velocity: 60, hand: 'L' },
    { pitch: 71, start: 5.4, end: 6.0, velocity: 80, hand: 'R' },
    { pitch: 38, start: 6.6, end: 7.2, velocity: 55, hand: 'L' },
  ],
  chords: [],
};
// Two songs whose titles give the same file name ("Take 1.mid"), with notes of their own, for
// the test of two windows open at once: the right hand 60 and the left 48 in one, 72 and 36 in
// the other.
const takeAnalysis = (right, left) => ({
  version: 1, duration: 4, bpm: 120, beats: [0, 0.5, 1, 1.5, 2, 2.5, 3, 3.5],
  key: { tonic: 0, mode: 'major', confidence: 0.8 },
  notes: [
    { pitch: right, start: 0, end: 0.5, velocity: 90, hand: 'R' },
    { pitch: left, start: 0, end: 1, velocity: 70, hand: 'L' },
  ],
  chords: [],
});
const TAKE_SONGS = [
  { id: 'song-5', title: 'Take 1', status: 'done', duration_s: 4, notes_count: 2,
    created_at: '2026-03-11T10:00:00Z', error: null },
  { id: 'song-6', title: 'Take 1!', status: 'done', duration_s: 4, notes_count: 2,
    created_at: '2026-03-12T10:00:00Z', error: null },
];
// A finished song whose title is one word far wider than the window.
const LONG_SONG = {
  id: 'song-8', title: 'Pianosonatainbflatminorgraveandantedoppiomovimentorecordedliveathome'.repeat(3),
  status: 'done', duration_s: 4, notes_count: 2, created_at: '2026-03-13T10:00:00Z', error: null,
};
// A song whose analysis comes over a slow line: its body in SLOW_PIECES pieces, each after the
// program asks for "/__test/release/<n>" (n from 1), so that the page reads it piece by piece.
// 120 notes, every one in the right hand, pitches 40 to 99 twice over.
const SLOW_SONG = {
  id: 'song-7', title: 'Slow line', status: 'done', duration_s: 60, notes_count: 120,
  created_at: '2026-03-13T10:00:00Z', error: null,
};
const SLOW_ANALYSIS = {
  version: 1, duration: 60, bpm: 120, beats: Array.from({ length: 120 }, (_, i) => i / 2),
  key: { tonic: 0, mode: 'major', confidence: 0.8 },
  notes: Array.from({ length: 120 }, (_, i) => ({ pitch: 40 + (i % 60), start: i / 2, end: i / 2 + 0.4, velocity: 80, hand: 'R' })),
  chords: [],
};
const SLOW_PIECES = 4;
const svc = await startService({
  issueToken: token,
  songs: [...defaultSongs(), REGION_SONG, ...TAKE_SONGS, LONG_SONG, SLOW_SONG],
  analyses: {
    'song-1': SMALL_ANALYSIS, [REGION_SONG.id]: REGION_ANALYSIS,
    'song-5': takeAnalysis(60, 48), 'song-6': takeAnalysis(72, 36), [LONG_SONG.id]: takeAnalysis(64, 40),
  },
});
{
  const text = JSON.stringify(SLOW_ANALYSIS);
  const size = Math.ceil(text.length / SLOW_PIECES);
  const chunks = [];
  for (let n = 0; n < SLOW_PIECES; n++) {
    if (n > 0) {
      const released = svc.waitFor((r) => r.path === '/__test/release/' + n, TIMEOUT_MS);
      released.catch(() => {}); // a run that never gets this far drops the connection there
      chunks.push(released);
    }
    chunks.push(text.slice(n * size, (n + 1) * size));
  }
  svc.fail({ method: 'GET', path: '/api/songs/' + SLOW_SONG.id + '/analysis', chunks });
  svc.fail({ path: /^\/__test\/release\//, status: 204, times: Infinity });
  // And a body that stops after its first piece, for good (BridgeTest.cpp reads it with a short limit).
  svc.fail({ method: 'GET', path: '/api/stalled', chunks: ['{"notes":', new Promise(() => {})] });
}
// For the sign-out test of BridgeTest.cpp: once the program asks for "/__test/hold-list", the
// next song list is held back until it asks for "/__test/release-list" (and would then list one
// song, "Held list", which must never show). "/__test/list-held" answers 204 once that list has
// been asked for, "/__test/list-dropped" once the page has dropped its connection (until then
// both answer 404).
{
  svc.fail({ path: /^\/__test\/(hold|release)-list$/, status: 204, times: Infinity });
  svc.waitFor((r) => r.path === '/__test/hold-list', TIMEOUT_MS).then((asked) => {
    const from = svc.requests.indexOf(asked);
    const released = svc.waitFor((r) => r.path === '/__test/release-list', TIMEOUT_MS);
    released.catch(() => {});
    const held = { id: 'song-9', title: 'Held list', status: 'done', duration_s: 4, notes_count: 4,
      created_at: '2026-03-14T10:00:00Z', error: null };
    svc.fail({ method: 'GET', path: '/api/songs', json: [held], until: released });
    return svc.waitFor((r) => svc.requests.indexOf(r) > from && !r.preflight && r.method === 'GET' && r.path === '/api/songs', TIMEOUT_MS);
  }).then((list) => {
    svc.fail({ path: '/__test/list-held', status: 204, times: Infinity });
    return svc.waitDropped(list, TIMEOUT_MS);
  }).then(() => {
    svc.fail({ path: '/__test/list-dropped', status: 204, times: Infinity });
  }).catch(() => {}); // a run that never gets this far
}

const args = [
  '--api-base', svc.url,
  '--code', TEST_CODE,
  '--token', token,
  '--song-id', 'song-1',
  '--song-title', 'Etude one',
  '--region-song-title', REGION_SONG.title,
  '--take-song-titles', TAKE_SONGS.map((s) => s.title).join('|'),
  '--long-song-title', LONG_SONG.title,
  '--slow-song', `${SLOW_SONG.title}|${SLOW_PIECES}|${SLOW_ANALYSIS.notes.length}`,
];

let { failed } = await runUnderXvfb({
  program, args, env: { ...process.env, ...folders, VORLA_WEB_DIR: webDir }, timeoutMs: TIMEOUT_MS,
});

// What the service saw: the page's requests after sign-in carried the token as a bearer token.
const authorized = svc.api('GET').filter((r) => r.path === '/api/songs' && r.authorized).length;
console.log(`${authorized > 0 ? 'ok' : 'not ok'} - the service saw the song list asked for with the token`);
if (authorized === 0) failed = true;

await svc.close();
await remove();
process.exit(failed ? 1 : 0);
