// The page's session against a service that answers late, not at all, slowly, with a cut
// connection, with 401 or 503, in plug-in mode in Chromium: the sign-out ends every piece of work
// under way (calling off its requests, so the next sign-in waits for none of them) and nothing of
// it reaches the next session, a file chosen in a session is sent in it whatever screen shows by
// then, the library recovers from failed list and account loads, a refused token leads to the
// sign-in screen, and every request but the upload and the stem gives up once the service has
// been silent for 30 s.
//
// Every page runs on the browser's fake clock, paused from before the page loads, so the poll,
// the pending saves and builds and the 30 s limit move only when a test runs the clock. Answers
// held back by the test service (`until`) let a test act while a request is under way.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fc from 'fast-check';
import { browserFixture, newPage } from '../../support/page-fixture.mjs';
import { settleSpies } from '../../support/settle-spies.mjs';
import { installBridge } from '../../support/bridge.js';
import { shownScreens, toastState, waitToast, clearToast } from '../../support/page-state.mjs';
import { startService, defaultSongs, SMALL_ANALYSIS, TEST_TOKEN, TEST_CODE } from '../../support/service.mjs';
import { sineWav } from '../../support/wav.mjs';
import { until } from '../../support/song-page.mjs';

const STARTED = 'Transcription started · usually 2-3 minutes. You can keep working meanwhile.';
const TIMED_OUT = 'Network error: the service did not answer within 30 s';
const ANALYSIS = '/api/songs/song-1/analysis';
const STEM = '/api/songs/song-1/stems/piano.m4a';

const fx = browserFixture();

// Runs in the page before its scripts: counts decodes of audio when asked for and once the code
// awaiting them has run on (a task later, through a message port, which the fake clock leaves alone),
// and keeps a weak reference to each decoded buffer, which tells whether the page still holds it.
function decodeSpy() {
  window.__decodes = { started: 0, done: 0, buffers: [] };
  const realDecode = BaseAudioContext.prototype.decodeAudioData;
  BaseAudioContext.prototype.decodeAudioData = function (...args) {
    window.__decodes.started++;
    const decoded = realDecode.apply(this, args);
    const mark = () => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => { window.__decodes.done++; };
      channel.port2.postMessage(null);
    };
    decoded.then((buffer) => { window.__decodes.buffers.push(new WeakRef(buffer)); }, () => {});
    decoded.then(mark, mark);
    return decoded;
  };
}

/** For each audio buffer decoded so far, whether the page still holds it after a full garbage collection. */
async function decodedHeld(page) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('HeapProfiler.collectGarbage');
  await cdp.detach();
  return page.evaluate(() => window.__decodes.buffers.map((ref) => ref.deref() !== undefined));
}

/**
 * Waits until `n` requests whose URL ends with `path` have been answered (or failed) and dealt
 * with: the code awaiting each, and the reading of any body it read, has run on.
 */
const dealtWith = (page, path, n = 1) => until(page, ([p, count]) => {
  const is = (u) => u.endsWith(p);
  return window.__fetchDone.filter(is).length >= count
    && window.__bodyDone.filter(is).length === window.__bodyCalled.filter(is).length;
}, [path, n], `${n} answer(s) to ${path}`);

const fetched = (page, path) => page.evaluate((p) => window.__fetches.filter((u) => u.endsWith(p)).length, path);
const fetchedAny = (page, part) => page.evaluate((p) => window.__fetches.some((u) => u.includes(p)), part);
const bridgeCalls = (page) => page.evaluate(() => window.__bridgeCalls.map(({ name, params }) => ({ name, params })));
const rows = (page) => page.$$eval('#songList > *', (els) => els.map((e) => e.querySelector('.name')?.textContent ?? e.className));

/** Waits until every request the page made, every body it read and every bridge call has settled. */
const allSettled = (page) => until(page, () => window.__fetchDone.length === window.__fetches.length
  && window.__bodyDone.length === window.__bodyCalled.length
  && window.__bridgeCalls.every((c) => 'result' in c), null, 'every request and bridge call settled');

const dropFile = (page, name = 'take.mp3') => page.evaluate((n) => {
  const dt = new DataTransfer();
  dt.items.add(new File(['abc'], n, { type: 'audio/mpeg' }));
  document.getElementById('dropZone').dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
}, name);

const TAKE = { name: 'take.mp3', mimeType: 'audio/mpeg', buffer: Buffer.from('abc') };

/** Clicks Browse… and answers the file chooser it opens, still open: the test answers it later. */
async function openChooser(page) {
  const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click('#btnBrowse')]);
  return chooser;
}

const uploadRequests = (svc) => svc.api('POST').filter((r) => r.path === '/api/songs');

function hold() {
  let release;
  const promise = new Promise((r) => { release = r; });
  return { until: promise, release };
}

/**
 * A page in plug-in mode against a fresh test service (`service`: its options; `script(svc)`
 * queues answers before the page loads), with the bridge holding `token` and `uiState`; the
 * clock is paused at 1000 ms before the page loads.
 */
async function sessionPage(t, { token = TEST_TOKEN, uiState = '', service = {}, script } = {}) {
  const svc = await startService(service);
  t.after(() => svc.close());
  if (script) script(svc);
  const { page, errors } = await newPage(fx, t);
  page.on('dialog', (d) => { errors.push('dialog: ' + d.message()); d.dismiss(); });
  await installBridge(page, { apiBase: svc.url, token, uiState });
  await page.addInitScript(settleSpies);
  await page.addInitScript(decodeSpy);
  await page.clock.install({ time: 0 });
  await page.clock.pauseAt(1000);
  await page.goto(fx.url);
  await page.waitForFunction(() => document.getElementById('meta').textContent !== '');
  return { page, svc, errors };
}

const library = (page) => page.waitForSelector('#screen-library:not([hidden]) .song-row');

async function signIn(page) {
  await page.fill('#email', 'tester@example.com');
  await page.click('#btnSendCode');
  await page.waitForSelector('#codeRow:not([hidden])');
  await page.fill('#code', TEST_CODE);
  await page.click('#btnGetToken');
}

