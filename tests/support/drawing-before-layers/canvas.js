// Frozen copy of web/canvas.js as it was before the playheads moved to layers of their own
// (commit 7c94b43). The canvas tests and scripts/bench-page.mjs compare against it; do not edit.

// What the waveform band and the piano roll share about their canvases.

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
