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

/** How long a request may take, its answer's body included, before it counts as one that cannot be made. */
export const REQUEST_LIMIT_MS = 30_000;

/** The reason given for a request that ran out of time (shown after "Network error: "). */
export const TIMED_OUT = 'the service did not answer within 30 s';

/**
 * The page's `api`: `mock` sends every request to the simulated service; otherwise `session()`
 * gives, at each request, the token to send ('' for none) and the base reported by the native
 * side (the built-in root when it is missing or empty).
 */
export function serviceClient({ mock, session }) {
  /**
   * A service request. Rejects only when the request cannot be made; any status resolves, and
   * each caller reads status and body itself. A request that has not been answered in full
   * within REQUEST_LIMIT_MS fails as one that cannot be made, unless `untimed` is set (an upload
   * or a stem may take as long as the network needs).
   */
  return function api(path, opts = {}) {
    const { untimed = false, ...init } = opts;
    if (mock) return mockApi(path);
    const { token, apiBase } = session();
    const headers = new Headers(init.headers || {});
    if (token) headers.set('Authorization', 'Bearer ' + token);
    if (init.body !== undefined && init.body !== null && !(init.body instanceof FormData)) {
      headers.set('Content-Type', 'application/json');
    }
    const base = apiBase ? apiBase : SERVICE_ROOT;
    if (untimed) return fetch(base + path, { ...init, headers });
    // The limit covers the body as well: aborting after the answer has been read changes nothing,
    // so the timer is simply left to run out.
    const control = new AbortController();
    setTimeout(() => control.abort(new Error(TIMED_OUT)), REQUEST_LIMIT_MS);
    return fetch(base + path, { ...init, headers, signal: control.signal })
      .catch((e) => { throw control.signal.aborted ? new Error(TIMED_OUT) : e; });
  };
}

/**
 * The reason to show for a failed request or bridge call. A body read cut short by the time
 * limit may fail with the engine's own abort error; the page aborts for no other reason.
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
