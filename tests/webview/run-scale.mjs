// Runs the scale test program (ScaleTest.cpp) under Xvfb once per desktop case, each in a fresh
// X server and fresh temporary user folders:
//   - a desktop at 200 % (an XSETTINGS daemon announces GTK's window scale 2 and 192 DPI), the
//     host leaving the editor at scale 1;
//   - GDK_SCALE=2 alone, the host at scale 1;
//   - a plain desktop, the host giving the editor a content scale of 2.
//
//   node tests/webview/run-scale.mjs <path to vorla_webview_scale_tests> [screenshot folder]

import { makeUserFolders, runUnderXvfb } from './xvfb-program.mjs';

const [program, screenshots] = process.argv.slice(2);
if (!program) {
  console.error('usage: node run-scale.mjs <vorla_webview_scale_tests> [screenshot folder]');
  process.exit(2);
}

const cases = [
  { name: 'xsettings-200', args: ['--xsettings'], env: {} },
  { name: 'gdk-scale-2', args: [], env: { GDK_SCALE: '2' } },
  { name: 'host-scale-2', args: ['--content-scale', '2'], env: {} },
];

let failed = false;
for (const c of cases) {
  console.log(`# case ${c.name}`);
  const { folders, remove } = await makeUserFolders();
  const env = { ...process.env, ...folders, ...c.env };
  if (!('GDK_SCALE' in c.env)) delete env.GDK_SCALE;
  delete env.GDK_DPI_SCALE;

  const args = ['--case', c.name, ...c.args, ...(screenshots ? ['--screenshots', screenshots] : [])];
  // Big enough for the window at scale 2 and 1200 x 800 logical pixels.
  const run = await runUnderXvfb({ program, args, env, screen: '2600x1800x24', timeoutMs: 180_000 });
  failed ||= run.failed;
  await remove();
}
process.exit(failed ? 1 : 0);
