// The picture's and the input path's delays through desktop-host and its
// viewer in Debian's Chromium, on the test desktop (see bench/latency).
import { spawn, execFileSync } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { launch, openViewer } from '../tests/e2e/lib/browser.mjs';
import { startHost } from '../tests/e2e/lib/host.mjs';
import { settledPicture } from '../tests/e2e/lib/stream.mjs';
import { readTimecodes, startTimecodeWindow, summarize } from '../tests/e2e/lib/timecode.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const options = { buildDir: path.resolve(here, '..', 'build'), seconds: 10, rounds: 5, pings: 200, json: false };
const argv = process.argv.slice(2);
for (let i = 0; i < argv.length; i += 1) {
  const a = argv[i];
  if (a === '--seconds') options.seconds = Number(argv[++i]);
  else if (a === '--rounds') options.rounds = Number(argv[++i]);
  else if (a === '--pings') options.pings = Number(argv[++i]);
  else if (a === '--json') options.json = true;
  else if (!a.startsWith('--')) options.buildDir = path.resolve(a);
  else {
    console.error('usage: bench/latency [BUILD_DIR] [--seconds N] [--rounds N] [--pings N] [--json]');
    process.exit(2);
  }
}
if (!process.env.DISPLAY) {
  console.error('bench/latency: DISPLAY is not set: run it on the test desktop (eval "$(scripts/test-desktop env)")');
  process.exit(2);
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function rootSize() {
  const out = execFileSync('xdpyinfo', { encoding: 'utf8' });
  const m = /dimensions:\s+(\d+)x(\d+) pixels/.exec(out);
  return { rootWidth: Number(m[1]), rootHeight: Number(m[2]) };
}

// Marks, in the page, when the host's "welcome" arrives (it goes out with the
// agent's "start") and when the first picture is shown, both in ms after the
// page's navigation began.
function markFirstFrame() {
  const marks = { welcome: null, firstFrame: null };
  window.vornFirstFrame = marks;
  const Native = window.WebSocket;
  window.WebSocket = class extends Native {
    constructor(...args) {
      super(...args);
      this.addEventListener('message', (e) => {
        if (marks.welcome === null && typeof e.data === 'string' && e.data.includes('"welcome"')) {
          marks.welcome = performance.now();
        }
      });
    }
  };
  document.addEventListener('DOMContentLoaded', () => {
    const video = document.getElementById('video');
    video?.requestVideoFrameCallback((now, meta) => {
      marks.firstFrame = meta.expectedDisplayTime ?? now;
    });
  });
}

// A terminal over the whole screen printing random characters as fast as it can.
function startBusyTerminal() {
  const child = spawn('xterm', ['-fullscreen', '-geometry', '400x200+0+0', '-e', 'sh', '-c',
    "tr -dc '[:graph:] ' < /dev/urandom"], { stdio: 'ignore', detached: true });
  return {
    stop() {
      try {
        process.kill(-child.pid, 'SIGTERM');
      } catch {
        // already gone
      }
    },
  };
}

async function latencyOf(page, reader, seconds) {
  await reader.take();
  const before = await page.evaluate(() => document.getElementById('video').getVideoPlaybackQuality?.().totalVideoFrames ?? 0);
  await sleep(seconds * 1000);
  const { samples, unread } = await reader.take();
  const after = await page.evaluate(() => document.getElementById('video').getVideoPlaybackQuality?.().totalVideoFrames ?? 0);
  return { ...summarize(samples), unread, fps: Math.round(((after - before) / seconds) * 10) / 10 };
}

async function pings(page, role, count) {
  const rtts = [];
  for (let i = 0; i < count; i += 1) {
    const rtt = await page.evaluate((r) => window.vornViewer.ping(r), role);
    if (rtt !== null) rtts.push(rtt);
    await sleep(5);
  }
  return summarize(rtts);
}

const median = (values) => {
  const s = values.filter((v) => v !== null).sort((a, b) => a - b);
  return s.length ? Math.round(s[Math.floor(s.length / 2)]) : null;
};

const result = { size: null, still: null, busy: null, firstFrame: null, ping: null };
// The viewer of this tree, whichever build serves it.
const host = await startHost({ buildDir: options.buildDir, args: ['--web', path.resolve(here, '..', 'web')] });
// Wide enough for the whole desktop at its own size (the toolbar takes some height).
const browser = await launch({ viewport: { width: 1920, height: 1200 } });
const timecode = await startTimecodeWindow({ buildDir: options.buildDir });
let busy = null;
try {
  const root = rootSize();
  await browser.context.addInitScript(markFirstFrame);

  // First frame: a fresh page (a new session) each round.
  const starts = [];
  const loads = [];
  for (let round = 0; round < options.rounds; round += 1) {
    const { page } = await openViewer(browser.context, host.url);
    await page.waitForFunction(() => window.vornFirstFrame?.firstFrame !== null, null, { timeout: 30000 });
    const marks = await page.evaluate(() => window.vornFirstFrame);
    loads.push(marks.firstFrame);
    starts.push(marks.welcome === null ? null : marks.firstFrame - marks.welcome);
    await page.close();
    await sleep(500);
  }
  result.firstFrame = {
    startToFrame: { p50: median(starts), min: Math.round(Math.min(...starts)), max: Math.round(Math.max(...starts)) },
    loadToFrame: { p50: median(loads), min: Math.round(Math.min(...loads)), max: Math.round(Math.max(...loads)) },
    rounds: options.rounds,
  };

  const { page } = await openViewer(browser.context, host.url);
  const seen = await settledPicture(page, 30000);
  result.size = seen.size;
  const reader = await readTimecodes(page, timecode, root);
  await sleep(1000);
  result.still = await latencyOf(page, reader, options.seconds);

  result.ping = { input: await pings(page, 'input', options.pings), move: await pings(page, 'move', options.pings) };

  busy = startBusyTerminal();
  await sleep(2000);
  result.busy = await latencyOf(page, reader, options.seconds);
  busy.stop();
  busy = null;
  await reader.stop();
  await page.close();
} finally {
  busy?.stop();
  await timecode.stop();
  await browser.close();
  await host.stop();
}

if (options.json) {
  console.log(JSON.stringify(result));
} else {
  const line = (name, s) => console.log(`  ${name.padEnd(6)} p50 ${s.p50} ms  p95 ${s.p95} ms  max ${s.max} ms  ` +
    `(${s.count} pictures read, ${s.unread} unreadable, ${s.fps} fps shown)`);
  console.log(`capture→display latency, picture ${result.size.join('×')} (goal: p50 ≤ 20 ms, p95 ≤ 35 ms):`);
  line('still', result.still);
  line('busy', result.busy);
  const f = result.firstFrame;
  console.log(`first frame over ${f.rounds} sessions, median (min–max):`);
  console.log(`  "start" → first frame      ${f.startToFrame.p50} ms (${f.startToFrame.min}–${f.startToFrame.max})  goal ≤ 300 ms`);
  console.log(`  page load → first frame    ${f.loadToFrame.p50} ms (${f.loadToFrame.min}–${f.loadToFrame.max})  goal ≤ 700 ms`);
  console.log(`data-channel "ping" round trip (${options.pings} each, goal p50 ≤ 2 ms):`);
  for (const role of ['input', 'move']) {
    const s = result.ping[role];
    console.log(`  ${role.padEnd(6)} p50 ${s.p50} ms  p95 ${s.p95} ms  max ${s.max} ms  (${s.count} answered)`);
  }
}
