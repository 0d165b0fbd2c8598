// The library's reading of the service's answers: which list entries are songs, the rows' texts,
// the songs announced as finished and the account line; first small tables of list shapes and
// odd fields, then property tests over answers of any shape (texts where numbers belong, null,
// non-finite numbers, entries that are not records, lists that are not lists).
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import fc from 'fast-check';
import { isRecord } from '../../../web/fields.js';
import {
  readSongList, isBusy, statusesById, newlyFinished, readyText, songRow, accountLine,
} from '../../../web/library.js';
import { hostileNumber } from '../../support/hostile.mjs';

const RUNS = Number(process.env.VORLA_FC_RUNS) || 300;
const TIMEOUT = 60_000 + RUNS * 100;

const done = (id, extra = {}) => ({ id, title: 'Song ' + id, status: 'done', duration_s: 61.99, notes_count: 12,
  created_at: '2026-03-07T10:00:00Z', ...extra });
const busy = (id, status = 'processing') => ({ id, title: 'Song ' + id, status, duration_s: null, notes_count: null,
  created_at: '2026-03-08T10:00:00Z' });

describe('list shapes', () => {
  test('entries that are not song records are left out; an answer that is not a list reads as none', () => {
    const a = done('a');
    const b = busy('b');
    const cases = [
      // [what, answer, ids read (null: no list)]
      ['a list of records', [a, b], ['a', 'b']],
      ['an empty list', [], []],
      ['null first', [null, a], ['a']],
      ['a number and a text between records', [a, 5, 'x', b], ['a', 'b']],
      ['booleans, a nested list, NaN', [true, false, [a], NaN, b], ['b']],
      ['nothing but odd entries', [null, 0, '', []], []],
      ['an empty record counts as a record', [{}], [undefined]],
      ['an object, not a list', { songs: [a] }, null],
      ['null', null, null],
      ['a text', '[{"id":"a"}]', null],
      ['a number', 5, null],
    ];
    for (const [what, answer, ids] of cases) {
      const list = readSongList(answer);
      assert.deepEqual(list === null ? null : list.map((s) => s.id), ids, what);
    }
  });

  test('isRecord: objects only', () => {
    for (const [value, want] of [[{}, true], [{ id: 1 }, true], [null, false], [undefined, false], [[], false],
      [5, false], ['x', false], [true, false], [NaN, false]]) {
      assert.equal(isRecord(value), want, String(value));
    }
  });

  test('busy songs: queued and processing only', () => {
    const cases = [['queued', true], ['processing', true], ['done', false], ['error', false], ['Queued', false],
      ['', false], [null, false], [undefined, false], [3, false]];
    for (const [status, want] of cases) assert.equal(isBusy({ status }), want, String(status));
  });
});

describe('rows', () => {
  test('well-formed songs: the texts of the row as before', () => {
    const cases = [
      // [song, done, spinner, name, detail, pill]
      [done('a'), true, false, 'Song a', '1:01 · 12 notes', ['pill done', 'ready']],
      [done('a', { notes_count: null }), true, false, 'Song a', '1:01 · ? notes', ['pill done', 'ready']],
      [done('a', { duration_s: null, notes_count: 0 }), true, false, 'Song a', '? · 0 notes', ['pill done', 'ready']],
      [busy('b'), false, true, 'Song b', '08.03', ['pill busy', 'transcribing']],
      [busy('b', 'queued'), false, true, 'Song b', '08.03', ['pill busy', 'transcribing']],
      [{ ...busy('c'), status: 'error' }, false, false, 'Song c', '08.03', ['pill error', 'failed']],
    ];
    const saved = process.env.TZ;
    process.env.TZ = 'UTC';
    try {
      for (const [song, isDone, spinner, name, detail, pill] of cases) {
        assert.deepEqual(songRow(song), { done: isDone, spinner, name, detail, pill }, JSON.stringify(song));
      }
    } finally {
      if (saved === undefined) delete process.env.TZ; else process.env.TZ = saved;
    }
  });

  test('odd fields: counts and durations that are no finite number show "?", a missing title nothing', () => {
    const cases = [
      // [field values over a finished song, name, detail]
      [{ notes_count: 'abc' }, 'Song a', '1:01 · ? notes'],
      // A number sent as text counts as that number, as everywhere in the page.
      [{ notes_count: '12' }, 'Song a', '1:01 · 12 notes'],
      [{ notes_count: { toString: 1 } }, 'Song a', '1:01 · ? notes'],
      [{ notes_count: { valueOf: 'x' } }, 'Song a', '1:01 · ? notes'],
      [{ notes_count: Infinity }, 'Song a', '1:01 · ? notes'],
      [{ notes_count: {} }, 'Song a', '1:01 · ? notes'],
      [{ duration_s: '61' }, 'Song a', '1:01 · 12 notes'],
      [{ duration_s: { toString: 1 } }, 'Song a', '? · 12 notes'],
      [{ duration_s: { valueOf: 'x' } }, 'Song a', '? · 12 notes'],
      [{ duration_s: 'abc' }, 'Song a', '? · 12 notes'],
      [{ duration_s: NaN }, 'Song a', '? · 12 notes'],
      [{ duration_s: -Infinity }, 'Song a', '? · 12 notes'],
      [{ duration_s: [60] }, 'Song a', '? · 12 notes'],
      [{ title: null }, '', '1:01 · 12 notes'],
      [{ title: undefined }, '', '1:01 · 12 notes'],
      [{ title: 42 }, '42', '1:01 · 12 notes'],
      [{ title: { toString: 1 } }, '{"toString":1}', '1:01 · 12 notes'],
      [{ title: ['a', 1] }, '["a",1]', '1:01 · 12 notes'],
    ];
    for (const [fields, name, detail] of cases) {
      const row = songRow(done('a', fields));
      assert.deepEqual([row.name, row.detail], [name, detail], JSON.stringify(fields));
    }
    // The day of a song not finished: only a text can be a date.
    for (const created of [5, null, {}, 'not a date', true]) {
      assert.equal(songRow({ ...busy('b'), created_at: created }).detail, '', String(created));
    }
  });

  test('announcements: songs that turned "done" since the last list, in order', () => {
    const cases = [
      // [what, statuses before (id -> status), list now, ids announced]
      ['one finished', [['a', 'processing']], [done('a')], ['a']],
      ['first seen already done', [], [done('a')], []],
      ['done before too', [['a', 'done']], [done('a')], []],
      ['was queued, and one still busy', [['a', 'queued'], ['b', 'processing']], [done('a'), busy('b')], ['a']],
      ['two at once, in list order', [['a', 'queued'], ['b', 'error']], [done('b'), done('a')], ['b', 'a']],
      ['status missing or empty before', [['a', null], ['b', '']], [done('a'), done('b')], []],
      ['numeric ids', [[7, 'processing']], [done(7)], [7]],
      ['an id of another type is another song', [['7', 'processing']], [done(7)], []],
    ];
    for (const [what, before, now, ids] of cases) {
      assert.deepEqual(newlyFinished(new Map(before), now).map((s) => s.id), ids, what);
    }
    assert.deepEqual([...statusesById([busy('a'), done('b')])], [['a', 'processing'], ['b', 'done']]);
    assert.equal(readyText(done('a')), '« Song a » is ready');
    assert.equal(readyText({ status: 'done' }), '«  » is ready');
  });

  test('the account line: values as sent; nothing for an answer that is no record', () => {
    const me = { email: 'a@b.c', plan: 'Pro', songs_used: 2, songs_limit: 50 };
    assert.equal(accountLine(me), 'a@b.c · Pro · 2/50 songs this month');
    assert.equal(accountLine({ ...me, songs_used: '2', songs_limit: null }), 'a@b.c · Pro · 2/null songs this month');
    assert.equal(accountLine({ ...me, email: { toString: 1 }, plan: ['x'] }), '{"toString":1} · ["x"] · 2/50 songs this month');
    for (const odd of [null, undefined, 5, 'me', [], true]) assert.equal(accountLine(odd), '', String(odd));
  });
});

