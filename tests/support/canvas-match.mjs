// Compares what the song view shows on its canvases with a fresh drawing of the same state.

/**
 * True for each of the band and the roll when the canvas, with its playhead layer composited over
 * it, shows what one full drawing of this view, playhead and dimmed hand paints. The layer is
 * composited in 8-bit premultiplied colour, so the playhead's edge pixels may differ by a level
 * or two; everything else must be equal. `stem` ({ url, token }) takes the band's peaks from the
 * decoded stem instead of the notes.
 */
export async function canvasesMatch(page, base, { analysis, view, dimHand = null, playhead = null, stem = null }) {
  return page.evaluate(async ({ base, analysis, view, dimHand, playhead, stem }) => {
    const { drawWave, peaksFromNotes, peaksFromAudio } = await import(base + 'wave.js');
    const { drawRoll } = await import(base + 'roll.js');
    const d = analysis.duration || 1;
    let peaks = peaksFromNotes(analysis.notes, d, 600);
    if (stem) {
      const res = await fetch(stem.url, { headers: { Authorization: 'Bearer ' + stem.token } });
      // Decoded at the same rate as the page's own context decodes it.
      const ctx = new AudioContext();
      peaks = peaksFromAudio(await ctx.decodeAudioData(await res.arrayBuffer()), 600);
      await ctx.close();
    }
    const same = (id, draw) => {
      const real = document.getElementById(id);
      const layer = document.getElementById(id + 'Head');
      const shown = document.createElement('canvas');
      shown.width = real.width;
      shown.height = real.height;
      const g = shown.getContext('2d');
      g.drawImage(real, 0, 0);
      g.drawImage(layer, 0, 0);
      const ref = document.createElement('canvas');
      // Sized as the page's canvas was when it was last drawn: a late web font can still move
      // the layout a little afterwards without a window resize.
      const dpr = window.devicePixelRatio || 1;
      ref.style.cssText = `position:fixed;left:0;top:0;width:${real.width / dpr}px;height:${real.height / dpr}px`;
      document.body.append(ref);
      draw(ref);
      const a = g.getImageData(0, 0, real.width, real.height).data;
      const b = ref.getContext('2d').getImageData(0, 0, ref.width, ref.height).data;
      ref.remove();
      return real.width === ref.width && real.height === ref.height
        && layer.width === real.width && layer.height === real.height
        && a.every((v, i) => Math.abs(v - b[i]) <= 2);
    };
    return {
      wave: same('wave', (c) => drawWave(c, peaks, d, view, playhead)),
      roll: same('roll', (c) => drawRoll(c, analysis, view, playhead, { dimHand })),
    };
  }, { base, analysis, view, dimHand, playhead, stem });
}
