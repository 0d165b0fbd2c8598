// Launches Debian's Chromium through playwright-core with the flags this closed machine needs.
import { chromium } from 'playwright-core';
import { mkdtemp, rm } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';

export const CHROMIUM = process.env.VORLA_CHROMIUM || '/usr/bin/chromium';

/**
 * Starts a fresh Chromium with an empty profile; resolves to { context, close }. Headless, it hides
 * scrollbars unless `scrollbars` asks for them as a window shows them.
 */
export async function launchBrowser({ viewport = { width: 980, height: 592 }, audio = false, scrollbars = false } = {}) {
  const profile = await mkdtemp(path.join(os.tmpdir(), 'vorla-chromium-'));
  const args = [
    '--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--disable-quic',
  ];
  if (audio) args.push('--autoplay-policy=no-user-gesture-required');
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM, headless: true, args, viewport,
    ignoreDefaultArgs: scrollbars ? ['--hide-scrollbars'] : [],
  });
  return {
    context,
    close: async () => { await context.close(); await rm(profile, { recursive: true, force: true }); },
  };
}