// A song record as a careless service might send it: every field of any type, or missing.
const hostileSong = fc.record({
  id: fc.oneof(fc.string({ maxLength: 6 }), hostileNumber),
  // A record of JSON may carry a "toString" of its own, which String() would call.
  title: fc.oneof(fc.string(), hostileNumber, fc.constantFrom({ toString: 1 }, { valueOf: 'x' }), fc.jsonValue()),
  status: fc.oneof(fc.constantFrom('queued', 'processing', 'done', 'error'), fc.string({ maxLength: 4 }), hostileNumber),
  duration_s: hostileNumber,
  notes_count: hostileNumber,
  created_at: fc.oneof(fc.constantFrom('2026-03-07T10:00:00Z', 'not a date', ''), fc.string(), hostileNumber),
}, { requiredKeys: [] });

const hostileEntry = fc.oneof(
  { weight: 5, arbitrary: hostileSong },
  { weight: 2, arbitrary: fc.constantFrom(null, 5, 'x', true, [], [{ id: 'a' }]) },
  { weight: 1, arbitrary: hostileNumber },
  { weight: 1, arbitrary: fc.anything() },
);

const hostileList = fc.oneof(
  { weight: 6, arbitrary: fc.array(hostileEntry, { maxLength: 30 }) },
  { weight: 1, arbitrary: fc.anything() },
);

describe('song lists and records of any shape', () => {
  test('reading a list never throws and keeps exactly its records, in order', { timeout: TIMEOUT }, () => {
    fc.assert(fc.property(hostileList, (answer) => {
      const list = readSongList(answer);
      if (!Array.isArray(answer)) {
        assert.equal(list, null);
        return;
      }
      assert.deepEqual(list, answer.filter((e) => e !== null && typeof e === 'object' && !Array.isArray(e)));
    }), { numRuns: RUNS });
  });

  test('rows, announcements and the poll\'s test never throw; the texts are texts without NaN', { timeout: TIMEOUT }, () => {
    fc.assert(fc.property(hostileList, hostileList, (earlier, later) => {
      const before = statusesById(readSongList(earlier) ?? []);
      const songs = readSongList(later) ?? [];
      const announced = newlyFinished(before, songs);
      for (const song of announced) {
        assert.ok(songs.includes(song));
        assert.equal(song.status, 'done');
        assert.equal(typeof readyText(song), 'string');
      }
      songs.some(isBusy);
      for (const song of songs) {
        const row = songRow(song);
        assert.equal(typeof row.name, 'string');
        assert.equal(typeof row.detail, 'string');
        assert.ok(!row.detail.includes('NaN') && !row.detail.includes('Infinity'), row.detail);
        assert.equal(row.done, song.status === 'done');
      }
    }), { numRuns: RUNS });
  });

  test('the account line never throws on a JSON answer of any shape', { timeout: TIMEOUT }, () => {
    fc.assert(fc.property(fc.oneof(fc.jsonValue(), fc.record({
      email: fc.oneof(fc.string(), hostileNumber, fc.jsonValue()), plan: fc.oneof(fc.string(), hostileNumber, fc.constant({ toString: 1 })),
      songs_used: hostileNumber, songs_limit: hostileNumber,
    }, { requiredKeys: [] })), (me) => {
      assert.equal(typeof accountLine(me), 'string');
    }), { numRuns: RUNS });
  });
});
