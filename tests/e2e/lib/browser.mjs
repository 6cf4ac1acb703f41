// Debian's Chromium driven by playwright-core; no browser is ever downloaded.
import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fsSync from 'node:fs';
import fs from 'node:fs/promises';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const require = createRequire(import.meta.url);
const { chromium } = require('playwright-core');

export const CHROMIUM = process.env.VORN_CHROMIUM || '/usr/bin/chromium';

const FLAGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  // Autoplay and WebRTC without prompts; candidates as plain addresses.
  '--autoplay-policy=no-user-gesture-required',
  '--disable-features=WebRtcHideLocalIpsWithMdns',
];

// A browser with a fresh profile; close() also removes the profile. `env`
// and `executablePath` start it otherwise (e.g. through a wrapper); `args` adds
// command-line flags (e.g. a certificate to accept by its key's hash);
// `viewport` sets the pages' size.
export async function launch({ env, executablePath = CHROMIUM, args = [], viewport = { width: 1280, height: 800 } } = {}) {
  const profile = await fs.mkdtemp(path.join(os.tmpdir(), 'vorn-e2e-profile-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath,
    ...(env ? { env: { ...process.env, ...env } } : {}),
    headless: true,
    args: [...FLAGS, ...args],
    viewport,
  });
  return {
    context,
    async close() {
      await context.close().catch(() => {});
      await fs.rm(profile, { recursive: true, force: true });
    },
  };
}

// Chromium inside the network namespace `namespace`, for a host beyond
// loopback (which serves HTTPS only): makes a self-signed certificate in `dir`
// (host.crt, host.key with mode 600, for the host's --cert/--key) and starts
// the browser through a wrapper, accepting that certificate by its key's hash.
// Other options go to launch().
export async function launchInNamespace({ namespace, dir, args = [], ...options }) {
  const wrapper = path.join(dir, 'chromium-in-netns');
  fsSync.writeFileSync(wrapper, `#!/bin/sh\nexec ip netns exec ${namespace} ${CHROMIUM} "$@"\n`, { mode: 0o755 });
  const cert = path.join(dir, 'host.crt');
  const key = path.join(dir, 'host.key');
  execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes',
    '-days', '1', '-subj', '/CN=host.vorn.test', '-keyout', key, '-out', cert], { stdio: 'ignore' });
  fsSync.chmodSync(key, 0o600);
  const spki = crypto.createHash('sha256')
    .update(new crypto.X509Certificate(fsSync.readFileSync(cert)).publicKey.export({ type: 'spki', format: 'der' }))
    .digest('base64');
  const browser = await launch({ ...options, executablePath: wrapper,
    args: [...args, `--ignore-certificate-errors-spki-list=${spki}`] });
  return { browser, cert, key };
}

// Opens the viewer and records the JSON frames of its host socket.
export async function openViewer(context, url) {
  const page = await context.newPage();
  const socket = { sent: [], received: [], opened: 0, errors: [] };
  page.on('pageerror', (error) => socket.errors.push(String(error)));
  page.on('websocket', (ws) => {
    socket.opened += 1;
    const parse = (payload) => {
      try {
        return JSON.parse(typeof payload === 'string' ? payload : payload.toString());
      } catch {
        return null;
      }
    };
    ws.on('framesent', (f) => socket.sent.push(parse(f.payload)));
    ws.on('framereceived', (f) => socket.received.push(parse(f.payload)));
  });
  await page.goto(url);
  return { page, socket };
}

export async function screenshot(page, name) {
  const dir = process.env.VORN_ARTIFACTS || path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../../artifacts');
  await fs.mkdir(dir, { recursive: true });
  const file = path.join(dir, name);
  await page.screenshot({ path: file });
  return file;
}
