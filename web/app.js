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

import { buildSmf, midiFilename, semitones } from './midi.js';
import { drawRoll, drawRollPlayhead } from './roll.js';
import { peaksFromAudio, peaksFromNotes, drawWave, drawWavePlayhead, attachWaveInteraction } from './wave.js';
import { Preview } from './synth.js';
import { fmtDur, fmtDate } from './format.js';
import { isDevMode, mockAnswer } from './devmode.js';
import {
  songDuration, isWholeSelection, snapSelection, restoredSelection, resetOpts, mergeOpts, uiStateText,
  songMetaText, regionLengthText, transposeText, exportSuffix, selectNotes, bytesToBase64,
} from './uistate.js';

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
// The open song (`current`), its selection, the export options, the drag file handed to the
// native side, the UI-state record, and the preview transport that plays the selection.

const WAVE_BUCKETS = 600;
const ARM_DELAY_MS = 300;
const UI_STATE_DELAY_MS = 250;
const PLAY_MARKUP = '&#9654;';
const PAUSE_MARKUP = '&#10074;&#10074;';

let waveDetach = null;
// Counts openings: an analysis that arrives for an opening that a later one has replaced is
// dropped, so the song the user asked for last is the one that stays open.
let openingSeq = 0;

const songPath = (id) => '/api/songs/' + encodeURIComponent(id);

/** True while the song with this id is the open one. */
const isOpen = (songId) => current !== null && current.song.id === songId;

/** Opens a finished song; `saved` is a UI-state record to restore, or null. */
async function openSong(song, saved = null) {
  const opening = ++openingSeq;
  let analysis;
  try {
    const res = await api(songPath(song.id) + '/analysis');
    if (opening !== openingSeq) return;
    if (!res.ok) {
      toast('Could not load this song (HTTP ' + res.status + ').', { error: true });
      return;
    }
    analysis = await res.json();
    if (!analysis || typeof analysis !== 'object') throw new Error('unreadable analysis');
  } catch (e) {
    if (opening === openingSeq) networkError(e);
    return;
  }
  if (opening !== openingSeq) return;

  const d = songDuration(analysis);
  const view = saved ? restoredSelection(saved, d) : { t0: 0, t1: d };
  resetOptsUnlessMerged(saved);
  applyOptsUi();

  current = { song, analysis, view, peaks: peaksFromNotes(analysis.notes || [], d, WAVE_BUCKETS) };
  $('songTitle').textContent = song.title;
  $('songMeta').textContent = songMetaText(analysis, fmtDur);

  setMode('midi');
  const audioButton = $('segAudio');
  audioButton.disabled = true;
  audioButton.title = 'Loading the piano stem…';

  show('song');
  // Drawn now, not on an animation frame: a web view that is not composited runs none.
  redraw();

  if (waveDetach) waveDetach();
  waveDetach = attachWaveInteraction($('wave'),
    () => (current ? songDuration(current.analysis) : 1),
    () => (current ? current.view : { t0: 0, t1: 1 }),
    onSelectionChange);

  updateSelectionUi();
  armChip(true);
  setUiStateDebounced();
  loadStem(song.id);
}

/** A record's options go over the current ones; a row click, or a record without any, resets them. */
function resetOptsUnlessMerged(saved) {
  if (saved && Object.prototype.hasOwnProperty.call(saved, 'opts')) mergeOpts(exportOpts, saved.opts);
  else resetOpts(exportOpts);
}

/**
 * Fetches and decodes the song's piano stem. The decoded audio becomes the preview's stem only
 * if the song is still open when it is ready, so an earlier song's decode finishing late can
 * never replace the stem of the song being listened to.
 */
async function loadStem(songId) {
  let audio;
  try {
    const res = await api(songPath(songId) + '/stems/piano.m4a');
    if (!res.ok) throw new Error('HTTP ' + res.status);
    const bytes = await res.arrayBuffer();
    // Decoded here rather than through preview.decodeStem, which would keep the result as the
    // stem whatever song is open by then.
    audio = await preview._ensureCtx().decodeAudioData(bytes);
  } catch {
    if (isOpen(songId)) $('segAudio').title = 'Original audio unavailable for this song';
    return;
  }
  if (!isOpen(songId)) return;
  preview.stem = audio;
  current.peaks = peaksFromAudio(audio, WAVE_BUCKETS);
  const audioButton = $('segAudio');
  audioButton.disabled = false;
  audioButton.title = '';
  redraw();
}

