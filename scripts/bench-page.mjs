// Page-side benchmarks. They print figures measured side by side in one run and never fail on time.
//   node scripts/bench-page.mjs            (Chromium)
// 1. The drag-file writer against @tonejs/midi encoding the same 20,000 notes.
// 2. The piano roll (20,000 notes) and the waveform band (600 peaks) drawn in headless Chromium at
//    1280 x 800 (and the band at its page height of 64 px), as a share of one 16.7 ms frame, beside
//    the drawing as it was before the playheads moved to layers of their own (kept in
//    tests/support/drawing-before-layers/); each frame is read back so rasterising counts.
//    Chromium runs without a GPU here (software raster), which is the slow case: the plug-in's
//    web view normally rasterises canvases on the GPU.
// 3. The page itself in plug-in mode at 980 x 592 against the local test service, with songs of
//    20, 500, 5,000 and 20,000 notes over ten minutes: opening a song (beside fetching and parsing
//    its analysis alone), the cost of pressing play (the whole song is the selection), main-thread
//    tasks, animation-frame intervals and sources started late while the whole song plays, each
//    against the 20-note song.
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import path from 'node:path';
import { readFile } from 'node:fs/promises';
import { performance } from 'node:perf_hooks';
import { buildSmf } from '../web/midi.js';
import { launchBrowser } from '../tests/support/browser.mjs';
import { serveStatic } from '../tests/support/static-server.mjs';
import { startService, TEST_TOKEN } from '../tests/support/service.mjs';
import { installBridge } from '../tests/support/bridge.js';

const require = createRequire(import.meta.url);
const { Midi } = require('@tonejs/midi');
const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');

const NOTES = 20000;
const FRAME_MS = 1000 / 60;

/** A deterministic song: two hands over ten minutes, the same for every run. */
function makeNotes(count, seconds) {
  let s = 12345;
  const rnd = () => ((s = (s * 16807) % 2147483647) / 2147483647);
  const notes = [];
  for (let i = 0; i < count; i++) {
    const left = rnd() < 0.45;
    const start = Math.round(rnd() * seconds * 1000) / 1000;
    notes.push({
      pitch: left ? 28 + Math.floor(rnd() * 32) : 55 + Math.floor(rnd() * 45),
      start, end: start + 0.05 + Math.round(rnd() * 1500) / 1000,
      velocity: 20 + Math.floor(rnd() * 108), hand: left ? 'L' : 'R',
    });
  }
  return notes;
}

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

