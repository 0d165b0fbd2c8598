// The canvases take their colours from palette.js and the style sheet from its own custom
// properties: the two must name the same colours.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { PALETTE, withAlpha } from '../../../web/palette.js';

test('every colour property of the style sheet has the same value in the palette', async () => {
  const css = await readFile(new URL('../../../web/style.css', import.meta.url), 'utf8');
  const root = css.match(/:root\s*{([^}]*)}/)[1];
  const props = [...root.matchAll(/--([a-z0-9-]+):\s*(#[0-9a-f]{6})\s*;/gi)];
  assert.ok(props.length >= 8, 'the style sheet still defines its colours in :root');
  for (const [, name, value] of props) {
    const key = name.replace(/-(\w)/g, (_, c) => c.toUpperCase()).replace(/-/g, '');
    assert.equal(PALETTE[key], value.toLowerCase(), `--${name}`);
  }
});

test('a colour at an opacity reads as the canvas writes it', () => {
  assert.equal(withAlpha('#f2ead8', 0.045), 'rgba(242, 234, 216, 0.045)');
  assert.equal(withAlpha('#12100b', 0.35), 'rgba(18, 16, 11, 0.35)');
});
