// The browser and the served page folder that the page's browser tests share: one Chromium and one
// static server of web/ per test file (or per describe), pages that close with their test, and
// test pages of HTML served from the page's own origin so their modules import as the page's do.
import { before, after } from 'node:test';
import { fileURLToPath } from 'node:url';
import path from 'node:path';
import { launchBrowser } from './browser.mjs';
import { serveStatic } from './static-server.mjs';

/** The page folder. */
export const WEB_DIR = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../web');

/**
 * Starts a browser (`launch`: launchBrowser's options) and, unless `serve` is false, a server of
 * the page folder before the tests of the file or describe it is called in, and closes both after
 * them. With `testPage` ({ name, html }) it also opens that HTML as the page `name` of the served
 * origin (a route answers it; nothing is written to the page folder), so that its module scripts
 * import the page's modules as the page does, and waits until its script sets `window.ready`.
 * The returned object's `browser`, `server`, `context`, `url` and `page` are set once the hook
 * has run; `ready` settles then. Node runs a file's top-level `before` hooks side by side, so a
 * file's own top-level hook that needs the fixture awaits `fx.ready` first.
 */
export function browserFixture({ launch = {}, serve = true, testPage = null } = {}) {
  const fx = {
    browser: null,
    server: null,
    page: null,
    get context() { return fx.browser.context; },
    get url() { return fx.server.url; },
  };
  const start = async () => {
    fx.browser = await launchBrowser(launch);
    if (serve || testPage) fx.server = await serveStatic(WEB_DIR);
    if (testPage) fx.page = await openTestPage(fx, testPage);
  };
  let settle;
  fx.ready = new Promise((resolve, reject) => { settle = { resolve, reject }; });
  fx.ready.catch(() => {}); // the hook itself reports a failure
  before(async () => {
    try {
      await start();
      settle.resolve();
    } catch (e) {
      settle.reject(e);
      throw e;
    }
  });
  after(async () => {
    await fx.browser?.close();
    await fx.server?.close();
  });
  return fx;
}

async function openTestPage(fx, { name, html }) {
  const page = await fx.context.newPage();
  const url = fx.url + name;
  await page.route(url, (route) => route.fulfill({ contentType: 'text/html', body: html }));
  await page.goto(url);
  await page.waitForFunction(() => window.ready === true);
  return page;
}

/**
 * A browser of its own for test `t`, closed when it ends: the page's fake clock belongs to a whole
 * browser context, so a page that installs one must not share it.
 */
export async function ownBrowser(t, options) {
  const own = await launchBrowser(options);
  t.after(() => own.close());
  return own;
}

/**
 * A new page for test `t`, closed when it ends: in the fixture's browser, or with `clock` in a
 * browser of its own (see ownBrowser). `errors` collects the page's uncaught errors.
 */
export async function newPage(fx, t, { clock = false } = {}) {
  const context = clock ? (await ownBrowser(t)).context : fx.context;
  const page = await context.newPage();
  t.after(() => page.close());
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  return { page, errors };
}

/** Another server of the page folder (`options`: serveStatic's, e.g. another host); the caller closes it. */
export const serveWebDir = (options) => serveStatic(WEB_DIR, options);
