// Debian's Firefox ESR inside a network namespace, driven from outside it.
// Firefox's WebDriver BiDi server listens on the namespace's own loopback,
// which the test (in the root namespace) cannot reach; a Unix socket can be
// reached from both sides. So Firefox is started through this file run as a
// program: it starts Firefox in the namespace, bridges a port on the test's
// loopback to Firefox's port through a Unix socket (a small relay runs inside
// the namespace), and tells puppeteer the bridged address instead of
// Firefox's own. Everything else Firefox prints passes through.
//
// As a program: node firefoxNetns.mjs NAMESPACE FIREFOX [ARGS...]
// As a module: launchFirefoxInNamespace({ namespace, dir }).
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';

const self = fileURLToPath(import.meta.url);
const ENDPOINT = /^WebDriver BiDi listening on ws:\/\/127\.0\.0\.1:(\d+)(.*)$/;

// Inside the namespace: each connection to the Unix socket argv[1] goes on to
// 127.0.0.1:argv[2] there.
const RELAY = `
const net = require('node:net');
const [sock, port] = process.argv.slice(1);
net.createServer((c) => {
  const t = net.connect(Number(port), '127.0.0.1');
  c.pipe(t); t.pipe(c);
  c.on('error', () => t.destroy()); t.on('error', () => c.destroy());
}).listen(sock, () => console.log('ready'));
`;

async function bridge(namespace, firefoxPort) {
  const dir = fs.mkdtempSync('/tmp/vorn-ffbridge-');
  const sock = path.join(dir, 'bidi.sock');
  const relay = spawn('ip', ['netns', 'exec', namespace, process.execPath, '-e', RELAY, sock, String(firefoxPort)],
    { stdio: ['ignore', 'pipe', 'inherit'] });
  await new Promise((resolve, reject) => {
    relay.once('exit', (code) => reject(new Error(`the relay in ${namespace} ended with ${code}`)));
    readline.createInterface({ input: relay.stdout }).once('line', resolve);
  });
  // Firefox takes only requests that name its own address: the Host header
  // of the upgrade request (the connection's first bytes) is put right.
  const server = net.createServer((c) => {
    const t = net.connect(sock);
    c.once('data', (head) => {
      t.write(head.toString('latin1').replace(`Host: 127.0.0.1:${server.address().port}`,
        `Host: 127.0.0.1:${firefoxPort}`), 'latin1');
      c.pipe(t);
    });
    t.pipe(c);
    c.on('error', () => t.destroy());
    t.on('error', () => c.destroy());
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    port: server.address().port,
    close() {
      server.close();
      relay.kill('SIGTERM');
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}

async function main([namespace, firefox, ...args]) {
  const child = spawn('ip', ['netns', 'exec', namespace, firefox, ...args], { stdio: ['inherit', 'inherit', 'pipe'] });
  let bridged = null;
  for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) process.on(signal, () => child.kill(signal));
  readline.createInterface({ input: child.stderr }).on('line', async (line) => {
    const m = ENDPOINT.exec(line);
    if (!m || bridged) {
      process.stderr.write(`${line}\n`);
      return;
    }
    bridged = bridge(namespace, Number(m[1]));
    try {
      const b = await bridged;
      process.stderr.write(`WebDriver BiDi listening on ws://127.0.0.1:${b.port}${m[2]}\n`);
    } catch (error) {
      process.stderr.write(`firefoxNetns: ${error.message}\n`);
      child.kill('SIGTERM');
    }
  });
  child.on('exit', async (code, signal) => {
    try {
      (await bridged)?.close();
    } catch {}
    process.exit(code ?? (signal ? 1 : 0));
  });
}

// Firefox in `namespace`, accepting the host's self-signed certificate; the
// wrapper lives in `dir`. close() also ends Firefox.
export async function launchFirefoxInNamespace({ namespace, dir, firefox }) {
  // Loaded here, not above: this file also runs as the wrapper itself.
  const { FIREFOX, launchFirefox } = await import('./firefox.mjs');
  const executable = firefox ?? FIREFOX;
  const wrapper = path.join(dir, 'firefox-in-netns');
  fs.writeFileSync(wrapper, `#!/bin/sh\nexec ${process.execPath} ${self} ${namespace} ${executable} "$@"\n`,
    { mode: 0o755 });
  return launchFirefox({ executablePath: wrapper, acceptInsecureCerts: true });
}

if (process.argv[1] === self) main(process.argv.slice(2));
