// Vorla page controller: picks plug-in or development mode, talks to the native side and to the
// transcription service, and drives the three screens (sign-in, library, song).
//
// Sections, in order:
//   1. imports and constants          5. sign-in and sign-out
//   2. mode switch and bridge         6. library: account, song list, polling, upload
//   3. module state                   7. song view and preview transport
//   4. shared helpers: native, api,   8. wiring of the controls
//      toast, show, dev-mode service  9. boot

// ---------------------------------------------------------------------------------------------
// 1. Imports and constants

import { buildSmf, midiFilename } from './midi.js';
import { drawRoll } from './roll.js';
import { peaksFromAudio, peaksFromNotes, drawWave, attachWaveInteraction } from './wave.js';
import { Preview } from './synth.js';
import { fmtDur, fmtDate } from './format.js';
import { isDevMode, mockAnswer } from './devmode.js';

/** The service root built into the page; the native side reports the same value as "apiBase". */
const SERVICE_ROOT = 'https://vorla.app';

const OK_EXT = /\.(mp3|wav|flac|m4a|ogg|mid|midi)$/i;
const MAX_UPLOAD_BYTES = 50 * 1024 * 1024;
const POLL_MS = 5000;
const TOAST_MS = 6000;
const MOCK_LATENCY_MS = 120;

const $ = (id) => document.getElementById(id);

// ---------------------------------------------------------------------------------------------
// 2. Mode switch and bridge library

// Taken before the bridge library is imported: its interop script puts a placeholder __JUCE__ on
// the window when there is none, and calls made through that placeholder are never answered.
const HAS_BRIDGE = typeof window.__JUCE__ !== 'undefined';

const MOCK = isDevMode(location.href, HAS_BRIDGE);

let juceLib = null;
if (!MOCK) {
  try {
    juceLib = await import('./juce/index.js');
  } catch {
    // Without the library the page runs as if it had no bridge; every native call then fails.
    juceLib = null;
  }
}

// ---------------------------------------------------------------------------------------------
// 3. Module state

let token = '';
let info = null;
let me = null;
let songs = [];
let current = null;
const exportOpts = { hands: 'both', split: false, transpose: 0 };
const preview = new Preview();
let mode = 'midi';
let loopOn = false;
let manualStop = false;
let toastTimer = null;
let pollTimer = null;
let armTimer = null;
let uiStateTimer = null;

// ---------------------------------------------------------------------------------------------
// 4. Shared helpers

/** Stand-ins for the native functions in development mode, backed by local storage. */
function mockNative(name) {
  return async (...args) => {
    switch (name) {
      case 'getAuthToken': return localStorage.getItem('mock_token') ?? '';
      case 'setAuthToken': localStorage.setItem('mock_token', args[0] ?? ''); return true;
      case 'getUiState': return localStorage.getItem('mock_ui') ?? '';
      case 'setUiState': localStorage.setItem('mock_ui', args[0] ?? ''); return true;
      case 'getPluginInfo': return { version: '0.1.0-mock', apiBase: 'mock://', providerRoot: location.origin };
      default: return true; // saveDragMidi, openExternal: nothing to write or open outside the plug-in
    }
  };
}

/** The simulated service: answers after a short delay so busy states show as over a network. */
function mockApi(path) {
  return new Promise((resolve) => {
    setTimeout(() => {
      const { status, body } = mockAnswer(path);
      resolve({ ok: status < 400, status, json: async () => body });
    }, MOCK_LATENCY_MS);
  });
}

/** A caller for the named native function; its promise resolves with the function's one result. */
function native(name) {
  if (MOCK) return mockNative(name);
  if (juceLib && HAS_BRIDGE) return juceLib.getNativeFunction(name);
  return () => Promise.reject(new Error('pont natif indisponible'));
}

/**
 * A service request. Rejects only when the request cannot be made; any status resolves, and each
 * caller reads status and body itself.
 */
function api(path, opts = {}) {
  if (MOCK) return mockApi(path);
  const headers = new Headers(opts.headers || {});
  if (token) headers.set('Authorization', 'Bearer ' + token);
  if (opts.body !== undefined && opts.body !== null && !(opts.body instanceof FormData)) {
    headers.set('Content-Type', 'application/json');
  }
  const base = info && info.apiBase ? info.apiBase : SERVICE_ROOT;
  return fetch(base + path, { ...opts, headers });
}

/** Reads a JSON body where an unreadable one simply means "no fields". */
async function readJsonOrEmpty(res) {
  try {
    return (await res.json()) ?? {};
  } catch {
    return {};
  }
}

/** The service's own message when it sent one, else the fallback. */
function detailOr(body, fallback) {
  return typeof body.detail === 'string' && body.detail !== '' ? body.detail : fallback;
}

