// The drawing benchmark that runs in a page: the piano roll of 20,000 notes and the waveform band
// drawn at 1280 x 800 (the band also at its page height of 64 px), at pixel ratios 1 and 2, each
// frame read back so that rasterising counts. scripts/bench-page.mjs runs it in Chromium and
// scripts/bench-webview.mjs in the plug-in's own web view. Both functions are sent to the page as
// source text, so each must stand alone.

/** A deterministic song: two hands over ten minutes, the same for every run. */
export function makeNotes(count, seconds) {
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

/**
 * Runs in the page with the page's roll and wave modules and the notes (parsed from JSON text, as
 * the page gets them from the service); answers rows of [what, median milliseconds of a frame,
 * target in frames or null].
 */
export function drawingBench(roll, wave, notes) {
  const c = document.createElement('canvas');
  c.style.cssText = 'position:fixed;left:0;top:0;width:1280px;height:800px';
  document.body.append(c);
  const duration = 600;
  const beats = [];
  for (let t = 0; t < duration; t += 60 / 112) beats.push(t);
  const analysis = { duration, notes, beats };
  const peaks = wave.peaksFromNotes(notes, duration, 600);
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
      median(() => roll.drawRoll(c, analysis, { t0: 0, t1: duration }, null, { dimHand: 'L' })), dpr]);
    out.push([`drawRoll, 20 s selection (${notes.length} notes visited), dpr ${dpr}`,
      median(() => roll.drawRoll(c, analysis, { t0: 290, t1: 310 }, null, { dimHand: null })), dpr === 2 ? 0.25 : null]);
    out.push([`drawWave, 600 peaks, dpr ${dpr}`,
      median(() => wave.drawWave(c, peaks, duration, { t0: 290, t1: 310 }, 300)), null]);
    c.style.height = '64px';
    out.push([`drawWave, 600 peaks, 1280 x 64 band, dpr ${dpr}`,
      median(() => wave.drawWave(c, peaks, duration, { t0: 290, t1: 310 }, 300)), null]);
    c.style.height = '800px';
  }
  c.remove();
  Object.defineProperty(window, 'devicePixelRatio', { value: 1, configurable: true });
  return out;
}

/** The lines that report drawingBench's rows, each as a share of one 16.7 ms frame. */
export function drawingLines(rows) {
  return rows.map(([what, ms, target]) => {
    const frames = ms / (1000 / 60);
    return `  ${what.padEnd(56)} ${ms.toFixed(2).padStart(7)} ms = ${frames.toFixed(3)} frames`
      + (target != null ? ` (target <= ${target})` : '');
  });
}
