// The recording X client (tests/e2e/client): a window on the test desktop that
// reports, as JSON lines, the key and button events it receives.
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import path from 'node:path';
import readline from 'node:readline';

export async function startRecordingClient({ buildDir, x, y, w, h }) {
  const binary = path.join(buildDir, 'tests', 'e2e', 'vorn-recording-client');
  const child = spawn(binary, [x, y, w, h].map(String), { stdio: ['pipe', 'pipe', 'inherit'] });
  const events = [];
  const lines = readline.createInterface({ input: child.stdout });
  const ready = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('the recording client did not come up')), 10000);
    child.once('exit', (code) => reject(new Error(`the recording client exited with ${code}`)));
    lines.on('line', (line) => {
      const event = JSON.parse(line);
      if (event.ready) {
        clearTimeout(timer);
        resolve(event);
      } else {
        events.push(event);
      }
    });
  });
  return {
    ...ready,
    events,
    // Resolves with the events once `done(events)` holds; rejects after `ms`.
    async waitFor(done, what, ms = 10000) {
      const deadline = Date.now() + ms;
      while (!done(events)) {
        if (Date.now() > deadline) {
          throw new Error(`the X client never got ${what}; it got ${JSON.stringify(events)}`);
        }
        await new Promise((r) => setTimeout(r, 50));
      }
      return events;
    },
    typed() {
      return events.filter((e) => e.kind === 'keyPress').map((e) => e.text).join('');
    },
    async stop() {
      if (child.exitCode !== null) return;
      child.stdin.end();  // it ends when its stdin closes, taking its window along
      await once(child, 'exit');
    },
  };
}
