// Starts build/bench/moving_scene on the current DISPLAY: a full-screen
// picture redrawn at a fixed frame rate (scene "landscape", video-like, or
// "text", random characters); resolves once it is on the screen, with stop().
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import path from 'node:path';
import readline from 'node:readline';

export async function startMovingScene({ buildDir, scene = 'landscape', fps = 30 }) {
  const child = spawn(path.join(buildDir, 'bench', 'moving_scene'), ['--scene', scene, '--fps', String(fps)],
    { stdio: ['pipe', 'pipe', 'inherit'] });
  await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('moving_scene did not come up')), 15000);
    child.once('exit', (code) => reject(new Error(`moving_scene exited with ${code}`)));
    readline.createInterface({ input: child.stdout }).once('line', () => {
      clearTimeout(timer);
      resolve();
    });
  });
  return {
    async stop() {
      if (child.exitCode !== null || child.signalCode !== null) return;
      const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
      child.stdin.end();
      await once(child, 'exit');
      clearTimeout(timer);
    },
  };
}
