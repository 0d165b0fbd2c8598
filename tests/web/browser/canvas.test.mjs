// The waveform band and the piano roll drawn by real Chromium, read back pixel by pixel, and the
// band's pointer gestures driven with real mouse input.
import { test, describe, before } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { browserFixture } from '../../support/page-fixture.mjs';
import { readFile } from 'node:fs/promises';
import { REFERENCE_CASES, REFERENCE_DIR, paintCase, referenceSongs } from '../../support/drawing-references.mjs';


// Served from the page's own origin (through a route) so the modules import as they do in the page.
const FIXTURE = `<!doctype html><html><head><style>
  body { margin: 0; }
  canvas { position: absolute; display: block; }
  #band { left: 50px; top: 40px; width: 600px; height: 80px; }
  #roll { left: 0; top: 200px; width: 640px; height: 400px; }
</style></head><body><canvas id="band"></canvas><canvas id="roll"></canvas><script type="module">
  window.wave = await import('./wave.js');
  window.roll = await import('./roll.js');
  window.px = (id, x, y) => [...document.getElementById(id).getContext('2d').getImageData(x, y, 1, 1).data];
  window.setSize = (id, w, h) => { const c = document.getElementById(id); c.style.width = w + 'px'; c.style.height = h + 'px'; };
  // Records what the roll writes, so labels can be checked as text as well as pixels.
  window.texts = [];
  const fillText = CanvasRenderingContext2D.prototype.fillText;
  CanvasRenderingContext2D.prototype.fillText = function (t, ...rest) { window.texts.push(String(t)); return fillText.call(this, t, ...rest); };
  window.ready = true;
</script></body></html>`;

const BG = [22, 19, 12];
const AMBER = [232, 163, 61];
const LAPIS = [125, 151, 216];
const WHITE_KEY = [239, 231, 210];
const BLACK_KEY = [38, 34, 26];
const over = (top, alpha, under) => top.map((c, i) => under[i] + (c - under[i]) * alpha);
const TINT = over(AMBER, 0.14, BG);
const DIM_ON_BG = over([242, 234, 216], 0.22, BG);
const DIM_ON_TINT = over([242, 234, 216], 0.22, TINT);
const BLACK_ROW = over([242, 234, 216], 0.045, BG);

function assertColor(actual, expected, what, tol = 3) {
  const ok = expected.every((c, i) => Math.abs(actual[i] - c) <= tol);
  assert.ok(ok, `${what}: got rgb(${actual.slice(0, 3)}), want about rgb(${expected.map(Math.round)})`);
}

const fx = browserFixture({ launch: { viewport: { width: 800, height: 700 } }, testPage: { name: 'canvas-fixture.html', html: FIXTURE } });
let page;

before(async () => {
  await fx.ready;
  page = fx.page;
});

// Probes run in the page after the given drawing; each probe is [label, x, y] in device pixels.
async function drawAndProbe(draw, arg, canvasId, probes) {
  return page.evaluate(async ({ draw, arg, canvasId, probes }) => {
    new Function('arg', draw)(arg);
    return probes.map(([, x, y]) => window.px(canvasId, x, y));
  }, { draw, arg, canvasId, probes });
}

