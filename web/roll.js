// Piano roll of the selected region: keyboard gutter, black-key rows, octave and beat lines,
// time axis, both hands' notes (the hand left out of the export drawn faintly) and the playhead.

import { fitCanvas, strokePlayheadLine } from './canvas.js';
import { usableNotes, handOf, velocityOf } from './notes.js';
import { songDuration, songBeats, songNotes } from './analysis.js';
import { PALETTE, withAlpha } from './palette.js';

/** Width in CSS pixels of the keyboard gutter; the plot starts here. */
export const GUTTER_W = 40;

const KEYS_W = GUTTER_W - 3; // a 3-pixel strip of background separates keyboard and plot
const BLACK_KEY_W = Math.round(KEYS_W * 0.58);
const AXIS_H = 18;
const BLACK = new Set([1, 3, 6, 8, 10]);
// Labels are unreadable below this row height, so they are left out.
const LABEL_MIN_ROW = 6;
// A window shorter than this is drawn at this scale so a tiny selection does not blow up.
const MIN_SPAN = 0.05;
const DIM_ALPHA = 0.14;

const COLORS = {
  bg: PALETTE.canvas,
  whiteKey: PALETTE.whiteKey,
  blackKey: PALETTE.blackKey,
  keyEdge: withAlpha(PALETTE.ink, 0.35),
  label: PALETTE.keyLabel,
  blackRow: withAlpha(PALETTE.parchment, 0.045),
  rowLine: withAlpha(PALETTE.parchment, 0.05),
  beat: withAlpha(PALETTE.parchment, 0.08),
  axis: PALETTE.parchment2,
  right: PALETTE.amber,
  left: PALETTE.lapis,
};
const OCTAVE_LINE = withAlpha(PALETTE.parchment, 0.1);
const AXIS_FONT = '10px "Segoe UI", system-ui, sans-serif';

const STEPS = [0.5, 1, 2, 5, 10, 15, 30, 60, 120];
// More ticks than this could never be told apart, even across a very long song.
const MAX_TICKS = 1000;

/** Axis step: the first that leaves at most ten ticks across the span (120 s beyond that). */
function tickStep(span) {
  for (const s of STEPS) if (span / s <= 10) return s;
  return STEPS[STEPS.length - 1];
}

function axisLabel(t, step) {
  if (step >= 60) {
    return `${Math.floor(t / 60)}:${String(Math.round(t % 60)).padStart(2, '0')}`;
  }
  return `${Math.round(t * 10) / 10}s`;
}

/** Lowest and highest pitch of all notes, with two rows of margin; C3..C5 when there are none. */
function pitchRange(notes) {
  let lo = Infinity;
  let hi = -Infinity;
  for (const n of notes) {
    if (n.pitch < lo) lo = n.pitch;
    if (n.pitch > hi) hi = n.pitch;
  }
  if (lo === Infinity) { lo = 48; hi = 72; }
  return [Math.max(0, lo - 2), Math.min(127, hi + 2)];
}

/** Geometry of the roll for a canvas of w x h CSS pixels showing t0..t1 (a window under MIN_SPAN is shown at that scale). */
function layout(w, h, t0, span) {
  const plotW = w - GUTTER_W;
  return {
    plotX: GUTTER_W, plotW, plotH: h - AXIS_H,
    x: (t) => GUTTER_W + ((t - t0) / span) * plotW,
  };
}

/**
 * Paints the roll for view { t0, t1 } (whole song when absent), with the playhead (song seconds)
 * when given; opts.dimHand ("L" or "R") draws that hand faintly. Notes are drawn untransposed.
 */
