// The page in plug-in mode, in Chromium: JUCE's real frontend library talks to an injected
// window.__JUCE__ bridge, and the service client talks to a local test service over HTTP with
// CORS. Headers, statuses, bodies, network failures, the boot, sign-in, sign-out, polling,
// upload, the restore hand-over, and texts shown as plain text.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { browserFixture, newPage, serveWebDir } from '../../support/page-fixture.mjs';
import { installBridge } from '../../support/bridge.js';
import { shownScreens, toastState, waitToast, clearToast } from '../../support/page-state.mjs';
import { startService, closedPortUrl, defaultSongs, SMALL_ANALYSIS, TEST_TOKEN, TEST_CODE } from '../../support/service.mjs';


const STARTED = 'Transcription started · usually 2-3 minutes. You can keep working meanwhile.';

const bridgeCalls = (page) => page.evaluate(() => window.__bridgeCalls.map(({ name, params }) => ({ name, params })));

/** Drops files built in the page (content: the name's bytes repeated) on the drop zone. */
const dropFiles = (page, names) => page.evaluate((list) => {
  const dt = new DataTransfer();
  for (const name of list) dt.items.add(new File([name.repeat(3)], name, { type: 'audio/mpeg' }));
  document.getElementById('dropZone')
    .dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
}, names);

/**
 * Drags a file over each element (by selector) and drops it there, as the web engine delivers a
 * file dragged in from the desktop; answers per selector whether the page cancelled the default
 * action of the drag-over and of the drop (the engine would otherwise open the file in place of
 * the page).
 */
const strayDrops = (page, selectors) => page.evaluate((list) => list.map((sel) => {
  const target = document.querySelector(sel);
  const fire = (type) => {
    const dt = new DataTransfer();
    dt.items.add(new File(['RIFF....WAVE'], 'stray.wav', { type: 'audio/wav' }));
    const event = new DragEvent(type, { dataTransfer: dt, bubbles: true, cancelable: true, composed: true });
    target.dispatchEvent(event);
    return event.defaultPrevented;
  };
  return [sel, fire('dragover'), fire('drop')];
}), selectors);

/** Service requests as the page made them (preflights left out), as "METHOD /path". */
const calls = (svc) => svc.api().map((r) => r.method + ' ' + r.path);

