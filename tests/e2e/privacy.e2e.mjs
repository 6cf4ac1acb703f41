// The privacy cover as the person at the test desktop sees it, with the real
// host, guard and agent: the local screen (read from the root window) shows
// the cover on every monitor while the viewer's picture shows the desktop; a
// guard killed while covering is replaced and the viewer hears of it; a viewer
// that drops its socket leaves the screen locked before the cover comes down.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs/promises';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { promisify } from 'node:util';

import { launch, openViewer, screenshot } from './lib/browser.mjs';
import { startHost } from './lib/host.mjs';

const buildDir = process.env.VORN_BUILD_DIR;
if (!buildDir) throw new Error('VORN_BUILD_DIR must name the build directory');
if (!process.env.DISPLAY) throw new Error('DISPLAY is not set: run on the test desktop');

const run = promisify(execFile);
// The cover window's background (host/LocalCover_x11.cc) and its WM_CLASS class.
const COVER = [23, 41, 84];

async function probe() {
  const binary = path.join(buildDir, 'tests', 'e2e', 'vorn-root-probe');
  const { stdout } = await run(binary, [...COVER.map(String), 'Vorn']);
  return JSON.parse(stdout);
}

// Polls `check` until it returns something truthy; fails with the last value.
async function until(what, check, ms = 30000) {
  const deadline = Date.now() + ms;
  let last;
  for (;;) {
    last = await check();
    if (last) return last;
    if (Date.now() > deadline) throw new Error(`never saw ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

const allCovered = (p) => p.monitors.length > 0 && p.monitors.every((m) => m.covered > 0.8);
const guardMessages = (socket, type) => socket.received.filter((f) => f?.type === 'guard' && f.message?.type === type).map((f) => f.message);

async function machine(page, selector) {
  if (!(await page.evaluate(() => document.getElementById('menu-machine').open))) await page.click('#menu-machine summary');
  await page.click(selector);
}

// The desktop-guard the host started now.
async function guardPid() {
  const { stdout } = await run('ps', ['-o', 'pid=,comm=', '--ppid', String(host.pid)]);
  const line = stdout.split('\n').find((l) => /desktop-guard/.test(l));
  return line ? Number(line.trim().split(/\s+/)[0]) : null;
}

// Share of a grid of the viewer's picture that has the cover's colour.
const streamCovered = (page) => page.evaluate((cover) => {
  const v = document.getElementById('video');
  const canvas = document.createElement('canvas');
  canvas.width = v.videoWidth;
  canvas.height = v.videoHeight;
  const g = canvas.getContext('2d');
  g.drawImage(v, 0, 0);
  let same = 0;
  for (let gy = 0; gy < 10; gy += 1) {
    for (let gx = 0; gx < 10; gx += 1) {
      const d = g.getImageData(Math.floor(canvas.width * (2 * gx + 1) / 20), Math.floor(canvas.height * (2 * gy + 1) / 20), 1, 1).data;
      if ([0, 1, 2].every((c) => Math.abs(d[c] - cover[c]) <= 30)) same += 1;
    }
  }
  return same / 100;
}, COVER);

async function streamingPage() {
  const viewer = await openViewer(browser.context, host.url);
  const { page } = viewer;
  await page.waitForFunction(() => document.body.dataset.session, null, { timeout: 15000 });
  await page.waitForFunction(() => window.vornViewer.offers > 0, null, { timeout: 15000 });
  await page.waitForFunction(() => document.body.dataset.state === 'streaming', null, { timeout: 20000 });
  await page.waitForFunction(() => document.getElementById('video').videoWidth > 0, null, { timeout: 20000 });
  return viewer;
}

async function coverOn(viewer) {
  if ((await viewer.page.getAttribute('#cover', 'aria-pressed')) !== 'true') await machine(viewer.page, '#cover');
  await until('the guard confirm the cover', () => guardMessages(viewer.socket, 'cover').some((m) => m.on === true));
  return until('the cover on every monitor', async () => { const p = await probe(); return allCovered(p) && p; });
}

async function unlockTheDesktop() {
  if (!(await probe()).locked) return;
  const password = (await fs.readFile(process.env.VORN_TEST_PASSWORD_FILE, 'utf8')).trim();
  const viewer = await openViewer(browser.context, host.url);
  await viewer.page.waitForFunction(() => document.body.dataset.session, null, { timeout: 15000 });
  // xscreensaver ignores keys for a moment after it locked, and after a failure.
  for (let attempt = 0; attempt < 4 && (await probe()).locked; attempt += 1) {
    await new Promise((r) => setTimeout(r, 3000));
    await machine(viewer.page, '#unlock-password');
    await viewer.page.fill('#unlock-password', password);
    await viewer.page.click('#unlock-form button[type="submit"]');
    await until('the unlock reply', () => guardMessages(viewer.socket, 'unlock').length > attempt, 20000);
    await until('the screen unlocked', async () => !(await probe()).locked, 5000).catch(() => {});
  }
  assert.equal((await probe()).locked, false, 'the test left the screen locked');
  await viewer.page.close();
}

let host;
let browser;

before(async () => {
  assert.equal((await probe()).locked, false, 'the desktop must start unlocked');
  host = await startHost({ buildDir });
  browser = await launch();
});

after(async () => {
  try {
    await browser?.close();
    const code = await host?.stop();
    assert.equal(code, 0, `desktop-host ended with ${code}`);
    await until('the cover gone after the host ended', async () => (await probe()).windows === 0, 20000);
    // A host that ends with the cover up locks; leave the desktop unlocked.
    if ((await probe()).locked) {
      host = await startHost({ buildDir });
      browser = await launch();
      await unlockTheDesktop();
      await browser.close();
      await host.stop();
    }
  } finally {
    // Whatever failed above, the tests after this one must not find the screen locked.
    if ((await probe()).locked) {
      const script = new URL('../../scripts/test-desktop', import.meta.url).pathname;
      const { stderr } = await run(script, ['unlock']);
      process.stderr.write(stderr);
    }
  }
});

test('the cover hides every local monitor and follows a new monitor', async () => {
  const viewer = await streamingPage();
  const { page, socket } = viewer;
  const before = await probe();
  assert.equal(before.windows, 0);
  assert.ok(!allCovered(before), 'nothing covers the screen yet');

  const covered = await coverOn(viewer);
  assert.ok(covered.windows >= covered.monitors.length, JSON.stringify(covered));
  const reply = guardMessages(socket, 'cover').find((m) => m.on === true);
  assert.equal(reply.screen, true, JSON.stringify(reply));
  // A monitor that RandR adds (the viewer's fitted display) is covered too.
  const count = covered.monitors.length;
  await page.click('#fit');
  await until('a fitted monitor, covered', async () => {
    const p = await probe();
    return p.monitors.length > count && allCovered(p) && p;
  });
  await page.click('#fit');
  await until('the fitted monitor gone', async () => (await probe()).monitors.length === count);
  assert.ok(allCovered(await probe()));

  await machine(page, '#cover');
  await until('the cover down', async () => (await probe()).windows === 0);
  assert.ok(guardMessages(socket, 'cover').some((m) => m.on === false));
  await page.close();
});

// The agent refreshes the windows it leaves out every few seconds: a cover
// raised while a capture runs leaves the picture within that time.
test('the viewer\'s picture shows the desktop under the cover', async () => {
  const viewer = await streamingPage();
  const { page } = viewer;
  try {
    await coverOn(viewer);
    await until('the desktop in the picture', async () => (await streamCovered(page)) < 0.2, 15000);
    const frames = await page.evaluate(() => document.getElementById('video').getVideoPlaybackQuality().totalVideoFrames);
    await page.waitForFunction((n) => document.getElementById('video').getVideoPlaybackQuality().totalVideoFrames > n + 3, frames, { timeout: 15000 });
    assert.ok(await streamCovered(page) < 0.2, 'the cover must stay out of the picture');
    await screenshot(page, 'privacy-stream-under-cover.png');
  } finally {
    // Down before the page goes: a viewer leaving a covered screen locks it.
    if ((await page.getAttribute('#cover', 'aria-pressed')) === 'true') await machine(page, '#cover');
    await until('the cover down', async () => (await probe()).windows === 0);
    await page.close();
  }
});

test('a guard killed while covering is replaced, covers again, and the viewer is told', async () => {
  const viewer = await streamingPage();
  const { page, socket } = viewer;
  await coverOn(viewer);
  const first = await guardPid();
  assert.ok(first, 'the host runs a guard');
  process.kill(first, 'SIGKILL');
  await until('the viewer told of the interruption', () => socket.received.some((f) => f?.type === 'protection' && f.state === 'interrupted'));
  await until('a new guard', async () => { const pid = await guardPid(); return pid && pid !== first; });
  await until('protection restored', () => socket.received.some((f) => f?.type === 'protection' && f.state === 'restored'));
  assert.deepEqual(socket.errors, [], 'the page shows the messages without errors');
  // The screen stayed covered all along, and the new guard covers too.
  assert.ok(allCovered(await probe()));
  const replies = guardMessages(socket, 'cover').filter((m) => m.on === true);
  assert.ok(replies.length >= 2, JSON.stringify(replies));

  await machine(page, '#cover');
  await until('the cover down', async () => (await probe()).windows === 0);
  await page.close();
});

test('a dropped viewer leaves the screen locked before the cover comes down', async () => {
  const viewer = await streamingPage();
  await coverOn(viewer);
  await viewer.page.close();  // the socket drops with the page
  // Every look at the screen until the cover is gone: never uncovered and unlocked.
  const seen = [];
  await until('the cover down after the lock', async () => {
    const p = await probe();
    seen.push({ locked: p.locked, windows: p.windows });
    return p.windows === 0;
  });
  assert.ok(seen.every((s) => s.windows > 0 || s.locked), JSON.stringify(seen));
  assert.equal((await probe()).locked, true);
  await unlockTheDesktop();
});