/** Signs out and waits for the sign-in screen, which follows the service's answer. */
async function signOut(page, svc) {
  const deletes = svc.api('DELETE').length;
  await page.click('#btnSignOut');
  await page.waitForSelector('#screen-login:not([hidden])');
  await svc.waitFor(() => svc.api('DELETE').length > deletes);
}

describe('sign-out ends the session\'s work', () => {
  for (const how of ['a row click', 'the restore']) {
    test(`an opening under way (${how}) opens nothing once signed out`, async (t) => {
      const held = hold();
      const restore = how === 'the restore';
      const { page, svc, errors } = await sessionPage(t, {
        uiState: restore ? '{"songId":"song-1"}' : '',
        script: (s) => s.fail({ path: ANALYSIS, json: SMALL_ANALYSIS, until: held.until }),
      });
      await library(page);
      if (!restore) await page.click('.song-row:has-text("Etude one")');
      await svc.waitFor((r) => !r.preflight && r.path === ANALYSIS);
      await signOut(page, svc);
      const callsBefore = (await bridgeCalls(page)).length;

      held.release();
      await dealtWith(page, ANALYSIS);
      // Past every pending build (0 and 300 ms), save (250 ms) and poll tick (5000 ms).
      await page.clock.runFor(11_000);
      assert.deepEqual(await shownScreens(page), ['login']);
      assert.equal(await fetchedAny(page, '/stems/'), false, 'no stem is asked for');
      const after = (await bridgeCalls(page)).slice(callsBefore).map((c) => c.name);
      assert.deepEqual(after, [], 'no UI state saved, no drag file built');
      assert.deepEqual(await rows(page), [], 'the signed-out account\'s list is gone');
      assert.equal(await page.textContent('#meLine'), '');
      assert.equal(await fetched(page, '/api/songs'), 1, 'the poll stopped');
      assert.equal((await toastState(page)).hidden, true);

      // Signed in again, the song opens as ever (the record, left as it was, reopens it).
      await signIn(page);
      if (!restore) {
        await library(page);
        await page.click('.song-row:has-text("Etude one")');
      }
      await page.waitForSelector('#screen-song:not([hidden])');
      assert.equal(await fetchedAny(page, '/stems/'), true);
      assert.deepEqual(errors, []);
    });
  }

  test('a stem on its way when the session ended is never used, not even for the same song opened again', async (t) => {
    const held = hold();
    const { page, svc, errors } = await sessionPage(t, {
      script: (s) => s.fail({ path: STEM, text: sineWav({ seconds: 4 }), contentType: 'audio/wav', until: held.until }),
    });
    await library(page);
    await page.click('.song-row:has-text("Etude one")');
    await page.waitForSelector('#screen-song:not([hidden])');
    await svc.waitFor((r) => !r.preflight && r.path === STEM);
    await page.click('#btnBack');
    await library(page);
    await signOut(page, svc);
    await signIn(page);
    await library(page);
    // The new session's opening: this time the service has no stem for it.
    await page.click('.song-row:has-text("Etude one")');
    await page.waitForSelector('#screen-song:not([hidden])');
    await dealtWith(page, STEM, 1);
    assert.equal(await page.getAttribute('#segAudio', 'title'), 'Original audio unavailable for this song');

    held.release();
    await dealtWith(page, STEM, 2);
    // Had the old stem been read, its decoding would have to end (and be dealt with) too.
    await until(page, () => window.__decodes.done === window.__decodes.started, null, 'decoding');
    assert.equal(await page.isDisabled('#segAudio'), true, 'the old session\'s stem is dropped');
    assert.equal(await page.getAttribute('#segAudio', 'title'), 'Original audio unavailable for this song');
    assert.deepEqual(errors, []);
  });

  test('the poll stops, and the next account never sees the last one\'s list, even when its first load fails', async (t) => {
    const { page, svc, errors } = await sessionPage(t);
    await library(page);
    assert.deepEqual(await rows(page), ['Etude one', 'Still working', 'Broken file']);
    await signOut(page, svc);
    const loads = await fetched(page, '/api/songs');
    await page.clock.runFor(20_000);
    assert.equal(await fetched(page, '/api/songs'), loads, 'a busy song no longer keeps the poll going');

    // Another account, whose first list cannot be loaded.
    svc.state.account = { email: 'other@example.com', plan: 'Free', songs_used: 0, songs_limit: 3 };
    svc.state.songs = [{ id: 'x-1', title: 'Other account', status: 'done', duration_s: 4, notes_count: 4,
      created_at: '2026-03-07T10:00:00Z' }];
    svc.state.issueToken = 'tok_other';
    svc.fail({ method: 'GET', path: '/api/songs', noCors: true });
    await signIn(page);
    await waitToast(page, 'Network error: Failed to fetch');
    assert.deepEqual(await shownScreens(page), ['library']);
    assert.equal(await page.textContent('#meLine'), 'other@example.com · Free · 0/3 songs this month');
    assert.deepEqual(await rows(page), [], 'no row of the previous account');

    // Tried again at the next tick, although nothing is busy.
    await page.clock.runFor(5000);
    await page.waitForSelector('.song-row:has-text("Other account")');
    assert.deepEqual(await rows(page), ['Other account']);
    assert.deepEqual(errors, []);
  });

  // How a session ends with the library showing: the user signs out, or the service refuses the
  // token (here at an opening's request).
  const ends = [
    ['a sign-out', async (page) => page.click('#btnSignOut')],
    ['a refused token', async (page, svc) => {
      svc.state.tokens.clear();
      await page.click('.song-row:has-text("Etude one")');
    }],
  ];

  for (const [end, bringAbout] of ends) {
    test(`the session's message goes with it at ${end}`, async (t) => {
      const { page, svc, errors } = await sessionPage(t);
      await library(page);
      svc.state.songs.find((s) => s.id === 'song-2').status = 'done';
      await page.clock.runFor(5000);
      await waitToast(page, '« Still working » is ready');
      await bringAbout(page, svc);
      await page.waitForSelector('#screen-login:not([hidden])');
      assert.equal((await toastState(page)).hidden, true, 'no message of the ended session on the sign-in screen');

      svc.state.tokens.add(TEST_TOKEN);
      await signIn(page);
      await library(page);
      assert.equal((await toastState(page)).hidden, true, 'nor in the next session');
      assert.deepEqual(errors, []);
    });

    test(`the decoded stem is let go at ${end}`, async (t) => {
      const { page, svc, errors } = await sessionPage(t, { service: { stems: { 'song-1': sineWav({ seconds: 4 }) } } });
      await library(page);
      await page.click('.song-row:has-text("Etude one")');
      await page.waitForSelector('#screen-song:not([hidden])');
      await page.waitForFunction(() => !document.getElementById('segAudio').disabled);
      await page.click('#btnBack');
      await library(page);
      // Back keeps the session's stem (the song may be opened again); the check sees it held.
      assert.deepEqual(await decodedHeld(page), [true], 'the preview engine holds the stem');

      await bringAbout(page, svc);
      await page.waitForSelector('#screen-login:not([hidden])');
      await allSettled(page);
      assert.deepEqual(await decodedHeld(page), [false], 'nothing holds the ended session\'s stem');
      assert.deepEqual(errors, []);
    });
  }
});

