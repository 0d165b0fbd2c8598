// The page in development mode, in Chromium: served from loopback with no bridge, the page
// simulates the service and the native side. Sign-in, library, polling, upload checks, the
// stored sign-in, and the rule that switches the mode on.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { browserFixture, newPage, serveWebDir } from '../../support/page-fixture.mjs';
import { installBridge } from '../../support/bridge.js';
import { shownScreens, toastState, waitToast, clearToast } from '../../support/page-state.mjs';

/** Drops files built in the page on the drop zone; answers whether the zone showed `over` at once. */
const dropFiles = (page, files) => page.evaluate((specs) => {
  const dt = new DataTransfer();
  for (const { name, size } of specs) dt.items.add(new File([new Uint8Array(size)], name));
  const zone = document.getElementById('dropZone');
  zone.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
  return zone.classList.contains('over');
}, files);

/** Counts re-renders of the song list (one per reload: the list is rebuilt in one go). */
const watchRenders = (page) => page.evaluate(() => {
  window.__renders = 0;
  new MutationObserver(() => { window.__renders++; })
    .observe(document.getElementById('songList'), { childList: true });
});
const renders = (page) => page.evaluate(() => window.__renders);

async function signInWithShownCode(page) {
  await page.fill('#email', 'me@example.com');
  await page.click('#btnSendCode');
  await page.waitForSelector('#codeRow:not([hidden])');
  const code = /\[dev: (\d{6})\]$/.exec(await page.textContent('#loginHint'))[1];
  await page.fill('#code', code);
  await page.click('#btnGetToken');
  await page.waitForSelector('#screen-library:not([hidden]) .song-row');
}