describe('waveform band', () => {
  const drawBand = `
    setSize('band', arg.w ?? 600, arg.h ?? 80);
    wave.drawWave(document.getElementById('band'), new Float32Array(arg.n).fill(arg.peak), 60, arg.view, arg.playhead);`;

  test('tint, bar colours by left edge, handles with grips, playhead', async () => {
    // 20 bars of 30 px (29.6 drawn); 10 px per second; selection 130..300 px.
    const arg = { n: 20, peak: 0.25, view: { t0: 13, t1: 30 }, playhead: 45 };
    const probes = [
      ['background outside the selection', 5, 5, BG],
      ['tint inside the selection', 200, 5, TINT],
      ['bar 4 starts before the selection: dim, even where it lies inside', 140, 40, DIM_ON_TINT],
      ['bar 3 outside: dim', 100, 40, DIM_ON_BG],
      ['bar 5 inside: amber', 160, 40, AMBER],
      ['bar 10 starts exactly at the end: amber, also past the end', 320, 40, AMBER],
      ['bar 11 after the end: dim', 340, 40, DIM_ON_BG],
      ['bars leave room above and below', 160, 25, TINT],
      ['start handle, full height', 128, 2, AMBER],
      ['start handle, bottom', 132, 79, AMBER],
      ['start handle below its grip', 130, 43, AMBER],
      ['end handle', 302, 70, AMBER],
      ['beside the end handle', 305, 10, BG],
    ];
    const got = await drawAndProbe(drawBand, arg, 'band', probes);
    probes.forEach(([what, , , want], i) => assertColor(got[i], want, what));

    // Antialiased edges: the grip and the 1.5-pixel playhead only partly cover their pixels.
    const [grip, handle, line, beside] = await drawAndProbe(drawBand, arg, 'band',
      [['grip', 130, 37], ['handle', 130, 30], ['playhead', 450, 5], ['beside', 455, 5]]);
    assert.ok(grip[0] < 120 && handle[0] > 220, `grip mark darkens the handle: ${grip} vs ${handle}`);
    assert.ok(line[0] > 150, `playhead outside the selection at 45 s: ${line}`);
    assertColor(beside, BG, 'beside the playhead');

    for (const playhead of [null, -1]) {
      const [at] = await drawAndProbe(drawBand, { ...arg, playhead }, 'band', [['', 450, 5]]);
      assertColor(at, BG, `no playhead for ${playhead}`);
    }
    const [inside] = await drawAndProbe(drawBand, { ...arg, playhead: 20 }, 'band', [['', 200, 5]]);
    assert.ok(inside[0] > 150, 'playhead inside the selection');
  });

  test('whole song: half of each handle shows at the edges; silent peaks draw 1-pixel bars', async () => {
    const arg = { n: 60, peak: 0, view: { t0: 0, t1: 60 }, h: 81 };
    const probes = [
      ['left handle half', 1, 10, AMBER],
      ['past the left handle', 5, 10, TINT],
      ['right handle half', 598, 10, AMBER],
      ['silent bar, middle row', 25, 40, AMBER],
      ['above the silent bar', 25, 39, TINT],
      ['below the silent bar', 25, 41, TINT],
    ];
    const got = await drawAndProbe(drawBand, arg, 'band', probes);
    probes.forEach(([what, , , want], i) => assertColor(got[i], want, what));
  });

  test('the backing store follows client size times the pixel ratio, also when only the height changes', async () => {
    const sizes = await page.evaluate(() => {
      const c = document.getElementById('band');
      const out = [];
      const draw = (w, h, dpr) => {
        Object.defineProperty(window, 'devicePixelRatio', { value: dpr, configurable: true });
        setSize('band', w, h);
        wave.drawWave(c, new Float32Array(10).fill(1), 60, { t0: 0, t1: 30 });
        out.push([c.width, c.height, ...window.px('band', 1, c.height - 1).slice(0, 3)]);
      };
      draw(600, 80, 2);
      draw(600, 100, 2);
      draw(601, 100, 1.25);
      draw(600, 80, 0);
      Object.defineProperty(window, 'devicePixelRatio', { value: 1, configurable: true });
      return out;
    });
    assert.deepEqual(sizes.map((s) => s.slice(0, 2)), [[1200, 160], [1200, 200], [751, 125], [600, 80]]);
    // The handle reaches the new bottom edge: the picture is laid out for the new height.
    for (const s of sizes) assertColor(s.slice(2), AMBER, `bottom row at ${s[0]}x${s[1]}`);
  });

  test('peaks from a real decoded AudioBuffer', async () => {
    const peaks = await page.evaluate(() => {
      const buf = new AudioBuffer({ length: 3200, sampleRate: 8000, numberOfChannels: 2 });
      const a = new Float32Array(3200);
      a[16] = 0.25; a[801] = 0.9; a[1600] = -0.5;
      const b = new Float32Array(3200);
      b[2400 + 32] = 0.125;
      buf.copyToChannel(a, 0);
      buf.copyToChannel(b, 1);
      return [...wave.peaksFromAudio(buf, 4)];
    });
    assert.deepEqual(peaks, [0.5, 0, 1, 0.25]);
  });
});

