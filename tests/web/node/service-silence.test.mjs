// The service client's time limit measures silence, not length: a request fails with the limit's
// reason only when no answer has begun within it, or when its body stops coming for as long. A
// request called off by its caller's signal (its session has ended) fails as called off, never
// with the limit's reason, whatever the engine's abort error. A fake line (a stand-in for fetch whose answer and body pieces the test sends) on node's fake
// clock; the answer's body is read as the page reads it, as soon as the answer begins.
import { test, describe, mock, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { serviceClient, failureReason, CalledOff, REQUEST_LIMIT_MS, TIMED_OUT } from '../../../web/service.js';

const LIMIT = REQUEST_LIMIT_MS;

/** Lets every promise that can settle now settle (node's fake clock leaves setImmediate alone). */
async function settle() {
  for (let i = 0; i < 10; i++) await new Promise((resolve) => setImmediate(resolve));
}

/** A fetch whose one request the test answers: `begin` sends the headers, `send` a piece of the body. */
function fakeLine() {
  const line = { aborted: false, request: null };
  let answer = null;
  let body = null;
  line.fetch = (url, init) => {
    line.request = { url, init };
    return new Promise((resolve, reject) => {
      answer = resolve;
      init.signal?.addEventListener('abort', () => {
        line.aborted = true;
        reject(init.signal.reason);
        // As an engine does: an aborted request's body fails too.
        try { body?.error(new DOMException('The operation was aborted.', 'AbortError')); } catch { /* already over */ }
      });
    });
  };
  line.begin = (status = 200) => {
    const stream = status === 204 ? null : new ReadableStream({ start(c) { body = c; } });
    const res = new Response(stream, { status, statusText: 'As sent', headers: { 'Content-Type': 'application/json', 'X-Kept': 'yes' } });
    Object.defineProperty(res, 'url', { value: line.request.url });
    answer(res);
  };
  line.send = (text) => body.enqueue(new TextEncoder().encode(text));
  line.end = () => body.close();
  line.drop = () => body.error(new TypeError('network connection lost'));
  return line;
}

/** Follows a promise: `state()` is 'pending', { value } or { error } (the message). */
function follow(promise) {
  let outcome = 'pending';
  promise.then((value) => { outcome = { value }; }, (e) => { outcome = { error: e.message }; });
  return () => outcome;
}

let realFetch;
beforeEach(() => {
  realFetch = globalThis.fetch;
  mock.timers.enable({ apis: ['setTimeout'] });
});
afterEach(() => {
  mock.timers.reset();
  globalThis.fetch = realFetch;
});

/**
 * Runs `steps` on a fake line against a request made now (with `signal`, when given); answers the
 * line and the read's state. The step 'callOff' aborts the signal.
 */
async function run(steps, { untimed = false, signal } = {}) {
  const line = fakeLine();
  globalThis.fetch = line.fetch;
  const api = serviceClient({ mock: false, session: () => ({ token: 'tok', apiBase: 'http://service' }) });
  const state = follow(api('/api/songs/1/analysis', { untimed, signal: signal?.signal }).then((res) => res.json()));
  for (const [step, arg] of steps) {
    if (step === 'wait') mock.timers.tick(arg);
    else if (step === 'callOff') signal.abort();
    else if (step === 'pending') assert.equal(state(), 'pending', arg);
    else line[step](arg);
    await settle();
  }
  return { line, state: state() };
}

describe('silence, not length', () => {
  const pieces = [['send', '{"notes":'], ['send', '[1,2'], ['send', ',3'], ['send', ']}']];
  const cases = [
    // [what, steps, outcome, the connection dropped]
    ['no answer begins within the limit', [
      ['wait', LIMIT - 1], ['pending', 'just inside the limit'], ['wait', 1],
    ], { error: TIMED_OUT }, true],
    ['an answer that begins late, with a body that comes slowly, piece by piece', [
      ['wait', LIMIT - 1], ['begin'],
      ...pieces.flatMap((piece) => [['wait', LIMIT - 1], piece]),
      ['wait', LIMIT - 1], ['end'],
    ], { value: { notes: [1, 2, 3] } }, false],
    ['a body that stops coming for the limit', [
      ['begin'], ['send', '{"notes":'], ['wait', LIMIT - 1], ['send', '[1'],
      ['wait', LIMIT - 1], ['pending', 'just inside the limit since the last piece'], ['wait', 1],
    ], { error: TIMED_OUT }, true],
    ['a body that never begins after the headers', [
      ['begin'], ['wait', LIMIT - 1], ['pending', 'just inside the limit'], ['wait', 1],
    ], { error: TIMED_OUT }, true],
    ['a line that drops in the middle of the body', [
      ['begin'], ['send', '{"notes":'], ['drop'],
    ], { error: 'network connection lost' }, false],
    ['a body sent whole at once', [
      ['begin'], ['send', '{"notes":[]}'], ['end'], ['wait', 10 * LIMIT],
    ], { value: { notes: [] } }, false],
  ];
  for (const [what, steps, outcome, dropped] of cases) {
    test(what, async () => {
      const { line, state } = await run(steps);
      assert.deepEqual(state, outcome);
      assert.equal(line.aborted, dropped, dropped ? 'the connection is dropped' : 'the connection is left alone');
    });
  }

  test('an upload or a stem has no limit at all', async () => {
    const { line, state } = await run([
      ['wait', 10 * LIMIT], ['begin'], ['send', '{"notes":'], ['wait', 10 * LIMIT], ['send', '[]}'], ['end'],
    ], { untimed: true });
    assert.deepEqual(state, { value: { notes: [] } });
    assert.equal(line.request.init.signal, undefined);
  });
});

describe('the answer as the service sent it', () => {
  test('status, status text, headers and URL are kept; the token goes with the request', async () => {
    const line = fakeLine();
    globalThis.fetch = line.fetch;
    const api = serviceClient({ mock: false, session: () => ({ token: 'tok', apiBase: 'http://service' }) });
    const answer = follow(api('/api/songs'));
    await settle();
    assert.equal(line.request.url, 'http://service/api/songs');
    assert.equal(line.request.init.headers.get('Authorization'), 'Bearer tok');
    line.begin(503);
    await settle();
    const res = answer().value;
    assert.deepEqual([res.status, res.ok, res.statusText, res.headers.get('X-Kept'), res.url],
      [503, false, 'As sent', 'yes', 'http://service/api/songs']);
    line.send('{"detail":"busy"}');
    line.end();
    assert.deepEqual(await res.json(), { detail: 'busy' });
  });

  test('an answer without a body (204) comes as it is, and nothing drops it later', async () => {
    const line = fakeLine();
    globalThis.fetch = line.fetch;
    const api = serviceClient({ mock: false, session: () => ({ token: '', apiBase: '' }) });
    const answer = follow(api('/api/auth/token', { method: 'DELETE' }));
    await settle();
    line.begin(204);
    await settle();
    mock.timers.tick(10 * LIMIT);
    await settle();
    assert.equal(answer().value.status, 204);
    assert.equal(line.request.url, 'https://vorla.app/api/auth/token', 'the built-in root without a base');
    assert.equal(line.aborted, false);
  });

  test('the token is taken when the request is made, not later', async () => {
    const line = fakeLine();
    globalThis.fetch = line.fetch;
    let token = 'ending';
    const api = serviceClient({ mock: false, session: () => ({ token, apiBase: 'http://service' }) });
    api('/api/auth/token', { method: 'DELETE' });
    token = '';
    await settle();
    assert.equal(line.request.init.headers.get('Authorization'), 'Bearer ending');
  });
});

describe('called off by its caller', () => {
  const CALLED_OFF = new CalledOff().message;
  const cases = [
    // [what, steps, options]
    ['before its answer begins', [['wait', LIMIT - 1], ['callOff'], ['wait', 10 * LIMIT]], {}],
    ['while its body comes', [['begin'], ['send', '{"notes":'], ['wait', LIMIT - 1], ['callOff'], ['wait', 10 * LIMIT]], {}],
    ['an untimed one (a stem), before its answer begins', [['wait', 10 * LIMIT], ['callOff']], { untimed: true }],
  ];
  for (const [what, steps, options] of cases) {
    test(`${what}: fails as called off, never with the limit's reason`, async () => {
      const { line, state } = await run(steps, { ...options, signal: new AbortController() });
      assert.deepEqual(state, { error: CALLED_OFF });
      assert.equal(line.aborted, true, 'the connection is dropped');
    });
  }

  test('its error is told from the limit\'s', async () => {
    const line = fakeLine();
    globalThis.fetch = line.fetch;
    const control = new AbortController();
    const api = serviceClient({ mock: false, session: () => ({ token: 'tok', apiBase: 'http://service' }) });
    const failing = api('/api/songs', { signal: control.signal });
    await settle();
    control.abort();
    const error = await failing.catch((e) => e);
    assert.ok(error instanceof CalledOff);
    assert.notEqual(failureReason(error), TIMED_OUT);
  });

  test('a signal that never aborts changes nothing: the limit still applies, the body is read whole', async () => {
    const silent = await run([['wait', LIMIT]], { signal: new AbortController() });
    assert.deepEqual(silent.state, { error: TIMED_OUT });
    const whole = await run([['begin'], ['send', '{"notes":[]}'], ['end']], { signal: new AbortController() });
    assert.deepEqual(whole.state, { value: { notes: [] } });
  });
});
