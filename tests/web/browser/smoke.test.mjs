// The test runner itself: Chromium starts and renders a page served from loopback.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { fileURLToPath } from 'node:url';
import path from 'node:path';
import { launchBrowser } from '../../support/browser.mjs';
import { serveStatic } from '../../support/static-server.mjs';

const webDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../../web');

test('chromium renders the page served from loopback', async () => {
  const server = await serveStatic(webDir);
  const browser = await launchBrowser();
  try {
    const page = await browser.context.newPage();
    const res = await page.goto(server.url);
    assert.equal(res.status(), 200);
    assert.equal(await page.title(), 'Vorla');
  } finally {
    await browser.close();
    await server.close();
  }
});
