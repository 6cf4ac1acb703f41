// Debian's Chromium driven by playwright-core; no browser is ever downloaded.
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