export function drawRoll(canvas, analysis, view = null, playhead = null, opts = {}) {
  const { ctx, w, h } = fitCanvas(canvas);
  const notes = drawnNotes(songNotes(analysis));
  const duration = songDuration(analysis);
  const beats = songBeats(analysis);
  const t0 = view ? view.t0 : 0;
  const t1 = view ? view.t1 : duration;
  const dimHand = opts ? opts.dimHand : null;

  const span = Math.max(MIN_SPAN, t1 - t0);
  const { plotX, plotW, plotH, x } = layout(w, h, t0, span);
  const [lo, hi] = pitchRange(notes);
  const range = hi - lo + 1;
  const rowH = plotH / range;
  const rowY = (p) => plotH - ((p - lo + 1) / range) * plotH;

  ctx.globalAlpha = 1;
  ctx.lineWidth = 1;
  ctx.fillStyle = COLORS.bg;
  ctx.fillRect(0, 0, w, h);

  // Keyboard.
  ctx.fillStyle = COLORS.whiteKey;
  ctx.fillRect(0, 0, KEYS_W, plotH);
  ctx.fillStyle = COLORS.blackKey;
  for (let p = lo; p <= hi; p++) {
    if (BLACK.has(p % 12)) ctx.fillRect(0, rowY(p) + 0.5, BLACK_KEY_W, rowH - 1);
  }
  // White keys meet without a black key between them only at E|F and B|C.
  ctx.strokeStyle = COLORS.keyEdge;
  ctx.beginPath();
  for (let p = lo; p <= hi; p++) {
    const pc = p % 12;
    if (pc === 4 || pc === 11) {
      const y = Math.round(rowY(p)) + 0.5;
      ctx.moveTo(0, y);
      ctx.lineTo(KEYS_W, y);
    }
  }
  ctx.stroke();
  if (rowH >= LABEL_MIN_ROW) {
    ctx.fillStyle = COLORS.label;
    ctx.font = `500 ${Math.min(9.5, rowH + 2)}px Archivo, "Segoe UI", sans-serif`;
    ctx.textAlign = 'right';
    ctx.textBaseline = 'middle';
    for (let p = lo; p <= hi; p++) {
      if (p % 12 === 0) ctx.fillText(`C${Math.floor(p / 12) - 1}`, GUTTER_W - 6, rowY(p) + rowH / 2 + 0.5);
    }
  }

  // Black-key rows across the plot.
  ctx.fillStyle = COLORS.blackRow;
  for (let p = lo; p <= hi; p++) {
    if (BLACK.has(p % 12)) ctx.fillRect(plotX, rowY(p), plotW, rowH);
  }

  // A line under every C.
  ctx.strokeStyle = OCTAVE_LINE;
  ctx.beginPath();
  for (let p = lo; p <= hi; p++) {
    if (p % 12 === 0) {
      const y = Math.round(rowY(p) + rowH) + 0.5;
      ctx.moveTo(plotX, y);
      ctx.lineTo(w, y);
    }
  }
  ctx.stroke();

  // Beat lines: each the 1-pixel column at round(x) (a line along x + 0.5), filled as a rectangle,
  // which costs far less than stroking a path of a thousand lines. A column is filled once even
  // when several beats fall on it, as a single stroked path would cover it once, and neighbouring
  // columns (a long song seen whole) are filled as one rectangle.
  if (beats.length > 0) {
    const cols = [];
    for (const b of beats) if (b >= t0 && b <= t1) cols.push(Math.round(x(b)));
    cols.sort((a, b) => a - b);
    ctx.fillStyle = COLORS.beat;
    for (let i = 0; i < cols.length;) {
      let j = i + 1;
      while (j < cols.length && cols[j] - cols[j - 1] <= 1) j++;
      ctx.fillRect(cols[i], 0, cols[j - 1] - cols[i] + 1, plotH);
      i = j;
    }
  }

  // Time axis; labels are not clipped, so one at the window's end may run off the canvas.
  const step = tickStep(span);
  ctx.font = AXIS_FONT;
  ctx.textAlign = 'left';
  ctx.textBaseline = 'top';
  const ticks = [];
  // A view without finite ends (a service's duration of 1e400) gets no ticks, and a huge one at
  // most MAX_TICKS: the loop must end whatever the numbers.
  if (Number.isFinite(t0) && Number.isFinite(t1)) {
    for (let t = Math.ceil(t0 / step) * step; t <= t1 + 0.000001 && ticks.length < MAX_TICKS; t += step) ticks.push(t);
  }
  ctx.strokeStyle = COLORS.rowLine;
  ctx.beginPath();
  for (const t of ticks) {
    ctx.moveTo(x(t) + 0.5, plotH);
    ctx.lineTo(x(t) + 0.5, plotH + 4);
  }
  ctx.stroke();
  ctx.fillStyle = COLORS.axis;
  for (const t of ticks) ctx.fillText(axisLabel(t, step), x(t) + 3, plotH + 5);

  ctx.save();
  ctx.beginPath();
  ctx.rect(plotX, 0, plotW, plotH);
  ctx.clip();
  fillNotes(ctx, notes, { t0, t1, x, rowY, rowH, dimHand, plotX, plotW, plotH });
  if (playhead != null) strokePlayhead(ctx, x, plotH, t0, t1, playhead);
  ctx.restore();
}

/**
 * Paints only the playhead, on a transparent canvas of the roll's size laid over it, so that a
 * moving playhead costs the same whatever the number of notes. Clears the layer first; a null
 * playhead leaves it empty.
 */
