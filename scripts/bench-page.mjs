// Page-side benchmarks. They print figures measured side by side in one run and never fail on time.
//   node scripts/bench-page.mjs            (Chromium; VORLA_BENCH_ONLY=canvas,page runs only those parts)
// 1. The drag-file writer against @tonejs/midi encoding the same 20,000 notes.
// 2. The piano roll (20,000 notes) and the waveform band (600 peaks) drawn in headless Chromium at
//    1280 x 800 (and the band at its page height of 64 px), as a share of one 16.7 ms frame; each
//    frame is read back so rasterising counts. Chromium runs without a GPU here (software raster),
//    which is the slow case: the plug-in's web view normally rasterises canvases on the GPU.
// 3. The page itself in plug-in mode at 980 x 592 against the local test service, with songs of
//    20, 500, 5,000 and 20,000 notes over ten minutes: opening a song, split into fetching and
//    parsing the analysis, the page's own work (building the song view, of which drawing the band
//    and the roll) and what follows until the first frame (beside fetching and parsing the analysis
//    alone); the cost of pressing play (the whole song is the selection), main-thread tasks,
//    animation-frame intervals and sources started late while the whole song plays, each against
//    the 20-note song.
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import path from 'node:path';
import { performance } from 'node:perf_hooks';
import { buildSmf } from '../web/midi.js';
import { launchBrowser } from '../tests/support/browser.mjs';
import { serveStatic } from '../tests/support/static-server.mjs';
import { startService, TEST_TOKEN } from '../tests/support/service.mjs';
import { installBridge } from '../tests/support/bridge.js';
import { drawingBench, drawingLines, makeNotes } from './drawing-bench.mjs';

const require = createRequire(import.meta.url);
const { Midi } = require('@tonejs/midi');
const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');

const NOTES = 20000;

/** Median of `runs` timings of fn, after `warm` untimed calls. */
function time(fn, { warm = 5, runs = 25 } = {}) {
  for (let i = 0; i < warm; i++) fn();
  const t = [];
  for (let i = 0; i < runs; i++) {
    const a = performance.now();
    fn();
    t.push(performance.now() - a);
  }
  t.sort((x, y) => x - y);
  return t[Math.floor(t.length / 2)];
}

function benchWriter(notes) {
  const bpm = 112;
  const perTick = 60 / bpm / 480;
  const ours = () => buildSmf(notes, { bpm, split: true });
  const tone = () => {
    const midi = new Midi();
    midi.header.setTempo(bpm);
    const right = midi.addTrack();
    const left = midi.addTrack();
    for (const n of notes) {
      const ticks = Math.round(n.start / perTick);
      (n.hand === 'L' ? left : right).addNote({
        midi: n.pitch, ticks, durationTicks: Math.max(1, Math.round(n.end / perTick) - ticks), velocity: n.velocity / 127,
      });
    }
    return midi.toArray();
  };
  // Both must produce a file of comparable size, or the comparison is meaningless.
  const sizes = [ours().length, tone().length];
  const a = time(ours);
  // @tonejs/midi inserts every note in order, which is slow at this size: fewer runs suffice.
  const b = time(tone, { warm: 1, runs: 5 });
  console.log(`MIDI writer, ${notes.length} notes in two tracks (file ${sizes[0]} vs ${sizes[1]} bytes):`);
  console.log(`  buildSmf          ${a.toFixed(2)} ms`);
  console.log(`  @tonejs/midi      ${b.toFixed(2)} ms`);
  console.log(`  ratio buildSmf / @tonejs/midi = ${(a / b).toFixed(3)} (at most 1 means at least as fast)`);
}

async function benchCanvas() {
  const server = await serveStatic(path.join(root, 'web'));
  const browser = await launchBrowser({ viewport: { width: 1280, height: 800 } });
  try {
    const page = await browser.context.newPage();
    const url = `${server.url}bench-fixture.html`;
    await page.route(url, (route) => route.fulfill({
      contentType: 'text/html',
      body: `<!doctype html><body style="margin:0">
        <script type="module">window.wave = await import('./wave.js'); window.roll = await import('./roll.js');
          window.ready = true;</script>`,
    }));
    await page.goto(url);
    await page.waitForFunction(() => window.ready === true);

    const results = await page.evaluate(`(${drawingBench})(window.roll, window.wave, JSON.parse(JSON.stringify((${makeNotes})(${NOTES}, 600))))`);

    console.log('Canvas drawing at 1280 x 800 in headless Chromium (software raster), one full redraw:');
    for (const line of drawingLines(results)) console.log(line);
  } finally {
    await browser.close();
    await server.close();
  }
}

