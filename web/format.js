// Display formatting shared by the library and the song view. No DOM here, so node can test it.

const pad2 = (n) => String(n).padStart(2, '0');

/** Seconds as m:ss. Fractions are dropped (59.9 -> 0:59) and minutes never roll into hours. */
export function fmtDur(s) {
  if (s === null || s === undefined) return '?';
  return Math.floor(s / 60) + ':' + pad2(Math.floor(s % 60));
}

/** An ISO date-time as dd.mm in the local time zone; empty when it does not read as a date. */
export function fmtDate(iso) {
  // new Date(null) would read as 1 January 1970; a missing date must not pose as one.
  if (iso === null || iso === undefined) return '';
  const d = new Date(iso);
  if (Number.isNaN(d.getTime())) return '';
  return pad2(d.getDate()) + '.' + pad2(d.getMonth() + 1);
}
