// The plug-in's native side, as the page sees it, for Chromium tests without the plug-in.
//
// `juceBridgeInitScript` runs in the page before any of its scripts (Playwright addInitScript) and
// defines `window.__JUCE__` the way the plug-in's web view does, so that the page's real copy of
// JUCE's frontend library (web/juce/index.js) talks to it over JUCE's own protocol:
//   - `__JUCE__.initialisationData.__juce__functions` lists the registered native functions;
//   - the library's interop script adds `__JUCE__.backend`; a call emits the event
//     "__juce__invoke" with { name, params, resultId } through `__JUCE__.postMessage`;
//   - the answer comes back, in a later task, as the backend event "__juce__complete" with
//     { promiseId, result } through `__JUCE__.backend.emitByBackend(eventId, jsonText)`.
// Calls of names that are not registered are recorded and, as in the plug-in, never answered.
//
// Usage:
//   import { installBridge } from '../../support/bridge.js';
//   await installBridge(page /* or a browser context */, {
//     apiBase: svc.url,          // "apiBase" of the default getPluginInfo answer
//     info: {...} | null,        // replaces the whole getPluginInfo answer (null: the native side
//                                //   answered null)
//     token: 'tok',              // what getAuthToken answers until setAuthToken changes it
//     uiState: '',               // what getUiState answers until setUiState changes it
//     functions: [...],          // registered names (default: the seven native functions)
//     handlers: { name: '(params, fallback) => result' },  // source text, evaluated in the page
//     persist: true,             // keep token and UI state in sessionStorage across reloads,
//                                //   as the native store outlives the page
//   });
// In the page:
//   window.__bridgeCalls     every call in order: { name, params, result? } (result once answered)
//   window.__bridgeHandlers  name -> (params, fallback) => result or promise; set it at any time
//                            (page.evaluate or a later init script) to take over a function
//   window.__bridgeState     { token, uiState } as the default handlers keep them
//
// Default answers: getPluginInfo { version "0.1.0", apiBase, providerRoot }, getAuthToken and
// getUiState the stored text, setAuthToken / setUiState store their first argument (missing -> "")
// and answer true, saveDragMidi a path under /tmp/vorla-drag (null with fewer than 2 arguments),
// openExternal true.

import { NATIVE_FUNCTIONS } from '../../web/bridge.js';

export { NATIVE_FUNCTIONS };

/**
 * Runs inside the page; self-contained because Playwright sends it as source text, so the names
 * come in `config.functions` (installBridge fills in the page's own list).
 */
export function juceBridgeInitScript(config) {
  const cfg = config || {};
  const names = cfg.functions;
  const persist = cfg.persist !== false;
  const KEY = '__vorlaBridgeState';

  let state = null;
  if (persist) {
    try { state = JSON.parse(sessionStorage.getItem(KEY)); } catch { state = null; }
  }
  if (!state) state = { token: cfg.token ?? '', uiState: cfg.uiState ?? '' };
  const save = () => {
    if (persist) try { sessionStorage.setItem(KEY, JSON.stringify(state)); } catch { /* opaque origin */ }
  };
  save();
  const text = (v) => (v === undefined || v === null ? '' : String(v));

  const defaults = {
    getPluginInfo: () => (cfg.info !== undefined ? cfg.info
      : { version: '0.1.0', apiBase: cfg.apiBase ?? '', providerRoot: location.origin + '/' }),
    getAuthToken: () => state.token,
    setAuthToken: (p) => { state.token = text(p[0]); save(); return true; },
    getUiState: () => state.uiState,
    setUiState: (p) => { state.uiState = text(p[0]); save(); return true; },
    saveDragMidi: (p) => (p.length < 2 ? null : '/tmp/vorla-drag/' + text(p[1])),
    openExternal: () => true,
  };

  window.__bridgeState = state;
  window.__bridgeCalls = [];
  window.__bridgeHandlers = window.__bridgeHandlers || {};
  for (const [name, source] of Object.entries(cfg.handlers || {})) {
    window.__bridgeHandlers[name] = (0, eval)('(' + source + ')');
  }

  // The native side answers from its own message loop, never inside the call. A message channel
  // gives a later task without timers, so tests that fake the page's clock still get answers.
  const channel = new MessageChannel();
  const pending = [];
  channel.port1.onmessage = () => pending.shift()();
  const later = (fn) => { pending.push(fn); channel.port2.postMessage(null); };

  window.__JUCE__ = {
    initialisationData: {
      __juce__platform: ['linux'],
      __juce__functions: names,
      __juce__registeredGlobalEventIds: [],
      __juce__sliders: [],
      __juce__toggles: [],
      __juce__comboBoxes: [],
    },
    postMessage(message) {
      const { eventId, payload } = JSON.parse(message);
      if (eventId !== '__juce__invoke') return;
      const { name, params, resultId } = payload;
      const call = { name, params };
      window.__bridgeCalls.push(call);
      if (!names.includes(name)) return;
      later(async () => {
        const fallback = (p) => (defaults[name] ? defaults[name](p) : null);
        const handler = window.__bridgeHandlers[name];
        let result;
        try {
          result = handler ? await handler(params, fallback) : fallback(params);
        } catch {
          result = null;
        }
        if (result === undefined) result = null;
        call.result = result;
        window.__JUCE__.backend.emitByBackend('__juce__complete', JSON.stringify({ promiseId: resultId, result }));
      });
    },
  };
}

/** Installs the bridge on a Playwright page or browser context, before any page script runs. */
export async function installBridge(target, config = {}) {
  await target.addInitScript(juceBridgeInitScript, { ...config, functions: config.functions ?? NATIVE_FUNCTIONS });
}
