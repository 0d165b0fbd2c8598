// Vorla page controller: picks plug-in or development mode, holds the page state the screens
// share, and drives the sign-in and library screens; the song screen is the song view's.
//
// Where the rest lives: bridge.js (the native side and its development-mode stand-ins),
// service.js (the service client and the simulated service), songview.js (the song view and the
// preview transport).
//
// Sections, in order:
//   1. imports and constants          4. sign-in and sign-out
//   2. mode switch and module state   5. library: account, song list, polling, upload
//   3. shared helpers: toast, show    6. wiring of the controls
//                                     7. boot

// ---------------------------------------------------------------------------------------------
// 1. Imports and constants

import { fmtDur, fmtDate } from './format.js';
import { connectBridge, bridge } from './bridge.js';
import { serviceClient, readJsonOrEmpty, detailOr } from './service.js';
import { attachSongView, openSong } from './songview.js';

const OK_EXT = /\.(mp3|wav|flac|m4a|ogg|mid|midi)$/i;
const MAX_UPLOAD_BYTES = 50 * 1024 * 1024;
const POLL_MS = 5000;
const TOAST_MS = 6000;

const $ = (id) => document.getElementById(id);

// ---------------------------------------------------------------------------------------------
// 2. Mode switch and module state

// First of all, and waited for: nothing below may call the native side before it is settled.
const MOCK = await connectBridge();

let token = '';
let info = null;
let me = null;
let songs = [];
let toastTimer = null;
let pollTimer = null;

const api = serviceClient({ mock: MOCK, session: () => ({ token, apiBase: info && info.apiBase }) });

// ---------------------------------------------------------------------------------------------
// 3. Shared helpers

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
// 4. Sign-in and sign-out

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
    await bridge.setAuthToken(token);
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
    await bridge.setAuthToken('');
  } catch {
    // Nothing is stored without a bridge, so there is nothing to remove either.
  }
  $('codeRow').hidden = true;
  $('loginHint').textContent = '';
  show('login');
}

// ---------------------------------------------------------------------------------------------
// 5. Library: account, song list, polling, upload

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
    const text = await bridge.getUiState();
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
// 6. Wiring of the controls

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

  // A file dragged anywhere but the zone is refused, on every screen: dropped there, the web
  // view would open it in place of the page. Other drags (text into a field) go on as usual.
  for (const type of ['dragover', 'drop']) {
    window.addEventListener(type, (e) => {
      const carriesFiles = e.dataTransfer && Array.from(e.dataTransfer.types).includes('Files');
      if (e.defaultPrevented || !carriesFiles) return; // the zone took it, or it is no file
      e.preventDefault();
      e.dataTransfer.dropEffect = 'none';
    });
  }

  const input = $('fileInput');
  $('btnBrowse').addEventListener('click', () => input.click());
  input.addEventListener('change', () => {
    const file = input.files && input.files[0];
    if (file) uploadFile(file);
    input.value = ''; // so that choosing the same file again uploads it again
  });
}

attachLibraryHandlers();
attachSongView({
  api, toast, networkError, show,
  // Back: the song view has shown the library; the list shown before stays if the reload fails.
  onLeave: () => refreshSongs().catch(() => {}),
});

// ---------------------------------------------------------------------------------------------
// 7. Boot

async function boot() {
  try {
    info = await bridge.getPluginInfo();
  } catch {
    info = null;
  }
  $('meta').textContent = info ? 'Vorla plugin v' + info.version : 'Vorla plugin (hors pont natif)';
  try {
    token = (await bridge.getAuthToken()) || '';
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
