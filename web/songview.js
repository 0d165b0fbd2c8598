// The song view: the open song, its selection on the waveform band, the export options, the drag
// file handed to the native side, the UI-state record kept in the host project, and the preview
// transport that plays the selection.
//
// The controller hands over what it shares with the other screens (the service client, the
// banner, the screen switch) through `attachSongView`, and opens songs with `openSong`.

import { buildSmf, midiFilename, semitones } from './midi.js';
import { drawRoll, drawRollPlayhead } from './roll.js';
import { peaksFromAudio, peaksFromNotes, drawWave, drawWavePlayhead, attachWaveInteraction } from './wave.js';
import { Preview, isEmptySlice } from './synth.js';
import { fmtDur } from './format.js';
import { watchPixelRatio } from './canvas.js';
import { bridge } from './bridge.js';
import { titleText } from './library.js';
import { asSent } from './fields.js';
import { songDuration, songBpm, songBeats, songNotes } from './analysis.js';
import { SERVICE_ROOT } from './service.js';
import {
  isWholeSelection, snapSelection, restoredSelection, resetOpts, mergeOpts, uiStateText,
  songMetaText, regionLengthText, transposeText, exportSuffix, selectNotes, bytesToBase64,
} from './uistate.js';

const WAVE_BUCKETS = 600;
const ARM_DELAY_MS = 300;
const UI_STATE_DELAY_MS = 250;
const PLAY_MARKUP = '&#9654;';
const PAUSE_MARKUP = '&#10074;&#10074;';

const $ = (id) => document.getElementById(id);

// The song view's part of the page state.
let current = null;
const exportOpts = { hands: 'both', split: false, transpose: 0 };
const preview = new Preview();
let mode = 'midi';
let loopOn = false;
let manualStop = false;
let armTimer = null;
let uiStateTimer = null;

let waveDetach = null;
// Counts openings: an analysis that arrives for an opening that a later one has replaced is
// dropped, so the song the user asked for last is the one that stays open.
let openingSeq = 0;
// Counts the sessions the controller has closed (`closeSongView`): a stem asked for in one that
// is over is never used, even when the same song is open again by the time it arrives.
let viewSession = 0;

// What the controller shares: { api, toast, networkError, show, sessionRefused, onLeave }; `api`
// makes the session's own requests, which its end calls off.
let app = null;

/**
 * Wires the song screen's controls once. `shared.onLeave()` runs after Back has shown the library
 * (it reloads the list); `shared.sessionRefused()` when the service no longer accepts the token.
 */
export function attachSongView(shared) {
  app = shared;
  attachSongViewHandlers();
  attachTransportHandlers();
}

/** A song's id in a path or a link, as the song list sent it (a record as its JSON). */
const songIdPart = (id) => encodeURIComponent(asSent(id));

const songPath = (id) => '/api/songs/' + songIdPart(id);

/** True while the song with this id is the open one. */
const isOpen = (songId) => current !== null && current.song.id === songId;

