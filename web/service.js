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
 * The page's `api`: `mock` sends every request to the simulated service; otherwise `session()`
 * gives, at each request, the token to send ('' for none) and the base reported by the native
 * side (the built-in root when it is missing or empty).
 */
export function serviceClient({ mock, session }) {
  /**
   * A service request. Rejects only when the request cannot be made; any status resolves, and
   * each caller reads status and body itself.
   */
  return function api(path, opts = {}) {
    if (mock) return mockApi(path);
    const { token, apiBase } = session();
    const headers = new Headers(opts.headers || {});
    if (token) headers.set('Authorization', 'Bearer ' + token);
    if (opts.body !== undefined && opts.body !== null && !(opts.body instanceof FormData)) {
      headers.set('Content-Type', 'application/json');
    }
    const base = apiBase ? apiBase : SERVICE_ROOT;
    return fetch(base + path, { ...opts, headers });
  };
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
