// Formatting helpers, the development-mode switch and the simulated service's data and routes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { fmtDur, fmtDate } from '../../../web/format.js';
import { isDevMode, mockAnswer, MOCK_SONGS, MOCK_ANALYSIS, MOCK_ME, MOCK_CODE, MOCK_TOKEN } from '../../../web/devmode.js';

test('fmtDur: whole minutes and truncated seconds', () => {
  const cases = [
    [null, '?'], [undefined, '?'], [0, '0:00'], [5, '0:05'], [59.9, '0:59'], [60, '1:00'],
    [61.99, '1:01'], [26, '0:26'], [600, '10:00'], [125 * 60, '125:00'], [3599.999, '59:59'],
  ];
  for (const [s, want] of cases) assert.equal(fmtDur(s), want, `fmtDur(${s})`);
});

test('fmtDate: day and month in the local time zone', () => {
  const saved = process.env.TZ;
  try {
    const cases = [
      ['UTC', '2026-03-07T10:00:00Z', '07.03'],
      ['UTC', '2026-12-31T23:59:59Z', '31.12'],
      ['Europe/Paris', '2026-12-31T23:30:00Z', '01.01'], // already the next day in Paris
      ['America/New_York', '2026-03-01T03:00:00Z', '28.02'], // still the day before in New York
      ['UTC', '2026-08-10', '10.08'],
      ['UTC', 'not a date', ''],
      ['UTC', '', ''],
      ['UTC', null, ''],
      ['UTC', undefined, ''],
    ];
    for (const [tz, iso, want] of cases) {
      process.env.TZ = tz;
      assert.equal(fmtDate(iso), want, `fmtDate(${iso}) in ${tz}`);
    }
  } finally {
    if (saved === undefined) delete process.env.TZ; else process.env.TZ = saved;
  }
});

test('development mode switch: the "mock" parameter, or a loopback name without a bridge', () => {
  const cases = [
    // [address, page has a bridge object, development mode]
    ['http://127.0.0.1:8000/', false, true],
    ['http://localhost:8000/index.html', false, true],
    ['http://127.0.0.1:8000/', true, false],
    ['http://localhost/', true, false],
    ['http://[::1]:8000/', false, false],
    ['http://127.0.0.2/', false, false],
    ['http://localhost.example.com/', false, false],
    ['http://example.com/', false, false],
    ['https://juce.backend/', true, false],
    ['juce://juce.backend/', true, false],
    ['http://example.com/?mock', false, true],
    ['http://example.com/?mock=0', true, true],
    ['http://[::1]:8000/?mock=', false, true],
    ['http://example.com/?a=1&mock=false', true, true],
    ['http://example.com/?MOCK', false, false],
    ['http://example.com/?mocked', false, false],
    ['http://example.com/#mock', false, false],
  ];
  for (const [href, bridge, want] of cases) assert.equal(isDevMode(href, bridge), want, `${href} bridge=${bridge}`);
});

test('simulated service: the first matching route answers, whatever the method', () => {
  const cases = [
    ['/api/me', 200, MOCK_ME],
    ['/api/songs', 200, MOCK_SONGS],
    ['/api/songs/s1/analysis', 200, MOCK_ANALYSIS],
    ['/api/songs/s2/analysis', 200, MOCK_ANALYSIS],
    ['/api/songs/s1/stems/piano.m4a', 404, { detail: 'mock: no stems' }],
    ['/api/songs/s9', 200, MOCK_SONGS[0]],
    ['/api/auth/request-link', 200, { sent: true, dev_code: MOCK_CODE }],
    ['/api/auth/token', 200, { token: MOCK_TOKEN, user: { email: MOCK_ME.email, plan: MOCK_ME.plan } }],
    ['/api/other', 404, { detail: 'mock: unknown /api/other' }],
    ['/api/me/', 404, { detail: 'mock: unknown /api/me/' }],
  ];
  for (const [path, status, body] of cases) {
    const answer = mockAnswer(path);
    assert.equal(answer.status, status, path);
    assert.deepEqual(answer.body, body, path);
  }
  // The same objects every time: a song's analysis is the one generated transcription.
  assert.equal(mockAnswer('/api/songs').body, MOCK_SONGS);
  assert.equal(mockAnswer('/api/songs/x/analysis').body, mockAnswer('/api/songs/y/analysis').body);
});

test('simulated data: fixed code, token, account and songs', () => {
  assert.match(MOCK_CODE, /^\d{6}$/);
  assert.match(MOCK_TOKEN, /^[a-z_]{14}$/);
  assert.equal(MOCK_ME.songs_used, 4);
  assert.equal(MOCK_ME.songs_limit, 100);
  assert.deepEqual(MOCK_SONGS.map((s) => [s.id, s.status, s.duration_s, s.notes_count, s.created_at, s.error]), [
    ['s1', 'done', 26, 96, '2026-08-10T10:00:00Z', false],
    ['s2', 'processing', null, null, '2026-08-10T11:00:00Z', false],
    ['s3', 'error', null, null, '2026-08-09T09:00:00Z', true],
  ]);
  assert.equal(MOCK_SONGS[2].title, 'fichier corrompu');
});

test('simulated transcription: beats, key and the 96 generated notes', () => {
  const a = MOCK_ANALYSIS;
  assert.equal(a.duration, 26);
  assert.equal(a.bpm, 112);
  assert.deepEqual(a.key, { tonic: 9, mode: 'minor', confidence: 0.9 });
  assert.deepEqual(a.chords, []);
  assert.equal(a.beats.length, 48);
  assert.equal(a.beats[0], 0);
  assert.equal(a.beats[47], 47 * 0.54);
  assert.ok(Math.abs(a.beats[47] - 25.38) < 1e-9);

  const n = a.notes;
  assert.equal(n.length, 96);
  assert.deepEqual(n[0], { pitch: 55, start: 0, end: 0.35, velocity: 70, hand: 'R' });
  assert.deepEqual(n[1], { pitch: 36, start: 0, end: 0.75, velocity: 80, hand: 'L' });
  assert.deepEqual(n[2], { pitch: 62, start: 0.4, end: 0.4 + 0.35, velocity: 71, hand: 'R' });
  const last = n[n.length - 1];
  assert.deepEqual(last, { pitch: 64, start: 63 * 0.4, end: 63 * 0.4 + 0.35, velocity: 83, hand: 'R' });
  assert.ok(Math.abs(last.end - 25.55) < 1e-9);

  const right = n.filter((x) => x.hand === 'R');
  const left = n.filter((x) => x.hand === 'L');
  assert.equal(right.length, 64);
  assert.equal(left.length, 32);
  assert.deepEqual([...new Set(right.map((x) => x.pitch))].sort((p, q) => p - q),
    Array.from({ length: 24 }, (_, k) => 55 + k));
  assert.deepEqual([...new Set(left.map((x) => x.pitch))].sort((p, q) => p - q), [36, 38, 40, 42, 44, 46, 48, 50]);
  assert.equal(Math.min(...n.map((x) => x.velocity)), 70);
  assert.equal(Math.max(...n.map((x) => x.velocity)), 119);
  assert.ok(Math.max(...n.map((x) => x.end)) < a.duration);
});
