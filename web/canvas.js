// What the waveform band and the piano roll share about their canvases.

import { PALETTE } from './palette.js';

/**
 * Matches the canvas's backing store to its client size at the current pixel ratio and scales the
 * context so that drawing happens in CSS pixels. A change of either dimension alone counts: a
 * vertical-only resize must relayout, not stretch the old picture.
 */
export function fitCanvas(canvas) {
  const dpr = globalThis.devicePixelRatio || 1;
  const w = canvas.clientWidth;
  const h = canvas.clientHeight;
  const bw = Math.round(w * dpr);
  const bh = Math.round(h * dpr);
  if (canvas.width !== bw || canvas.height !== bh) {
    canvas.width = bw;
    canvas.height = bh;
  }
  const ctx = canvas.getContext('2d');
  ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
  return { ctx, w, h };
}

/**
 * Calls onChange whenever the pixel ratio changes on its own, with no resize: the window moved to
 * a screen of another density, or the host changed its scale. Canvases fitted at the old ratio
 * would stay blurred, or too fine, until their next redraw.
 */
export function watchPixelRatio(onChange) {
  const arm = () => {
    const query = globalThis.matchMedia?.(`(resolution: ${globalThis.devicePixelRatio || 1}dppx)`);
    query?.addEventListener('change', () => { arm(); onChange(); }, { once: true });
  };
  arm();
}

/** The playhead: a 1.5-pixel parchment line at x (CSS pixels) from the top down to `height`. */
export function strokePlayheadLine(ctx, x, height) {
  ctx.strokeStyle = PALETTE.parchment;
  ctx.lineWidth = 1.5;
  ctx.beginPath();
  ctx.moveTo(x, 0);
  ctx.lineTo(x, height);
  ctx.stroke();
}
