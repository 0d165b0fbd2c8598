// The page's way to the plug-in's native side: whether there is one, the development mode that
// stands in for it, and one caller per native function.
//
// Importing this module touches neither the window nor the bridge, so node can read the list of
// native functions; `connectBridge` makes the connection and must run before any call.

import { isDevMode } from './devmode.js';

/** The native functions the plug-in registers, the one list the page and its tests use. */
export const NATIVE_FUNCTIONS = Object.freeze([
  'getPluginInfo', 'getAuthToken', 'setAuthToken', 'saveDragMidi', 'openExternal', 'getUiState', 'setUiState',
]);

let HAS_BRIDGE = false;
let MOCK = false;
let juceLib = null;

/**
 * Decides the mode once, and outside development mode waits for JUCE's bridge library.
 * Resolves to true in development mode.
 */
export async function connectBridge() {
  // Taken before the bridge library is imported: its interop script puts a placeholder __JUCE__
  // on the window when there is none, and calls made through that placeholder are never answered.
  HAS_BRIDGE = typeof window.__JUCE__ !== 'undefined';
  MOCK = isDevMode(location.href, HAS_BRIDGE);
  if (!MOCK) {
    try {
      juceLib = await import('./juce/index.js');
    } catch {
      // Without the library the page runs as if it had no bridge; every native call then fails.
      juceLib = null;
    }
  }
  return MOCK;
}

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

/** A caller for the named native function; its promise resolves with the function's one result. */
export function native(name) {
  if (MOCK) return mockNative(name);
  if (juceLib && HAS_BRIDGE) return juceLib.getNativeFunction(name);
  return () => Promise.reject(new Error('pont natif indisponible'));
}

/**
 * One caller per native function, e.g. `bridge.setUiState(text)`. Each call asks `native` afresh,
 * so nothing of a connection is kept between calls.
 */
export const bridge = Object.freeze(Object.fromEntries(
  NATIVE_FUNCTIONS.map((name) => [name, (...args) => native(name)(...args)]),
));