/** The waveform band's report: follows the pointer, and settles the region when the gesture ends. */
function onSelectionChange(t0, t1, done) {
  if (!current) return;
  const d = songDuration(current.analysis);
  current.view = { t0: Math.max(0, t0), t1: Math.min(d, t1) };
  if (done) {
    snapToBeats();
    stopPreview();
    setUiStateDebounced();
    armChip();
  }
  updateSelectionUi();
  redraw();
}

function snapToBeats() {
  const { t0, t1 } = current.view;
  current.view = snapSelection(t0, t1, current.analysis.beats, songDuration(current.analysis));
}

function isWhole() {
  return isWholeSelection(current.view.t0, current.view.t1, songDuration(current.analysis));
}

function updateSelectionUi() {
  if (!current) return;
  const { t0, t1 } = current.view;
  $('selTimes').textContent = fmtDur(t0) + ' – ' + fmtDur(t1);
  $('selDur').textContent = isWhole() ? 'Whole song · drag on the waveform to select a part' : regionLengthText(t0, t1);
  $('tEnd').textContent = fmtDur(t1);
  if (!preview.playing) {
    $('tCur').textContent = fmtDur(t0);
    $('seek').value = 0;
  }
}

/**
 * Both canvases for the open song (the roll shows every note and dims the hand left out), and
 * the playheads over them. Called when the song, the selection, the size or an option changes.
 */
function redraw(playhead = null) {
  if (!current) return;
  const { hands } = exportOpts;
  const dimHand = hands === 'both' ? null : hands === 'R' ? 'L' : 'R';
  drawWave($('wave'), current.peaks, songDuration(current.analysis), current.view);
  drawRoll($('roll'), current.analysis, current.view, null, { dimHand });
  drawPlayheads(playhead);
}

/** Only the playheads, on their layers over the band and the roll: all that a frame of a preview changes. */
function drawPlayheads(playhead) {
  if (!current) return;
  drawWavePlayhead($('waveHead'), songDuration(current.analysis), playhead);
  drawRollPlayhead($('rollHead'), current.view, playhead);
}

/** The notes of the drag file, or of the MIDI preview (then already transposed). */
function exportNotes(forPreview = false) {
  return selectNotes(current.analysis.notes, exportOpts, forPreview);
}

function applyOptsUi() {
  for (const b of document.querySelectorAll('#handsSeg button')) {
    b.classList.toggle('on', b.dataset.hands === exportOpts.hands);
  }
  for (const b of document.querySelectorAll('#tracksSeg button')) {
    b.classList.toggle('on', (b.dataset.split === '1') === exportOpts.split);
  }
  $('tracksRow').style.display = exportOpts.hands === 'both' ? '' : 'none';
  const value = $('trVal');
  value.textContent = transposeText(exportOpts.transpose);
  value.classList.toggle('active', semitones(exportOpts.transpose) !== 0);
}

function onOptsChanged() {
  applyOptsUi();
  redraw(preview.position);
  armChip();
  setUiStateDebounced();
  // The file and the MIDI preview use the same notes; the stem does not depend on them.
  if (preview.playing && mode === 'midi') startPreview();
}

/** Rebuilds the drag file after `ARM_DELAY_MS` of quiet (at the next turn when immediate). */
function armChip(immediate = false) {
  clearTimeout(armTimer);
  armTimer = setTimeout(buildDragFile, immediate ? 0 : ARM_DELAY_MS);
}

async function buildDragFile() {
  armTimer = null;
  if (!current) return;
  const whole = isWhole();
  const region = whole ? null : [current.view.t0, current.view.t1];
  const bytes = buildSmf(exportNotes(), {
    bpm: current.analysis.bpm || 120,
    region,
    transpose: exportOpts.transpose,
    split: exportOpts.hands === 'both' && exportOpts.split === true,
  });
  const name = midiFilename((current.song.title ?? '') + exportSuffix(exportOpts), region,
    songDuration(current.analysis));
  try {
    // The path it answers (or null when the native side could not write) is not needed: the
    // chip keeps offering the last file it did get.
    await native('saveDragMidi')(bytesToBase64(bytes), name);
  } catch {
    // Outside the plug-in there is no chip to offer the file on.
  }
}

function setUiStateDebounced() {
  clearTimeout(uiStateTimer);
  uiStateTimer = setTimeout(async () => {
    uiStateTimer = null;
    if (!current) return;
    const text = uiStateText(current.song.id, exportOpts, current.view, isWhole());
    try {
      await native('setUiState')(text);
    } catch {
      // Without a bridge there is no host project to keep it in.
    }
  }, UI_STATE_DELAY_MS);
}

