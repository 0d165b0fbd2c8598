// Runs the hostile settings-file test program (SettingsFileTest.cpp) under Xvfb, with temporary
// user folders (see xvfb-program.mjs).
//
//   node tests/webview/run-settings.mjs <path to vorla_webview_settings_tests>

import { makeUserFolders, runUnderXvfb } from './xvfb-program.mjs';

const program = process.argv[2];
if (!program) {
  console.error('usage: node run-settings.mjs <vorla_webview_settings_tests>');
  process.exit(2);
}

const { folders, remove } = await makeUserFolders();
const { failed } = await runUnderXvfb({
  program, args: [], env: { ...process.env, ...folders }, timeoutMs: 240_000,
});
await remove();
process.exit(failed ? 1 : 0);