/** A ten-minute song of `count` notes, listed by onset as a transcription lists them. */
function songOf(count) {
  const notes = makeNotes(count, 600).sort((a, b) => a.start - b.start);
  const beats = [];
  for (let t = 0; t < 600; t += 60 / 112) beats.push(Math.round(t * 1000) / 1000);
  return { version: 1, duration: 600, bpm: 112, beats, key: { tonic: 0, mode: 'major', confidence: 1 }, notes, chords: [] };
}

// Runs in the page before its scripts: records, for each source the engine starts, the time it
// is started at and the context clock at that moment, and every long task.
function pageSpy() {
  window.__late = { starts: 0, late: 0, worst: 0 };
  for (const proto of [AudioScheduledSourceNode.prototype]) {
    const start = proto.start;
    proto.start = function (when = 0, ...rest) {
      const now = this.context.currentTime;
      window.__late.starts++;
      if (when < now) { window.__late.late++; window.__late.worst = Math.max(window.__late.worst, now - when); }
      return start.call(this, when, ...rest);
    };
  }
  // The parts of an opening: when the analysis is parsed, when the song view is built (its last
  // step asks for the piano stem), and the time spent in the page's modules (see `timedModules`).
  window.__open = { parsed: null, built: null };
  window.__spent = {};
  const json = Response.prototype.json;
  Response.prototype.json = function () {
    const analysis = this.url.endsWith('/analysis');
    return json.call(this).then((v) => { if (analysis) window.__open.parsed = performance.now(); return v; });
  };
  const fetch = window.fetch;
  window.fetch = function (url, ...rest) {
    if (String(url).includes('/stems/') && window.__open.built === null) window.__open.built = performance.now();
    return fetch.call(this, url, ...rest);
  };
  window.__longTasks = [];
  try {
    new PerformanceObserver((list) => { for (const e of list.getEntries()) window.__longTasks.push([e.startTime, e.duration]); })
      .observe({ type: 'longtask', buffered: true });
  } catch { /* no long-task timing */ }
}

// The page's modules whose functions are timed during an opening, as served to the page: each is
// replaced by a module that re-exports the real one (loaded as "?real") with these functions
// wrapped, adding their time to window.__spent[name] (and the first call's end to name + "At").
const TIMED = { 'roll.js': ['drawRoll'], 'wave.js': ['drawWave', 'peaksFromNotes'], 'midi.js': ['buildSmf'] };

async function timedModules(page, server) {
  for (const [file, names] of Object.entries(TIMED)) {
    await page.route((url) => url.href === server.url + file, (route) => route.fulfill({
      contentType: 'text/javascript',
      body: `import * as real from './${file}?real';\nexport * from './${file}?real';\n${names.map((n) => `
        export function ${n}(...args) {
          const t = performance.now();
          try { return real.${n}(...args); } finally {
            const end = performance.now();
            window.__spent.${n} = (window.__spent.${n} || 0) + end - t;
            if (window.__spent.${n}At === undefined) window.__spent.${n}At = end;
          }
        }`).join('\n')}`,
    }));
  }
}

