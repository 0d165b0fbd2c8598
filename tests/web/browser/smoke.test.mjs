// The test runner itself: Chromium starts and renders a page served from loopback.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { browserFixture } from '../../support/page-fixture.mjs';

const fx = browserFixture();

test('chromium renders the page served from loopback', async () => {
  const page = await fx.context.newPage();
  const res = await page.goto(fx.url);
  assert.equal(res.status(), 200);
  assert.equal(await page.title(), 'Vorla');
});
