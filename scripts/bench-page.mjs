// Page-side benchmarks. They print figures measured side by side in one run and never fail on time.
//   node scripts/bench-page.mjs
// 1. The drag-file writer against @tonejs/midi encoding the same 20,000 notes.
// 2. The piano roll (20,000 notes) and the waveform band (600 peaks) drawn in headless Chromium at
//    1280 x 800 (and the band at its page height of 64 px), as a share of one 16.7 ms frame; each
//    frame is read back so rasterising counts. Chromium runs without a GPU here (software raster),
//    which is the slow case: the plug-in's web view normally rasterises canvases on the GPU.
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import path from 'node:path';
import { performance } from 'node:perf_hooks';
import { buildSmf } from '../web/midi.js';
import { launchBrowser } from '../tests/support/browser.mjs';
import { serveStatic } from '../tests/support/static-server.mjs';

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
        <script type="module">window.wave = await import('./wave.js'); window.roll = await import('./roll.js'); window.ready = true;</script>`,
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
        out.push([`drawRoll, whole song (${notes.length} notes drawn), dpr ${dpr}`,
          median(() => window.roll.drawRoll(c, analysis, { t0: 0, t1: duration }, 300, { dimHand: 'L' }))]);
        out.push([`drawRoll, 20 s selection (${notes.length} notes visited), dpr ${dpr}`,
          median(() => window.roll.drawRoll(c, analysis, { t0: 290, t1: 310 }, 300, { dimHand: null }))]);
        out.push([`drawWave, 600 peaks, dpr ${dpr}`,
          median(() => window.wave.drawWave(c, peaks, duration, { t0: 290, t1: 310 }, 300))]);
        c.style.height = '64px';
        out.push([`drawWave, 600 peaks, 1280 x 64 band, dpr ${dpr}`,
          median(() => window.wave.drawWave(c, peaks, duration, { t0: 290, t1: 310 }, 300))]);
        c.style.height = '800px';
      }
      return out;
    }, { notes });

    console.log('Canvas drawing at 1280 x 800 in headless Chromium (software raster), per frame:');
    for (const [what, ms] of results) {
      console.log(`  ${what.padEnd(56)} ${ms.toFixed(2).padStart(7)} ms = ${(ms / FRAME_MS).toFixed(3)} of a 16.7 ms frame (target < 0.25)`);
    }
  } finally {
    await browser.close();
    await server.close();
  }
}

const notes = makeNotes(NOTES, 600);
benchWriter(notes);
await benchCanvas(notes);