export function drawRollPlayhead(canvas, view, playhead = null) {
  const { ctx, w, h } = fitCanvas(canvas);
  ctx.clearRect(0, 0, w, h);
  if (playhead == null) return;
  const span = Math.max(MIN_SPAN, view.t1 - view.t0);
  const { plotX, plotW, plotH, x } = layout(w, h, view.t0, span);
  ctx.save();
  ctx.beginPath();
  ctx.rect(plotX, 0, plotW, plotH);
  ctx.clip();
  strokePlayhead(ctx, x, plotH, view.t0, view.t1, playhead);
  ctx.restore();
}

function strokePlayhead(ctx, x, plotH, t0, t1, playhead) {
  if (!(playhead >= t0 && playhead <= t1)) return;
  strokePlayheadLine(ctx, x(playhead), plotH);
}

// Per analysis's notes list: its usable notes (notes.js), the ones the file and the preview hold
// too. A song's notes are not changed once loaded; a list of another length is read anew.
const usableOf = new WeakMap();

function drawnNotes(list) {
  if (!Array.isArray(list)) return [];
  let u = usableOf.get(list);
  if (!u || u.count !== list.length) {
    u = { count: list.length, notes: usableNotes(list) };
    usableOf.set(list, u);
  }
  return u.notes;
}

// Per notes list: its indices sorted by onset and the latest end up to each of them, so that a
// draw visits only the notes that reach into its window. A song's notes are not changed once
// loaded; a list of another length is indexed anew.
const noteIndex = new WeakMap();

function indexOf(notes) {
  let ix = noteIndex.get(notes);
  if (ix && ix.count === notes.length) return ix;
  const order = new Uint32Array(notes.length);
  for (let i = 0; i < order.length; i++) order[i] = i;
  const starts = new Float64Array(notes.length);
  for (let i = 0; i < starts.length; i++) starts[i] = notes[i].start;
  // A transcription lists its notes by onset, which needs no sorting.
  let sorted = true;
  for (let i = 1; i < starts.length && sorted; i++) sorted = starts[i - 1] <= starts[i];
  if (!sorted) order.sort((a, b) => (starts[a] - starts[b]) || (a - b));
  const sortedStart = new Float64Array(order.length);
  const maxEnd = new Float64Array(order.length);
  let m = -Infinity;
  for (let k = 0; k < order.length; k++) {
    const n = notes[order[k]];
    sortedStart[k] = starts[order[k]];
    if (n.end > m) m = n.end;
    maxEnd[k] = m;
  }
  ix = { count: notes.length, order, sortedStart, maxEnd };
  noteIndex.set(notes, ix);
  return ix;
}

/** Indices, in list order, of the notes that may reach into t0..t1 (a superset; the caller tests each). */
function visibleNotes(notes, t0, t1) {
  const { order, sortedStart, maxEnd } = indexOf(notes);
  // First sorted position whose running latest end passes t0: no note before it ends after t0.
  let lo = 0;
  let hi = order.length;
  while (lo < hi) { const mid = (lo + hi) >> 1; if (maxEnd[mid] > t0) hi = mid; else lo = mid + 1; }
  const first = lo;
  hi = order.length;
  while (lo < hi) { const mid = (lo + hi) >> 1; if (sortedStart[mid] < t1) lo = mid + 1; else hi = mid; }
  if (first === 0 && lo === order.length) return null; // every note: walk the list itself
  const out = order.slice(first, lo);
  out.sort();
  return out;
}

// Below this many plain-rectangle notes they are filled one by one; above it they go through the
// row layer below, whose fixed cost is then repaid many times over.
const LAYER_MIN_NOTES = 64;
// Pitches between the semitones make rows of their own; an image past this size would cost more
// than the fills it stands for.
const LAYER_MAX_PIXELS = 4 * 1024 * 1024;
let scratch = null;
let pixels = null;
let rectBuf = null;

/** Room for `count` plain-rectangle notes, kept from one draw to the next. */
function plainRects(count) {
  if (!rectBuf || rectBuf.nx.length < count) {
    rectBuf = { nx: new Float64Array(count), nw: new Float64Array(count), top: new Float64Array(count),
      a: new Float64Array(count), left: new Uint8Array(count) };
  }
  return rectBuf;
}

/**
 * The notes in list order, each at an alpha from its velocity (the dimmed hand fainter). A note
 * wide enough to show its corners is a rounded rectangle. A narrower one (most notes of a long
 * song seen whole) is a plain rectangle; when there are many, they are composited row by row into
 * scanlines and laid onto the canvas at once (see `fillRowLayer`), as one fill per note costs
 * too much for tens of thousands of notes.
 */
