// Vorla page controller: picks plug-in or development mode, holds the page state the screens
// share, and drives the sign-in and library screens; the song screen is the song view's.
//
// Where the rest lives: bridge.js (the native side and its development-mode stand-ins),
// service.js (the service client and the simulated service), library.js (reading the song list
// and the texts of its rows), songview.js (the song view and the preview transport).
//
// Sections, in order:
//   1. imports and constants          4. sign-in and sign-out
//   2. mode switch and module state   5. library: account, song list, polling, upload
//   3. shared helpers: toast, show    6. wiring of the controls
//                                     7. boot

// ---------------------------------------------------------------------------------------------
// 1. Imports and constants

import { connectBridge, bridge } from './bridge.js';
import { serviceClient, readJsonOrEmpty, detailOr, failureReason, CalledOff } from './service.js';
import { attachSongView, openSong, closeSongView } from './songview.js';
import { readSongList, isBusy, statusesById, newlyFinished, readyText, songRow, accountLine } from './library.js';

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

// The signed-in session. A sign-out, or a token that the service no longer accepts, ends it:
// `session` counts up, and every flow that began before checks it after each wait and stops.
let session = 0;
// The session is live from the entry into its library until its end. What the user chose in it
// is carried out in it, whatever screen shows by then: the page changes screens by itself (the
// restore), so the screen is no mark of the session.
let sessionLive = false;
// The session's own requests (account, list, analysis, stem) carry its signal: its end calls them
// off, so that nothing of it holds up the next sign-in. The sign-out's request and uploads do not.
let sessionRequests = new AbortController();
// The session that Browse… opened the file chooser in (null: none was live): the file chosen is
// sent only while that session is live.
let chooserSession = null;
// The last load of the list failed: the poll tries again at its next tick, busy song or not.
let listStale = false;
// The account could not be had: the poll asks for it again at its next tick, until it comes.
let accountStale = false;
// The library was entered but no list has loaded yet: the first one that does starts the restore.
let restoreDue = false;

const api = serviceClient({ mock: MOCK, session: () => ({ token, apiBase: info && info.apiBase }) });

/** A request of the live session's own: called off when the session ends. */
const sessionApi = (path, opts = {}) => api(path, { ...opts, signal: sessionRequests.signal });

// ---------------------------------------------------------------------------------------------
// 3. Shared helpers

function toast(message, { error = false } = {}) {
  const banner = $('toast');
  if (error) banner.className = 'error';
  else banner.removeAttribute('class');
  banner.textContent = message;
  banner.hidden = false;
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => { banner.hidden = true; }, TOAST_MS);
}

/** Hides the banner at once: its message belonged to a session that has ended. */
function hideToast() {
  clearTimeout(toastTimer);
  $('toast').hidden = true;
}

const networkError = (e) => {
  if (e instanceof CalledOff) return; // the session that made the request is over
  toast('Network error: ' + failureReason(e), { error: true });
};

/** Shows one of 'login', 'library', 'song' and hides the other two. */
function show(screen) {
  for (const name of ['login', 'library', 'song']) $('screen-' + name).hidden = name !== screen;
}

/** The library shows: the poll works and the Sign out button acts only then. */
const libraryShown = () => !$('screen-library').hidden;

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
  const mine = session;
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
    if (mine === session) networkError(e); // nothing of a session that has ended is told
  } finally {
    // Once the session has ended, its end has freed the button; by now it may be another sign-in's.
    if (mine === session) button.disabled = false;
  }
}

/**
 * Ends the session's work: nothing it started (an opening, the stem, a pending save or drag
 * build, a list load, the restore, the poll) acts any more, its requests still under way are
 * called off (an upload may finish, unheard of), and its account, songs, stem and message are
 * forgotten, so no later screen can show them. The sign-in screen is ready at once: nothing of
 * the ended session holds the next sign-in up. The token is left to the caller.
 */
function endSession() {
  session++;
  sessionLive = false;
  sessionRequests.abort();
  sessionRequests = new AbortController();
  clearInterval(pollTimer);
  pollTimer = null;
  listStale = false;
  accountStale = false;
  restoreDue = false;
  me = null;
  songs = [];
  $('meLine').textContent = '';
  $('songList').replaceChildren();
  $('dropZone').classList.remove('over');
  hideToast();
  $('btnGetToken').disabled = false;
  closeSongView();
}

