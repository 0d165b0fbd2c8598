// The page's colours, for the canvases. style.css holds the same values as its custom properties
// (a test compares the two). Pure; node runs it as is.

export const PALETTE = Object.freeze({
  ink: '#12100b',
  ink2: '#201c14',
  ink3: '#2b2619',
  amber: '#e8a33d',
  lapis: '#7d97d8',
  parchment: '#f2ead8',
  parchment2: '#b5ab92',
  red: '#e07a5f',
  // Only the canvases use these: their background, the roll's keys and its pitch labels.
  canvas: '#16130c',
  whiteKey: '#efe7d2',
  blackKey: '#26221a',
  keyLabel: '#5c5340',
});

/** A "#rrggbb" colour at the given opacity, as the canvas's "rgba(r, g, b, a)". */
export function withAlpha(hex, alpha) {
  const n = parseInt(hex.slice(1), 16);
  return `rgba(${n >> 16}, ${(n >> 8) & 0xff}, ${n & 0xff}, ${alpha})`;
}
