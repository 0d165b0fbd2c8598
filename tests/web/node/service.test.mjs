// The reason shown after "Network error: " for a failed request. Engines differ in how a request
// that ran out of time fails: Chromium rejects with the page's own reason, WebKit fails a body
// read cut short with its own AbortError ("Fetch is aborted"); both must read as the time limit.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { failureReason, TIMED_OUT } from '../../../web/service.js';

test('failure reasons: the time limit whatever the engine calls it, else the error\'s own message', () => {
  const cases = [
    // [what, error, reason]
    ['the page\'s own reason', new Error(TIMED_OUT), TIMED_OUT],
    ['an engine\'s abort of a body read', new DOMException('Fetch is aborted', 'AbortError'), TIMED_OUT],
    ['an abort without a reason', new DOMException('signal is aborted without reason', 'AbortError'), TIMED_OUT],
    ['a network failure', new TypeError('Failed to fetch'), 'Failed to fetch'],
    ['a body that is not JSON', new SyntaxError('Unexpected token < in JSON'), 'Unexpected token < in JSON'],
    ['no bridge', new Error('pont natif indisponible'), 'pont natif indisponible'],
    ['a thrown text', 'odd', 'odd'],
    ['nothing', undefined, 'undefined'],
  ];
  for (const [what, error, reason] of cases) assert.equal(failureReason(error), reason, what);
});
