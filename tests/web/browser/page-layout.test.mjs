// Layout of the three screens at the plug-in's usual and smallest page sizes: the hidden attribute
// wins over flex, long titles end in an ellipsis, the song list scrolls inside the library, and
// the song screen's 210 px side column with its scrollbar; a long title without blanks stays
// inside the window in the banner, the rows and the song screen. Set VORLA_SHOTS=<folder> to also save a screenshot of
// each screen there, for a human to look at.
import { describe, test, before } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { mkdir } from 'node:fs/promises';
import { browserFixture, newPage } from '../../support/page-fixture.mjs';
import { installBridge } from '../../support/bridge.js';
import { startService, SMALL_ANALYSIS, TEST_CODE, TEST_TOKEN } from '../../support/service.mjs';
import { waitToast } from '../../support/page-state.mjs';

const shots = process.env.VORLA_SHOTS;

const LONG_TITLE = 'An extraordinarily long recording title that keeps going well past the edge of any '
  + 'reasonable window, take twelve (final, really final, this time for sure)';

function manySongs() {
  const statuses = ['done', 'processing', 'queued', 'error'];
  const songs = [{ id: 'long', title: LONG_TITLE, status: 'done', duration_s: 4, notes_count: 4,
    created_at: '2026-03-01T10:00:00Z' }];
  for (let i = 1; i < 30; i++) {
    const status = statuses[i % 4];
    songs.push({ id: 'song-' + i, title: 'Song number ' + i, status, duration_s: status === 'done' ? 60 + i : null,
      notes_count: status === 'done' ? 100 + i : null, created_at: `2026-03-${String(i).padStart(2, '0')}T10:00:00Z` });
  }
  return songs;
}

const rect = (page, selector) => page.evaluate((sel) => {
  const r = document.querySelector(sel).getBoundingClientRect();
  return { x: r.x, y: r.y, width: r.width, height: r.height, bottom: r.bottom, right: r.right };
}, selector);

/** Whether an element's text is cut: one line, overflowing, drawn with an ellipsis. */
const cutWithEllipsis = (page, selector) => page.evaluate((sel) => {
  const el = document.querySelector(sel);
  const cs = getComputedStyle(el);
  return el.scrollWidth > el.clientWidth && cs.textOverflow === 'ellipsis' && cs.whiteSpace === 'nowrap'
    && el.getBoundingClientRect().height < 2 * parseFloat(cs.fontSize) * 1.2;
}, selector);

/** Whether an element shows all of its content (it was not squeezed). */
const notSqueezed = (page, selector) => page.evaluate((sel) => {
  const el = document.querySelector(sel);
  return el.scrollWidth <= el.clientWidth;
}, selector);