function fillNotes(ctx, notes, { t0, t1, x, rowY, rowH, dimHand, plotX, plotW, plotH }) {
  const noteH = Math.max(2, rowH - 1);
  const r = Math.min(3, noteH / 2);
  const visible = visibleNotes(notes, t0, t1);
  const count = visible ? visible.length : notes.length;
  const rects = plainRects(count);
  let plain = 0;
  let style = null;
  let alpha = 1;
  for (let k = 0; k < count; k++) {
    const n = notes[visible ? visible[k] : k];
    if (n.end <= t0 || n.start >= t1) continue;
    const nx = x(Math.max(n.start, t0));
    const nw = Math.max(2, x(Math.min(n.end, t1)) - nx - 0.5);
    const top = rowY(n.pitch);
    const hand = handOf(n);
    const vel = velocityOf(n);
    const a = (dimHand === hand ? DIM_ALPHA : 1) * (0.6 + 0.4 * Math.min(1, vel / 127));
    const color = hand === 'L' ? COLORS.left : COLORS.right;
    if (nw < 2 * r) {
      rects.nx[plain] = nx;
      rects.nw[plain] = nw;
      rects.top[plain] = top;
      rects.a[plain] = a;
      rects.left[plain] = hand === 'L' ? 1 : 0;
      plain++;
      continue;
    }
    if (a !== alpha) { ctx.globalAlpha = a; alpha = a; }
    // Setting a style parses it again; with thousands of notes that adds up.
    if (color !== style) { ctx.fillStyle = color; style = color; }
    const right = nx + nw;
    const bottom = top + noteH;
    ctx.beginPath();
    ctx.moveTo(nx + r, top);
    ctx.arcTo(right, top, right, bottom, r);
    ctx.arcTo(right, bottom, nx, bottom, r);
    ctx.arcTo(nx, bottom, nx, top, r);
    ctx.arcTo(nx, top, right, top, r);
    ctx.closePath();
    ctx.fill();
  }
  if (plain < LAYER_MIN_NOTES || !fillRowLayer(ctx, rects, plain, noteH, plotX, plotW, plotH)) {
    for (let k = 0; k < plain; k++) {
      const color = rects.left[k] ? COLORS.left : COLORS.right;
      if (rects.a[k] !== alpha) { ctx.globalAlpha = rects.a[k]; alpha = rects.a[k]; }
      if (color !== style) { ctx.fillStyle = color; style = color; }
      ctx.fillRect(rects.nx[k], rects.top[k], rects.nw[k], noteH);
    }
  }
  ctx.globalAlpha = 1;
}

/**
 * Paints plain-rectangle notes as the canvas would paint them one by one, at a fraction of the
 * cost. All notes of a pitch share their top and height, so in device pixels each row of the
 * note's height is covered alike but for its first and last, which the note covers only in part.
 * Per pitch, the notes are composited in list order (source over, each at its alpha times the
 * share of the pixel it covers) into one scanline for each of these coverages; the scanlines go
 * into one image, and each is drawn stretched over the device rows it stands for, without
 * smoothing. Returns false when the context cannot make the image (not a browser canvas).
 */
