// The fixtures of the reference images the canvas tests compare the roll and the band against:
// which songs, views and pixel ratios, and how each is drawn. scripts/draw-references.mjs draws
// them with a given set of drawing modules; tests/web/browser/canvas.test.mjs draws them with the
// page's own and compares.
import { fileURLToPath } from 'node:url';
import path from 'node:path';

export const REFERENCE_DIR = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../web/browser/reference');

/** A deterministic random source, the same sequence for every run. */
function random(seed) {
  let s = seed;
  return () => ((s = (s * 16807) % 2147483647) / 2147483647);
}

/**
 * The two songs. "climb": 26 s, right-hand notes climbing through two octaves and a left-hand note
 * on every other one, all wide enough for their rounded corners. "dense": 1,500 notes over five
 * minutes in two octaves, listed out of onset order, some of them long; seen whole in the 360 pixels
 * of plot of a 400 x 200 roll, or 150 s of it, most are too narrow for their corners.
 */
export function referenceSongs() {
  const climb = [];
  for (let i = 0; i < 64; i++) {
    const start = i * 0.4;
    climb.push({ pitch: 55 + ((7 * i) % 24), start, end: start + 0.35, velocity: 70 + (i % 50), hand: 'R' });
    if (i % 2 === 0) climb.push({ pitch: 36 + ((5 * i) % 16), start, end: start + 0.75, velocity: 80, hand: 'L' });
  }
  const rnd = random(99);
  const dense = [];
  for (let i = 0; i < 1500; i++) {
    const start = Math.round(rnd() * 300000) / 1000;
    const left = rnd() < 0.5;
    dense.push({ pitch: (left ? 48 : 60) + Math.floor(rnd() * 12), start, end: start + 0.05 + rnd() * (rnd() < 0.1 ? 8 : 1),
      velocity: 1 + Math.floor(rnd() * 127), hand: left ? 'L' : 'R' });
  }
  return {
    climb: { duration: 26, notes: climb, beats: Array.from({ length: 48 }, (_, k) => k * 0.54) },
    // A beat a second, so that no two beats share a pixel column even seen whole.
    dense: { duration: 300, notes: dense, beats: Array.from({ length: 300 }, (_, k) => k) },
  };
}

/** Every image: { name, song, kind ('roll' or 'band'), w, h (CSS pixels), dpr, view, playhead, dimHand }. */
export const REFERENCE_CASES = (() => {
  const cases = [];
  const climbViews = [
    // [view, playhead, dimHand]
    [{ t0: 0, t1: 26 }, 12.3, null],
    [{ t0: 5.4, t1: 10.8 }, 7, 'L'],
    [{ t0: 3, t1: 3.04 }, null, 'R'],
    [{ t0: 20.1, t1: 26 }, 26, null],
  ];
  for (const dpr of [1, 1.25, 2]) {
    for (const [view, playhead, dimHand] of climbViews) {
      for (const [kind, h] of [['roll', 400], ['band', 64]]) {
        cases.push({ name: `climb-${kind}-${view.t0}-${view.t1}-dpr${dpr}`, song: 'climb', kind, w: 640, h, dpr, view, playhead, dimHand });
      }
    }
  }
  for (const [dpr, view] of [[1, null], [2, null], [1, { t0: 100.3, t1: 250.7 }], [1.25, { t0: 100.3, t1: 250.7 }]]) {
    const where = view ? `${view.t0}-${view.t1}` : 'whole';
    cases.push({ name: `dense-roll-${where}-dpr${dpr}`, song: 'dense', kind: 'roll', w: 400, h: 200, dpr, view, playhead: 150, dimHand: 'R' });
  }
  return cases;
})();

/**
 * Runs in the page: draws one case with the given drawing modules into a fresh canvas at the top
 * left of the page, at the case's pixel ratio, and returns the canvas (the caller removes it).
 */
export function paintCase(kase, song, roll, wave) {
  Object.defineProperty(window, 'devicePixelRatio', { value: kase.dpr, configurable: true });
  const c = document.createElement('canvas');
  c.style.cssText = `position:fixed;left:0;top:0;width:${kase.w}px;height:${kase.h}px`;
  document.body.append(c);
  if (kase.kind === 'roll') {
    roll.drawRoll(c, song, kase.view, kase.playhead, { dimHand: kase.dimHand });
  } else {
    wave.drawWave(c, wave.peaksFromNotes(song.notes, song.duration, 600), song.duration, kase.view, kase.playhead);
  }
  Object.defineProperty(window, 'devicePixelRatio', { value: 1, configurable: true });
  return c;
}