describe('nothing of a signed-out session reaches the next one', () => {
  // The next account: its own token, account and songs (one busy, so that the poll asks for the
  // list again and shows which token the page holds).
  const OTHER_TOKEN = 'tok_other';
  const OTHER_LINE = 'other@example.com · Free · 0/3 songs this month';
  const OTHER_ROWS = ['Other account', 'Other busy'];
  function nextAccount(svc) {
    svc.state.issueToken = OTHER_TOKEN;
    svc.state.account = { email: 'other@example.com', plan: 'Free', songs_used: 0, songs_limit: 3 };
    svc.state.songs = [
      { id: 'x-1', title: 'Other account', status: 'done', duration_s: 4, notes_count: 4, created_at: '2026-03-07T10:00:00Z' },
      { id: 'x-2', title: 'Other busy', status: 'queued', duration_s: null, notes_count: null, created_at: '2026-03-08T10:00:00Z' },
    ];
  }

  async function signInNext(page, svc) {
    nextAccount(svc);
    await signIn(page);
    await page.waitForSelector('#screen-library:not([hidden]) .song-row:has-text("Other account")');
  }

  const tokenCalls = async (page) => (await bridgeCalls(page)).filter((c) => c.name === 'setAuthToken').map((c) => c.params[0]);

  /**
   * Once everything under way has settled: the next session shows its screen, rows and account
   * line and no message; its token is in the native store, where only the sign-out's removal and
   * the sign-in's store (`stored`: the tokens stored, in order) ever touched it, and in the page,
   * whose next request (the poll) carries it.
   */
  async function nextSessionIntact(page, svc, errors, { stored = ['', OTHER_TOKEN] } = {}) {
    await allSettled(page);
    assert.deepEqual(await shownScreens(page), ['library']);
    assert.deepEqual(await rows(page), OTHER_ROWS);
    assert.equal(await page.textContent('#meLine'), OTHER_LINE);
    assert.equal((await toastState(page)).hidden, true, 'no message of the signed-out session');
    assert.equal(await page.evaluate(() => window.__bridgeState.token), OTHER_TOKEN, 'the token in the native store');
    assert.deepEqual(await tokenCalls(page), stored);
    const lists = () => svc.api('GET').filter((r) => r.path === '/api/songs');
    const seen = lists().length;
    await page.clock.runFor(5000);
    await svc.waitFor(() => lists().length > seen);
    assert.equal(lists().pop().headers.authorization, 'Bearer ' + OTHER_TOKEN, 'the token in the page');
    await allSettled(page);
    assert.deepEqual(await shownScreens(page), ['library']);
    assert.deepEqual(await rows(page), OTHER_ROWS);
    assert.deepEqual(errors, []);
  }

  test('the sign-out shows the sign-in screen at once; when it finishes after the next sign-in, it changes nothing', async (t) => {
    const held = hold();
    const { page, svc, errors } = await sessionPage(t);
    await library(page);
    svc.fail({ method: 'DELETE', path: '/api/auth/token', until: held.until });
    await page.click('#btnSignOut');
    await page.waitForSelector('#screen-login:not([hidden])');
    const del = await svc.waitFor((r) => !r.preflight && r.method === 'DELETE');
    assert.equal(del.headers.authorization, 'Bearer ' + TEST_TOKEN, 'the ended token is named');
    assert.deepEqual(await tokenCalls(page), [''], 'the token leaves the native store at once');

    await signInNext(page, svc);
    held.release();
    await nextSessionIntact(page, svc, errors);
  });

  for (const start of ['a sign-in', 'the boot']) {
    test(`a sign-out calls off the first list still on its way (session begun by ${start}): the next account signs in at once and sees its own library`, async (t) => {
      const held = hold();
      const { page, svc, errors } = await sessionPage(t, {
        token: start === 'the boot' ? TEST_TOKEN : '',
        script: (s) => s.fail({ method: 'GET', path: '/api/songs', json: defaultSongs(), until: held.until }),
      });
      if (start === 'a sign-in') await signIn(page);
      await page.waitForSelector('#screen-library:not([hidden])');
      const first = await svc.waitFor((r) => !r.preflight && r.method === 'GET' && r.path === '/api/songs');
      await page.click('#btnSignOut');
      await page.waitForSelector('#screen-login:not([hidden])');
      assert.equal(await page.isDisabled('#btnGetToken'), false, 'the Sign in button is free at once');

      // The held list is never released before the next account's library shows.
      await signInNext(page, svc);
      assert.deepEqual(await rows(page), OTHER_ROWS);
      assert.equal(await page.textContent('#meLine'), OTHER_LINE);
      await svc.waitDropped(first);
      const del = svc.api('DELETE')[0];
      assert.equal(del.headers.authorization, 'Bearer ' + TEST_TOKEN, 'the sign-out\'s own request went out');
      held.release();
      await nextSessionIntact(page, svc, errors, { stored: start === 'a sign-in' ? [TEST_TOKEN, '', OTHER_TOKEN] : ['', OTHER_TOKEN] });
      assert.equal(del.dropped, false, 'and was not called off');
    });
  }

  // How a session that a chooser was opened in ends: the user signs out, or the service refuses
  // the token (at the poll's list reload: a song is busy).
  const chooserEnds = [
    ['a sign-out', (page, svc) => signOut(page, svc), ['', OTHER_TOKEN]],
    ['a refused token', async (page, svc) => {
      svc.state.tokens.clear();
      await page.clock.runFor(5000);
      await page.waitForSelector('#screen-login:not([hidden])');
    }, [OTHER_TOKEN]],
  ];
  for (const [end, bringAbout, stored] of chooserEnds) {
    test(`a chooser opened before ${end} and answered in the next session sends nothing`, async (t) => {
      const { page, svc, errors } = await sessionPage(t);
      await library(page);
      const chooser = await openChooser(page);
      await bringAbout(page, svc);
      await signInNext(page, svc);
      const requests = await fetched(page, '/api/songs');
      await chooser.setFiles(TAKE);
      // An upload would have asked for its request at once, in the event's own handler.
      assert.equal(await fetched(page, '/api/songs'), requests, 'no upload');
      await nextSessionIntact(page, svc, errors, { stored });
      assert.deepEqual(svc.state.uploads, []);
      assert.equal(uploadRequests(svc).length, 0);
    });
  }

  // Late answers to the session's requests that only its poll makes. Each is asked for by the tick
  // after the library loaded: the account again (the first answer was refused with 503) or the
  // list (a song is busy).
  const pollRequests = [
    ['the account asked for again', '/api/me', JSON.stringify({ email: 'tester@example.com', plan: 'Pro' }),
      (s) => s.fail({ method: 'GET', path: '/api/me', status: 503, json: { detail: 'Accounts offline' } })],
    ['the poll\'s list reload', '/api/songs', JSON.stringify(defaultSongs()), null],
  ];
  const lateAnswers = [
    ['answered 401 after the next sign-in', (held) => ({ status: 401, json: { detail: 'Not authenticated' }, until: held.until }), false],
    ['its body held past the sign-out and released after the next sign-in', (held, body) => ({ chunks: [held.until, body] }), true],
  ];
  for (const [what, path, body, script] of pollRequests) {
    for (const [how, answer, bodyHeld] of lateAnswers) {
      test(`${what}, ${how}, changes nothing`, async (t) => {
        const held = hold();
        const { page, svc, errors } = await sessionPage(t, { script });
        await library(page);
        const asked = () => svc.api('GET').filter((r) => r.path === path).length;
        const reads = await page.evaluate((p) => window.__jsonCalled.filter((u) => u.endsWith(p)).length, path);
        const seen = asked();
        svc.fail({ method: 'GET', path, ...answer(held, body) });
        await page.clock.runFor(5000);
        await svc.waitFor(() => asked() > seen);
        if (bodyHeld) {
          await until(page, ([p, n]) => window.__jsonCalled.filter((u) => u.endsWith(p)).length > n,
            [path, reads], 'the held body read');
        }
        await clearToast(page);
        await signOut(page, svc);
        await signInNext(page, svc);
        held.release();
        await nextSessionIntact(page, svc, errors);
      });
    }
  }

  test('a second click on Sign out starts no second sign-out', async (t) => {
    const first = hold();
    const second = hold();
    const { page, svc, errors } = await sessionPage(t);
    await library(page);
    svc.fail({ method: 'DELETE', path: '/api/auth/token', until: first.until });
    svc.fail({ method: 'DELETE', path: '/api/auth/token', until: second.until });
    await page.click('#btnSignOut');
    await svc.waitFor((r) => !r.preflight && r.method === 'DELETE');
    // The button is out of sight now; a click that reaches it all the same does nothing.
    await page.evaluate(() => document.getElementById('btnSignOut').click());
    first.release();
    await page.waitForSelector('#screen-login:not([hidden])');
    await signInNext(page, svc);
    second.release();
    await allSettled(page);
    assert.equal(svc.api('DELETE').length, 1, 'one sign-out request');
    await nextSessionIntact(page, svc, errors);
  });

  test('no file leaves while the sign-out is under way, dropped or chosen', async (t) => {
    const held = hold();
    const { page, svc, errors } = await sessionPage(t);
    await library(page);
    svc.fail({ method: 'DELETE', path: '/api/auth/token', until: held.until });
    await page.click('#btnSignOut');
    await svc.waitFor((r) => !r.preflight && r.method === 'DELETE');
    // Neither can reach the page through its hidden library but by a script (or a chooser
    // that was open at the click); either way nothing is sent.
    await dropFile(page);
    await page.setInputFiles('#fileInput', { name: 'chosen.wav', mimeType: 'audio/wav', buffer: Buffer.from('RIFF') });
    // An upload would have asked for its request at once, in the event's own handler.
    assert.equal(await fetched(page, '/api/songs'), 1, 'no upload, no list reload');
    assert.equal(await page.evaluate(() => document.getElementById('dropZone').classList.contains('over')), false);
    assert.equal((await toastState(page)).hidden, true);
    held.release();
    await signInNext(page, svc);
    await nextSessionIntact(page, svc, errors);
    assert.deepEqual(svc.state.uploads, []);
    assert.equal(svc.api('POST').filter((r) => r.path === '/api/songs').length, 0);
  });

  const outcomes = [
    // [what, scripted answer to the upload]
    ['its acceptance', { status: 201, json: { id: 'song-100', title: 'take', status: 'queued' } }],
    ['its refusal', { status: 422, json: { detail: 'Unsupported audio' } }],
    ['a 401', { status: 401, json: { detail: 'Not authenticated' } }],
    ['its failure', { noCors: true }],
  ];
  for (const [what, answer] of outcomes) {
    test(`an upload under way at the sign-out: ${what}, after the next sign-in, is never heard of`, async (t) => {
      const held = hold();
      const { page, svc, errors } = await sessionPage(t);
      await library(page);
      svc.fail({ method: 'POST', path: '/api/songs', ...answer, until: held.until });
      await dropFile(page);
      await svc.waitFor((r) => !r.preflight && r.method === 'POST' && r.path === '/api/songs');
      await signOut(page, svc);
      await signInNext(page, svc);
      held.release();
      await nextSessionIntact(page, svc, errors);
      assert.equal(await page.evaluate(() => document.getElementById('dropZone').classList.contains('over')), false);
    });
  }

  for (const when of ['before', 'after']) {
    test(`a list whose body is held past the sign-out, released ${when} the next sign-in, never shows`, async (t) => {
      const held = hold();
      const { page, svc, errors } = await sessionPage(t, {
        script: (s) => s.fail({ method: 'GET', path: '/api/songs', chunks: [held.until, JSON.stringify(defaultSongs())] }),
      });
      await page.waitForSelector('#screen-library:not([hidden])');
      // The answer has begun and its body is being read.
      await until(page, () => window.__jsonCalled.some((u) => u.endsWith('/api/songs')), null, 'the list\'s body read');
      await signOut(page, svc);
      if (when === 'before') {
        held.release();
        await allSettled(page);
        assert.deepEqual(await rows(page), [], 'the signed-out account\'s rows stay gone');
        assert.equal((await toastState(page)).hidden, true);
      }
      await signInNext(page, svc);
      if (when === 'after') held.release();
      await nextSessionIntact(page, svc, errors);
    });
  }
});