describe('development mode', () => {
  // Every page gets a server of its own, below.
  const fx = browserFixture({ serve: false });

  /**
   * A page on a server of its own, so its local storage starts empty. The clock is faked for a
   * whole browser context, so a page with a fake clock gets a browser of its own.
   */
  async function devPage(t, { host, query = '', clock = false, bridge = null } = {}) {
    const server = await serveWebDir(host ? { host } : {});
    const { page, errors } = await newPage(fx, t, { clock });
    t.after(() => server.close());
    const requested = [];
    page.on('request', (r) => requested.push(r.url()));
    // A port can come back in a later test; the first load of a page starts with empty storage.
    await page.addInitScript(() => {
      if (!sessionStorage.getItem('__fresh')) { localStorage.clear(); sessionStorage.setItem('__fresh', '1'); }
    });
    if (bridge) await installBridge(page, bridge);
    if (clock) await page.clock.install();
    await page.goto(server.url + query);
    await page.waitForFunction(() => document.getElementById('meta').textContent !== '');
    return { page, server, errors, requested };
  }

  test('boot, sign-in with the shown code, account line and the three songs', async (t) => {
    const { page, errors } = await devPage(t);
    assert.equal(await page.textContent('#meta'), 'Vorla plugin v0.1.0-mock');
    await page.waitForSelector('#screen-login:not([hidden])');
    assert.deepEqual(await shownScreens(page), ['login']);
    assert.equal(await page.isHidden('#codeRow'), true);
    assert.equal(await page.textContent('#loginHint'), '');

    await page.fill('#email', 'me@example.com');
    await page.click('#btnSendCode');
    await page.waitForSelector('#codeRow:not([hidden])');
    const hint = await page.textContent('#loginHint');
    assert.match(hint, /^Code sent · check your inbox \(and spam\)\. \[dev: \d{6}\]$/);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'code');

    // Any non-empty code signs in; the one shown is what a developer would type.
    await page.fill('#code', /\[dev: (\d{6})\]/.exec(hint)[1]);
    await page.click('#btnGetToken');
    await page.waitForSelector('#screen-library:not([hidden]) .song-row');
    assert.deepEqual(await shownScreens(page), ['library']);
    assert.equal(await page.textContent('#meLine'), 'pianist@example.com · Studio · 4/100 songs this month');

    const expectedDay = (iso) => {
      const d = new Date(iso);
      return String(d.getDate()).padStart(2, '0') + '.' + String(d.getMonth() + 1).padStart(2, '0');
    };
    const rows = await page.$$eval('#songList > *', (els) => els.map((r) => ({
      cls: r.className,
      parts: [...r.children].map((c) => [c.className, c.textContent]),
    })));
    assert.deepEqual(rows, [
      { cls: 'song-row', parts: [['name grow', 'Nocturne in A minor'], ['muted small', '0:26 · 96 notes'], ['pill done', 'ready']] },
      { cls: 'song-row disabled', parts: [['spinner', ''], ['name grow', 'Rainy Sunday improv'],
        ['muted small', expectedDay('2026-08-10T11:00:00Z')], ['pill busy', 'transcribing']] },
      { cls: 'song-row disabled', parts: [['name grow', 'fichier corrompu'],
        ['muted small', expectedDay('2026-08-09T09:00:00Z')], ['pill error', 'failed']] },
    ]);

    // Rows of songs that are not finished do nothing; the finished one opens the song screen.
    await page.click('.song-row:nth-child(2)');
    await page.click('.song-row:nth-child(3)');
    assert.deepEqual(await shownScreens(page), ['library']);
    await page.click('.song-row:nth-child(1)');
    await page.waitForSelector('#screen-song:not([hidden])');
    assert.deepEqual(errors, []);
  });

  test('sign-out forgets the stored sign-in and keeps the fields; a reload keeps a sign-in', async (t) => {
    const { page, errors } = await devPage(t);
    await signInWithShownCode(page);
    assert.equal(await page.evaluate(() => localStorage.getItem('mock_token')), 'mock_token_dev');
    const code = await page.inputValue('#code');

    await page.click('#btnSignOut');
    await page.waitForSelector('#screen-login:not([hidden])');
    assert.equal(await page.evaluate(() => localStorage.getItem('mock_token')), '');
    assert.equal(await page.isHidden('#codeRow'), true);
    assert.equal(await page.textContent('#loginHint'), '');
    assert.equal(await page.inputValue('#email'), 'me@example.com');
    assert.equal(await page.inputValue('#code'), code);

    await page.reload();
    await page.waitForSelector('#screen-login:not([hidden])');
    assert.deepEqual(await shownScreens(page), ['login']);

    await signInWithShownCode(page);
    await page.reload();
    await page.waitForSelector('#screen-library:not([hidden]) .song-row');
    assert.deepEqual(await shownScreens(page), ['library']);
    assert.equal(await page.textContent('#meLine'), 'pianist@example.com · Studio · 4/100 songs this month');
    assert.deepEqual(errors, []);
  });

  test('the simulated list is reloaded every 5000 ms while the library shows', async (t) => {
    const { page, errors } = await devPage(t, { clock: true });
    await signInWithShownCode(page);
    await watchRenders(page);
    await page.clock.pauseAt(await page.evaluate(() => Date.now()) + 1000);

    // Find the phase of the poll: step until a reload (tick plus 120 ms of simulated latency) lands.
    let before = await renders(page);
    for (let i = 0; i < 60 && (await renders(page)) === before; i++) await page.clock.runFor(100);
    assert.equal(await renders(page), before + 1);
    // Now 120 to 220 ms after a tick: nothing for 4700 ms, then exactly one reload.
    before = await renders(page);
    await page.clock.runFor(4700);
    assert.equal(await renders(page), before);
    await page.clock.runFor(500);
    assert.equal(await renders(page), before + 1);

    // Signed out: the session's poll has stopped, nothing is reloaded.
    await page.click('#btnSignOut');
    await page.clock.runFor(200);
    assert.deepEqual(await shownScreens(page), ['login']);
    before = await renders(page);
    await page.clock.runFor(20000);
    assert.equal(await renders(page), before);

    assert.deepEqual(errors, []);
  });

  test('upload checks the name and the size before sending', async (t) => {
    const { page, errors } = await devPage(t);
    await signInWithShownCode(page);
    const started = 'Transcription started · usually 2-3 minutes. You can keep working meanwhile.';
    const badName = 'Unsupported format · mp3, wav, flac, m4a, ogg or midi.';
    const tooLarge = 'File too large (max 50 MB).';
    const cases = [
      // [file name, size in bytes, message, shown as an error]
      ['take.WAV', 10, started, false],
      ['take.mp3', 52428800, started, false],
      ['take.mp3', 52428801, tooLarge, true],
      ['take.mp3.txt', 10, badName, true],
      ['take.aiff', 10, badName, true],
      ['mp3', 10, badName, true],
      ['take.midi', 10, started, false],
      ['take.Mid', 10, started, false],
      ['take.flac', 10, started, false],
      ['take.m4a', 10, started, false],
      ['take.ogg', 10, started, false],
      ['take.flac.aiff', 52428801, badName, true], // the name is checked first
    ];
    for (const [name, size, message, isError] of cases) {
      await clearToast(page);
      const overAtOnce = await dropFiles(page, [{ name, size }]);
      // An accepted file marks the zone busy while it uploads; a refused one never does.
      assert.equal(overAtOnce, !isError, `${name} ${size}: drop zone busy`);
      await waitToast(page, message);
      assert.equal((await toastState(page)).error, isError, `${name} ${size}: error style`);
      await page.waitForFunction(() => !document.getElementById('dropZone').classList.contains('over'));
    }

    // A drag over the zone marks it; leaving clears it.
    await page.dispatchEvent('#dropZone', 'dragover');
    assert.equal(await page.evaluate(() => document.getElementById('dropZone').classList.contains('over')), true);
    await page.dispatchEvent('#dropZone', 'dragleave');
    assert.equal(await page.evaluate(() => document.getElementById('dropZone').classList.contains('over')), false);

    // Of several dropped files only the first counts: here it is refused and nothing is sent.
    await clearToast(page);
    assert.equal(await dropFiles(page, [{ name: 'notes.txt', size: 1 }, { name: 'ok.mp3', size: 1 }]), false);
    await waitToast(page, badName);
    assert.deepEqual(errors, []);
  });

  test('a new message replaces the one shown and hides 6000 ms after its own start', async (t) => {
    const { page } = await devPage(t, { clock: true });
    await signInWithShownCode(page);
    await page.clock.pauseAt(await page.evaluate(() => Date.now()) + 1000);
    await dropFiles(page, [{ name: 'a.txt', size: 1 }]);
    assert.deepEqual(await toastState(page),
      { text: 'Unsupported format · mp3, wav, flac, m4a, ogg or midi.', hidden: false, error: true });
    await page.clock.runFor(3000);
    await dropFiles(page, [{ name: 'a.mp3', size: 52428801 }]);
    assert.deepEqual(await toastState(page), { text: 'File too large (max 50 MB).', hidden: false, error: true });
    await page.clock.runFor(5999);
    assert.equal((await toastState(page)).hidden, false);
    await page.clock.runFor(1);
    assert.equal((await toastState(page)).hidden, true);
  });

  describe('the switch', () => {
    const cases = [
      // [what, server host, query, bridge injected, development mode expected]
      ['127.0.0.1 without a bridge', '127.0.0.1', '', false, true],
      ['localhost without a bridge', 'localhost', '', false, true],
      ['[::1] without a bridge', '::1', '', false, false],
      ['[::1] with ?mock', '::1', '?mock', false, true],
      ['[::1] with ?mock=0', '::1', '?mock=0', false, true],
      ['127.0.0.1 with a bridge', '127.0.0.1', '', true, false],
      ['127.0.0.1 with a bridge and ?mock=no', '127.0.0.1', '?mock=no', true, true],
    ];
    for (const [what, host, query, bridge, dev] of cases) {
      test(what, async (t) => {
        const serverHost = host === 'localhost' ? '127.0.0.1' : host;
        const opened = await devPage(t, { host: serverHost, query, bridge: bridge ? {} : null });
        let { page } = opened;
        if (host === 'localhost') {
          // Same server, reached by name.
          await page.goto(opened.server.url.replace('127.0.0.1', 'localhost') + query);
          await page.waitForFunction(() => document.getElementById('meta').textContent !== '');
        }
        await page.waitForSelector('#screen-login:not([hidden])');
        const footer = await page.textContent('#meta');
        const loadedBridgeLibrary = opened.requested.some((u) => u.includes('/juce/'));
        if (dev) {
          assert.equal(footer, 'Vorla plugin v0.1.0-mock');
          assert.equal(loadedBridgeLibrary, false, 'development mode never loads the bridge library');
          if (bridge) assert.deepEqual(await page.evaluate(() => window.__bridgeCalls), []);
        } else if (bridge) {
          assert.equal(footer, 'Vorla plugin v0.1.0');
          assert.equal(loadedBridgeLibrary, true);
        } else {
          assert.equal(footer, 'Vorla plugin (hors pont natif)');
        }
      });
    }
  });
});