describe('layout', () => {
  // Scrollbars as a window draws them: headless Chromium hides them unless asked.
  const fx = browserFixture({ launch: { scrollbars: true } });
  before(async () => {
    if (shots) await mkdir(shots, { recursive: true });
  });

  for (const [width, height] of [[980, 592], [720, 432]]) {
    test(`${width} x ${height}`, async (t) => {
      const svc = await startService({ songs: manySongs(), analyses: { long: SMALL_ANALYSIS } });
      const { page } = await newPage(fx, t);
      t.after(() => svc.close());
      await page.setViewportSize({ width, height });
      await installBridge(page, { apiBase: svc.url });
      await page.goto(fx.url);
      const shot = async (name) => {
        if (shots) await page.screenshot({ path: path.join(shots, `${width}x${height}-${name}.png`) });
      };

      // Sign-in: every other screen, the toast and the code row are hidden although they are flex boxes.
      await page.waitForSelector('#screen-login:not([hidden])');
      assert.deepEqual(await page.evaluate(() => ['screen-library', 'screen-song', 'toast', 'codeRow']
        .map((id) => getComputedStyle(document.getElementById(id)).display)), ['none', 'none', 'none', 'none']);
      await page.fill('#email', 'tester@example.com');
      await page.click('#btnSendCode');
      await page.waitForSelector('#codeRow:not([hidden])');
      const card = await rect(page, '.login-card');
      assert.equal(card.width, 400);
      assert.ok(Math.abs(card.x + card.width / 2 - width / 2) < 1, 'card centred');
      const mark = await rect(page, '.wordmark');
      assert.equal(mark.height, 32);
      assert.ok(Math.abs(mark.width - 432 / 81 * 32) < 1, `wordmark width ${mark.width}`);
      await shot('login');

      // Library: the list scrolls by itself, header and drop zone stay, the page never scrolls.
      await page.fill('#code', TEST_CODE);
      await page.click('#btnGetToken');
      await page.waitForSelector('#screen-library:not([hidden]) .song-row');
      const glyph = await rect(page, '.mark-glyph');
      assert.equal(glyph.height, 24);
      assert.ok(Math.abs(glyph.width - 71 / 77 * 24) < 1, `glyph width ${glyph.width}`);
      assert.equal(await cutWithEllipsis(page, '.song-row:first-child .name'), true);
      assert.equal(await notSqueezed(page, '.song-row:first-child .pill'), true);
      assert.equal(await notSqueezed(page, '.song-row:first-child .muted'), true);
      assert.equal(await notSqueezed(page, '#btnSignOut'), true);
      // Rows that cannot be opened still light up under the mouse, with the plain cursor.
      await page.hover('.song-row:nth-child(2)');
      await page.waitForFunction(() => getComputedStyle(document.querySelector('.song-row:nth-child(2)')).borderTopColor
        === 'rgb(232, 163, 61)');
      assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector('.song-row:nth-child(2)')).cursor),
        'default');
      await page.mouse.move(0, 0);
      const footer = await rect(page, '#meta');
      assert.equal(footer.bottom, height);
      await shot('library');

      const barBefore = await rect(page, '#screen-library .bar');
      const zoneBefore = await rect(page, '#dropZone');
      const scroll = await page.evaluate(() => {
        const list = document.getElementById('songList');
        list.scrollTop = 10000;
        return { top: list.scrollTop, page: document.documentElement.scrollHeight, view: innerHeight };
      });
      assert.ok(scroll.top > 0, 'the list scrolls');
      assert.equal(scroll.page, scroll.view, 'the page itself does not scroll');
      assert.deepEqual(await rect(page, '#screen-library .bar'), barBefore);
      assert.deepEqual(await rect(page, '#dropZone'), zoneBefore);
      assert.equal((await rect(page, '#meta')).bottom, height);
      await shot('library-scrolled');

      // Song: 210 px side column, the main column takes the rest, the roll the remaining height.
      await page.evaluate(() => { document.getElementById('songList').scrollTop = 0; });
      await page.click('.song-row:first-child');
      await page.waitForSelector('#screen-song:not([hidden])');
      await page.waitForFunction(() => document.getElementById('songTitle').textContent !== '');
      await shot('song');
      const side = await rect(page, '.side');
      const main = await rect(page, '.main');
      const cardWidths = () => page.$$eval('.side .card', (cards) => cards.map((c) => c.getBoundingClientRect().width));
      assert.deepEqual(await cardWidths(), [210, 210, 210]);
      assert.equal(main.width, width - 28 - 10 - 210);
      // The column's scrollbar: 9 px, in the gap beside the cards, not taken from them.
      const bar = await page.$eval('.side', (s) => ({ width: s.offsetWidth - s.clientWidth, scrolls: s.scrollHeight > s.clientHeight }));
      assert.equal(bar.width, 9);
      assert.ok(side.right <= main.x, 'the scrollbar stays clear of the main column');
      if (height === 432) assert.equal(bar.scrolls, true, 'at the smallest size the column scrolls');
      const wave = await rect(page, '#wave');
      const roll = await rect(page, '#roll');
      const transport = await rect(page, '.transport');
      assert.equal(wave.height, 64);
      assert.equal(wave.width, main.width);
      assert.ok(Math.abs(roll.height - (main.height - 64 - transport.height - 16)) < 1, 'the roll fills the column');
      // The Output card reaches the column's end; where the cards need more height than the
      // column has, the column scrolls by itself and the page does not.
      assert.ok((await rect(page, '.grow-card')).bottom >= side.bottom - 1, 'the Output card fills the column');
      assert.equal(await page.evaluate(() => document.documentElement.scrollHeight), height);
      await page.evaluate(() => { const s = document.querySelector('.side'); s.scrollTop = s.scrollHeight; });
      assert.ok(Math.abs((await rect(page, '.grow-card')).bottom - side.bottom) < 1, 'the Output card can be scrolled to');
      assert.deepEqual(await cardWidths(), [210, 210, 210]);
      await shot('song-side-scrolled');
      assert.equal(await cutWithEllipsis(page, '#songTitle'), true);
      assert.equal(await notSqueezed(page, '#btnBack'), true);
      assert.equal(await notSqueezed(page, '#btnOpenWeb'), true);
    });
  }
});

