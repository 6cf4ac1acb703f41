// Starts build/host/desktop-host on a free loopback port and reads the link it
// prints. The children it starts need the test desktop's DISPLAY. `prefix`
// runs it through another command (e.g. into a network namespace) and
// `listen` picks the address it listens on.
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import path from 'node:path';
import readline from 'node:readline';

export async function startHost({ buildDir, args = [], env = {}, prefix = [], listen = '127.0.0.1:0' }) {
  const binary = path.join(buildDir, 'host', 'desktop-host');
  const argv = [...prefix, binary, '--listen', listen, ...args];
  const child = spawn(argv[0], argv.slice(1), {
    env: { ...process.env, ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const stderr = [];
  readline.createInterface({ input: child.stderr }).on('line', (line) => {
    stderr.push(line);
    if (process.env.VORN_E2E_VERBOSE) console.error(`[host] ${line}`);
  });
  const lines = readline.createInterface({ input: child.stdout });
  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`desktop-host printed no link; stderr:\n${stderr.join('\n')}`)), 15000);
    child.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`desktop-host exited with ${code}; stderr:\n${stderr.join('\n')}`));
    });
    lines.on('line', (line) => {
      const m = /^Open (http:\/\/\S+#token=([0-9a-f]+))$/.exec(line);
      if (m) {
        clearTimeout(timer);
        resolve(m[1]);
      }
    });
  });
  const parsed = new URL(url);
  return {
    pid: child.pid,
    url,
    origin: parsed.origin,
    token: new URLSearchParams(parsed.hash.slice(1)).get('token'),
    stderr,
    async stop() {
      if (child.exitCode !== null || child.signalCode !== null) return child.exitCode;
      child.kill('SIGTERM');
      const timer = setTimeout(() => child.kill('SIGKILL'), 15000);
      const [code] = await once(child, 'exit');
      clearTimeout(timer);
      return code;
    },
  };
}
