// Development mode: the rule that switches it on, and the fixed data of the simulated service.
// Pure data and rules only (no DOM, no storage), so node can test them; bridge.js and service.js wire them in.

/**
 * True when the page should simulate the service and the native side: a "mock" query parameter
 * with any value or none, or a loopback host name when the page has no native bridge object.
 * An IPv6 loopback address does not count: only the two names below do.
 */
export function isDevMode(href, hasBridge) {
  const url = new URL(href);
  if (url.searchParams.has('mock')) return true;
  return !hasBridge && (url.hostname === '127.0.0.1' || url.hostname === 'localhost');
}

export const MOCK_CODE = '246810';
export const MOCK_TOKEN = 'mock_token_dev';

export const MOCK_ME = { email: 'pianist@example.com', plan: 'Studio', songs_used: 4, songs_limit: 100 };

export const MOCK_SONGS = [
  { id: 's1', title: 'Nocturne in A minor', status: 'done', duration_s: 26, notes_count: 96,
    created_at: '2026-08-10T10:00:00Z', error: false },
  { id: 's2', title: 'Rainy Sunday improv', status: 'processing', duration_s: null, notes_count: null,
    created_at: '2026-08-10T11:00:00Z', error: false },
  { id: 's3', title: 'fichier corrompu', status: 'error', duration_s: null, notes_count: null,
    created_at: '2026-08-09T09:00:00Z', error: true },
];

/** 64 right-hand notes climbing through two octaves, with a left-hand note on every other one. */
function generateNotes() {
  const notes = [];
  for (let i = 0; i < 64; i++) {
    const start = i * 0.4;
    notes.push({ pitch: 55 + ((7 * i) % 24), start, end: start + 0.35, velocity: 70 + (i % 50), hand: 'R' });
    if (i % 2 === 0) notes.push({ pitch: 36 + ((5 * i) % 16), start, end: start + 0.75, velocity: 80, hand: 'L' });
  }
  return notes;
}

export const MOCK_ANALYSIS = {
  version: 1,
  duration: 26,
  bpm: 112,
  beats: Array.from({ length: 48 }, (_, k) => k * 0.54),
  key: { tonic: 9, mode: 'minor', confidence: 0.9 },
  notes: generateNotes(),
  chords: [],
};

const SIGNED_IN = { token: MOCK_TOKEN, user: { email: MOCK_ME.email, plan: MOCK_ME.plan } };
const CODE_SENT = { sent: true, dev_code: MOCK_CODE };
const NO_STEMS = { detail: 'mock: no stems' };

/**
 * The simulated service's answer to a request path, as { status, body }. Only the path counts:
 * method and body are ignored, so an upload gets the song list and a sign-out gets a sign-in answer.
 * The same objects are handed out every time, never copies.
 */
export function mockAnswer(path) {
  if (path === '/api/me') return { status: 200, body: MOCK_ME };
  if (path === '/api/songs') return { status: 200, body: MOCK_SONGS };
  if (path.endsWith('/analysis')) return { status: 200, body: MOCK_ANALYSIS };
  if (path.includes('/stems/')) return { status: 404, body: NO_STEMS };
  if (path.startsWith('/api/songs/')) return { status: 200, body: MOCK_SONGS[0] };
  if (path === '/api/auth/request-link') return { status: 200, body: CODE_SENT };
  if (path === '/api/auth/token') return { status: 200, body: SIGNED_IN };
  return { status: 404, body: { detail: 'mock: unknown ' + path } };
}