describe('a long title without blanks', () => {
  const fx = browserFixture({ serve: true });
  // No blank anywhere to wrap at: one word far wider than the window.
  const WORD = 'Pianosonatainbflatminorfirstmovementgraveandantedoppiomovimentorecordedliveathome'.repeat(3);

  for (const [width, height] of [[980, 592], [720, 432]]) {
    test(`stays inside the window at ${width} x ${height}: the banner, the rows and the song screen`, async (t) => {
      const songs = [
        { id: 'done', title: WORD + 'A', status: 'done', duration_s: 4, notes_count: 4, created_at: '2026-03-01T10:00:00Z' },
        { id: 'busy', title: WORD + 'B', status: 'processing', duration_s: null, notes_count: null, created_at: '2026-03-02T10:00:00Z' },
      ];
      const svc = await startService({ songs, analyses: { done: SMALL_ANALYSIS, busy: SMALL_ANALYSIS } });
      t.after(() => svc.close());
      // The poll runs on the page's fake clock, which needs a browser of its own.
      const { page, errors } = await newPage(fx, t, { clock: true });
      await page.setViewportSize({ width, height });
      await installBridge(page, { apiBase: svc.url, token: TEST_TOKEN });
      await page.clock.install({ time: 0 });
      await page.goto(fx.url);
      await page.waitForSelector('#screen-library:not([hidden]) .song-row');
      await page.clock.pauseAt(await page.evaluate(() => Date.now()) + 1000);

      /** The boxes of an element and of its text, and whether the text is cut inside the element. */
      const boxes = (selector) => page.evaluate((sel) => {
        const el = document.querySelector(sel);
        const range = document.createRange();
        range.selectNodeContents(el);
        const box = (r) => ({ left: Math.floor(r.left), right: Math.ceil(r.right) });
        const cs = getComputedStyle(el);
        return { el: box(el.getBoundingClientRect()), text: box(range.getBoundingClientRect()),
          clipped: cs.overflowX === 'hidden' && cs.textOverflow === 'ellipsis', fits: el.scrollWidth <= el.clientWidth };
      }, selector);
      /**
       * Drawn inside the window: the element, with nothing overflowing it unless it is cut with
       * an ellipsis, and with `text` its own text too.
       */
      const assertInside = async (selector, what, { text = false } = {}) => {
        const b = await boxes(selector);
        assert.ok(b.el.left >= 0 && b.el.right <= width, `${what}: the box ${JSON.stringify(b.el)} in ${width}`);
        if (b.clipped) return;
        assert.ok(b.fits, `${what}: nothing overflows the box`);
        if (text) assert.ok(b.text.left >= 0 && b.text.right <= width, `${what}: the text ${JSON.stringify(b.text)} in ${width}`);
      };

      for (const n of [1, 2]) {
        await assertInside(`.song-row:nth-child(${n})`, `row ${n}`);
        await assertInside(`.song-row:nth-child(${n}) .name`, `row ${n}'s name`);
        assert.equal(await cutWithEllipsis(page, `.song-row:nth-child(${n}) .name`), true, `row ${n}'s name is cut`);
        await assertInside(`.song-row:nth-child(${n}) .pill`, `row ${n}'s pill`);
      }

      // The busy song finishes: its announcement wraps inside the banner.
      svc.state.songs[1].status = 'done';
      await page.clock.runFor(5000);
      await waitToast(page, `« ${WORD}B » is ready`);
      await assertInside('#toast', 'the banner', { text: true });
      const toast = await page.evaluate(() => document.getElementById('toast').getBoundingClientRect().height);
      assert.ok(toast > 40, `the banner's text wraps onto more lines (${toast} px high)`);
      if (shots) await page.screenshot({ path: path.join(shots, `${width}x${height}-long-title-banner.png`) });

      // The song screen: the title is cut with an ellipsis, its header's buttons stay in the window.
      await page.click('.song-row:first-child');
      await page.waitForSelector('#screen-song:not([hidden])');
      await assertInside('#songTitle', 'the song\'s title');
      assert.equal(await cutWithEllipsis(page, '#songTitle'), true);
      await assertInside('#btnOpenWeb', 'the link button');
      assert.equal(await notSqueezed(page, '#btnOpenWeb'), true);
      if (shots) await page.screenshot({ path: path.join(shots, `${width}x${height}-long-title-song.png`) });
      assert.deepEqual(errors, []);
    });
  }
});