describe('piano roll', () => {
  const drawPiano = `
    setSize('roll', arg.w ?? 640, arg.h ?? 400);
    window.texts = [];
    roll.drawRoll(document.getElementById('roll'), arg.analysis, arg.view, arg.playhead, arg.opts);`;

  test('without notes the keyboard spans 46..74 (C3 and C5 with two rows of margin)', async () => {
    // 29 rows over a 382-pixel plot: 13.17 pixels each, 74 at the top, 46 (a black key) at the bottom.
    const probes = [
      ['74 (D5) at the top: white', 10, 6, WHITE_KEY],
      ['73 (C#5): black key', 10, 19, BLACK_KEY],
      ['73: white beyond the black key', 30, 19, WHITE_KEY],
      ['47 (B2): white', 10, 362, WHITE_KEY],
      ['46 (Bb2) at the bottom: black key', 10, 375, BLACK_KEY],
      ['strip between keyboard and plot', 38, 100, BG],
      ['black-key row across the plot', 300, 375, BLACK_ROW],
      ['white-key row across the plot', 300, 362, BG],
      ['under the keyboard (axis band)', 10, 395, BG],
    ];
    const got = await drawAndProbe(drawPiano, { analysis: { duration: 10, notes: [] } }, 'roll', probes);
    probes.forEach(([what, , , want], i) => assertColor(got[i], want, what));
    const labels = await page.evaluate(() => window.texts.filter((t) => /^C-?\d+$/.test(t)));
    assert.deepEqual(labels, ['C3', 'C4', 'C5']);
  });

  test('C labels only when rows are at least 6 pixels high', async () => {
    for (const [h, labelled] of [[192, true], [191, false]]) {
      const result = await page.evaluate((arg) => {
        setSize('roll', 640, arg.h);
        window.texts = [];
        roll.drawRoll(document.getElementById('roll'), { duration: 10 });
        // Count label-coloured pixels strictly inside the C4 row of the keyboard.
        const plotH = arg.h - 18;
        const top = plotH - (15 / 29) * plotH;
        let dark = 0;
        for (let y = Math.ceil(top) + 1; y <= Math.floor(top + plotH / 29) - 2; y++) {
          for (let x = 2; x < 36; x++) if (window.px('roll', x, y)[0] < 200) dark++;
        }
        return { dark, labels: window.texts.filter((t) => /^C-?\d+$/.test(t)) };
      }, { h });
      assert.deepEqual(result.labels, labelled ? ['C3', 'C4', 'C5'] : [], `height ${h}`);
      assert.equal(result.dark > 0, labelled, `label pixels at height ${h}: ${result.dark}`);
    }
  });

  test('hands in their colours, velocity alpha, the dimmed hand and the playhead', async () => {
    // Pitches 58..66 in 9 rows of 42.4 px; 0..4 s over 600 px: notes from x 190 to 340.
    const analysis = {
      duration: 4,
      notes: [
        { pitch: 60, start: 1, end: 3, velocity: 127, hand: 'R' },
        { pitch: 62, start: 1, end: 3, velocity: 100, hand: 'R' },
        { pitch: 64, start: 1, end: 3, velocity: 127, hand: 'L' },
      ],
    };
    const at = { R127: [265, 275], R100: [265, 190], L127: [265, 105] };
    const cases = [
      [null, { R127: AMBER, R100: over(AMBER, 0.6 + 0.4 * 100 / 127, BG), L127: LAPIS }],
      ['L', { R127: AMBER, R100: over(AMBER, 0.915, BG), L127: over(LAPIS, 0.14, BG) }],
      ['R', { R127: over(AMBER, 0.14, BG), R100: over(AMBER, 0.14 * 0.915, BG), L127: LAPIS }],
    ];
    for (const [dimHand, want] of cases) {
      const keys = Object.keys(at);
      const got = await drawAndProbe(drawPiano, { analysis, opts: { dimHand } }, 'roll', keys.map((k) => ['', ...at[k]]));
      keys.forEach((k, i) => assertColor(got[i], want[k], `${k} with dimHand ${dimHand}`));
    }

    const [line, beside] = await drawAndProbe(drawPiano, { analysis, playhead: 2 }, 'roll', [['', 340, 60], ['', 345, 60]]);
    assert.ok(line[0] > 150, `playhead at 2 s: ${line}`);
    assertColor(beside, BG, 'beside the playhead');
  });

  test('many narrow notes: those with values that are not numbers leave the others as they were', async () => {
    const same = await page.evaluate(() => {
      setSize('roll', 640, 400);
      const good = Array.from({ length: 300 }, (_, k) => ({ pitch: 60 + (k % 5), start: k, end: k + 0.3, velocity: 40 + (k % 80), hand: k % 3 ? 'R' : 'L' }));
      const bad = Array.from({ length: 100 }, (_, k) => ({ pitch: k % 2 ? NaN : 'x', start: k + 0.5, end: k + 0.8, velocity: k % 2 ? 'y' : 90 }));
      const pixels = (notes) => {
        const c = document.getElementById('roll');
        roll.drawRoll(c, { duration: 300, notes }, { t0: 0, t1: 300 });
        return c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
      };
      const a = pixels([...bad, ...good]);
      const b = pixels(good);
      return a.every((v, i) => v === b[i]);
    });
    assert.ok(same);
  });

  test('axis steps and labels: seconds up to 300 s, minutes beyond', async () => {
    const cases = [
      [[0, 4], ['0s', '0.5s', '1s', '1.5s', '2s', '2.5s', '3s', '3.5s', '4s']],
      [[65.2, 70.4], ['66s', '67s', '68s', '69s', '70s']],
      [[0, 90], ['0s', '10s', '20s', '30s', '40s', '50s', '60s', '70s', '80s', '90s']],
      [[0, 300], ['0s', '30s', '60s', '90s', '120s', '150s', '180s', '210s', '240s', '270s', '300s']],
      [[0, 301], ['0:00', '1:00', '2:00', '3:00', '4:00', '5:00']],
      [[100, 1000], ['2:00', '4:00', '6:00', '8:00', '10:00', '12:00', '14:00', '16:00']],
      [[12.3, 12.3], []],
      [[12.5, 12.5], ['12.5s']],
    ];
    for (const [[t0, t1], labels] of cases) {
      const texts = await page.evaluate((arg) => {
        setSize('roll', 640, 150);
        window.texts = [];
        roll.drawRoll(document.getElementById('roll'), { duration: 1000 }, arg);
        return window.texts.filter((t) => !/^C-?\d+$/.test(t));
      }, { t0, t1 });
      assert.deepEqual(texts, labels, `${t0}..${t1}`);
    }
    // The labels are really painted, in the axis colour, under the plot.
    const bright = await page.evaluate(() => {
      const c = document.getElementById('roll');
      roll.drawRoll(c, { duration: 1000 }, { t0: 0, t1: 4 });
      const { data } = c.getContext('2d').getImageData(40, 132, 600, 18);
      let n = 0;
      for (let i = 0; i < data.length; i += 4) if (data[i] > 100) n++;
      return n;
    });
    assert.ok(bright > 20, `axis label pixels: ${bright}`);
  });

  test('the backing store follows the client size, also when only the height changes', async () => {
    const result = await page.evaluate(() => {
      const c = document.getElementById('roll');
      const out = [];
      for (const h of [400, 300]) {
        setSize('roll', 640, h);
        roll.drawRoll(c, { duration: 10 });
        // The bottom key (46, black) sits just above the axis of the new height.
        out.push([c.width, c.height, ...window.px('roll', 10, h - 18 - 4).slice(0, 3), ...window.px('roll', 10, h - 10).slice(0, 3)]);
      }
      return out;
    });
    assert.deepEqual(result.map((r) => r.slice(0, 2)), [[640, 400], [640, 300]]);
    for (const r of result) {
      assertColor(r.slice(2, 5), BLACK_KEY, `bottom key at height ${r[1]}`);
      assertColor(r.slice(5, 8), BG, `axis band at height ${r[1]}`);
    }
  });
});

