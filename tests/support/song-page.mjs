// Setting up the song view in plug-in mode, shared by the song-view and transport tests.
import { startService, TEST_TOKEN } from './service.mjs';
import { installBridge } from './bridge.js';
import { newPage } from './page-fixture.mjs';

/**
 * Waits for the web font of the roll's labels. Canvas text drawn before it arrives uses a fallback
 * face, so pixel comparisons are made on drawings made after this.
 */
export const fontsIn = (page) => page.evaluate(async () => {
  await document.fonts.load('500 9.5px Archivo');
  await document.fonts.ready;
});

/** Polls `fn(arg)` in the page until it holds (real time: for things the fake clock does not drive). */
export async function until(page, fn, arg, what = 'condition') {
  // A generous limit: a loaded 2-core machine can take seconds where an idle one takes milliseconds.
  const end = Date.now() + 30_000;
  while (Date.now() < end) {
    if (await page.evaluate(fn, arg)) return;
    await new Promise((r) => setTimeout(r, 25));
  }
  throw new Error('timed out waiting for ' + what);
}

/**
 * The page of the browser fixture `fx` in plug-in mode against a fresh test service (`service`
 * options), signed in, on the library (or on a song the recorded UI state reopened), with the
 * page's clock paused.
 * `initScript` (given `initArg`) runs before the page's own scripts (spies); the page and service
 * close with `t`.
 */
export async function signedInPage(t, { fx, service, uiState = '', initScript, initArg }) {
  const svc = await startService(service);
  const { page, errors } = await newPage(fx, t);
  t.after(() => svc.close());
  await installBridge(page, { apiBase: svc.url, token: TEST_TOKEN, uiState });
  if (initScript) await page.addInitScript(initScript, initArg);
  await page.clock.install({ time: 0 });
  await page.goto(fx.url);
  // A recorded song may already have replaced the library.
  await page.waitForSelector('#screen-library:not([hidden]) .song-row, #screen-song:not([hidden])');
  await fontsIn(page);
  await page.clock.pauseAt(await page.evaluate(() => Date.now()) + 1000);
  return { page, svc, errors };
}

/** Opens a song from its row (by title) and lets the first build and save run. */
export async function openFromRow(page, title) {
  await page.click(`.song-row:has-text("${title}")`);
  await page.waitForSelector('#screen-song:not([hidden])');
  await page.clock.runFor(300);
}