describe('a file chosen in a session is sent in it, whatever screen shows by then', () => {
  // The library shows before its first list has come, and the restore opens the recorded song as
  // soon as one does: here while the chooser opened from the library is still open.
  const firstLists = [
    // [how the first list comes late, its scripted answer, what brings it]
    ['held back, then released', (held) => ({ json: defaultSongs(), until: held.until }), (page, held) => held.release()],
    ['failed, then brought by the poll', () => ({ noCors: true }), (page) => page.clock.runFor(5000)],
  ];
  for (const [how, answer, bring] of firstLists) {
    test(`a chooser answered after the restore opened the recorded song uploads the file (first list ${how})`, async (t) => {
      const held = hold();
      const { page, svc, errors } = await sessionPage(t, {
        uiState: '{"songId":"song-1"}',
        script: (s) => s.fail({ method: 'GET', path: '/api/songs', ...answer(held) }),
      });
      await page.waitForSelector('#screen-library:not([hidden])');
      await svc.waitFor((r) => !r.preflight && r.path === '/api/songs');
      const chooser = await openChooser(page);
      await bring(page, held);
      await page.waitForSelector('#screen-song:not([hidden])');
      await clearToast(page);
      const requests = await fetched(page, '/api/songs');

      await chooser.setFiles(TAKE);
      await waitToast(page, STARTED);
      assert.deepEqual(await shownScreens(page), ['song'], 'the song stays open');
      assert.equal(await page.textContent('#songTitle'), 'Etude one');
      const sent = uploadRequests(svc);
      assert.equal(sent.length, 1);
      assert.equal(sent[0].headers.authorization, 'Bearer ' + TEST_TOKEN, 'sent with the session\'s token');
      assert.deepEqual(svc.state.uploads, [{ filename: 'take.mp3', size: 3 }]);
      // The upload and the list's reload after it.
      await dealtWith(page, '/api/songs', requests + 2);
      assert.deepEqual(await rows(page), ['take', 'Etude one', 'Still working', 'Broken file'], 'the list reloaded');
      assert.deepEqual(await toastState(page), { text: STARTED, hidden: false, error: false });
      assert.deepEqual(errors, []);
    });
  }
});