const reasonOf = (e) => (e && e.message ? e.message : String(e));

function toast(message, { error = false } = {}) {
  const banner = $('toast');
  if (error) banner.className = 'error';
  else banner.removeAttribute('class');
  banner.textContent = message;
  banner.hidden = false;
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => { banner.hidden = true; }, TOAST_MS);
}

const networkError = (e) => toast('Network error: ' + reasonOf(e), { error: true });

/** Shows one of 'login', 'library', 'song' and hides the other two. */
function show(screen) {
  for (const name of ['login', 'library', 'song']) $('screen-' + name).hidden = name !== screen;
}

function element(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text; // always plain text: titles come from users
  return node;
}

// ---------------------------------------------------------------------------------------------
// 5. Sign-in and sign-out

async function sendCode() {
  const email = $('email').value.trim();
  if (!email) return;
  const button = $('btnSendCode');
  button.disabled = true;
  try {
    const res = await api('/api/auth/request-link', { method: 'POST', body: JSON.stringify({ email }) });
    const body = await readJsonOrEmpty(res);
    if (!res.ok) {
      toast(detailOr(body, 'HTTP ' + res.status), { error: true });
      return;
    }
    $('codeRow').hidden = false;
    $('loginHint').textContent = 'Code sent · check your inbox (and spam).'
      + (body.dev_code ? ' [dev: ' + body.dev_code + ']' : '');
    $('code').focus();
  } catch (e) {
    networkError(e);
  } finally {
    button.disabled = false;
  }
}

async function signIn() {
  const email = $('email').value.trim();
  const code = $('code').value.trim();
  if (!email || !code) return;
  const button = $('btnGetToken');
  button.disabled = true;
  try {
    const res = await api('/api/auth/token', {
      method: 'POST', body: JSON.stringify({ email, code, label: 'VST plugin' }),
    });
    const body = await readJsonOrEmpty(res);
    if (!res.ok) {
      toast(res.status === 401 ? 'Wrong or expired code · request a new one.' : 'HTTP ' + res.status, { error: true });
      return;
    }
    token = body.token || '';
    await native('setAuthToken')(token);
    await enterLibrary();
  } catch (e) {
    networkError(e);
  } finally {
    button.disabled = false;
  }
}

async function signOut() {
  try {
    await api('/api/auth/token', { method: 'DELETE' });
  } catch {
    // The token is forgotten here whether or not the service heard about it.
  }
  token = '';
  try {
    await native('setAuthToken')('');
  } catch {
    // Nothing is stored without a bridge, so there is nothing to remove either.
  }
  $('codeRow').hidden = true;
  $('loginHint').textContent = '';
  show('login');
}

// ---------------------------------------------------------------------------------------------
// 6. Library: account, song list, polling, upload

const isBusy = (song) => song.status === 'queued' || song.status === 'processing';

/** Loads account and songs, shows the library, starts polling and reopens the saved song. */
async function enterLibrary() {
  const res = await api('/api/me');
  if (res.status === 401) {
    // The token stays: the next boot tries it again until a new sign-in replaces it.
    show('login');
    return;
  }
  if (res.ok) {
    me = await res.json();
    $('meLine').textContent = `${me.email} · ${me.plan} · ${me.songs_used}/${me.songs_limit} songs this month`;
  } else {
    // A refused account request carries no account: say why and go on without the line.
    const body = await readJsonOrEmpty(res);
    me = null;
    $('meLine').textContent = '';
    toast(detailOr(body, 'HTTP ' + res.status), { error: true });
  }
  show('library');
  await refreshSongs();
  schedulePoll();
  await restoreUiState();
}

/** Reopens the song recorded in the host project, when it is in the list and finished. */
async function restoreUiState() {
  let saved;
  try {
    const text = await native('getUiState')();
    if (!text) return;
    saved = JSON.parse(text);
  } catch {
    return;
  }
  if (!saved || saved.songId === undefined || saved.songId === null || saved.songId === '') return;
  const song = songs.find((s) => s.id === saved.songId && s.status === 'done');
  if (song) openSong(song, saved);
}

/** Reloads the list, announces songs that have just finished, and redraws the rows. */
async function refreshSongs() {
  const res = await api('/api/songs');
  if (!res.ok) return;
  const before = new Map(songs.map((s) => [s.id, s.status]));
  const list = await res.json();
  // A list that is not a list would break every later reload; keep the one we have.
  if (!Array.isArray(list)) throw new Error('unreadable song list');
  songs = list;
  for (const song of songs) {
    const was = before.get(song.id);
    if (song.status === 'done' && was !== undefined && was !== null && was !== '' && was !== 'done') {
      toast('« ' + song.title + ' » is ready');
    }
  }
  renderSongs();
}