/** Opens each song in the page and plays it whole for `seconds`; returns the figures per song. */
async function benchPreview(counts, seconds) {
  const server = await serveStatic(path.join(root, 'web'));
  const songs = counts.map((n) => ({ id: `n${n}`, title: `Song of ${n} notes`, status: 'done', duration_s: 600,
    notes_count: n, created_at: '2026-03-07T10:00:00Z', error: null }));
  const analyses = Object.fromEntries(counts.map((n) => [`n${n}`, songOf(n)]));
  const svc = await startService({ songs, analyses });
  const browser = await launchBrowser({ audio: true });
  const results = [];
  try {
    for (const n of counts) {
      const page = await browser.context.newPage();
      await installBridge(page, { apiBase: svc.url, token: TEST_TOKEN });
      await page.addInitScript(pageSpy);
      await timedModules(page, server);
      await page.goto(server.url);
      await page.waitForSelector('#screen-library:not([hidden]) .song-row');
      // Opening: from the click on the row to the first frame after the song screen is drawn.
      // The second opening is timed; the first warms the page up (and its analysis fetch).
      const openSong = () => page.evaluate(async (title) => {
        const row = [...document.querySelectorAll('.song-row')].find((r) => r.textContent.includes(title));
        window.__open = { parsed: null, built: null };
        window.__spent = {};
        const t0 = performance.now();
        row.click();
        const screen = document.getElementById('screen-song');
        while (screen.hidden) await new Promise((r) => setTimeout(r, 0));
        let frame;
        await new Promise((r) => requestAnimationFrame(() => { frame = performance.now(); setTimeout(r, 0); }));
        const end = performance.now();
        const s = window.__spent;
        return {
          total: end - t0, parsed: window.__open.parsed - t0, built: window.__open.built - window.__open.parsed,
          frame: end - window.__open.built, draw: (s.drawRoll || 0) + (s.drawWave || 0), peaks: s.peaksFromNotes || 0,
          // The drag file is built on a timer of its own; before the first frame, it delays it.
          smfBeforeFrame: s.buildSmfAt !== undefined && s.buildSmfAt < frame ? s.buildSmf : 0,
        };
      }, `Song of ${n} notes`);
      await openSong();
      await page.waitForTimeout(500);
      await page.click('#btnBack');
      await page.waitForSelector('#screen-library:not([hidden]) .song-row');
      const open = await openSong();
      // What no page-side work can save: fetching and parsing the analysis alone, the same way.
      const fetchParse = await page.evaluate(async ({ url, token }) => {
        const t0 = performance.now();
        const res = await fetch(url, { headers: { Authorization: 'Bearer ' + token } });
        await res.json();
        return performance.now() - t0;
      }, { url: `${svc.url}/api/songs/n${n}/analysis`, token: TEST_TOKEN });
      // Let the first drag file be built and the page settle; a first play and stop makes the
      // audio context, which is not what is timed.
      await page.waitForTimeout(1000);
      await page.click('#btnPlay');
      await page.click('#btnPlay');
      await page.waitForTimeout(500);
      const r = await page.evaluate(async (seconds) => {
        window.__longTasks.length = 0;
        window.__late.starts = 0;
        const frames = [];
        let on = true;
        const tick = (t) => { frames.push(t); if (on) requestAnimationFrame(tick); };
        const t0 = performance.now();
        document.getElementById('btnPlay').click();
        const play = performance.now() - t0;
        requestAnimationFrame(tick);
        await new Promise((r) => setTimeout(r, seconds * 1000));
        on = false;
        document.getElementById('btnPlay').click();
        const gaps = frames.slice(1).map((t, i) => t - frames[i]).sort((a, b) => a - b);
        return {
          play, p95: gaps[Math.floor(gaps.length * 0.95)], worstFrame: gaps[gaps.length - 1],
          longest: Math.max(0, ...window.__longTasks.map(([, d]) => d)), longCount: window.__longTasks.length,
          late: window.__late,
        };
      }, seconds);
      results.push({ n, open, fetchParse, ...r });
      await page.close();
    }
  } finally {
    await browser.close();
    await svc.close();
    await server.close();
  }
  return results;
}

function printPreview(results) {
  const base = results[0];
  console.log(`The page in plug-in mode at 980 x 592 (headless Chromium, software raster), whole ten-minute song:`);
  const ratio = (a, b) => (a / b).toFixed(2);
  for (const r of results) {
    const o = r.open;
    const own = o.built + o.frame;
    console.log(`  ${String(r.n).padStart(6)} notes: open ${o.total.toFixed(1)} ms (ratio ${ratio(o.total, base.open.total)}; target <= 2 at 20,000),`
      + ` play() ${r.play.toFixed(2)} ms (ratio ${ratio(r.play, base.play)})`);
    console.log(`                 open = fetch+parse ${o.parsed.toFixed(1)} ms (ratio ${ratio(o.parsed, base.open.parsed)};`
      + ` alone, outside the open: ${r.fetchParse.toFixed(1)} ms)`
      + ` + the page's own ${own.toFixed(1)} ms (ratio ${ratio(own, base.open.built + base.open.frame)})`);
    console.log(`                 the page's own = song view built ${o.built.toFixed(1)} ms (ratio ${ratio(o.built, base.open.built)};`
      + ` drawing band and roll ${o.draw.toFixed(1)} ms, peaks ${o.peaks.toFixed(1)} ms)`
      + ` + to the first frame ${o.frame.toFixed(1)} ms (ratio ${ratio(o.frame, base.open.frame)}`
      + `${o.smfBeforeFrame ? `; of which the drag file ${o.smfBeforeFrame.toFixed(1)} ms` : ''})`);
    console.log(`                 frames while playing: p95 ${r.p95.toFixed(1)} ms (ratio ${(r.p95 / base.p95).toFixed(2)}; target <= 1.5),`
      + ` worst ${r.worstFrame.toFixed(1)} ms; tasks over 50 ms after play: ${r.longCount}`
      + (r.longCount ? ` (longest ${r.longest.toFixed(1)} ms)` : '')
      + `; sources started late: ${r.late.late} of ${r.late.starts}` + (r.late.late ? ` (up to ${r.late.worst.toFixed(3)} s)` : ''));
  }
}

// VORLA_BENCH_ONLY (a comma-separated list of writer, canvas and page) runs only those parts.
const only = (process.env.VORLA_BENCH_ONLY || 'writer,canvas,page').split(',');
const notes = makeNotes(NOTES, 600);
if (only.includes('writer')) benchWriter(notes);
if (only.includes('canvas')) await benchCanvas();
if (only.includes('page')) printPreview(await benchPreview([20, 500, 5000, 20000], Number(process.env.VORLA_BENCH_PLAY_S || 6)));
