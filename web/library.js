// The library's reading of what the service sends: which entries of a song list are song records,
// which songs are still being transcribed or have just finished, the texts of a song's row and
// the account line. Pure (no DOM), so node tests it; app.js draws the rows.
//
// The service's answers are taken as they come, each field read by the page's one rule
// (fields.js): whatever a record holds, these functions return texts and never throw.

import { fmtDur, fmtDate } from './format.js';
import { isRecord, finiteOrNull, asSent, textOrEmpty } from './fields.js';

/**
 * The song records of a list answer, in the service's order, entries that are not records left
 * out; null when the answer is not a list at all.
 */
export function readSongList(body) {
  return Array.isArray(body) ? body.filter(isRecord) : null;
}

/** A song the service is still working on: the poll keeps reloading while the list has one. */
export const isBusy = (song) => song.status === 'queued' || song.status === 'processing';

/** The status of each song of a list, by id. */
export const statusesById = (songs) => new Map(songs.map((song) => [song.id, song.status]));

/**
 * The songs of `songs`, in order, that are "done" now and were listed before (in `before`, from
 * `statusesById`) with another, non-empty status. A song seen for the first time is never among them.
 */
export function newlyFinished(before, songs) {
  return songs.filter((song) => {
    if (song.status !== 'done') return false;
    const was = before.get(song.id);
    return was !== undefined && was !== null && was !== '' && was !== 'done';
  });
}

/** A song's title as the page shows it and names its drag file after it. */
export const titleText = (song) => textOrEmpty(song.title);

/** The announcement of a song that has just finished. */
export const readyText = (song) => '« ' + titleText(song) + ' » is ready';

/**
 * What a song's row shows: `done` (it opens on a click), `spinner` (a song not finished and not
 * failed), the name, the detail (duration and note count of a finished song, else the day it
 * was sent) and the pill's class and text.
 */
export function songRow(song) {
  const done = song.status === 'done';
  const failed = song.status === 'error';
  const count = finiteOrNull(song.notes_count);
  return {
    done,
    spinner: !done && !failed,
    name: titleText(song),
    detail: done
      ? fmtDur(finiteOrNull(song.duration_s)) + ' · ' + (count === null ? '?' : count) + ' notes'
      : fmtDate(typeof song.created_at === 'string' ? song.created_at : null),
    pill: done ? ['pill done', 'ready'] : failed ? ['pill error', 'failed'] : ['pill busy', 'transcribing'],
  };
}

/** The account line, each value as the service sent it; empty for an answer that is no record. */
export function accountLine(me) {
  if (!isRecord(me)) return '';
  return `${asSent(me.email)} · ${asSent(me.plan)} · ${asSent(me.songs_used)}/${asSent(me.songs_limit)} songs this month`;
}