function fillRowLayer(ctx, rects, count, noteH, plotX, plotW, plotH) {
  const t = ctx.getTransform ? ctx.getTransform() : null;
  const doc = ctx.canvas && ctx.canvas.ownerDocument;
  if (!t || !doc || typeof ImageData !== 'function') return false;
  const dpr = t.a;
  const clipL = plotX * dpr;
  const clipR = (plotX + plotW) * dpr;
  const clipB = plotH * dpr;
  const col0 = Math.floor(clipL);
  const width = Math.ceil(clipR) - col0;
  if (width <= 0) return true;

  // Rows (distinct tops) in order of first appearance, and the notes of each in list order.
  const rowOf = new Map();
  const tops = [];
  const row = new Int32Array(count);
  for (let k = 0; k < count; k++) {
    const top = rects.top[k];
    let r = rowOf.get(top);
    if (r === undefined) { r = tops.length; rowOf.set(top, r); tops.push(top); }
    row[k] = r;
  }
  const startOf = new Int32Array(tops.length + 1);
  for (let k = 0; k < count; k++) startOf[row[k] + 1]++;
  for (let r = 0; r < tops.length; r++) startOf[r + 1] += startOf[r];
  const fill = startOf.slice(0, tops.length);
  const sorted = new Int32Array(count);
  for (let k = 0; k < count; k++) sorted[fill[row[k]]++] = k;

  // Coverage bands of each row, as [row, coverage, first device row, device rows].
  const bands = [];
  for (let r = 0; r < tops.length; r++) {
    const yt = Math.max(0, tops[r] * dpr);
    const yb = Math.min(clipB, (tops[r] + noteH) * dpr);
    if (!(yb > yt)) continue; // also a pitch that is not a number
    const iy0 = Math.floor(yt);
    const iy1 = Math.ceil(yb) - 1;
    if (iy0 === iy1) { bands.push([r, yb - yt, iy0, 1]); continue; }
    bands.push([r, iy0 + 1 - yt, iy0, 1]);
    if (iy1 - iy0 > 1) bands.push([r, 1, iy0 + 1, iy1 - iy0 - 1]);
    bands.push([r, yb - iy1, iy1, 1]);
  }
  if (!bands.length) return true;
  if (bands.length * width > LAYER_MAX_PIXELS) return false;

  // Each note's extent in device pixels, once.
  const x0s = new Float64Array(count);
  const x1s = new Float64Array(count);
  for (let k = 0; k < count; k++) {
    x0s[k] = Math.max(clipL, rects.nx[k] * dpr);
    x1s[k] = Math.min(clipR, (rects.nx[k] + rects.nw[k]) * dpr);
  }
  const [lr, lg, lb] = rgbOf(COLORS.left);
  const [rr, rg, rb] = rgbOf(COLORS.right);

  // The pixels are kept from one draw to the next: fresh memory costs more to write the first
  // time than clearing memory already in use.
  const need = width * bands.length * 4;
  if (!pixels || pixels.length < need) pixels = new Uint8ClampedArray(need);
  const data = pixels.subarray(0, need);
  data.fill(0);
  const acc = new Float32Array(width * 4); // premultiplied red, green, blue (0..255) and alpha (0..1)
  for (let line = 0; line < bands.length; line++) {
    const r = bands[line][0];
    const cv = bands[line][1];
    let from = width;
    let to = 0;
    for (let s = startOf[r]; s < startOf[r + 1]; s++) {
      const k = sorted[s];
      const x0 = x0s[k];
      const x1 = x1s[k];
      if (!(x1 > x0)) continue;
      const a = rects.a[k] * cv;
      if (!(a > 0)) continue; // an alpha the canvas would ignore: a velocity that is not a number
      const left = rects.left[k] === 1;
      const cr = left ? lr : rr;
      const cg = left ? lg : rg;
      const cb = left ? lb : rb;
      const i0 = Math.floor(x0) - col0;
      const i1 = Math.ceil(x1) - col0;
      if (i0 < from) from = i0;
      if (i1 > to) to = i1;
      for (let i = i0; i < i1; i++) {
        const px = col0 + i;
        const al = a * (Math.min(x1, px + 1) - Math.max(x0, px));
        const o = i * 4;
        const keep = 1 - al;
        acc[o] = cr * al + acc[o] * keep;
        acc[o + 1] = cg * al + acc[o + 1] * keep;
        acc[o + 2] = cb * al + acc[o + 2] * keep;
        acc[o + 3] = al + acc[o + 3] * keep;
      }
    }
    const base = line * width * 4;
    for (let i = from; i < to; i++) {
      const o = i * 4;
      const al = acc[o + 3];
      if (al > 0) {
        // Stored as rounded integers: a fraction would take the slow way into the byte array.
        const inv = 1 / al;
        data[base + o] = (acc[o] * inv + 0.5) | 0;
        data[base + o + 1] = (acc[o + 1] * inv + 0.5) | 0;
        data[base + o + 2] = (acc[o + 2] * inv + 0.5) | 0;
        data[base + o + 3] = (al * 255 + 0.5) | 0;
        acc[o] = 0; acc[o + 1] = 0; acc[o + 2] = 0; acc[o + 3] = 0;
      }
    }
  }

  // One canvas kept for the purpose: a new one per draw costs more than all the rest.
  if (!scratch || scratch.ownerDocument !== doc) scratch = doc.createElement('canvas');
  if (scratch.width < width || scratch.height < bands.length) {
    scratch.width = Math.max(scratch.width, width);
    scratch.height = Math.max(scratch.height, bands.length);
  }
  scratch.getContext('2d').putImageData(new ImageData(data, width, bands.length), 0, 0);
  ctx.save();
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.globalAlpha = 1;
  ctx.imageSmoothingEnabled = false;
  for (let line = 0; line < bands.length; line++) {
    ctx.drawImage(scratch, 0, line, width, 1, col0, bands[line][2], width, bands[line][3]);
  }
  ctx.restore();
  return true;
}

const RGB = new Map();
function rgbOf(hex) {
  let c = RGB.get(hex);
  if (!c) {
    c = [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));
    RGB.set(hex, c);
  }
  return c;
}
