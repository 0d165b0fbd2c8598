// The page's drawing benchmark (scripts/drawing-bench.mjs) in the plug-in's own web view
// (WebKitGTK, under Xvfb), the engine the user runs, beside the same benchmark in headless
// Chromium. Prints figures measured in one run and never fails on time. Not part of CI. Under Xvfb
// the web view rasterises in software too; its clock counts whole milliseconds.
//   bash scripts/build.sh && node scripts/bench-webview.mjs [build folder, default build/release]
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { drawingBench, drawingLines, makeNotes } from './drawing-bench.mjs';
import { makeUserFolders, runUnderXvfb } from '../tests/webview/xvfb-program.mjs';
import { launchBrowser } from '../tests/support/browser.mjs';
import { serveStatic } from '../tests/support/static-server.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const build = path.resolve(process.argv[2] || path.join(root, 'build/release'));
const program = path.join(build, 'tests/webview/vorla_webview_page_bench');
const NOTES = 20000;

// Run in the page: loads the page's own drawing modules and leaves the rows as JSON text.
const script = `
  window.__benchResult = null;
  Promise.all([import('./roll.js'), import('./wave.js')])
    .then(([roll, wave]) => { window.__benchResult = JSON.stringify((${drawingBench})(roll, wave, JSON.parse(JSON.stringify((${makeNotes})(${NOTES}, 600))))); })
    .catch((e) => { window.__benchResult = JSON.stringify({ error: String(e) }); });
  return true;`;

async function inWebView() {
  const { folders, remove } = await makeUserFolders();
  const dir = await mkdtemp(path.join(os.tmpdir(), 'vorla-bench-'));
  const file = path.join(dir, 'bench.js');
  await writeFile(file, script);
  const lines = [];
  try {
    // The program's output is echoed; the result line is taken from it.
    const write = process.stdout.write.bind(process.stdout);
    process.stdout.write = (chunk, ...rest) => { lines.push(String(chunk)); return write(chunk, ...rest); };
    try {
      await runUnderXvfb({ program, args: ['--script', file], env: { ...process.env, ...folders, VORLA_WEB_DIR: path.join(root, 'web') },
        timeoutMs: 900_000 });
    } finally {
      process.stdout.write = write;
    }
  } finally {
    await rm(dir, { recursive: true, force: true });
    await remove();
  }
  const line = lines.join('').split('\n').find((l) => l.startsWith('result: '));
  if (!line) throw new Error('the web view gave no result');
  const rows = JSON.parse(line.slice('result: '.length));
  if (rows.error) throw new Error(rows.error);
  return rows;
}

async function inChromium() {
  const server = await serveStatic(path.join(root, 'web'));
  const browser = await launchBrowser({ viewport: { width: 1280, height: 800 } });
  try {
    const page = await browser.context.newPage();
    const url = `${server.url}bench-fixture.html`;
    await page.route(url, (route) => route.fulfill({ contentType: 'text/html', body: '<!doctype html><body style="margin:0">' }));
    await page.goto(url);
    return await page.evaluate(`Promise.all([import('./roll.js'), import('./wave.js')])
      .then(([roll, wave]) => (${drawingBench})(roll, wave, JSON.parse(JSON.stringify((${makeNotes})(${NOTES}, 600)))))`);
  } finally {
    await browser.close();
    await server.close();
  }
}

const webview = await inWebView();
const chromium = await inChromium();
console.log('Canvas drawing at 1280 x 800, one full redraw, in the plug-in\'s web view (WebKitGTK under Xvfb):');
for (const line of drawingLines(webview)) console.log(line);
console.log('The same in headless Chromium (software raster), and the ratio web view / Chromium:');
drawingLines(chromium).forEach((line, i) => console.log(`${line}; ratio ${(webview[i][1] / chromium[i][1]).toFixed(2)}`));
