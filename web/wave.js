// Waveform band: peaks of the whole song, the selected region, its two handles, the playhead,
// and the pointer gestures that report a new region to the song view (which owns the selection).

import { fitCanvas, strokePlayheadLine } from './canvas.js';
import { usableNote, velocityOf } from './notes.js';
import { PALETTE, withAlpha } from './palette.js';

/** Width in CSS pixels of a drawn handle; a pointer within HANDLE_PX + 3 of its centre grabs it. */
export const HANDLE_PX = 7;

const GRAB_PX = HANDLE_PX + 3;
// Shortest region a handle drag may leave, so the two edges never cross.
const MIN_HANDLE_SPAN = 0.05;
// Reading one sample in 16 keeps a long stem cheap; a peak between the samples read is missed.
const SAMPLE_STRIDE = 16;
// Normalising never scales by more than 100, so near-silence stays near-silent.
const PEAK_FLOOR = 0.01;

const COLORS = {
  bg: PALETTE.canvas,
  dim: withAlpha(PALETTE.parchment, 0.22),
  amber: PALETTE.amber,
  amberSoft: withAlpha(PALETTE.amber, 0.14),
  handle: PALETTE.amber,
};
const GRIP = PALETTE.ink;

/** Peak per bucket from a decoded AudioBuffer, loudest bucket scaled to 1. */
export function peaksFromAudio(audioBuffer, buckets) {
  const n = buckets;
  const length = audioBuffer.length;
  const per = Math.floor(length / n) || 1;
  const peaks = new Float32Array(n);
  for (let c = 0; c < audioBuffer.numberOfChannels; c++) {
    const data = audioBuffer.getChannelData(c);
    for (let b = 0; b < n; b++) {
      const from = b * per;
      const to = Math.min(from + per, length);
      let m = peaks[b];
      for (let i = from; i < to; i += SAMPLE_STRIDE) {
        const v = Math.abs(data[i]);
        if (v > m) m = v;
      }
      peaks[b] = m;
    }
  }
  let peak = PEAK_FLOOR;
  for (let b = 0; b < n; b++) if (peaks[b] > peak) peak = peaks[b];
  for (let b = 0; b < n; b++) peaks[b] /= peak;
  return peaks;
}

/**
 * Stand-in waveform from the notes while no stem is decoded: each note adds velocity / 127 to the
 * buckets it spans; the square root lifts quiet passages so the band still reads as music.
 */
export function peaksFromNotes(notes, duration, buckets) {
  const n = buckets;
  const sums = new Float32Array(n);
  for (const raw of Array.isArray(notes) ? notes : []) {
    // The notes the file, the roll and the preview hold (notes.js), and only those.
    const note = usableNote(raw);
    if (!note) continue;
    const b0 = Math.max(0, Math.floor((note.start / duration) * n));
    const b1 = Math.min(n - 1, Math.floor((note.end / duration) * n));
    const v = velocityOf(note) / 127;
    for (let b = b0; b <= b1; b++) sums[b] += v;
  }
  let peak = PEAK_FLOOR;
  for (let b = 0; b < n; b++) if (sums[b] > peak) peak = sums[b];
  for (let b = 0; b < n; b++) sums[b] = Math.sqrt(sums[b] / peak);
  return sums;
}

/** Paints the whole band: background, selection tint, bars, handles, playhead (song seconds) when given. */
export function drawWave(canvas, peaks, duration, view, playhead = null) {
  const { ctx, w, h } = fitCanvas(canvas);
  ctx.globalAlpha = 1;
  ctx.fillStyle = COLORS.bg;
  ctx.fillRect(0, 0, w, h);

  const x0 = (view.t0 / duration) * w;
  const x1 = (view.t1 / duration) * w;
  ctx.fillStyle = COLORS.amberSoft;
  ctx.fillRect(x0, 0, x1 - x0, h);

  const mid = h / 2;
  const n = peaks.length;
  const barW = Math.max(1, w / n - 0.4);
  let style = null;
  for (let i = 0; i < n; i++) {
    const x = (i / n) * w;
    const bh = Math.max(1, peaks[i] * (h - 8));
    const want = x >= x0 && x <= x1 ? COLORS.amber : COLORS.dim;
    if (want !== style) { ctx.fillStyle = want; style = want; }
    ctx.fillRect(x, mid - bh / 2, barW, bh);
  }

  for (const edge of [x0, x1]) {
    ctx.fillStyle = COLORS.handle;
    ctx.fillRect(edge - HANDLE_PX / 2, 0, HANDLE_PX, h);
    ctx.fillStyle = GRIP;
    for (const y of [mid - 7, mid - 4, mid - 1]) ctx.fillRect(edge - 0.75, y, 1.5, 3);
  }

  if (playhead != null) strokePlayhead(ctx, w, h, duration, playhead);
}

