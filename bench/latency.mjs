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

// Marks, in the page, in ms after its navigation began: when the host's
// socket opens, when each kind of message first arrives (the "welcome" goes
// out with the agent's "start"), when ICE connects and when the first
// picture is shown.
function markFirstFrame() {
  const marks = { socket: null, firstFrame: null, connected: null, messages: {} };
  window.vornFirstFrame = marks;
  const NativeSocket = window.WebSocket;
  window.WebSocket = class extends NativeSocket {
    constructor(...args) {
      super(...args);
      this.addEventListener('open', () => { marks.socket ??= performance.now(); });
      this.addEventListener('message', (e) => {
        const at = performance.now();
        let type = null;
        try {
          type = JSON.parse(e.data)?.type;
        } catch {
          // not a message of the host's
        }
        if (typeof type === 'string') marks.messages[type] ??= at;
      });
    }
  };
  const NativePeer = window.RTCPeerConnection;
  window.RTCPeerConnection = class extends NativePeer {
    constructor(...args) {
      super(...args);
      this.addEventListener('iceconnectionstatechange', () => {
        if (this.iceConnectionState === 'connected') marks.connected ??= performance.now();
      });
    }
  };
  document.addEventListener('DOMContentLoaded', () => {
    const video = document.getElementById('video');
    video?.requestVideoFrameCallback(() => {
      marks.firstFrame = performance.now();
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
let timecode = null;
let busy = null;
try {
  const root = rootSize();
  await browser.context.addInitScript(markFirstFrame);

  // First frame: a fresh page (a new session) each round.
  const rounds = [];
  for (let round = 0; round < options.rounds; round += 1) {
    const { page } = await openViewer(browser.context, host.url);
    await page.waitForFunction(() => window.vornFirstFrame?.firstFrame !== null, null, { timeout: 30000 });
    rounds.push(await page.evaluate(() => window.vornFirstFrame));
    await page.close();
    await sleep(500);
  }
  const spread = (values) => {
    const known = values.filter((v) => v !== null && v !== undefined);
    return { p50: median(known), min: Math.round(Math.min(...known)), max: Math.round(Math.max(...known)) };
  };
  const since = (from) => rounds.map((m) => (from(m) == null ? null : m.firstFrame - from(m)));
  result.firstFrame = {
    startToFrame: spread(since((m) => m.messages.welcome)),
    loadToFrame: spread(rounds.map((m) => m.firstFrame)),
    // Where the time from page load goes: each step's median time after load.
    steps: {
      socket: median(rounds.map((m) => m.socket)),
      welcome: median(rounds.map((m) => m.messages.welcome)),
      offer: median(rounds.map((m) => m.messages.offer)),
      connected: median(rounds.map((m) => m.connected)),
      firstFrame: median(rounds.map((m) => m.firstFrame)),
    },
    rounds: options.rounds,
  };

  const { page } = await openViewer(browser.context, host.url);
  const seen = await settledPicture(page, 30000);
  result.size = seen.size;
  // The input path alone: nothing moves on the screen, the viewer is idle.
  result.ping = { input: await pings(page, 'input', options.pings), move: await pings(page, 'move', options.pings) };

  timecode = await startTimecodeWindow({ buildDir: options.buildDir });
  const reader = await readTimecodes(page, timecode, root);
  await sleep(1000);
  result.still = await latencyOf(page, reader, options.seconds);
  // And while the viewer shows new pictures all the time (the time code).
  result.pingMoving = { input: await pings(page, 'input', options.pings), move: await pings(page, 'move', options.pings) };

  busy = startBusyTerminal();
  await sleep(2000);
  result.busy = await latencyOf(page, reader, options.seconds);
  busy.stop();
  busy = null;
  await reader.stop();
  await page.close();
} finally {
  busy?.stop();
  await timecode?.stop();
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
  const st = f.steps;
  console.log(`  after page load (medians): socket open ${st.socket} ms, "welcome" ${st.welcome} ms, ` +
    `offer ${st.offer} ms, ICE connected ${st.connected} ms, first frame ${st.firstFrame} ms`);
  console.log(`data-channel "ping" round trip (${options.pings} each, goal p50 ≤ 2 ms):`);
  for (const [when, figures] of [['idle screen', result.ping], ['time code running', result.pingMoving]]) {
    for (const role of ['input', 'move']) {
      const s = figures[role];
      console.log(`  ${role.padEnd(6)} ${when.padEnd(18)} p50 ${s.p50} ms  p95 ${s.p95} ms  max ${s.max} ms  (${s.count} answered)`);
    }
  }
}