describe('the library recovers', () => {
  // Nothing busy: only the failed load keeps the poll going.
  const quietSongs = () => defaultSongs().filter((s) => s.status !== 'processing');
  const cases = [
    // [what, scripted answer to the list, message at boot (null: none)]
    ['refused with 503', { status: 503, json: { detail: 'busy' } }, null],
    ['cut off (no answer the browser accepts)', { noCors: true }, 'Network error: Failed to fetch'],
    ['cut off (connection closed)', { destroy: true }, 'Network error: Failed to fetch'],
    ['not JSON', { status: 200, text: '<html>portal</html>' }, /^Network error: .*JSON/],
    ['JSON but not a list', { status: 200, json: { songs: [] } }, 'Network error: unreadable song list'],
  ];
  for (const [what, answer, message] of cases) {
    test(`a first list load ${what} is tried at every tick until one loads; the restore follows it`, async (t) => {
      const { page, svc, errors } = await sessionPage(t, {
        uiState: '{"songId":"song-1"}',
        service: { songs: quietSongs() },
        script: (s) => s.fail({ method: 'GET', path: '/api/songs', ...answer, times: Infinity }),
      });
      await page.waitForSelector('#screen-library:not([hidden])');
      await dealtWith(page, '/api/songs', 1);
      if (message) await waitToast(page, message);
      const shown = await toastState(page);
      assert.equal(shown.hidden, !message, 'a message only for a list that cannot be had');
      if (message) assert.equal(shown.error, true);
      assert.deepEqual(await rows(page), []);

      // Still failing at the next tick: no rows, no restore, and no new message.
      await clearToast(page);
      await page.clock.runFor(5000);
      await dealtWith(page, '/api/songs', 2);
      assert.deepEqual(await rows(page), []);
      assert.equal(await fetchedAny(page, '/analysis'), false);
      assert.equal((await toastState(page)).hidden, true, 'a tick is silent');

      // The service mends: the next tick loads the list, and the recorded song reopens.
      svc.clearFailures();
      await page.clock.runFor(5000);
      await page.waitForSelector('#screen-song:not([hidden])');
      assert.equal(await page.textContent('#songTitle'), 'Etude one');
      await page.click('#btnBack');
      await library(page);
      assert.deepEqual(await rows(page), ['Etude one', 'Broken file']);
      // Loaded: the poll is quiet again.
      const loads = await fetched(page, '/api/songs');
      await page.clock.runFor(15_000);
      assert.equal(await fetched(page, '/api/songs'), loads);
      assert.deepEqual(errors, []);
    });
  }

  for (const at of ['boot', 'sign-in']) {
    test(`an account refused at ${at} is asked again at every tick, silently, until it comes`, async (t) => {
      const { page, svc, errors } = await sessionPage(t, {
        token: at === 'boot' ? TEST_TOKEN : '',
        service: { songs: quietSongs() },
        script: (s) => s.fail({ method: 'GET', path: '/api/me', status: 503, json: { detail: 'Accounts offline' } }),
      });
      if (at === 'sign-in') await signIn(page);
      await library(page);
      await waitToast(page, 'Accounts offline');
      assert.equal(await page.textContent('#meLine'), '');

      // Ticks whose requests fail in other ways: silent, and the line stays empty.
      for (const [n, answer] of [[2, { noCors: true }], [3, { status: 500, text: 'oops' }], [4, { status: 200, text: '<html>portal</html>' }]]) {
        svc.fail({ method: 'GET', path: '/api/me', ...answer });
        await clearToast(page);
        await page.clock.runFor(5000);
        await dealtWith(page, '/api/me', n);
        assert.equal(await page.textContent('#meLine'), '', `tick ${n - 1}`);
        assert.equal((await toastState(page)).hidden, true, `tick ${n - 1} is silent`);
      }

      // The next tick gets it; then the account is asked for no more, and the list (nothing busy) neither.
      await page.clock.runFor(5000);
      await page.waitForFunction(() => document.getElementById('meLine').textContent !== '');
      assert.equal(await page.textContent('#meLine'), 'tester@example.com · Pro · 2/50 songs this month');
      const [accounts, lists] = [await fetched(page, '/api/me'), await fetched(page, '/api/songs')];
      await page.clock.runFor(20_000);
      assert.deepEqual([await fetched(page, '/api/me'), await fetched(page, '/api/songs')], [accounts, lists]);
      assert.deepEqual(await rows(page), ['Etude one', 'Broken file']);
      assert.deepEqual(errors, []);
    });
  }

  test('list entries that are not song records are skipped; an upload and the poll go on', async (t) => {
    const songs = defaultSongs();
    const { page, svc, errors } = await sessionPage(t, {
      service: { songs: [null, songs[0], 5, 'x', songs[1], true, [], songs[2]] },
    });
    await library(page);
    assert.deepEqual(await rows(page), ['Etude one', 'Still working', 'Broken file']);

    await page.evaluate(() => {
      const dt = new DataTransfer();
      dt.items.add(new File(['abc'], 'take.mp3', { type: 'audio/mpeg' }));
      document.getElementById('dropZone').dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
    });
    await waitToast(page, STARTED);
    await page.waitForSelector('.song-row:has-text("take")');
    assert.deepEqual(await rows(page), ['take', 'Etude one', 'Still working', 'Broken file']);
    assert.equal((await toastState(page)).text, STARTED);

    // The busy song finishes: announced at the next tick as ever.
    svc.state.songs.find((s) => s && s.id === 'song-2').status = 'done';
    await page.clock.runFor(5000);
    await waitToast(page, '« Still working » is ready');
    assert.deepEqual(errors, []);
  });

  const reloads = [
    // [what, scripted answer to the reload after the upload]
    ['cannot be made', { noCors: true }],
    ['is refused', { status: 503, json: { detail: 'busy' } }],
    ['is not JSON', { status: 200, text: 'oops' }],
  ];
  for (const [what, answer] of reloads) {
    test(`an accepted upload whose reload ${what} is reported as started; the next tick shows it`, async (t) => {
      const { page, svc, errors } = await sessionPage(t, { service: { songs: quietSongs() } });
      await library(page);
      svc.fail({ method: 'GET', path: '/api/songs', ...answer });
      await page.evaluate(() => {
        const dt = new DataTransfer();
        dt.items.add(new File(['abc'], 'take.mp3', { type: 'audio/mpeg' }));
        document.getElementById('dropZone').dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
      });
      await dealtWith(page, '/api/songs', 2);
      await page.waitForFunction(() => !document.getElementById('dropZone').classList.contains('over'));
      assert.deepEqual(await toastState(page), { text: STARTED, hidden: false, error: false });
      assert.deepEqual(await rows(page), ['Etude one', 'Broken file'], 'the rows shown before stay');
      assert.equal(svc.state.uploads.length, 1);

      await page.clock.runFor(5000);
      await page.waitForSelector('.song-row:has-text("take")');
      assert.deepEqual(await rows(page), ['take', 'Etude one', 'Broken file']);
      assert.deepEqual(errors, []);
    });
  }

  test('a reload the service is slow to answer is not joined by another at the next ticks', async (t) => {
    const held = hold();
    const { page, svc, errors } = await sessionPage(t);
    await library(page);
    const before = await fetched(page, '/api/songs');
    const lists = () => svc.api('GET').filter((r) => r.path === '/api/songs').length;
    const seen = lists();
    svc.fail({ method: 'GET', path: '/api/songs', json: [], until: held.until });
    await page.clock.runFor(5000);
    await svc.waitFor(() => lists() > seen);
    await page.clock.runFor(20_000);
    assert.equal(await fetched(page, '/api/songs'), before + 1, 'one reload under way, however many ticks pass');
    held.release();
    assert.deepEqual(errors, []);
  });
});