/**
 * The service no longer accepts the token (401): back to the sign-in screen, without a message.
 * The token stays, in the page and in the native store, until a sign-in replaces it.
 */
function sessionRefused() {
  endSession();
  show('login');
}

/**
 * Everything of the session ends at the click: its work, its token (in the page and in the
 * native store) and its library, which the sign-in screen replaces at once, so nothing more can
 * be done in it. The service is told in a request that names the ended token; whenever it
 * finishes, and however, it changes nothing, so a later session is never touched by it.
 */
async function signOut() {
  if (!libraryShown()) return; // already signed out: the button belongs to the session's library
  endSession();
  // The request takes the token as it is made, before the token goes. The token is forgotten
  // whether or not the service hears about it; without a bridge nothing was stored to remove.
  const told = api('/api/auth/token', { method: 'DELETE' }).catch(() => {});
  token = '';
  const forgotten = bridge.setAuthToken('').catch(() => {});
  $('codeRow').hidden = true;
  $('loginHint').textContent = '';
  show('login');
  await Promise.all([told, forgotten]);
}

// ---------------------------------------------------------------------------------------------
// 5. Library: account, song list, polling, upload

/**
 * Loads the account and songs, shows the library, starts polling and reopens the saved song.
 * Fails when the account cannot be loaded, or when the first list load cannot be made (the
 * library then shows, the poll tries again and the restore follows the first list that loads).
 */
async function enterLibrary() {
  const mine = session;
  const res = await accountAnswer();
  if (!res) return;
  if (res.ok) {
    const account = await res.json();
    if (mine !== session) return;
    showAccount(account);
  } else {
    // A refused account request carries no account: say why and go on without the line, which
    // the poll asks for again.
    const body = await readJsonOrEmpty(res);
    if (mine !== session) return;
    me = null;
    $('meLine').textContent = '';
    accountStale = true;
    toast(detailOr(body, 'HTTP ' + res.status), { error: true });
  }
  sessionLive = true;
  show('library');
  restoreDue = true;
  let failure = null;
  try {
    await refreshSongs();
  } catch (e) {
    failure = e;
  }
  if (mine !== session) return;
  schedulePoll();
  if (failure) throw failure;
}

function showAccount(account) {
  me = account;
  accountStale = false;
  $('meLine').textContent = accountLine(me);
}

/**
 * The session's account request: its answer, or null once the session has ended meanwhile or
 * when the service refused the token (which ends it). Fails when the request cannot be made.
 */
async function accountAnswer() {
  const mine = session;
  const res = await sessionApi('/api/me');
  if (mine !== session) return null;
  if (res.status === 401) {
    sessionRefused();
    return null;
  }
  return res;
}

/**
 * A poll tick's new request for an account that could not be had. Silent: a refusal leaves it
 * for the next tick, a failure fails the call; a 401 ends the session as anywhere else.
 */
async function retryAccount() {
  const mine = session;
  const res = await accountAnswer();
  if (!res || !res.ok) return;
  const account = await res.json();
  if (mine !== session) return;
  showAccount(account);
}

/** Reopens the song recorded in the host project, when it is in the list and finished. */
async function restoreUiState() {
  const mine = session;
  let saved;
  try {
    const text = await bridge.getUiState();
    if (!text) return;
    saved = JSON.parse(text);
  } catch {
    return;
  }
  if (mine !== session) return;
  if (!saved || saved.songId === undefined || saved.songId === null || saved.songId === '') return;
  const song = songs.find((s) => s.id === saved.songId && s.status === 'done');
  if (song) openSong(song, saved);
}

/**
 * Reloads the list, announces songs that have just finished, and redraws the rows. A list that
 * is refused or fails leaves the rows as they were and has the poll try again; one that cannot
 * be made or read also fails the call. Nothing happens once the session that asked has ended.
 */