async function benchCanvas(notes) {
  const server = await serveStatic(path.join(root, 'web'));
  const browser = await launchBrowser({ viewport: { width: 1280, height: 800 } });
  try {
    const page = await browser.context.newPage();
    const url = `${server.url}bench-fixture.html`;
    await page.route(url, (route) => route.fulfill({
      contentType: 'text/html',
      body: `<!doctype html><body style="margin:0"><canvas id="c" style="display:block;width:1280px;height:800px"></canvas>
        <script type="module">window.wave = await import('./wave.js'); window.roll = await import('./roll.js');
          window.before = await import('./before/roll.js'); window.ready = true;</script>`,
    }));
    // The drawing as it was, served from the page's origin so that it imports as the page's modules do.
    await page.route(`${server.url}before/*.js`, async (route) => route.fulfill({
      contentType: 'text/javascript',
      body: await readFile(path.join(root, 'tests/support/drawing-before-layers', path.basename(new URL(route.request().url()).pathname))),
    }));
    await page.goto(url);
    await page.waitForFunction(() => window.ready === true);

    const results = await page.evaluate(({ notes }) => {
      const c = document.getElementById('c');
      const duration = 600;
      const beats = [];
      for (let t = 0; t < duration; t += 60 / 112) beats.push(t);
      const analysis = { duration, notes, beats };
      const peaks = window.wave.peaksFromNotes(notes, duration, 600);
      // Reading a pixel back makes the browser rasterise what was drawn, so the time is a frame's.
      const frame = (draw) => { draw(); c.getContext('2d').getImageData(0, 0, 1, 1); };
      const median = (fn) => {
        for (let i = 0; i < 5; i++) frame(fn);
        const t = [];
        for (let i = 0; i < 25; i++) { const a = performance.now(); frame(fn); t.push(performance.now() - a); }
        t.sort((x, y) => x - y);
        return t[12];
      };
      const out = [];
      for (const dpr of [1, 2]) {
        Object.defineProperty(window, 'devicePixelRatio', { value: dpr, configurable: true });
        const whole = (r) => () => r.drawRoll(c, analysis, { t0: 0, t1: duration }, null, { dimHand: 'L' });
        const part = (r) => () => r.drawRoll(c, analysis, { t0: 290, t1: 310 }, null, { dimHand: null });
        out.push([`drawRoll, whole song (${notes.length} notes drawn), dpr ${dpr}`, median(whole(window.roll)),
          median(whole(window.before)), dpr]);
        out.push([`drawRoll, 20 s selection (${notes.length} notes visited), dpr ${dpr}`, median(part(window.roll)),
          median(part(window.before)), dpr === 2 ? 0.25 : null]);
        out.push([`drawWave, 600 peaks, dpr ${dpr}`,
          median(() => window.wave.drawWave(c, peaks, duration, { t0: 290, t1: 310 }, 300)), null, null]);
        c.style.height = '64px';
        out.push([`drawWave, 600 peaks, 1280 x 64 band, dpr ${dpr}`,
          median(() => window.wave.drawWave(c, peaks, duration, { t0: 290, t1: 310 }, 300)), null, null]);
        c.style.height = '800px';
      }
      return out;
    }, { notes });

    console.log('Canvas drawing at 1280 x 800 in headless Chromium (software raster), one full redraw:');
    for (const [what, ms, before, target] of results) {
      const frames = ms / FRAME_MS;
      let line = `  ${what.padEnd(56)} ${ms.toFixed(2).padStart(7)} ms = ${frames.toFixed(3)} frames`;
      if (target != null) line += ` (target <= ${target})`;
      if (before != null) line += `; before: ${before.toFixed(2)} ms, ratio now / before = ${(ms / before).toFixed(3)}`;
      console.log(line);
    }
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
  window.__longTasks = [];
  try {
    new PerformanceObserver((list) => { for (const e of list.getEntries()) window.__longTasks.push([e.startTime, e.duration]); })
      .observe({ type: 'longtask', buffered: true });
  } catch { /* no long-task timing */ }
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
      await page.goto(server.url);
      await page.waitForSelector('#screen-library:not([hidden]) .song-row');
      // Opening: from the click on the row to the first frame after the song screen is drawn.
      // The second opening is timed; the first warms the page up (and its analysis fetch).
      const openSong = () => page.evaluate(async (title) => {
        const row = [...document.querySelectorAll('.song-row')].find((r) => r.textContent.includes(title));
        const t0 = performance.now();
        row.click();
        const screen = document.getElementById('screen-song');
        while (screen.hidden) await new Promise((r) => setTimeout(r, 0));
        await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
        return performance.now() - t0;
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
  for (const r of results) {
    console.log(`  ${String(r.n).padStart(6)} notes: open ${r.open.toFixed(1)} ms (ratio ${(r.open / base.open).toFixed(2)}; target <= 2 at 20,000),`
      + ` play() ${r.play.toFixed(2)} ms (ratio ${(r.play / base.play).toFixed(2)})`);
    console.log(`                 of the open, fetching and parsing the analysis alone: ${r.fetchParse.toFixed(1)} ms`);
    console.log(`                 frames while playing: p95 ${r.p95.toFixed(1)} ms (ratio ${(r.p95 / base.p95).toFixed(2)}; target <= 1.5),`
      + ` worst ${r.worstFrame.toFixed(1)} ms; tasks over 50 ms after play: ${r.longCount}`
      + (r.longCount ? ` (longest ${r.longest.toFixed(1)} ms)` : '')
      + `; sources started late: ${r.late.late} of ${r.late.starts}` + (r.late.late ? ` (up to ${r.late.worst.toFixed(3)} s)` : ''));
  }
}

const notes = makeNotes(NOTES, 600);
benchWriter(notes);
await benchCanvas(notes);
printPreview(await benchPreview([20, 500, 5000, 20000], Number(process.env.VORLA_BENCH_PLAY_S || 6)));
