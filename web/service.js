// The transcription service as the page reaches it: the client that sends each request, the
// simulated service that answers in development mode, and the reading of answers.

import { mockAnswer } from './devmode.js';

/** The service root built into the page; the native side reports the same value as "apiBase". */
export const SERVICE_ROOT = 'https://vorla.app';

const MOCK_LATENCY_MS = 120;

/** The simulated service: answers after a short delay so busy states show as over a network. */
function mockApi(path) {
  return new Promise((resolve) => {
    setTimeout(() => {
      const { status, body } = mockAnswer(path);
      resolve({ ok: status < 400, status, json: async () => body });
    }, MOCK_LATENCY_MS);
  });
}

/**
 * How long the service may stay silent before a request counts as one that cannot be made:
 * before its answer begins, or between two pieces of its body. A body that keeps coming, however
 * slowly, is read whole.
 */
export const REQUEST_LIMIT_MS = 30_000;

/** The reason given for a request that ran out of time (shown after "Network error: "). */
export const TIMED_OUT = 'the service did not answer within 30 s';

// Statuses whose answers have no body (an answer of theirs cannot be rebuilt around one).
const NULL_BODY_STATUSES = new Set([101, 103, 204, 205, 304]);

/**
 * How a request fails once its caller has called it off through the `signal` it was given (the
 * page's session has ended): the request itself, and the reading of a timed request's body,
 * whatever error the engine gives. Never shown: what it belonged to is over.
 */
export class CalledOff extends Error {
  constructor() {
    super('the request was called off');
    this.name = 'CalledOff';
  }
}

/**
 * The page's `api`: `mock` sends every request to the simulated service; otherwise `session()`
 * gives, at each request, the token to send ('' for none) and the base reported by the native
 * side (the built-in root when it is missing or empty). It is asked when `api` is called, before
 * `api` returns, so a caller that forgets its token next still sends the one it had. `limitMs`
 * is the silence a request may meet (REQUEST_LIMIT_MS unless a test shortens it).
 */
export function serviceClient({ mock, session, limitMs = REQUEST_LIMIT_MS }) {
  /**
   * A service request. Rejects only when the request cannot be made; any status resolves, and
   * each caller reads status and body itself. A request whose service stays silent for
   * `limitMs` (before its answer begins, or while its body is being read) fails as one that
   * cannot be made, unless `untimed` is set (an upload or a stem may take as long as the network
   * needs). A request given a `signal` is called off when it aborts, and fails with CalledOff.
   */
  return function api(path, opts = {}) {
    const { untimed = false, signal = null, ...init } = opts;
    if (mock) return mockApi(path);
    const { token, apiBase } = session();
    const headers = new Headers(init.headers || {});
    if (token) headers.set('Authorization', 'Bearer ' + token);
    if (init.body !== undefined && init.body !== null && !(init.body instanceof FormData)) {
      headers.set('Content-Type', 'application/json');
    }
    const base = apiBase ? apiBase : SERVICE_ROOT;
    if (untimed) return fetchUntimed(base + path, { ...init, headers }, signal);
    return fetchWithinSilence(base + path, { ...init, headers }, limitMs, signal);
  };
}

/** `fetch` without a time limit, called off by `callerSignal` (if any). */
async function fetchUntimed(url, init, callerSignal) {
  if (!callerSignal) return fetch(url, init);
  try {
    return await fetch(url, { ...init, signal: callerSignal });
  } catch (e) {
    throw callerSignal.aborted ? new CalledOff() : e;
  }
}

/**
 * `fetch`, failing with TIMED_OUT once nothing has come from the service for `limitMs`: no
 * answer yet, or no new piece of its body. The answer resolves as soon as it begins; its body is
 * watched while it is read. `callerSignal` (if any) calls it off, its body's reading included.
 */
async function fetchWithinSilence(url, init, limitMs, callerSignal) {
  const control = new AbortController();
  const giveUp = () => control.abort(new Error(TIMED_OUT));
  const timer = setTimeout(giveUp, limitMs);
  // One signal for the engine: the silence's and the caller's, whichever aborts first.
  const signal = callerSignal ? AbortSignal.any([control.signal, callerSignal]) : control.signal;
  const calledOff = () => callerSignal !== null && callerSignal.aborted;
  let res;
  try {
    res = await fetch(url, { ...init, signal });
  } catch (e) {
    throw calledOff() ? new CalledOff() : control.signal.aborted ? new Error(TIMED_OUT) : e;
  } finally {
    clearTimeout(timer);
  }
  if (res.body === null || NULL_BODY_STATUSES.has(res.status)) return res;
  let silent = false;
  const body = watchedBody(res.body, limitMs, () => {
    silent = true;
    giveUp();
  });
  return new WatchedAnswer(res, body, () => (calledOff() ? new CalledOff() : silent ? new Error(TIMED_OUT) : null));
}

/**
 * An answer rebuilt around its watched body. Engines fail a read of a body stream that errs with
 * their own error ("Failed to fetch"), so a read cut short by the silence, or called off, is
 * given its own error back here (`failure()`: that error, or null for the engine's).
 */
class WatchedAnswer extends Response {
  #url;
  #failure;

  constructor(res, body, failure) {
    super(body, { status: res.status, statusText: res.statusText, headers: res.headers });
    this.#url = res.url;
    this.#failure = failure;
  }

  /** Where the answer came from, as the engine's own answer says. */
  get url() { return this.#url; }

  json() { return this.#read(super.json()); }
  text() { return this.#read(super.text()); }
  arrayBuffer() { return this.#read(super.arrayBuffer()); }
  blob() { return this.#read(super.blob()); }

  #read(reading) {
    return reading.catch((e) => { throw this.#failure() ?? e; });
  }
}

/**
 * The pieces of `body` as they arrive, read with a stream reader. The silence is measured from
 * now and again from each piece; once it reaches `limitMs` the stream fails with TIMED_OUT,
 * `body` is cancelled and `onSilence` is called (to drop the connection). Cancelling the stream
 * cancels `body`.
 */
function watchedBody(body, limitMs, onSilence) {
  const reader = body.getReader();
  let controller = null;
  let timer = null;
  let silent = false;
  const stop = () => clearTimeout(timer);
  const restart = () => {
    stop();
    timer = setTimeout(() => {
      silent = true;
      controller.error(new Error(TIMED_OUT));
      reader.cancel().catch(() => {});
      onSilence();
    }, limitMs);
  };
  return new ReadableStream({
    start(c) {
      controller = c;
      restart();
    },
    async pull(c) {
      let piece;
      try {
        piece = await reader.read();
      } catch (e) {
        stop();
        if (!silent) c.error(e);
        return;
      }
      if (silent) return;
      if (piece.done) {
        stop();
        c.close();
        return;
      }
      restart();
      c.enqueue(piece.value);
    },
    cancel(reason) {
      stop();
      return reader.cancel(reason);
    },
  });
}

/**
 * The reason to show for a failed request or bridge call. A body read cut short by the time
 * limit may fail with the engine's own abort error; the page's other aborts (a request called
 * off) fail with CalledOff, which is never shown.
 */
export function failureReason(e) {
  if (e && e.name === 'AbortError') return TIMED_OUT;
  return e && e.message ? e.message : String(e);
}

/** Reads a JSON body where an unreadable one simply means "no fields". */
export async function readJsonOrEmpty(res) {
  try {
    return (await res.json()) ?? {};
  } catch {
    return {};
  }
}

/** The service's own message when it sent one, else the fallback. */
export function detailOr(body, fallback) {
  return typeof body.detail === 'string' && body.detail !== '' ? body.detail : fallback;
}