async function refreshSongs() {
  const mine = session;
  let list;
  try {
    const res = await sessionApi('/api/songs');
    if (mine !== session) return;
    if (res.status === 401) {
      sessionRefused();
      return;
    }
    if (!res.ok) {
      listStale = true;
      return;
    }
    list = readSongList(await res.json());
    // A list that is not a list would break every later reload; keep the one we have.
    if (list === null) throw new Error('unreadable song list');
  } catch (e) {
    if (mine !== session) return;
    listStale = true;
    throw e;
  }
  if (mine !== session) return;
  listStale = false;
  const before = statusesById(songs);
  songs = list;
  for (const song of newlyFinished(before, songs)) toast(readyText(song));
  renderSongs();
  if (restoreDue) {
    restoreDue = false;
    restoreUiState();
  }
}

function renderSongs() {
  const list = $('songList');
  list.replaceChildren();
  if (songs.length === 0) {
    list.append(element('div', 'empty muted', 'No songs yet · drop an audio file above to get started.'));
    return;
  }
  for (const song of songs) {
    const shown = songRow(song);
    const row = element('div', shown.done ? 'song-row' : 'song-row disabled');
    if (shown.spinner) row.append(element('span', 'spinner'));
    row.append(element('div', 'name grow', shown.name));
    row.append(element('div', 'muted small', shown.detail));
    row.append(element('span', shown.pill[0], shown.pill[1]));
    if (shown.done) row.addEventListener('click', () => { openSong(song); });
    list.append(row);
  }
}

/**
 * One poll per session. While the library shows, each tick asks again for an account that could
 * not be had, and reloads the list while a song is busy or the last load failed. A request still
 * under way (a slow service) is waited for, not joined by another one; a failed tick is silent
 * and the next one tries again.
 */
function schedulePoll() {
  clearInterval(pollTimer);
  const once = (work) => {
    let running = false;
    return () => {
      if (running) return;
      running = true;
      work().catch(() => {}).finally(() => { running = false; });
    };
  };
  const askAccount = once(retryAccount);
  const reloadList = once(refreshSongs);
  pollTimer = setInterval(() => {
    if (!libraryShown()) return;
    if (accountStale) askAccount();
    if (listStale || songs.some(isBusy)) reloadList();
  }, POLL_MS);
}

/**
 * Uploads a file chosen or dropped in session `chosenIn`, while that session is live, whatever
 * screen shows by then (the restore may have opened a song meanwhile): one that comes after it
 * ended (a chooser answered after the sign-out) would go out with an ended token, another
 * account's, or none. Its message shows on any screen.
 */
async function uploadFile(file, chosenIn) {
  if (!sessionLive || chosenIn !== session) return;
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
  const mine = session;
  try {
    // No time limit: a large file on a slow line may take minutes.
    const res = await api('/api/songs', { method: 'POST', body: form, untimed: true });
    const body = await readJsonOrEmpty(res);
    // Its outcome belongs to the session that sent it; a later one never hears of it.
    if (mine !== session) return;
    if (res.status === 401) {
      sessionRefused();
      return;
    }
    if (!res.ok) {
      toast(detailOr(body, 'Upload failed (HTTP ' + res.status + ')'), { error: true });
      return;
    }
    toast('Transcription started · usually 2-3 minutes. You can keep working meanwhile.');
    try {
      await refreshSongs();
    } catch {
      // Accepted is accepted: a reload that fails must not read as a failed upload (that would
      // invite a second one against the monthly quota). The poll tries the list again.
    }
  } catch (e) {
    if (mine === session) networkError(e);
  } finally {
    if (mine === session) zone.classList.remove('over');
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
    if (files && files.length > 0) uploadFile(files[0], session);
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
  $('btnBrowse').addEventListener('click', () => {
    chooserSession = sessionLive ? session : null;
    input.click();
  });
  // The chooser may be answered much later, on another screen or after the session has ended.
  input.addEventListener('change', () => {
    const file = input.files && input.files[0];
    if (file) uploadFile(file, chooserSession);
    input.value = ''; // so that choosing the same file again uploads it again
  });
}

attachLibraryHandlers();
attachSongView({
  api: sessionApi, toast, networkError, show, sessionRefused,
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
  const mine = session;
  try {
    await enterLibrary();
  } catch (e) {
    if (mine !== session) return; // ended meanwhile: the sign-in screen shows, nothing of it is told
    // Never a blank window: when the account could not be loaded, offer the sign-in; when the
    // list could not, the library stays (the poll tries again). Either way, say why.
    if ($('screen-library').hidden) show('login');
    networkError(e);
  }
}

boot();