/** Opens a finished song; `saved` is a UI-state record to restore, or null. */
export async function openSong(song, saved = null) {
  const opening = ++openingSeq;
  let analysis;
  try {
    const res = await app.api(songPath(song.id) + '/analysis');
    if (opening !== openingSeq) return;
    if (res.status === 401) {
      app.sessionRefused();
      return;
    }
    if (!res.ok) {
      app.toast('Could not load this song (HTTP ' + res.status + ').', { error: true });
      return;
    }
    analysis = await res.json();
    if (!analysis || typeof analysis !== 'object') throw new Error('unreadable analysis');
  } catch (e) {
    if (opening === openingSeq) app.networkError(e);
    return;
  }
  if (opening !== openingSeq) return;

  const d = songDuration(analysis);
  const view = saved ? restoredSelection(saved, d) : { t0: 0, t1: d };
  resetOptsUnlessMerged(saved);
  applyOptsUi();

  current = { song, analysis, view, peaks: peaksFromNotes(songNotes(analysis), d, WAVE_BUCKETS) };
  $('songTitle').textContent = titleText(song);
  $('songMeta').textContent = songMetaText(analysis, fmtDur);

  setMode('midi');
  const audioButton = $('segAudio');
  audioButton.disabled = true;
  audioButton.title = 'Loading the piano stem…';

  app.show('song');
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
  const mine = viewSession;
  let audio;
  try {
    // No time limit: a long song's stem may take a while on a slow line.
    const res = await app.api(songPath(songId) + '/stems/piano.m4a', { untimed: true });
    if (mine !== viewSession) return;
    if (res.status === 401) {
      app.sessionRefused();
      return;
    }
    if (!res.ok) throw new Error('HTTP ' + res.status);
    const bytes = await res.arrayBuffer();
    // Not kept as the stem yet: by the time it is decoded another song may be open.
    audio = await preview.decodeAudio(bytes);
  } catch {
    if (mine === viewSession && isOpen(songId)) $('segAudio').title = 'Original audio unavailable for this song';
    return;
  }
  if (mine !== viewSession || !isOpen(songId)) return;
  preview.setStem(audio);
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
  current.view = snapSelection(t0, t1, songBeats(current.analysis), songDuration(current.analysis));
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
  return selectNotes(songNotes(current.analysis), exportOpts, forPreview);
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
    // The writer's default tempo stands in for a missing one.
    bpm: songBpm(current.analysis),
    region,
    transpose: exportOpts.transpose,
    split: exportOpts.hands === 'both' && exportOpts.split === true,
  });
  const name = midiFilename(titleText(current.song) + exportSuffix(exportOpts), region,
    songDuration(current.analysis));
  try {
    // The path it answers (or null when the native side could not write) is not needed: the
    // chip keeps offering the last file it did get.
    await bridge.saveDragMidi(bytesToBase64(bytes), name);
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
      await bridge.setUiState(text);
    } catch {
      // Without a bridge there is no host project to keep it in.
    }
  }, UI_STATE_DELAY_MS);
}

/**
 * The session is over (signed out, or the token refused): openings under way open nothing, the
 * stem on its way is dropped, pending drag builds and UI-state saves never run, the preview
 * stops and lets go of the session's stem, and no song stays open. The record in the host
 * project is left as it is.
 */
export function closeSongView() {
  openingSeq++;
  viewSession++;
  clearTimeout(armTimer);
  armTimer = null;
  clearTimeout(uiStateTimer);
  uiStateTimer = null;
  closeCurrentSong();
  preview.setStem(null);
}

/** Stops the preview, detaches the band's gestures and forgets the open song. */
function closeCurrentSong() {
  stopPreview();
  if (waveDetach) waveDetach();
  waveDetach = null;
  current = null;
}

async function leaveSong() {
  closeCurrentSong();
  app.show('library');
  try {
    await bridge.setUiState('');
  } catch {
    // Nothing was stored without a bridge either.
  }
  await app.onLeave();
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
  // Where the platform has no audio at all, nothing started: the button stays ready to play.
  if (preview.playing) $('btnPlay').innerHTML = PAUSE_MARKUP;
}

function onPreviewTick(pos, t0, t1) {
  $('tCur').textContent = fmtDur(pos);
  $('seek').value = Math.round(((pos - t0) / Math.max(0.05, t1 - t0)) * 1000);
  drawPlayheads(pos);
}

function onPreviewEnd() {
  // An empty selection (a plain click on the band) ends on its first frame: looping it would
  // start a new preview on every frame, so it comes to rest instead, as without the loop.
  if (!manualStop && loopOn && current && !isEmptySlice(current.view.t0, current.view.t1)) {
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
  const redrawOnScreen = () => {
    if (current && !$('screen-song').hidden) redraw(preview.position);
  };
  window.addEventListener('resize', redrawOnScreen);
  watchPixelRatio(redrawOnScreen);
  $('btnOpenWeb').addEventListener('click', () => {
    if (!current) return;
    // Always the service's own site, whatever base the native side reports for the API.
    const url = SERVICE_ROOT + '/songs/' + songIdPart(current.song.id);
    Promise.resolve().then(() => bridge.openExternal(url)).catch(() => {});
  });
}