async function leaveSong() {
  stopPreview();
  if (waveDetach) waveDetach();
  waveDetach = null;
  current = null;
  show('library');
  try {
    await native('setUiState')('');
  } catch {
    // Nothing was stored without a bridge either.
  }
  try {
    await refreshSongs();
  } catch {
    // The list shown before stays.
  }
}

function attachSongViewHandlers() {
  $('btnBack').addEventListener('click', leaveSong);
  $('btnSelAll').addEventListener('click', () => {
    if (!current) return;
    current.view = { t0: 0, t1: songDuration(current.analysis) };
    stopPreview();
    updateSelectionUi();
    redraw();
    setUiStateDebounced();
    armChip();
  });
  for (const b of document.querySelectorAll('#handsSeg button')) {
    b.addEventListener('click', () => { exportOpts.hands = b.dataset.hands; onOptsChanged(); });
  }
  for (const b of document.querySelectorAll('#tracksSeg button')) {
    b.addEventListener('click', () => { exportOpts.split = b.dataset.split === '1'; onOptsChanged(); });
  }
  $('trMinus').addEventListener('click', () => {
    exportOpts.transpose = Math.max(-12, semitones(exportOpts.transpose) - 1);
    onOptsChanged();
  });
  $('trPlus').addEventListener('click', () => {
    exportOpts.transpose = Math.min(12, semitones(exportOpts.transpose) + 1);
    onOptsChanged();
  });
}

// --- Preview transport -----------------------------------------------------------------------

function setMode(m) {
  mode = m;
  $('segMidi').classList.toggle('on', m === 'midi');
  $('segAudio').classList.toggle('on', m === 'audio');
}

/** Plays the selection from its start, or from `fromRatio` (0 to 1) of its length. */
function startPreview(fromRatio = null) {
  if (!current) return;
  // A restart is a manual stop: the old preview's end must not loop into a second one.
  stopPreview();
  // Tick and end work against the selection as it was when this preview started.
  const { t0, t1 } = current.view;
  const from = fromRatio === null ? t0 : t0 + fromRatio * (t1 - t0);
  preview.play(mode, exportNotes(true), from, t1, (pos) => onPreviewTick(pos, t0, t1), onPreviewEnd);
  $('btnPlay').innerHTML = PAUSE_MARKUP;
}

function onPreviewTick(pos, t0, t1) {
  $('tCur').textContent = fmtDur(pos);
  $('seek').value = Math.round(((pos - t0) / Math.max(0.05, t1 - t0)) * 1000);
  drawPlayheads(pos);
}

function onPreviewEnd() {
  if (!manualStop && loopOn && current) {
    startPreview();
    return;
  }
  $('btnPlay').innerHTML = PLAY_MARKUP;
  drawPlayheads(null);
  updateSelectionUi();
}

/** Stops the preview as the user's stop (no loop); nothing when none plays. */
function stopPreview() {
  if (!preview.playing) return;
  manualStop = true;
  try {
    preview.stop();
  } finally {
    manualStop = false;
  }
}

function attachTransportHandlers() {
  $('segMidi').addEventListener('click', () => {
    setMode('midi');
    if (preview.playing) startPreview();
  });
  $('segAudio').addEventListener('click', () => {
    if ($('segAudio').disabled) return;
    setMode('audio');
    if (preview.playing) startPreview();
  });
  $('btnLoop').addEventListener('click', () => {
    loopOn = !loopOn;
    $('btnLoop').classList.toggle('on', loopOn);
  });
  $('btnPlay').addEventListener('click', () => {
    if (preview.playing) {
      stopPreview();
      return;
    }
    const value = Number($('seek').value);
    if (value > 0 && value < 1000) startPreview(value / 1000);
    else startPreview();
  });
  $('seek').addEventListener('input', () => {
    if (!current) return;
    const value = Number($('seek').value);
    const { t0, t1 } = current.view;
    const pos = t0 + (value / 1000) * (t1 - t0);
    $('tCur').textContent = fmtDur(pos);
    // Playing, every change restarts from the new point; at rest the playheads only show it,
    // and the next press of play starts there.
    if (preview.playing) startPreview(value / 1000);
    else drawPlayheads(pos);
  });
  window.addEventListener('resize', () => {
    if (current && !$('screen-song').hidden) redraw(preview.position);
  });
  $('btnOpenWeb').addEventListener('click', () => {
    if (!current) return;
    // Always the service's own site, whatever base the native side reports for the API.
    const url = SERVICE_ROOT + '/songs/' + encodeURIComponent(current.song.id);
    Promise.resolve().then(() => native('openExternal')(url)).catch(() => {});
  });
}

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
