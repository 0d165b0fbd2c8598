// What the page tests read off the page: the screen shown and the message banner.

/** The names of the screens that are shown ("login", "library", "song"). */
export const shownScreens = (page) => page.evaluate(() =>
  ['login', 'library', 'song'].filter((n) => !document.getElementById('screen-' + n).hidden));

/** The banner's text, whether it is hidden and whether it has the error style. */
export const toastState = (page) => page.evaluate(() => {
  const t = document.getElementById('toast');
  return { text: t.textContent, hidden: t.hidden, error: t.classList.contains('error') };
});

/** Waits until the banner shows `text` (a string matched exactly, or a RegExp). */
export const waitToast = (page, text) => page.waitForFunction((want) => {
  const t = document.getElementById('toast');
  return !t.hidden && (want instanceof RegExp ? want.test(t.textContent) : t.textContent === want);
}, text);

/** Empties and hides the banner, so that the next message can be told from the last. */
export const clearToast = (page) => page.evaluate(() => {
  const t = document.getElementById('toast');
  t.textContent = '';
  t.hidden = true;
});