/**
 * Paints only the playhead, on a transparent canvas of the band's size laid over it, so that a
 * moving playhead does not repaint the band. Clears the layer first; a null playhead leaves it empty.
 */
export function drawWavePlayhead(canvas, duration, playhead = null) {
  const { ctx, w, h } = fitCanvas(canvas);
  ctx.clearRect(0, 0, w, h);
  if (playhead != null) strokePlayhead(ctx, w, h, duration, playhead);
}

function strokePlayhead(ctx, w, h, duration, playhead) {
  if (!(playhead >= 0)) return;
  strokePlayheadLine(ctx, (playhead / duration) * w, h);
}

/**
 * Turns pointer gestures on the band into region reports onChange(t0, t1, done).
 * getDuration() and getView() are read afresh at every event. Returns the detach function.
 */
export function attachWaveInteraction(canvas, getDuration, getView, onChange) {
  let mode = null; // null, 'a' (start handle), 'b' (end handle) or 'new'
  let anchor = 0;

  const timeAt = (e) => {
    const r = canvas.getBoundingClientRect();
    const x = Math.min(Math.max(e.clientX - r.left, 0), r.width);
    return (x / r.width) * getDuration();
  };

  // The start handle is tested first so that on a narrow selection it wins.
  const nearHandle = (e) => {
    const r = canvas.getBoundingClientRect();
    const d = getDuration();
    const { t0, t1 } = getView();
    const x = e.clientX - r.left;
    if (Math.abs(x - (t0 / d) * r.width) <= GRAB_PX) return 'a';
    if (Math.abs(x - (t1 / d) * r.width) <= GRAB_PX) return 'b';
    return null;
  };

  const onDown = (e) => {
    // Only the primary button (a mouse's left button, a touch, a pen's tip) selects: a right
    // click opens no gesture and leaves the selection and the drag file as they are.
    if (e.button !== 0) return;
    // Capture keeps moves and the release coming when the pointer leaves the band. A pointer
    // that is already gone cannot be captured; the gesture still starts.
    try { canvas.setPointerCapture(e.pointerId); } catch { /* pointer no longer active */ }
    const handle = nearHandle(e);
    if (handle) {
      mode = handle;
    } else {
      mode = 'new';
      anchor = timeAt(e);
      onChange(anchor, anchor, false);
    }
    e.preventDefault();
  };

  const onMove = (e) => {
    if (!mode) {
      canvas.style.cursor = nearHandle(e) ? 'ew-resize' : 'crosshair';
      return;
    }
    const t = timeAt(e);
    const { t0, t1 } = getView();
    if (mode === 'a') onChange(Math.min(t, t1 - MIN_HANDLE_SPAN), t1, false);
    else if (mode === 'b') onChange(t0, Math.max(t, t0 + MIN_HANDLE_SPAN), false);
    else onChange(Math.min(anchor, t), Math.max(anchor, t), false);
  };

  // The final region is whatever the caller stored from the last report, not the release point.
  const onUp = () => {
    if (!mode) return;
    mode = null;
    const { t0, t1 } = getView();
    onChange(t0, t1, true);
  };

  canvas.addEventListener('pointerdown', onDown);
  canvas.addEventListener('pointermove', onMove);
  canvas.addEventListener('pointerup', onUp);
  canvas.addEventListener('pointercancel', onUp);
  return () => {
    canvas.removeEventListener('pointerdown', onDown);
    canvas.removeEventListener('pointermove', onMove);
    canvas.removeEventListener('pointerup', onUp);
    canvas.removeEventListener('pointercancel', onUp);
  };
}
