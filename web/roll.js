// Piano roll of the selected region: keyboard gutter, black-key rows, octave and beat lines,
// time axis, both hands' notes (the hand left out of the export drawn faintly) and the playhead.

import { fitCanvas } from './canvas.js';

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
  bg: '#16130c',
  whiteKey: '#efe7d2',
  blackKey: '#26221a',
  keyEdge: 'rgba(18, 16, 11, 0.35)',
  label: '#5c5340',
  blackRow: 'rgba(242, 234, 216, 0.045)',
  rowLine: 'rgba(242, 234, 216, 0.05)',
  beat: 'rgba(242, 234, 216, 0.08)',
  axis: '#b5ab92',
  right: '#e8a33d',
  left: '#7d97d8',
  playhead: '#f2ead8',
};
const OCTAVE_LINE = 'rgba(242, 234, 216, 0.10)';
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
    if (n === null || typeof n !== 'object') continue;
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
  const notes = analysis && Array.isArray(analysis.notes) ? analysis.notes : [];
  const duration = (analysis && analysis.duration) || 1;
  const beats = analysis && Array.isArray(analysis.beats) ? analysis.beats : null;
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
  // when several beats fall on it, as a single stroked path would cover it once.
  if (beats) {
    ctx.fillStyle = COLORS.beat;
    const filled = new Set();
    for (const b of beats) {
      if (b >= t0 && b <= t1) {
        const bx = Math.round(x(b));
        if (filled.has(bx)) continue;
        filled.add(bx);
        ctx.fillRect(bx, 0, 1, plotH);
      }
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
  fillNotes(ctx, notes, { t0, t1, x, rowY, rowH, dimHand });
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
  const px = x(playhead);
  ctx.strokeStyle = COLORS.playhead;
  ctx.lineWidth = 1.5;
  ctx.beginPath();
  ctx.moveTo(px, 0);
  ctx.lineTo(px, plotH);
  ctx.stroke();
}

/**
 * The notes in list order, each at an alpha from its velocity (the dimmed hand fainter). A note
 * wide enough to show its corners is a rounded rectangle; a narrower one (most notes of a long
 * song seen whole) is a plain rectangle, which looks the same at that size and costs a fraction
 * of a path fill, so that tens of thousands of notes still draw within a frame.
 */
function fillNotes(ctx, notes, { t0, t1, x, rowY, rowH, dimHand }) {
  const noteH = Math.max(2, rowH - 1);
  const r = Math.min(3, noteH / 2);
  let style = null;
  let alpha = 1;
  for (const n of notes) {
    if (n === null || typeof n !== 'object' || n.end <= t0 || n.start >= t1) continue;
    const nx = x(Math.max(n.start, t0));
    const nw = Math.max(2, x(Math.min(n.end, t1)) - nx - 0.5);
    const top = rowY(n.pitch);
    const hand = n.hand === 'L' ? 'L' : 'R';
    const vel = n.velocity || 100;
    const a = (dimHand === hand ? DIM_ALPHA : 1) * (0.6 + 0.4 * Math.min(1, vel / 127));
    if (a !== alpha) { ctx.globalAlpha = a; alpha = a; }
    const color = hand === 'L' ? COLORS.left : COLORS.right;
    // Setting a style parses it again; with thousands of notes that adds up.
    if (color !== style) { ctx.fillStyle = color; style = color; }
    if (nw < 2 * r) {
      ctx.fillRect(nx, top, nw, noteH);
      continue;
    }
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
  ctx.globalAlpha = 1;
}