function renderSongs() {
  const list = $('songList');
  list.replaceChildren();
  if (songs.length === 0) {
    list.append(element('div', 'empty muted', 'No songs yet · drop an audio file above to get started.'));
    return;
  }
  for (const song of songs) {
    const done = song.status === 'done';
    const failed = song.status === 'error';
    const row = element('div', done ? 'song-row' : 'song-row disabled');
    if (!done && !failed) row.append(element('span', 'spinner'));
    row.append(element('div', 'name grow', song.title));
    row.append(element('div', 'muted small', done
      ? fmtDur(song.duration_s) + ' · ' + (song.notes_count ?? '?') + ' notes'
      : fmtDate(song.created_at)));
    if (done) row.append(element('span', 'pill done', 'ready'));
    else if (failed) row.append(element('span', 'pill error', 'failed'));
    else row.append(element('span', 'pill busy', 'transcribing'));
    if (done) row.addEventListener('click', () => { openSong(song); });
    list.append(row);
  }
}

/** One poll for the life of the page; it only reloads while the library shows a busy song. */
function schedulePoll() {
  clearInterval(pollTimer);
  pollTimer = setInterval(async () => {
    if ($('screen-library').hidden) return;
    if (!songs.some(isBusy)) return;
    try {
      await refreshSongs();
    } catch {
      // A failed tick is silent; the next one tries again.
    }
  }, POLL_MS);
}

async function uploadFile(file) {
  if (!OK_EXT.test(file.name)) {
    toast('Unsupported format · mp3, wav, flac, m4a, ogg or midi.', { error: true });
    return;
  }
  if (file.size > MAX_UPLOAD_BYTES) {
    toast('File too large (max 50 MB).', { error: true });
    return;
  }
  const form = new FormData();
  form.append('file', file, file.name);
  const zone = $('dropZone');
  zone.classList.add('over');
  try {
    const res = await api('/api/songs', { method: 'POST', body: form });
    const body = await readJsonOrEmpty(res);
    if (!res.ok) {
      toast(detailOr(body, 'Upload failed (HTTP ' + res.status + ')'), { error: true });
      return;
    }
    toast('Transcription started · usually 2-3 minutes. You can keep working meanwhile.');
    await refreshSongs();
  } catch (e) {
    networkError(e);
  } finally {
    zone.classList.remove('over');
  }
}

// ---------------------------------------------------------------------------------------------
// 7. Song view and preview transport
//
// Opening a finished song, its selection, export options, drag file, UI state and the preview
// transport live here. Until that part is in place, opening a song only shows its screen.

/** Opens a finished song; `saved` is a UI-state record to restore, or null. */
async function openSong(song, saved = null) {
  void saved;
  $('songTitle').textContent = song.title;
  show('song');
}

function attachSongViewHandlers() {}

function attachTransportHandlers() {}

// ---------------------------------------------------------------------------------------------
// 8. Wiring of the controls

function attachLibraryHandlers() {
  $('btnSendCode').addEventListener('click', sendCode);
  $('btnGetToken').addEventListener('click', signIn);
  $('btnSignOut').addEventListener('click', signOut);

  const zone = $('dropZone');
  zone.addEventListener('dragover', (e) => {
    e.preventDefault(); // accept the drop
    zone.classList.add('over');
  });
  zone.addEventListener('dragleave', () => zone.classList.remove('over'));
  zone.addEventListener('drop', (e) => {
    e.preventDefault(); // never let the web view open the file itself
    zone.classList.remove('over');
    const files = e.dataTransfer && e.dataTransfer.files;
    if (files && files.length > 0) uploadFile(files[0]);
  });

  const input = $('fileInput');
  $('btnBrowse').addEventListener('click', () => input.click());
  input.addEventListener('change', () => {
    const file = input.files && input.files[0];
    if (file) uploadFile(file);
    input.value = ''; // so that choosing the same file again uploads it again
  });
}

attachLibraryHandlers();
attachSongViewHandlers();
attachTransportHandlers();

// ---------------------------------------------------------------------------------------------
// 9. Boot

async function boot() {
  try {
    info = await native('getPluginInfo')();
  } catch {
    info = null;
  }
  $('meta').textContent = info ? 'Vorla plugin v' + info.version : 'Vorla plugin (hors pont natif)';
  try {
    token = (await native('getAuthToken')()) || '';
  } catch {
    token = '';
  }
  if (!token) {
    show('login');
    return;
  }
  try {
    await enterLibrary();
  } catch (e) {
    // The account could not be loaded: rather than leave a blank window, offer the sign-in
    // and say why. A failure after the library is shown leaves the library as it is.
    if ($('screen-library').hidden) {
      show('login');
      networkError(e);
    }
  }
}

boot();