describe('band gestures with a real mouse', () => {
  // The band sits at (50, 40), 600 x 80 CSS pixels, over a 60 s song: 10 pixels per second.
  const X = (px) => 50 + px;
  const Y = 80;

  before(async () => {
    await page.evaluate(() => {
      setSize('band', 600, 80);
      const c = document.getElementById('band');
      c.style.cursor = '';
      window.view = { t0: 10, t1: 40 };
      window.reports = [];
      // A caller that stores what it is given, as the song view does.
      window.detach = wave.attachWaveInteraction(c, () => 60, () => window.view, (t0, t1, done) => {
        window.reports.push([t0, t1, done]);
        window.view = { t0, t1 };
      });
    });
  });

  async function gesture(view, steps) {
    await page.mouse.move(X(599), 200); // off the band, so no hover move lands on it first
    await page.evaluate((v) => { window.view = v; window.reports = []; }, view);
    for (const s of steps) {
      if (s === 'down') await page.mouse.down();
      else if (s === 'up') await page.mouse.up();
      else if (s === 'right down' || s === 'middle down') await page.mouse.down({ button: s.split(' ')[0] });
      else if (s === 'right up' || s === 'middle up') await page.mouse.up({ button: s.split(' ')[0] });
      else await page.mouse.move(X(s[0]), s[1] ?? Y);
    }
    return page.evaluate(() => window.reports);
  }
  const near = (got, want, what) => {
    assert.equal(got.length, want.length, `${what}: ${JSON.stringify(got)}`);
    got.forEach((r, i) => {
      assert.ok(Math.abs(r[0] - want[i][0]) < 1e-9 && Math.abs(r[1] - want[i][1]) < 1e-9 && r[2] === want[i][2],
        `${what}: report ${i} ${JSON.stringify(r)} vs ${JSON.stringify(want[i])}`);
    });
  };

  test('gestures report regions as the caller stores them', async () => {
    const view = { t0: 10, t1: 40 };
    const cases = [
      ['press and release away from the handles: an empty region', view, [[250], 'down', 'up'],
        [[25, 25, false], [25, 25, true]]],
      ['press and release on a handle: only the unchanged view', view, [[105], 'down', 'up'],
        [[10, 40, true]]],
      ['a new region drawn right to left', view, [[300], 'down', [260], [200], 'up'],
        [[30, 30, false], [26, 30, false], [20, 30, false], [20, 30, true]]],
      ['the start handle stops 0.05 s before the end', view, [[95], 'down', [300], [500], 'up'],
        [[30, 40, false], [39.95, 40, false], [39.95, 40, true]]],
      ['the end handle stops 0.05 s after the start', view, [[408], 'down', [50], 'up'],
        [[10, 10.05, false], [10, 10.05, true]]],
      ['a drag leaving the band keeps going, clamped to the song', view,
        [[300], 'down', [700, 300], [-40, 10], 'up'],
        [[30, 30, false], [30, 60, false], [0, 30, false], [0, 30, true]]],
      ['narrow selection: within reach of both handles the start wins', { t0: 20, t1: 21.5 }, [[208], 'down', [150], 'up'],
        [[15, 21.5, false], [15, 21.5, true]]],
      ['narrow selection: past 10 px from the start, the end is grabbed', { t0: 20, t1: 21.5 }, [[211], 'down', [300], 'up'],
        [[20, 30, false], [20, 30, true]]],
      ['the start handle near zero may report a negative start', { t0: 0, t1: 0.03 }, [[0], 'down', [100], 'up'],
        [[-0.02, 0.03, false], [-0.02, 0.03, true]]],
      // Only the primary button selects: another button reports nothing, away from the handles or on one.
      ['a right click away from the handles', view, [[250], 'right down', [300], 'right up'], []],
      ['a right drag from a handle', view, [[105], 'right down', [300], 'right up'], []],
      ['a middle click', view, [[250], 'middle down', 'middle up'], []],
      // (Pressing and releasing another button while one is held are moves, in pointer events.)
      ['a right click during a gesture leaves it running', view, [[300], 'down', [260], 'right down', 'right up', [200], 'up'],
        [[30, 30, false], [26, 30, false], [26, 30, false], [26, 30, false], [20, 30, false], [20, 30, true]]],
    ];
    for (const [what, v, steps, want] of cases) near(await gesture(v, steps), want, what);
  });

  test('the cursor shows what a press would grab and stays put during a gesture', async () => {
    const cursor = () => page.evaluate(() => document.getElementById('band').style.cursor);
    await gesture({ t0: 10, t1: 40 }, []);
    await page.mouse.move(X(392), Y);
    assert.equal(await cursor(), 'ew-resize');
    await page.mouse.move(X(250), Y);
    assert.equal(await cursor(), 'crosshair');
    await page.mouse.move(X(109), Y);
    assert.equal(await cursor(), 'ew-resize');
    await page.mouse.move(X(250), Y);
    await page.mouse.down();
    await page.mouse.move(X(100), Y); // over the start handle, mid-gesture
    assert.equal(await cursor(), 'crosshair');
    await page.mouse.up();
    await page.mouse.move(X(250), 300); // leaving the band keeps the last cursor
    assert.equal(await cursor(), 'crosshair');
  });

  test('a cancelled pointer ends the gesture with the stored view', async () => {
    await gesture({ t0: 10, t1: 40 }, [[250], 'down', [300]]);
    await page.evaluate(() => document.getElementById('band').dispatchEvent(new PointerEvent('pointercancel', { pointerId: 1 })));
    await page.mouse.up();
    near(await page.evaluate(() => window.reports), [[25, 25, false], [25, 30, false], [25, 30, true]], 'cancel');
  });

  test('after detaching nothing is reported and the cursor is left alone', async () => {
    // A gesture cut off by the detach ends without a final report.
    await gesture({ t0: 10, t1: 40 }, [[250], 'down', [260]]);
    await page.evaluate(() => window.detach());
    await page.mouse.move(X(300), Y);
    await page.mouse.up();
    near(await page.evaluate(() => window.reports), [[25, 25, false], [25, 26, false]], 'cut off');

    const reports = await gesture({ t0: 10, t1: 40 }, [[100], [250], 'down', [300], 'up', [105]]);
    assert.deepEqual(reports, []);
    assert.equal(await page.evaluate(() => document.getElementById('band').style.cursor), 'crosshair');
  });
});

