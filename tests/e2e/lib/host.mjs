// Starts build/host/desktop-host (by default on a free 127.0.0.1 port) and reads
// the link it prints, with the certificate's fingerprint when it serves HTTPS.
// The children it starts need the test desktop's DISPLAY unless stand-ins are
// given (--agent, --input, --guard, --display). `prefix` runs it through
// another command (e.g. ['ip', 'netns', 'exec', NAME]), `listen` picks the
// address it listens on, and `detached` gives it a process group of its own.
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import path from 'node:path';
import readline from 'node:readline';

const LINK = /^Open (https?:\/\/\S+#token=([0-9a-f]+))$/;
const FINGERPRINT = /^Certificate SHA-256 fingerprint: ([0-9A-F:]+)$/;

export async function startHost({ buildDir, args = [], env = {}, prefix = [], listen = '127.0.0.1:0', detached = false }) {
  const binary = path.join(buildDir, 'host', 'desktop-host');
  const argv = [...prefix, binary, '--listen', listen, ...args];
  const child = spawn(argv[0], argv.slice(1), {
    env: { ...process.env, ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
    detached,
  });
  const stderr = [];
  readline.createInterface({ input: child.stderr }).on('line', (line) => {
    stderr.push(line);
    if (process.env.VORN_E2E_VERBOSE) console.error(`[host] ${line}`);
  });
  const links = [];
  const waiting = [];
  let fingerprint = null;
  readline.createInterface({ input: child.stdout }).on('line', (line) => {
    const f = FINGERPRINT.exec(line);
    if (f) fingerprint = f[1];
    const m = LINK.exec(line);
    if (!m) return;
    links.push(m[1]);
    while (waiting.length) waiting.shift()();
  });
  const exited = once(child, 'exit');
  // The link after the first `count` ones.
  const link = (count, what) => new Promise((resolve, reject) => {
    const check = () => {
      if (links.length > count) {
        clearTimeout(timer);
        resolve(links[count]);
        return;
      }
      waiting.push(check);
    };
    const timer = setTimeout(() => reject(new Error(`desktop-host printed no ${what}; stderr:\n${stderr.join('\n')}`)), 15000);
    exited.then(([code]) => {
      clearTimeout(timer);
      reject(new Error(`desktop-host exited with ${code}; stderr:\n${stderr.join('\n')}`));
    });
    check();
  });
  const describe = (url) => {
    const parsed = new URL(url);
    return { url, origin: parsed.origin, token: new URLSearchParams(parsed.hash.slice(1)).get('token') };
  };
  const first = describe(await link(0, 'link'));
  return {
    ...first,
    fingerprint,
    pid: child.pid,
    stderr,
    // The next link printed, e.g. after SIGUSR1.
    async nextLink() {
      return describe(await link(links.length, 'new link'));
    },
    async stop(signal = 'SIGTERM') {
      if (child.exitCode !== null || child.signalCode !== null) return child.exitCode;
      child.kill(signal);
      const timer = setTimeout(() => child.kill('SIGKILL'), 30000);
      const [code] = await exited;
      clearTimeout(timer);
      return code;
    },
  };
}