describe('plug-in mode', () => {
  const fx = browserFixture();

  /**
   * A page with the bridge (its getPluginInfo names the test service unless `bridge` says
   * otherwise) and a fresh test service. Every fetch the page makes is logged in
   * window.__fetches as it is called, so tests with a paused clock can count them at once.
   */
  async function pluginPage(t, { bridge = {}, service = {}, clock = false, url = fx.url } = {}) {
    const svc = await startService(service);
    const { page, errors } = await newPage(fx, t, { clock });
    t.after(() => svc.close());
    page.on('dialog', (d) => { errors.push('dialog: ' + d.message()); d.dismiss(); });
    if (bridge) await installBridge(page, { apiBase: svc.url, ...bridge });
    await page.addInitScript(() => {
      const realFetch = window.fetch;
      window.__fetches = [];
      window.fetch = function (...args) {
        window.__fetches.push(String(args[0]));
        return realFetch.apply(this, args);
      };
    });
    if (clock) await page.clock.install();
    await page.goto(url);
    await page.waitForFunction(() => document.getElementById('meta').textContent !== '');
    return { page, svc, errors };
  }

  test('boot with a held token: the bridge is asked, every request carries the bearer token', async (t) => {
    const { page, svc, errors } = await pluginPage(t, { bridge: { token: TEST_TOKEN } });
    await page.waitForSelector('#screen-library:not([hidden]) .song-row');
    assert.equal(await page.textContent('#meta'), 'Vorla plugin v0.1.0');
    assert.equal(await page.textContent('#meLine'), 'tester@example.com · Pro · 2/50 songs this month');
    await page.waitForFunction(() => window.__bridgeCalls.some((c) => c.name === 'getUiState' && 'result' in c));
    assert.deepEqual((await bridgeCalls(page)).map((c) => c.name), ['getPluginInfo', 'getAuthToken', 'getUiState']);
    assert.deepEqual((await bridgeCalls(page)).map((c) => c.params), [[], [], []]);

    assert.deepEqual(calls(svc), ['GET /api/me', 'GET /api/songs']);
    for (const r of svc.api()) {
      assert.equal(r.headers.authorization, 'Bearer ' + TEST_TOKEN, r.path);
      assert.equal(r.headers['content-type'], undefined, `${r.path}: no JSON type without a body`);
      assert.equal(r.headers.cookie, undefined);
    }
    assert.deepEqual(await page.$$eval('.song-row', (rs) => rs.map((r) => r.className)),
      ['song-row', 'song-row disabled', 'song-row disabled']);
    assert.deepEqual(errors, []);
  });

  test('sign-in: code request, a wrong code, then the right one', async (t) => {
    const { page, svc, errors } = await pluginPage(t, { service: { devCode: '424242' } });
    await page.waitForSelector('#screen-login:not([hidden])');
    assert.equal(await page.textContent('#meta'), 'Vorla plugin v0.1.0');

    // Blanks only: nothing is sent.
    await page.fill('#email', '   ');
    await page.click('#btnSendCode');
    await page.fill('#email', '  tester@example.com ');
    await page.click('#btnSendCode');
    await page.waitForSelector('#codeRow:not([hidden])');
    assert.equal(await page.textContent('#loginHint'), 'Code sent · check your inbox (and spam). [dev: 424242]');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'code');
    const link = svc.api('POST')[0];
    assert.equal(link.path, '/api/auth/request-link');
    assert.equal(link.headers['content-type'], 'application/json');
    assert.equal(link.headers.authorization, undefined, 'no token held yet');
    assert.equal(link.body.toString(), '{"email":"tester@example.com"}');
    // JSON and the bearer header are not simple requests: the browser asked first.
    assert.ok(svc.requests.some((r) => r.preflight && r.path === '/api/auth/request-link'));

    // Blank code: nothing is sent.
    await page.fill('#code', ' ');
    await page.click('#btnGetToken');
    // A wrong code, held by the service so that the busy button can be seen.
    let release;
    svc.fail({ method: 'POST', path: '/api/auth/token', status: 401, json: { detail: 'Invalid' },
      until: new Promise((r) => { release = r; }) });
    await page.fill('#code', '000000');
    await page.click('#btnGetToken');
    await svc.waitFor((r) => r.method === 'POST' && r.path === '/api/auth/token');
    assert.equal(await page.isDisabled('#btnGetToken'), true);
    release();
    await waitToast(page, 'Wrong or expired code · request a new one.');
    assert.equal((await toastState(page)).error, true);
    assert.equal(await page.isDisabled('#btnGetToken'), false);
    assert.deepEqual(await shownScreens(page), ['login']);

    await page.fill('#code', TEST_CODE);
    await page.click('#btnGetToken');
    await page.waitForSelector('#screen-library:not([hidden]) .song-row');
    const tokenReq = svc.api('POST').filter((r) => r.path === '/api/auth/token').pop();
    assert.equal(tokenReq.body.toString(), `{"email":"tester@example.com","code":"${TEST_CODE}","label":"VST plugin"}`);
    assert.equal(tokenReq.headers['content-type'], 'application/json');
    const setToken = (await bridgeCalls(page)).filter((c) => c.name === 'setAuthToken');
    assert.deepEqual(setToken, [{ name: 'setAuthToken', params: [TEST_TOKEN] }]);
    assert.deepEqual(calls(svc), ['POST /api/auth/request-link', 'POST /api/auth/token', 'POST /api/auth/token',
      'GET /api/me', 'GET /api/songs']);
    for (const r of svc.api('GET')) assert.equal(r.headers.authorization, 'Bearer ' + TEST_TOKEN);
    assert.deepEqual(errors, []);
  });

  test('refusals show the service\'s detail or the status', async (t) => {
    const { page, svc } = await pluginPage(t);
    await page.waitForSelector('#screen-login:not([hidden])');
    await page.fill('#email', 'tester@example.com');
    // A code request answered with a body that is not JSON still shows the code row.
    svc.fail({ method: 'POST', path: '/api/auth/request-link', status: 200, text: 'sent!' });
    await page.click('#btnSendCode');
    await page.waitForSelector('#codeRow:not([hidden])');
    assert.equal(await page.textContent('#loginHint'), 'Code sent · check your inbox (and spam).');
    await page.fill('#code', '123456');

    const cases = [
      // [button, scripted answer, message]
      ['#btnSendCode', { status: 500, json: { detail: 'Mail server down' } }, 'Mail server down'],
      ['#btnSendCode', { status: 500, json: {} }, 'HTTP 500'],
      ['#btnSendCode', { status: 502, text: '<html>Bad gateway</html>' }, 'HTTP 502'],
      ['#btnSendCode', { status: 429, json: { detail: '' } }, 'HTTP 429'],
      ['#btnGetToken', { status: 401, json: { detail: 'nope' } }, 'Wrong or expired code · request a new one.'],
      ['#btnGetToken', { status: 500, json: { detail: 'Database down' } }, 'HTTP 500'],
      ['#btnGetToken', { status: 503, text: 'unavailable' }, 'HTTP 503'],
    ];
    for (const [button, answer, message] of cases) {
      const p = button === '#btnSendCode' ? '/api/auth/request-link' : '/api/auth/token';
      svc.fail({ method: 'POST', path: p, ...answer });
      await clearToast(page);
      await page.click(button);
      await waitToast(page, message);
      assert.equal((await toastState(page)).error, true, message);
      assert.deepEqual(await shownScreens(page), ['login']);
    }
    // A failed code request leaves the hint as it was.
    assert.equal(await page.textContent('#loginHint'), 'Code sent · check your inbox (and spam).');
    assert.deepEqual((await bridgeCalls(page)).filter((c) => c.name === 'setAuthToken'), []);
  });

  test('upload: one multipart field "file", refusals, a lost connection, and the reload', async (t) => {
    const { page, svc, errors } = await pluginPage(t, { bridge: { token: TEST_TOKEN } });
    await page.waitForSelector('#screen-library:not([hidden]) .song-row');

    const cases = [
      // [scripted answer or null for the service's own, message, error style]
      [{ status: 500, json: { detail: 'Quota reached' } }, 'Quota reached', true],
      [{ status: 413, json: { detail: [{ msg: 'too big' }] } }, 'Upload failed (HTTP 413)', true],
      [{ status: 500, text: 'boom' }, 'Upload failed (HTTP 500)', true],
      [{ noCors: true }, 'Network error: Failed to fetch', true],
      [null, STARTED, false],
    ];
    for (const [answer, message, isError] of cases) {
      if (answer) svc.fail({ method: 'POST', path: '/api/songs', ...answer });
      await clearToast(page);
      await dropFiles(page, ['take one.mp3']);
      await waitToast(page, message);
      assert.equal((await toastState(page)).error, isError, String(message));
      await page.waitForFunction(() => !document.getElementById('dropZone').classList.contains('over'));
    }

    const uploads = svc.api('POST').filter((r) => r.path === '/api/songs');
    assert.equal(uploads.length, cases.length);
    for (const r of uploads) {
      assert.equal(r.headers.authorization, 'Bearer ' + TEST_TOKEN);
      assert.match(r.headers['content-type'], /^multipart\/form-data; boundary=/);
      assert.deepEqual(r.parts.map((p) => [p.name, p.filename, p.data.toString()]),
        [['file', 'take one.mp3', 'take one.mp3'.repeat(3)]]);
    }
    // The accepted upload reloads the list, which now starts with the queued song.
    await page.waitForFunction(() => document.querySelectorAll('.song-row').length === 4);
    assert.equal(await page.textContent('.song-row:first-child .name'), 'take one');
    assert.equal(await page.textContent('.song-row:first-child .pill'), 'transcribing');
    assert.equal(await page.locator('.song-row:first-child .spinner').count(), 1);
    assert.deepEqual(errors, []);
  });

  test('empty list; a drop of three files uploads the first; the chooser uploads the same file twice', async (t) => {
    const { page, svc } = await pluginPage(t, { bridge: { token: TEST_TOKEN }, service: { songs: [] } });
    await page.waitForSelector('#screen-library:not([hidden]) .empty');
    assert.deepEqual(await page.$$eval('#songList > *', (els) => els.map((e) => [e.className, e.textContent])),
      [['empty muted', 'No songs yet · drop an audio file above to get started.']]);
    const uploads = () => svc.api('POST').filter((r) => r.path === '/api/songs');
    await dropFiles(page, ['one.mp3', 'two.wav', 'three.flac']);
    await waitToast(page, STARTED);
    await page.waitForSelector('.song-row');
    assert.deepEqual(await page.$$eval('#songList > *', (els) => els.map((e) => e.className)), ['song-row disabled']);

    for (let i = 0; i < 2; i++) {
      const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click('#btnBrowse')]);
      await chooser.setFiles({ name: 'again.wav', mimeType: 'audio/wav', buffer: Buffer.from('RIFF....WAVE') });
      await svc.waitFor(() => uploads().length === 2 + i);
      assert.equal(await page.inputValue('#fileInput'), '', 'the chooser is cleared for the next pick');
    }
    assert.deepEqual(uploads().map((r) => r.parts.map((p) => p.filename)), [['one.mp3'], ['again.wav'], ['again.wav']]);
  });

  test('a file dragged anywhere but the drop zone is refused on every screen; the zone still uploads', async (t) => {
    const { page, svc, errors } = await pluginPage(t, { bridge: { token: TEST_TOKEN } });
    await page.waitForSelector('#screen-library:not([hidden]) .song-row');
    const uploads = () => svc.api('POST').filter((r) => r.path === '/api/songs');
    const refused = (selectors) => selectors.map((sel) => [sel, true, true]);

    const library = ['#songList', '.song-row:first-child', '#screen-library .bar', '#meta', 'body', 'html'];
    assert.deepEqual(await strayDrops(page, library), refused(library));
    // The zone itself, and what lies inside it, take the file as before.
    assert.deepEqual(await strayDrops(page, ['#dropZone .dz-title']), [['#dropZone .dz-title', true, true]]);
    await svc.waitFor(() => uploads().length === 1);
    await dropFiles(page, ['take two.wav']);
    await svc.waitFor(() => uploads().length === 2);
    assert.deepEqual(uploads().map((r) => r.parts.map((p) => p.filename)), [['stray.wav'], ['take two.wav']]);

    await page.click('.song-row:has-text("Etude one")');
    await page.waitForSelector('#screen-song:not([hidden])');
    const song = ['#wave', '#roll', '.side .card', '#trPlus', '.transport', '#screen-song .bar', 'body'];
    assert.deepEqual(await strayDrops(page, song), refused(song));

    await page.click('#btnBack');
    await page.waitForSelector('#screen-library:not([hidden])');
    await page.click('#btnSignOut');
    await page.waitForSelector('#screen-login:not([hidden])');
    const login = ['.login-card', '#email', 'body'];
    assert.deepEqual(await strayDrops(page, login), refused(login));
    // Text dragged into a field is no file: the engine handles it as ever.
    assert.equal(await page.evaluate(() => {
      const dt = new DataTransfer();
      dt.setData('text/plain', 'tester@example.com');
      const event = new DragEvent('dragover', { dataTransfer: dt, bubbles: true, cancelable: true });
      document.getElementById('email').dispatchEvent(event);
      return event.defaultPrevented;
    }), false);
    assert.equal(uploads().length, 2, 'no stray drop uploads anything');
    assert.deepEqual(errors, []);
  });

  test('account request refused: 401 keeps the token, other statuses go on without the line', async (t) => {
    await t.test('401 at boot shows the sign-in screen and keeps the token for the next requests', async (t2) => {
      const { page, svc, errors } = await pluginPage(t2, { bridge: { token: 'stale-token' } });
      await page.waitForSelector('#screen-login:not([hidden])');
      assert.deepEqual(calls(svc), ['GET /api/me']);
      assert.equal((await toastState(page)).hidden, true, 'no message');
      assert.equal(await page.evaluate(() => window.__bridgeState.token), 'stale-token');

      await page.fill('#email', 'tester@example.com');
      await page.click('#btnSendCode');
      await page.waitForSelector('#codeRow:not([hidden])');
      assert.equal(svc.api('POST')[0].headers.authorization, 'Bearer stale-token');
      await page.fill('#code', TEST_CODE);
      await page.click('#btnGetToken');
      await page.waitForSelector('#screen-library:not([hidden]) .song-row');
      assert.equal(svc.api('POST')[1].headers.authorization, 'Bearer stale-token');
      assert.equal(svc.api('GET').pop().headers.authorization, 'Bearer ' + TEST_TOKEN);
      assert.equal(await page.evaluate(() => window.__bridgeState.token), TEST_TOKEN);
      assert.deepEqual(errors, []);
    });

    for (const [answer, message] of [
      [{ status: 500, json: { detail: 'Accounts offline' } }, 'Accounts offline'],
      [{ status: 503, text: '<html>down</html>' }, 'HTTP 503'],
    ]) {
      await t.test(`status ${answer.status}: ${message}`, async (t2) => {
        const { page, svc } = await pluginPage(t2, { bridge: { token: TEST_TOKEN } });
        await page.waitForSelector('#screen-library:not([hidden]) .song-row');
        svc.fail({ method: 'GET', path: '/api/me', ...answer });
        await page.reload();
        await page.waitForSelector('#screen-library:not([hidden]) .song-row');
        await waitToast(page, message);
        assert.equal((await toastState(page)).error, true);
        assert.equal(await page.textContent('#meLine'), '');
      });
    }
  });

  test('network failures end in "Network error: " and the reason', async (t) => {
    const closed = await closedPortUrl();

    await t.test('code request and sign-in to a closed port', async (t2) => {
      const { page, errors } = await pluginPage(t2, { bridge: { apiBase: closed } });
      await page.waitForSelector('#screen-login:not([hidden])');
      await page.fill('#email', 'tester@example.com');
      await page.click('#btnSendCode');
      await waitToast(page, 'Network error: Failed to fetch');
      assert.equal((await toastState(page)).error, true);
      assert.equal(await page.isHidden('#codeRow'), true);
      assert.equal(await page.isDisabled('#btnSendCode'), false);

      await clearToast(page);
      await page.evaluate(() => {
        document.getElementById('code').value = '123456';
        document.getElementById('btnGetToken').click();
      });
      await waitToast(page, 'Network error: Failed to fetch');
      assert.deepEqual(await shownScreens(page), ['login']);
      assert.deepEqual(errors, []);
    });

    await t.test('boot with a token and a closed port shows the sign-in screen and the reason', async (t2) => {
      const { page, errors } = await pluginPage(t2, { bridge: { apiBase: closed, token: TEST_TOKEN } });
      await page.waitForSelector('#screen-login:not([hidden])');
      await waitToast(page, 'Network error: Failed to fetch');
      assert.equal((await toastState(page)).error, true);
      assert.deepEqual(errors, []);
    });

    await t.test('boot with an account answer that is not JSON shows the sign-in screen', async (t2) => {
      const { page, svc } = await pluginPage(t2, { bridge: { token: TEST_TOKEN } });
      await page.waitForSelector('#screen-library:not([hidden]) .song-row');
      svc.fail({ method: 'GET', path: '/api/me', status: 200, text: '<html>portal</html>' });
      await page.reload();
      await page.waitForSelector('#screen-login:not([hidden])');
      await waitToast(page, /^Network error: .*JSON/);
    });

    await t.test('boot with a song list that is not JSON keeps the library and says why', async (t2) => {
      const { page, svc } = await pluginPage(t2, { bridge: { token: TEST_TOKEN } });
      await page.waitForSelector('#screen-library:not([hidden]) .song-row');
      svc.fail({ method: 'GET', path: '/api/songs', status: 200, text: 'oops' });
      await page.reload();
      await page.waitForSelector('#screen-library:not([hidden])');
      await waitToast(page, /^Network error: .*JSON/);
      assert.equal((await toastState(page)).error, true);
      assert.equal(await page.locator('.song-row').count(), 0);
      // The restore waits for a list that loads (the poll tries again: see page-session).
      assert.deepEqual((await bridgeCalls(page)).map((c) => c.name), ['getPluginInfo', 'getAuthToken']);
    });

    await t.test('an accepted upload whose list reload fails is still reported as started', async (t2) => {
      const { page, svc } = await pluginPage(t2, { bridge: { token: TEST_TOKEN } });
      await page.waitForSelector('#screen-library:not([hidden]) .song-row');
      svc.fail({ method: 'GET', path: '/api/songs', noCors: true });
      await dropFiles(page, ['a.ogg']);
      await waitToast(page, STARTED);
      await page.waitForFunction(() => !document.getElementById('dropZone').classList.contains('over'));
      assert.deepEqual(await toastState(page), { text: STARTED, hidden: false, error: false });
      assert.equal(await page.locator('.song-row').count(), 3, 'the rows shown before stay');
    });
  });

  test('sign-out ends the token, forgets it, and completes even when the service is gone', async (t) => {
    for (const lost of [false, true]) {
      await t.test(lost ? 'service unreachable' : 'service answers', async (t2) => {
        const { page, svc, errors } = await pluginPage(t2, { bridge: { token: TEST_TOKEN } });
        await page.waitForSelector('#screen-library:not([hidden]) .song-row');
        if (lost) svc.fail({ method: 'DELETE', path: '/api/auth/token', noCors: true });
        await page.click('#btnSignOut');
        await page.waitForSelector('#screen-login:not([hidden])');
        // The sign-in screen shows at the click; the request may reach the service after it.
        const del = await svc.waitFor((r) => !r.preflight && r.method === 'DELETE');
        assert.equal(del.path, '/api/auth/token');
        assert.equal(del.headers.authorization, 'Bearer ' + TEST_TOKEN);
        assert.deepEqual((await bridgeCalls(page)).filter((c) => c.name === 'setAuthToken'),
          [{ name: 'setAuthToken', params: [''] }]);
        assert.equal(await page.isHidden('#codeRow'), true);
        assert.equal(await page.textContent('#loginHint'), '');
        assert.equal((await toastState(page)).hidden, true, 'no message');

        // The next request carries no token.
        await page.fill('#email', 'tester@example.com');
        await page.click('#btnSendCode');
        await page.waitForSelector('#codeRow:not([hidden])');
        assert.equal(svc.api('POST').pop().headers.authorization, undefined);
        assert.deepEqual(errors, []);
      });
    }
  });

  test('without a bridge: the built-in service root, and sign-in fails at storing the token', async (t) => {
    const v6 = await serveWebDir({ host: '::1' });
    t.after(() => v6.close());
    const { page } = await pluginPage(t, { bridge: null, url: v6.url });
    const seen = [];
    await page.route('https://vorla.app/**', async (route) => {
      const req = route.request();
      seen.push(req.method() + ' ' + new URL(req.url()).pathname);
      const cors = { 'Access-Control-Allow-Origin': '*', 'Access-Control-Allow-Headers': 'Authorization, Content-Type',
        'Access-Control-Allow-Methods': 'GET, POST, DELETE' };
      if (req.method() === 'OPTIONS') return route.fulfill({ status: 204, headers: cors });
      const body = req.url().endsWith('/request-link') ? { sent: true } : { token: 'tok-from-root' };
      return route.fulfill({ status: 200, headers: cors, contentType: 'application/json', body: JSON.stringify(body) });
    });
    await page.waitForSelector('#screen-login:not([hidden])');
    assert.equal(await page.textContent('#meta'), 'Vorla plugin (hors pont natif)');

    await page.fill('#email', 'tester@example.com');
    await page.click('#btnSendCode');
    await page.waitForSelector('#codeRow:not([hidden])');
    await page.fill('#code', '123456');
    await page.click('#btnGetToken');
    await waitToast(page, 'Network error: pont natif indisponible');
    assert.equal((await toastState(page)).error, true);
    assert.deepEqual(await shownScreens(page), ['login']);
    assert.deepEqual(seen.filter((s) => !s.startsWith('OPTIONS')),
      ['POST /api/auth/request-link', 'POST /api/auth/token']);
  });

  test('a plug-in info record without "apiBase" sends requests to the built-in root', async (t) => {
    for (const info of [{ version: '0.1.0' }, { version: '0.1.0', apiBase: '' }]) {
      await t.test(JSON.stringify(info), async (t2) => {
        const svc = await startService();
        t2.after(() => svc.close());
        const { page } = await newPage(fx, t2);
        await installBridge(page, { info, token: TEST_TOKEN });
        const seen = [];
        await page.route('https://vorla.app/**', (route) => {
          const req = route.request();
          seen.push([req.method(), new URL(req.url()).pathname, req.headers().authorization]);
          return route.fulfill({ status: 401, headers: { 'Access-Control-Allow-Origin': '*',
            'Access-Control-Allow-Headers': 'Authorization' }, contentType: 'application/json', body: '{}' });
        });
        await page.goto(fx.url);
        await page.waitForSelector('#screen-login:not([hidden])');
        assert.equal(await page.textContent('#meta'), 'Vorla plugin v0.1.0');
        assert.deepEqual(seen.filter(([m]) => m !== 'OPTIONS'), [['GET', '/api/me', 'Bearer ' + TEST_TOKEN]]);
      });
    }
  });

  test('the list is polled every 5000 ms while a song is busy and the library shows', async (t) => {
    const { page, svc, errors } = await pluginPage(t, { bridge: { token: TEST_TOKEN }, clock: true });
    await page.waitForSelector('#screen-library:not([hidden]) .song-row');
    await page.evaluate(() => {
      window.__renders = 0;
      new MutationObserver(() => { window.__renders++; })
        .observe(document.getElementById('songList'), { childList: true });
    });
    await page.clock.pauseAt(await page.evaluate(() => Date.now()) + 1000);
    const listFetches = () => page.evaluate(() => window.__fetches.filter((u) => u.endsWith('/api/songs')).length);
    const renders = () => page.evaluate(() => window.__renders);
    /** One poll period: exactly one tick falls into any 5000 ms. Waits for its reload to land. */
    async function period() {
      const [f, r] = [await listFetches(), await renders()];
      await page.clock.runFor(5000);
      const sent = (await listFetches()) - f;
      if (sent) await page.waitForFunction((n) => window.__renders >= n, r + sent, { polling: 20 });
      return sent;
    }

    assert.equal(await listFetches(), 1);
    assert.equal(await period(), 1);
    assert.equal(await period(), 1);

    // The busy song finishes: announced once, its row now opens; the finished one is not announced.
    svc.state.songs[1].status = 'done';
    svc.state.songs[1].duration_s = 61.99;
    svc.state.songs[1].notes_count = null;
    assert.equal(await period(), 1);
    assert.deepEqual(await toastState(page), { text: '« Still working » is ready', hidden: false, error: false });
    assert.deepEqual(await page.$$eval('.song-row', (rs) => rs.map((r) => r.className)),
      ['song-row', 'song-row', 'song-row disabled']);
    assert.equal(await page.textContent('.song-row:nth-child(2) .muted'), '1:01 · ? notes');
    assert.equal(await page.textContent('.song-row:nth-child(2) .pill'), 'ready');

    // Nothing busy in the page's list: no reloads, even if the service has news.
    svc.state.songs.push({ id: 'song-9', title: 'New', status: 'queued', created_at: '2026-03-10T10:00:00Z' });
    assert.equal(await period(), 0);
    assert.equal(await period(), 0);

    // A queued song keeps the poll going too; hidden behind the sign-in screen it sends nothing.
    svc.state.songs.pop();
    svc.state.songs[1].status = 'queued';
    await page.evaluate(() => document.getElementById('screen-library').hidden = true);
    assert.equal(await period(), 0);
    await page.evaluate(() => document.getElementById('screen-library').hidden = false);
    assert.equal(await period(), 0, 'the page still believes nothing is busy');

    // A new library entry (sign-in again) restarts the poll instead of adding a second one.
    await page.click('#btnSignOut');
    await page.waitForSelector('#screen-login:not([hidden])');
    await page.fill('#email', 'tester@example.com');
    await page.click('#btnSendCode');
    await page.waitForSelector('#codeRow:not([hidden])');
    await page.fill('#code', TEST_CODE);
    await page.click('#btnGetToken');
    await page.waitForSelector('#screen-library:not([hidden]) .song-row .spinner');
    assert.equal(await period(), 1);
    assert.equal(await period(), 1);
    assert.deepEqual(errors, []);
  });

  test('entering the library hands a recorded finished song to the song view', async (t) => {
    const { page, svc, errors } = await pluginPage(t, { bridge: { token: TEST_TOKEN } });
    await page.waitForSelector('#screen-library:not([hidden]) .song-row');
    const cases = [
      // [UI-state text, reopened]
      ['{"songId":"song-2"}', false], // still processing
      ['{"songId":"song-3"}', false], // failed
      ['{"songId":"song-7"}', false], // not in the list
      ['{"songId":""}', false],
      ['{"opts":{}}', false],
      ['not json', false],
      ['null', false],
      ['', false],
      ['{"songId":"song-1","opts":{"hands":"both","split":false,"transpose":0}}', true],
    ];
    for (const [uiState, reopened] of cases) {
      // The bridge keeps its store across reloads, as the native side outlives the page.
      await page.evaluate((text) => sessionStorage.setItem('__vorlaBridgeState',
        JSON.stringify({ token: window.__bridgeState.token, uiState: text })), uiState);
      await page.reload();
      await page.waitForFunction(() => window.__bridgeCalls.some((c) => c.name === 'getUiState' && 'result' in c));
      if (reopened) {
        await page.waitForSelector('#screen-song:not([hidden])');
      } else {
        // The song view would ask for the analysis in the same turn as the answer arrives.
        assert.deepEqual(await shownScreens(page), ['library'], uiState);
        assert.equal(await page.evaluate(() => window.__fetches.some((u) => u.includes('/analysis'))), false, uiState);
        // Nothing restored, nothing rewritten.
        assert.equal(await page.evaluate(() => window.__bridgeState.uiState), uiState);
      }
    }
    assert.ok(svc.api('GET').length > 0);
    assert.deepEqual(errors, []);
  });

  test('service and user texts are shown as plain text, never as markup', async (t) => {
    const markup = '<img src=x onerror=alert(1)>';
    const songs = defaultSongs();
    songs[0].title = markup;
    songs[1].title = '<b>bold</b> & <i>co</i>';
    const { page, svc, errors } = await pluginPage(t, {
      bridge: { token: TEST_TOKEN },
      service: { songs, account: { email: '<script>alert(2)</script>', plan: '<u>x</u>', songs_used: 1, songs_limit: 2 },
        analyses: { 'song-1': SMALL_ANALYSIS } },
    });
    await page.waitForSelector('#screen-library:not([hidden]) .song-row');
    assert.equal(await page.textContent('.song-row:nth-child(1) .name'), markup);
    assert.equal(await page.textContent('.song-row:nth-child(2) .name'), '<b>bold</b> & <i>co</i>');
    assert.equal(await page.textContent('#meLine'), '<script>alert(2)</script> · <u>x</u> · 1/2 songs this month');
    svc.fail({ method: 'POST', path: '/api/songs', status: 400, json: { detail: '<img src=y onerror=alert(3)>' } });
    await dropFiles(page, ['x.mp3']);
    await waitToast(page, '<img src=y onerror=alert(3)>');
    assert.equal(await page.locator('#screen-library img:not(.mark-glyph), #toast *, #meLine *').count(), 0);
    // The open song's title in the song view.
    await page.click('.song-row:nth-child(1)');
    await page.waitForSelector('#screen-song:not([hidden])');
    assert.equal(await page.textContent('#songTitle'), markup);
    assert.equal(await page.locator('#songTitle *').count(), 0);
    assert.deepEqual(errors, []);
  });
});
