// Runs a program of the web-view layer under Xvfb, with every per-user folder (HOME,
// XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME, XDG_RUNTIME_DIR, TMPDIR) in one fresh temporary
// folder, so that the settings file, the drag folder and WebKit's profile never touch the real
// ones. The program runs in its own session; its whole process group (Xvfb, the program, WebKit's
// processes) is ended afterwards.

import { spawn } from 'node:child_process';
import { mkdtemp, mkdir, rm } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

// The one Xvfb launcher of the test layers.
const withXvfb = fileURLToPath(new URL('../support/with-xvfb.sh', import.meta.url));

/** A fresh temporary folder holding the per-user folders; remove() deletes it. */
export async function makeUserFolders() {
  const root = await mkdtemp(path.join(os.tmpdir(), 'vorla-webview-'));
  const folders = {
    HOME: path.join(root, 'home'),
    XDG_CONFIG_HOME: path.join(root, 'config'),
    XDG_DATA_HOME: path.join(root, 'data'),
    XDG_CACHE_HOME: path.join(root, 'cache'),
    XDG_RUNTIME_DIR: path.join(root, 'runtime'),
    TMPDIR: path.join(root, 'tmp'),
  };
  for (const dir of Object.values(folders)) await mkdir(dir, { recursive: true, mode: 0o700 });
  return { folders, remove: () => rm(root, { recursive: true, force: true }) };
}

/**
 * Runs `program args` under a new Xvfb server (`screen`, e.g. '1280x800x24') with the given
 * environment (DISPLAY and WAYLAND_DISPLAY are dropped from it), echoing its output. Resolves
 * with { failed, stderr }: failed when the program exited non-zero, was killed or overran
 * timeoutMs; a crash or a kill is reported as a "not ok" line.
 */
export async function runUnderXvfb({ program, args, env, screen = '1280x800x24', timeoutMs }) {
  const childEnv = { ...env };
  delete childEnv.DISPLAY;
  delete childEnv.WAYLAND_DISPLAY;

  const child = spawn('bash', [withXvfb, '--screen', screen, program, ...args],
    { env: childEnv, detached: true, stdio: ['ignore', 'pipe', 'pipe'] });
  child.stdout.pipe(process.stdout);

  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });

  const endGroup = (signal) => {
    try { process.kill(-child.pid, signal); } catch { /* already gone */ }
  };

  const timer = setTimeout(() => {
    console.log(`not ok - the program finished within ${timeoutMs / 1000} s`);
    endGroup('SIGKILL');
  }, timeoutMs);

  const { code, signal } = await new Promise((resolve) => {
    child.on('exit', (c, s) => resolve({ code: c, signal: s }));
  });
  clearTimeout(timer);

  // WebKit's processes may outlive the program: end whatever is left of its session.
  endGroup('SIGTERM');
  await new Promise((r) => setTimeout(r, 200));
  endGroup('SIGKILL');

  let failed = code !== 0;
  if (signal || (code !== 0 && code !== 1)) {
    console.log(`not ok - the program ended cleanly  [exit ${code}, signal ${signal}]`);
    const tail = stderr.split('\n').slice(-20).join('\n');
    if (tail.trim()) console.log(tail.replace(/^/gm, '# '));
    failed = true;
  }
  return { failed, stderr };
}
