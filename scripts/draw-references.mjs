// Draws the reference images of the roll and the band (tests/web/browser/reference/*.png) that
// tests/web/browser/canvas.test.mjs compares the page's drawing against, with the drawing modules
// (roll.js, wave.js and what they import) of a given folder, in headless Chromium.
//   node scripts/draw-references.mjs <folder with the drawing modules> [output folder]
// The committed images are the drawing as it was before the playheads moved to layers of their
// own and the roll's notes were composited row by row (commit 7c94b43), drawn with:
//   git worktree add --detach /tmp/drawing-before 7c94b43
//   node scripts/draw-references.mjs /tmp/drawing-before/web
//   git worktree remove /tmp/drawing-before
// Draw them again only on purpose (a new fixture, or a Chromium whose anti-aliasing changed), from
// a drawing known to be right. The fixtures are in tests/support/drawing-references.mjs.
import { mkdir, writeFile } from 'node:fs/promises';
import path from 'node:path';
import zlib from 'node:zlib';
import { launchBrowser } from '../tests/support/browser.mjs';
import { serveStatic } from '../tests/support/static-server.mjs';
import { REFERENCE_CASES, REFERENCE_DIR, paintCase, referenceSongs } from '../tests/support/drawing-references.mjs';

const [from, out = REFERENCE_DIR] = process.argv.slice(2);
if (!from) {
  console.error('usage: node scripts/draw-references.mjs <folder with roll.js and wave.js> [output folder]');
  process.exit(2);
}

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function chunk(type, data) {
  const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
  let crc = 0xffffffff;
  for (const b of body) crc = CRC_TABLE[(crc ^ b) & 0xff] ^ (crc >>> 8);
  const out = Buffer.alloc(body.length + 8);
  out.writeUInt32BE(data.length, 0);
  body.copy(out, 4);
  out.writeUInt32BE((crc ^ 0xffffffff) >>> 0, body.length + 4);
  return out;
}

/**
 * A PNG of RGBA pixels, as RGB when every pixel is opaque (the roll and the band always are), each
 * row with the filter that leaves the smallest sum, at zlib's best compression: a third smaller
 * than the browser's own encoding.
 */
function encodePng(rgba, width, height) {
  let opaque = true;
  for (let i = 3; i < rgba.length && opaque; i += 4) opaque = rgba[i] === 255;
  const bpp = opaque ? 3 : 4;
  const stride = width * bpp;
  const rows = Buffer.alloc((stride + 1) * height);
  let prev = Buffer.alloc(stride);
  for (let y = 0; y < height; y++) {
    const row = Buffer.alloc(stride);
    for (let x = 0; x < width; x++) for (let c = 0; c < bpp; c++) row[x * bpp + c] = rgba[(y * width + x) * 4 + c];
    let best = null;
    let bestSum = Infinity;
    for (let f = 0; f < 5; f++) {
      const line = Buffer.alloc(stride + 1);
      line[0] = f;
      let sum = 0;
      for (let i = 0; i < stride; i++) {
        const a = i >= bpp ? row[i - bpp] : 0;
        const b = prev[i];
        const c = i >= bpp ? prev[i - bpp] : 0;
        let pred = 0;
        if (f === 1) pred = a;
        else if (f === 2) pred = b;
        else if (f === 3) pred = (a + b) >> 1;
        else if (f === 4) {
          const p = a + b - c;
          const pa = Math.abs(p - a); const pb = Math.abs(p - b); const pc = Math.abs(p - c);
          pred = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
        }
        const v = (row[i] - pred) & 0xff;
        line[i + 1] = v;
        sum += v < 128 ? v : 256 - v;
      }
      if (sum < bestSum) { bestSum = sum; best = line; }
    }
    best.copy(rows, y * (stride + 1));
    prev = row;
  }
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8;
  header[9] = opaque ? 2 : 6;
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', zlib.deflateSync(rows, { level: 9, memLevel: 9 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

// Served from the modules' own folder so they import one another as in the page.
const server = await serveStatic(path.resolve(from));
const browser = await launchBrowser({ viewport: { width: 1400, height: 900 } });
try {
  const page = await browser.context.newPage();
  const url = `${server.url}draw-references.html`;
  await page.route(url, (route) => route.fulfill({
    contentType: 'text/html',
    body: `<!doctype html><body style="margin:0"><script>window.paintCase = ${paintCase};</script><script type="module">
      window.roll = await import('./roll.js'); window.wave = await import('./wave.js'); window.ready = true;</script>`,
  }));
  await page.goto(url);
  await page.waitForFunction(() => window.ready === true);
  await mkdir(out, { recursive: true });
  const songs = referenceSongs();
  let bytes = 0;
  for (const kase of REFERENCE_CASES) {
    const { width, height, base64 } = await page.evaluate(({ kase, song }) => {
      const c = window.paintCase(kase, song, window.roll, window.wave);
      const data = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
      c.remove();
      let text = '';
      for (let i = 0; i < data.length; i += 0x8000) text += String.fromCharCode(...data.subarray(i, i + 0x8000));
      return { width: c.width, height: c.height, base64: btoa(text) };
    }, { kase, song: songs[kase.song] });
    const body = encodePng(Buffer.from(base64, 'base64'), width, height);
    bytes += body.length;
    await writeFile(path.join(out, `${kase.name}.png`), body);
  }
  console.log(`${REFERENCE_CASES.length} images, ${(bytes / 1024).toFixed(0)} KiB, in ${out}`);
} finally {
  await browser.close();
  await server.close();
}