describe('a token the service no longer accepts leads to the sign-in screen', () => {
  const cases = [
    // [what is answered 401, how it is brought about]
    ['a list reload', async (page, svc) => {
      svc.state.tokens.clear();
      await page.clock.runFor(5000);
    }],
    ['an opening', async (page, svc) => {
      svc.state.tokens.clear();
      await page.click('.song-row:has-text("Etude one")');
    }],
    ['the stem, with a change to the song still pending', async (page, svc) => {
      const held = hold();
      svc.fail({ path: STEM, status: 401, json: { detail: 'Token expired' }, until: held.until });
      await page.click('.song-row:has-text("Etude one")');
      await page.waitForSelector('#screen-song:not([hidden])');
      await page.click('#trPlus'); // a drag build and a save now wait for the clock
      await svc.waitFor((r) => !r.preflight && r.path === STEM);
      held.release();
    }],
    ['an upload', async (page, svc) => {
      svc.state.tokens.clear();
      await page.evaluate(() => {
        const dt = new DataTransfer();
        dt.items.add(new File(['abc'], 'take.mp3', { type: 'audio/mpeg' }));
        document.getElementById('dropZone').dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
      });
    }],
  ];
  for (const [what, bringAbout] of cases) {
    test(`401 to ${what}`, async (t) => {
      const { page, svc, errors } = await sessionPage(t);
      await library(page);
      await bringAbout(page, svc);
      await page.waitForSelector('#screen-login:not([hidden])');
      const callsAt401 = (await bridgeCalls(page)).length;
      const requests = svc.api().length;
      await page.clock.runFor(20_000);
      assert.deepEqual(await shownScreens(page), ['login']);
      assert.equal((await toastState(page)).hidden, true, 'no message');
      assert.deepEqual(await rows(page), []);
      assert.equal(svc.api().length, requests, 'nothing more is sent: no poll, no stem');
      assert.deepEqual((await bridgeCalls(page)).slice(callsAt401), [], 'no save, no drag file, no token change');
      assert.equal(await page.evaluate(() => window.__bridgeState.token), TEST_TOKEN, 'the token stays');
      assert.equal(await page.isHidden('#codeRow'), true);

      // The stale token still goes with the sign-in requests until a sign-in replaces it.
      svc.state.tokens.clear();
      await signIn(page);
      await library(page);
      const signInRequest = svc.api('POST').filter((r) => r.path === '/api/auth/token').pop();
      assert.equal(signInRequest.headers.authorization, 'Bearer ' + TEST_TOKEN);
      assert.deepEqual(await rows(page), ['Etude one', 'Still working', 'Broken file']);
      assert.deepEqual(errors, []);
    });
  }
});

