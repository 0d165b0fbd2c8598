// The waveform band and the piano roll drawn, and the preview played, by real Chromium from
// hostile analyses and UI-state records (generated in node with fast-check, handed to the page
// with NaN, infinities and undefined intact): as the song view draws and plays them, nothing
// ever throws, and a preview that starts stops and ends once.
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import fc from 'fast-check';
import { browserFixture } from '../../support/page-fixture.mjs';
import { hostileAnalysis, hostileNumber, convertibleNumber, hostileRecord, manyNotes } from '../../support/hostile.mjs';

const RUNS = Number(process.env.VORLA_FC_RUNS) || 150;

const FIXTURE = `<!doctype html><html><head><style>
  body { margin: 0; } canvas { display: block; }
</style></head><body><canvas id="band"></canvas><canvas id="roll"></canvas><script type="module">
  const wave = await import('./wave.js');
  const roll = await import('./roll.js');
  const ui = await import('./uistate.js');
  const { songDuration } = await import('./analysis.js');
  // As the song view does: the duration, the restored selection, the stand-in peaks, both drawings.
  window.drawSong = ({ analysis, record, rawView, playhead, dimHand, size }) => {
    const band = document.getElementById('band');
    const rollCanvas = document.getElementById('roll');
    for (const c of [band, rollCanvas]) { c.style.width = size[0] + 'px'; c.style.height = size[1] + 'px'; }
    const d = songDuration(analysis);
    let saved = null;
    try { saved = JSON.parse(record); } catch {}
    const view = saved ? ui.restoredSelection(saved, d) : { t0: 0, t1: d };
    const notes = (analysis && analysis.notes) || [];
    const peaks = wave.peaksFromNotes(Array.isArray(notes) ? notes : [], d, 600);
    for (const v of [view, rawView]) {
      wave.drawWave(band, peaks, d, v, playhead);
      roll.drawRoll(rollCanvas, analysis, v, playhead, { dimHand });
    }
    return true;
  };
  // As the transport plays the selection: never a throw, and a preview that starts ends once.
  const { Preview } = await import('./synth.js');
  const preview = new Preview();
  window.playSong = ({ analysis, record, opts, rawView }) => {
    const d = songDuration(analysis);
    let saved = null;
    try { saved = JSON.parse(record); } catch {}
    const views = [saved ? ui.restoredSelection(saved, d) : { t0: 0, t1: d }, rawView];
    let ends = 0;
    for (const v of views) {
      const notes = ui.selectNotes(analysis && analysis.notes, { ...ui.DEFAULT_OPTS, ...opts }, true);
      preview.play(opts.mode, notes, v.t0, v.t1, () => {}, () => { ends++; });
      const pos = preview.position;
      if (!preview.playing || !(Number.isFinite(pos))) return 'not playing at ' + pos;
      preview.stop();
      if (preview.playing) return 'still playing';
    }
    return ends;
  };
  window.ready = true;
</script></body></html>`;

const fx = browserFixture({ launch: { viewport: { width: 800, height: 600 } }, testPage: { name: 'hostile-fixture.html', html: FIXTURE } });
let page;

before(async () => {
  await fx.ready;
  page = fx.page;
  page.setDefaultTimeout(30_000);
});

const drawing = fc.record({
  analysis: hostileAnalysis,
  record: hostileRecord,
  // The view and the playhead are the page's own numbers (the band's reports, the audio clock).
  rawView: fc.record({ t0: convertibleNumber, t1: convertibleNumber }),
  playhead: fc.oneof(convertibleNumber, fc.constant(null)),
  dimHand: fc.constantFrom(null, 'L', 'R', 'x'),
  size: fc.constantFrom([600, 80], [1, 1], [0, 0], [1200, 400]),
});

test('drawWave and drawRoll never throw on hostile analyses and records', { timeout: 60_000 + RUNS * 400 }, async () => {
  await fc.assert(fc.asyncProperty(drawing, async (arg) => {
    assert.equal(await page.evaluate((a) => window.drawSong(a), arg), true);
  }), { numRuns: RUNS });
});

test('the preview plays and stops on hostile analyses, records and options', { timeout: 60_000 + RUNS * 400 }, async () => {
  const playing = fc.record({
    analysis: hostileAnalysis,
    record: hostileRecord,
    rawView: fc.record({ t0: hostileNumber, t1: hostileNumber }),
    opts: fc.record({ hands: fc.constantFrom('both', 'L', 'R', 'x'), transpose: hostileNumber, mode: fc.constantFrom('midi', 'audio') }),
  });
  await fc.assert(fc.asyncProperty(playing, async (arg) => {
    assert.equal(await page.evaluate((a) => window.playSong(a), arg), 2);
  }), { numRuns: RUNS });
});

test('100,000 notes with hostile values among them draw', { timeout: 120_000 }, async () => {
  // Made in the page from the same generator: handing 100,000 records over costs far more than drawing them.
  const drawn = await page.evaluate((source) => {
    const manyNotes = new Function(`return (${source})`)();
    const analysis = { duration: 600, bpm: 97, beats: [3, 1, 2, 2, NaN, -1, 1e9], notes: manyNotes(11, 100_000) };
    return ['{"songId":"s","t0":30,"t1":90}', ''].map((record) => window.drawSong({
      analysis, record, rawView: { t0: -5, t1: Infinity }, playhead: 45, dimHand: 'L', size: [1200, 400],
    }));
  }, manyNotes.toString());
  assert.deepEqual(drawn, [true, true]);
});