describe('the look of the drawing: the reference images', () => {
  // The images in tests/web/browser/reference were drawn once from the drawing as it was before the
  // playheads moved to layers of their own (scripts/draw-references.mjs says how). Each case is
  // drawn again with the page's modules and compared pixel by pixel.
  before(async () => {
    await page.route(`${fx.url}reference/*.png`, async (route) => route.fulfill({
      contentType: 'image/png',
      body: await readFile(path.join(REFERENCE_DIR, path.basename(new URL(route.request().url()).pathname))),
    }));
    await page.addScriptTag({ content: `window.paintCase = ${paintCase};` });
    await page.evaluate(() => {
      // Differences from the case's reference, as { count, worst, outside }: pixels differing by
      // more than `tol` in some channel, the largest difference, and those outside `allowed`
      // (rectangles in CSS pixels, or none).
      window.compare = async (kase, song, { tol = 2, allowed = [] } = {}) => {
        const c = window.paintCase(kase, song, window.roll, window.wave);
        const res = await fetch(`reference/${kase.name}.png`);
        const image = await createImageBitmap(await res.blob(), { colorSpaceConversion: 'none', premultiplyAlpha: 'none' });
        const ref = document.createElement('canvas');
        ref.width = image.width;
        ref.height = image.height;
        ref.getContext('2d').drawImage(image, 0, 0);
        if (ref.width !== c.width || ref.height !== c.height) {
          c.remove();
          return { size: [c.width, c.height], reference: [ref.width, ref.height] };
        }
        const a = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
        const b = ref.getContext('2d').getImageData(0, 0, ref.width, ref.height).data;
        c.remove();
        let count = 0; let worst = 0; let outside = 0;
        for (let i = 0; i < a.length; i += 4) {
          const d = Math.max(Math.abs(a[i] - b[i]), Math.abs(a[i + 1] - b[i + 1]), Math.abs(a[i + 2] - b[i + 2]), Math.abs(a[i + 3] - b[i + 3]));
          if (d <= tol) continue;
          count++;
          worst = Math.max(worst, d);
          const x = ((i / 4) % ref.width) / kase.dpr;
          const y = Math.floor(i / 4 / ref.width) / kase.dpr;
          if (!allowed.some(([l, t, r, bt]) => x >= l && x <= r && y >= t && y <= bt)) outside++;
        }
        return { count, worst, outside };
      };
    });
  });

  const songs = referenceSongs();

  test('band and roll with notes wide enough for their corners: the same pixels at dpr 1, 1.25 and 2', async () => {
    const cases = REFERENCE_CASES.filter((k) => k.song === 'climb');
    assert.equal(cases.length, 24);
    for (const kase of cases) {
      const r = await page.evaluate(({ kase, song }) => compare(kase, song), { kase, song: songs.climb });
      assert.deepEqual(r, { count: 0, worst: 0, outside: 0 }, kase.name);
    }
  });

  test('a dense song: only narrow notes change, from the sliver their unreduced corners made to their own rectangle', async () => {
    // Seen whole or 150 s of it, most notes are 2 pixels wide. A window in the middle must still
    // show the long notes that began before it.
    const cases = REFERENCE_CASES.filter((k) => k.song === 'dense');
    assert.equal(cases.length, 4);
    for (const kase of cases) {
      const r = await page.evaluate(({ kase, song }) => {
        const { notes, duration } = song;
        const t0 = kase.view ? kase.view.t0 : 0;
        const t1 = kase.view ? kase.view.t1 : duration;
        // Where a narrow note's sliver reached: its corner radius beyond either end, a pixel of
        // anti-aliasing around. The geometry is the roll's own (plot from x 40, 18-pixel axis).
        const plotW = kase.w - 40; const plotH = kase.h - 18;
        const lo = Math.min(...notes.map((n) => n.pitch)) - 2; const range = Math.max(...notes.map((n) => n.pitch)) + 2 - lo + 1;
        const x = (t) => 40 + ((t - t0) / (t1 - t0)) * plotW;
        const rowH = plotH / range; const noteH = Math.max(2, rowH - 1); const rad = Math.min(3, noteH / 2);
        const allowed = [];
        let visible = 0;
        for (const n of notes) {
          if (n.end <= t0 || n.start >= t1) continue;
          visible++;
          const nx = x(Math.max(n.start, t0));
          const nw = Math.max(2, x(Math.min(n.end, t1)) - nx - 0.5);
          if (nw >= 2 * rad) continue;
          const top = plotH - ((n.pitch - lo + 1) / range) * plotH;
          allowed.push([nx - rad - 1, top - 1, nx + nw + rad + 1, top + noteH + 1]);
        }
        return compare(kase, song, { allowed }).then((diff) => ({ visible, narrow: allowed.length, ...diff }));
      }, { kase, song: songs.dense });
      assert.ok(r.narrow > r.visible / 2, `${kase.name}: most notes are narrow (${r.narrow} of ${r.visible})`);
      assert.ok(r.count > 0, `${kase.name}: narrow notes have changed`);
      assert.equal(r.outside, 0, `${kase.name}: pixels changed away from narrow notes: ${JSON.stringify(r)}`);
    }
  });
});