describe('nothing waits for ever', () => {
  test('boot: an account request that never answers ends in the sign-in screen after 30 s', async (t) => {
    const held = hold();
    const { page, svc, errors } = await sessionPage(t, {
      script: (s) => s.fail({ method: 'GET', path: '/api/me', json: {}, until: held.until }),
    });
    await svc.waitFor((r) => !r.preflight && r.path === '/api/me');
    await page.clock.runFor(29_999);
    assert.deepEqual(await shownScreens(page), []);
    await page.clock.runFor(1);
    await page.waitForSelector('#screen-login:not([hidden])');
    await waitToast(page, TIMED_OUT);
    assert.equal((await toastState(page)).error, true);
    held.release();
    assert.deepEqual(errors, []);
  });

  test('boot: a list that never answers leaves the library with a message; the poll tries again', async (t) => {
    const held = hold();
    const { page, svc, errors } = await sessionPage(t, {
      script: (s) => s.fail({ method: 'GET', path: '/api/songs', json: [], until: held.until }),
    });
    await page.waitForSelector('#screen-library:not([hidden])');
    await svc.waitFor((r) => !r.preflight && r.path === '/api/songs');
    await page.clock.runFor(30_000);
    await waitToast(page, TIMED_OUT);
    assert.deepEqual(await shownScreens(page), ['library']);
    assert.deepEqual(await rows(page), []);
    await page.clock.runFor(5000);
    await library(page);
    assert.deepEqual(await rows(page), ['Etude one', 'Still working', 'Broken file']);
    held.release();
    assert.deepEqual(errors, []);
  });

  test('the code request and the sign-in give up after 30 s and free their buttons', async (t) => {
    const { page, svc, errors } = await sessionPage(t, { token: '' });
    await page.waitForSelector('#screen-login:not([hidden])');
    for (const [button, path] of [['#btnSendCode', '/api/auth/request-link'], ['#btnGetToken', '/api/auth/token']]) {
      const held = hold();
      svc.fail({ method: 'POST', path, json: { sent: true }, until: held.until });
      await clearToast(page);
      await page.fill('#email', 'tester@example.com');
      await page.evaluate(() => { document.getElementById('code').value = '123456'; });
      const sent = svc.api('POST').length;
      await page.evaluate((b) => document.querySelector(b).click(), button);
      await svc.waitFor(() => svc.api('POST').length > sent);
      assert.equal(await page.isDisabled(button), true);
      await page.clock.runFor(29_999);
      assert.equal(await page.isDisabled(button), true, button);
      await page.clock.runFor(1);
      await waitToast(page, TIMED_OUT);
      assert.equal(await page.isDisabled(button), false, button);
      assert.deepEqual(await shownScreens(page), ['login']);
      held.release();
    }
    assert.deepEqual(errors, []);
  });

  test('an opening gives up after 30 s; the library stays', async (t) => {
    const held = hold();
    const { page, svc, errors } = await sessionPage(t);
    await library(page);
    svc.fail({ path: ANALYSIS, json: SMALL_ANALYSIS, until: held.until });
    await page.click('.song-row:has-text("Etude one")');
    await svc.waitFor((r) => !r.preflight && r.path === ANALYSIS);
    await page.clock.runFor(30_000);
    await waitToast(page, TIMED_OUT);
    assert.deepEqual(await shownScreens(page), ['library']);
    held.release();
    await dealtWith(page, ANALYSIS);
    assert.deepEqual(await shownScreens(page), ['library'], 'the answer that came too late opens nothing');
    assert.deepEqual(errors, []);
  });

  test('a sign-out the service never answers: the sign-in screen at once, and nothing when it fails', async (t) => {
    const held = hold();
    const { page, svc, errors } = await sessionPage(t);
    await library(page);
    svc.fail({ method: 'DELETE', path: '/api/auth/token', until: held.until });
    await page.click('#btnSignOut');
    const del = await svc.waitFor((r) => !r.preflight && r.method === 'DELETE');
    assert.equal(del.headers.authorization, 'Bearer ' + TEST_TOKEN, 'the ended token is named');
    assert.deepEqual(await shownScreens(page), ['login']);
    assert.equal(await page.locator('.song-row').count(), 0, 'the signed-out account\'s rows are gone at once');
    assert.deepEqual((await bridgeCalls(page)).filter((c) => c.name === 'setAuthToken'), [{ name: 'setAuthToken', params: [''] }]);
    await page.clock.runFor(30_000);
    await dealtWith(page, '/api/auth/token');
    assert.deepEqual(await shownScreens(page), ['login']);
    assert.equal((await toastState(page)).hidden, true, 'a sign-out that could not be sent is not reported');
    held.release();
    assert.deepEqual(errors, []);
  });

  test('the upload and the stem have no time limit', async (t) => {
    const upload = hold();
    const stem = hold();
    const { page, svc, errors } = await sessionPage(t);
    await library(page);
    svc.fail({ method: 'POST', path: '/api/songs', status: 201, json: {}, until: upload.until });
    svc.fail({ path: STEM, text: sineWav({ seconds: 4 }), contentType: 'audio/wav', until: stem.until });
    await page.evaluate(() => {
      const dt = new DataTransfer();
      dt.items.add(new File(['abc'], 'take.mp3', { type: 'audio/mpeg' }));
      document.getElementById('dropZone').dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
    });
    await svc.waitFor((r) => !r.preflight && r.method === 'POST' && r.path === '/api/songs');
    await page.clock.runFor(120_000);
    assert.equal((await toastState(page)).hidden, true, 'still uploading');
    assert.equal(await page.evaluate(() => document.getElementById('dropZone').classList.contains('over')), true);
    upload.release();
    await waitToast(page, STARTED);

    await page.click('.song-row:has-text("Etude one")');
    await page.waitForSelector('#screen-song:not([hidden])');
    await svc.waitFor((r) => !r.preflight && r.path === STEM);
    await page.clock.runFor(120_000);
    assert.equal(await page.getAttribute('#segAudio', 'title'), 'Loading the piano stem…');
    stem.release();
    await page.waitForFunction(() => !document.getElementById('segAudio').disabled);
    assert.deepEqual(errors, []);
  });
});

