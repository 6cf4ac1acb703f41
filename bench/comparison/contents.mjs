// The screens the pipelines are measured on, each filling the test desktop.
import { execFile, spawn } from 'node:child_process';
import { once } from 'node:events';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { startMovingScene } from '../../tests/e2e/lib/scene.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));

export const CONTENTS = [
  { name: 'text', title: 'scrolling text: licence texts in a full-screen xterm, 60 lines/s' },
  { name: 'random', title: 'random characters flooding a full-screen xterm' },
  { name: 'video', title: 'video-like scene: a panning landscape with moving balls, 30 fps' },
  { name: 'still', title: 'still screen: a page of text' },
];

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Resolves once a visible window of the process is mapped.
function windowOf(pid, ms = 15000) {
  return new Promise((resolve, reject) => {
    execFile('xdotool', ['search', '--sync', '--onlyvisible', '--pid', String(pid)], { timeout: ms }, (error, stdout) => {
      if (error) reject(new Error(`no window of process ${pid}: ${error.message}`));
      else resolve(stdout.trim().split('\n')[0]);
    });
  });
}

async function ended(child, ms = 5000) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const timer = setTimeout(() => child.kill('SIGKILL'), ms);
  await once(child, 'exit');
  clearTimeout(timer);
}

async function terminal(mode) {
  const child = spawn('xterm', ['-fullscreen', '+sb', '-fa', 'DejaVu Sans Mono', '-fs', '11',
    '-bg', 'white', '-fg', 'black', '-e', process.execPath, path.join(here, 'feed.mjs'), mode],
  { stdio: 'ignore' });
  await windowOf(child.pid);
  return {
    async stop() {
      child.kill('SIGTERM');
      await ended(child);
    },
  };
}

// Puts the content on the screen; stop() takes it away.
export async function startContent(name, { buildDir }) {
  const shown = name === 'video' ? await startMovingScene({ buildDir }) : await terminal(name);
  await sleep(1000);  // the window manager settles, the terminal fills
  return shown;
}