describe('a slow line is not a dead one', () => {
  /** The analysis's text in `n` pieces of about the same length. */
  function piecesOf(value, n) {
    const text = JSON.stringify(value);
    const size = Math.ceil(text.length / n);
    return Array.from({ length: n }, (_, i) => text.slice(i * size, (i + 1) * size));
  }

  /**
   * Opens the song against an analysis sent in pieces, each after the latch before it; answers
   * the latches and a wait for the page to have read `n` pieces of it.
   */
  async function slowOpening(t, count) {
    const latches = Array.from({ length: count - 1 }, hold);
    const pieces = piecesOf(SMALL_ANALYSIS, count);
    const chunks = pieces.flatMap((piece, i) => (i === 0 ? [piece] : [latches[i - 1].until, piece]));
    const { page, svc, errors } = await sessionPage(t);
    await library(page);
    svc.fail({ path: ANALYSIS, chunks });
    await page.click('.song-row:has-text("Etude one")');
    const read = (n) => until(page, ([path, m]) => Object.entries(window.__piecesRead)
      .some(([url, count]) => url.endsWith(path) && count >= m), [ANALYSIS, n], `${n} piece(s) of the analysis read`);
    t.after(() => latches.forEach((l) => l.release()));
    return { page, svc, errors, latches, read };
  }

  test('an analysis that keeps coming, however slowly, opens (100 s for five pieces)', async (t) => {
    const { page, errors, latches, read } = await slowOpening(t, 5);
    for (const [i, latch] of latches.entries()) {
      await read(i + 1);
      await page.clock.runFor(25_000);
      assert.deepEqual(await shownScreens(page), ['library'], `still coming after piece ${i + 1}`);
      assert.equal((await toastState(page)).hidden, true);
      latch.release();
    }
    await page.waitForSelector('#screen-song:not([hidden])');
    assert.equal(await page.textContent('#songTitle'), 'Etude one');
    assert.equal((await toastState(page)).hidden, true);
    assert.deepEqual(errors, []);
  });

  test('an analysis that stops coming for 30 s fails with the message; the library stays', async (t) => {
    const { page, errors, latches, read } = await slowOpening(t, 3);
    await read(1);
    await page.clock.runFor(25_000);
    latches[0].release();
    await read(2);
    await page.clock.runFor(29_999);
    assert.deepEqual(await shownScreens(page), ['library']);
    assert.equal((await toastState(page)).hidden, true, 'silent for less than 30 s');
    await page.clock.runFor(1);
    await waitToast(page, TIMED_OUT);
    assert.equal((await toastState(page)).error, true);
    assert.deepEqual(await shownScreens(page), ['library']);
    latches[1].release();
    assert.deepEqual(errors, []);
  });
});

describe('song lists of any shape, in the page', () => {
  // What a JSON answer can carry where the page expects song records.
  const jsonNumber = fc.oneof(fc.double({ noNaN: true, noDefaultInfinity: true }), fc.integer(), fc.constantFrom(0, -1, 1e308));
  const oddValue = fc.oneof(jsonNumber, fc.string({ maxLength: 5 }), fc.constantFrom(null, true, false, [], {}, { toString: 1 }, ['a']));
  const record = fc.record({
    id: fc.oneof(fc.constantFrom('s-1', 's-2', 's-3'), oddValue),
    title: fc.oneof(fc.string({ maxLength: 8 }), oddValue),
    status: fc.oneof(fc.constantFrom('queued', 'processing', 'done', 'error'), oddValue),
    duration_s: oddValue,
    notes_count: oddValue,
    created_at: fc.oneof(fc.constantFrom('2026-03-07T10:00:00Z', 'not a date'), oddValue),
  }, { requiredKeys: [] });
  const entry = fc.oneof({ weight: 3, arbitrary: record }, { weight: 2, arbitrary: oddValue });
  const RUNS = Number(process.env.VORLA_FC_RUNS) ? Math.ceil(Number(process.env.VORLA_FC_RUNS) / 10) : 12;

  test('every record gets a row, nothing else does, and the page never throws', { timeout: 60_000 + RUNS * 5000 }, async (t) => {
    const { page, svc, errors } = await sessionPage(t, { service: { songs: [] } });
    await page.waitForSelector('#screen-library:not([hidden]) .empty');
    await fc.assert(fc.asyncProperty(fc.array(entry, { maxLength: 12 }), async (list) => {
      svc.state.songs = list;
      await page.reload();
      await page.waitForSelector('#screen-library:not([hidden])');
      await dealtWith(page, '/api/songs', 1);
      const records = list.filter((e) => e !== null && typeof e === 'object' && !Array.isArray(e));
      const shown = await page.$$eval('#songList > *', (els) => els.map((e) => e.className));
      if (records.length === 0) assert.deepEqual(shown, ['empty muted']);
      else assert.equal(shown.filter((c) => c.startsWith('song-row')).length, records.length);
      assert.equal(await page.locator('.song-row .name:empty').count(),
        records.filter((r) => r.title === undefined || r.title === null || r.title === '').length, 'an empty name only for a missing title');
      assert.deepEqual(errors, []);
      assert.equal((await toastState(page)).hidden, true, 'a list of any entries loads without a message');
    }), { numRuns: RUNS });
  });
});
