// The picture's and the input path's delays through desktop-host and its
// viewer in Debian's Chromium, on the test desktop (see bench/latency).
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { launch, openViewer } from '../tests/e2e/lib/browser.mjs';
import { launchFirefox } from '../tests/e2e/lib/firefox.mjs';
import { startHost } from '../tests/e2e/lib/host.mjs';
import { startMovingScene } from '../tests/e2e/lib/scene.mjs';
import { settledPicture } from '../tests/e2e/lib/stream.mjs';
import { readTimecodes, startTimecodeWindow, summarize } from '../tests/e2e/lib/timecode.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const options = {
  buildDir: path.resolve(here, '..', 'build'), seconds: 10, rounds: 5, pings: 200, json: false, breakdown: false, timecodeHz: 250,
  jitterTarget: undefined, firefox: false, busyScreen: 'terminal',
};
const argv = process.argv.slice(2);
for (let i = 0; i < argv.length; i += 1) {
  const a = argv[i];
  if (a === '--seconds') options.seconds = Number(argv[++i]);
  else if (a === '--rounds') options.rounds = Number(argv[++i]);
  else if (a === '--pings') options.pings = Number(argv[++i]);
  else if (a === '--json') options.json = true;
  else if (a === '--breakdown') options.breakdown = true;
  else if (a === '--firefox') options.firefox = true;
  else if (a === '--timecode-hz') options.timecodeHz = Number(argv[++i]);
  else if (a === '--busy-screen' && ['terminal', 'text'].includes(argv[i + 1])) options.busyScreen = argv[++i];
  else if (a === '--jitter-target') {
    const v = argv[++i];
    options.jitterTarget = v === 'browser' ? null : Number(v);
  }
  else if (!a.startsWith('--')) options.buildDir = path.resolve(a);
  else {
    console.error('usage: bench/latency [BUILD_DIR] [--seconds N] [--rounds N] [--pings N] [--json] [--breakdown] ' +
      '[--timecode-hz N] [--jitter-target MS|browser] [--firefox] [--busy-screen terminal|text]');
    process.exit(2);
  }
}
// Firefox's frame callbacks carry no RTP timestamps to join with the agent's trace.
if (options.firefox) options.breakdown = false;
if (!process.env.DISPLAY) {
  console.error('bench/latency: DISPLAY is not set: run it on the test desktop (eval "$(scripts/test-desktop env)")');
  process.exit(2);
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Firefox (puppeteer) with one page, closed like the Chromium launch.
async function launchFirefoxPage(viewport) {
  const firefox = await launchFirefox({ viewport });
  return { page: await firefox.browser.newPage(), close: () => firefox.close() };
}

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
      window.vornBenchPeers ??= [];
      window.vornBenchPeers.push(this);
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

// Overrides the viewer's own jitter buffer target on the video receiver
// (ms; null: the browser's default), after the viewer has set its own.
function overrideJitterTarget(target) {
  const NativePeer = window.RTCPeerConnection;
  window.RTCPeerConnection = class extends NativePeer {
    constructor(...args) {
      super(...args);
      this.addEventListener('track', (e) => {
        if (e.track.kind !== 'video' || !('jitterBufferTarget' in e.receiver)) return;
        setTimeout(() => { e.receiver.jitterBufferTarget = target; }, 0);
      });
    }
  };
}

// How long the viewer takes to paint each picture of the video on its canvas
// (ms), on the page's thread: part of "presented → shown", as the canvas is
// what the user sees.
function timeViewerDraws() {
  const draws = [];
  window.vornViewerDraws = draws;
  const native = CanvasRenderingContext2D.prototype.drawImage;
  CanvasRenderingContext2D.prototype.drawImage = function drawImage(...args) {
    if (!(args[0] instanceof HTMLVideoElement)) return native.apply(this, args);
    const from = performance.now();
    const result = native.apply(this, args);
    draws.push(performance.now() - from);
    return result;
  };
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

// The viewer's received video statistics that add up over time.
async function receiverTotals(page) {
  return page.evaluate(async () => {
    const stats = [...(await window.vornViewer.stats()).values()];
    const r = stats.find((s) => s.type === 'inbound-rtp' && s.kind === 'video') ?? {};
    const keys = ['framesDecoded', 'framesDropped', 'framesReceived', 'bytesReceived', 'qpSum', 'totalDecodeTime',
      'totalProcessingDelay', 'jitterBufferDelay', 'jitterBufferEmittedCount', 'totalAssemblyTime',
      'framesAssembledFromMultiplePackets', 'totalInterFrameDelay'];
    const totals = Object.fromEntries(keys.map((k) => [k, r[k] ?? 0]));
    // The video receiver's target as the page left it (undefined: not in this browser).
    // (The viewer's open connection; the bench's own in-page ones are closed.)
    const viewer = (window.vornBenchPeers ?? []).findLast((pc) => pc.connectionState !== 'closed');
    const receiver = viewer?.getReceivers().find((x) => x.track?.kind === 'video');
    totals.target = receiver?.jitterBufferTarget;
    return totals;
  });
}

// Per-picture averages of the receiver's statistics between two totals (ms, bytes).
function receiverAverages(a, b, seconds) {
  const d = Object.fromEntries(Object.keys(b).map((k) => [k, b[k] - a[k]]));
  const target = b.target === undefined ? 'not settable' : b.target === null ? "the browser's" : `${b.target} ms`;
  const per = (v, n) => (n > 0 ? Math.round((v / n) * 10000) / 10 : null);
  return {
    jitterBuffer: per(d.jitterBufferDelay, d.jitterBufferEmittedCount),
    decode: per(d.totalDecodeTime, d.framesDecoded),
    processing: per(d.totalProcessingDelay, d.framesDecoded),
    assembly: per(d.totalAssemblyTime, d.framesAssembledFromMultiplePackets),
    qp: d.framesDecoded > 0 ? Math.round((d.qpSum / d.framesDecoded) * 10) / 10 : null,
    kbytesPerPicture: d.framesReceived > 0 ? Math.round(d.bytesReceived / d.framesReceived / 100) / 10 : null,
    mbps: Math.round((d.bytesReceived * 8) / seconds / 1e5) / 10,
    dropped: d.framesDropped,
    target,
  };
}

// The viewer's own load on the page's thread while pictures come and nothing
// reads them back (the reader's own work would count too otherwise): the
// canvas paints a second and their time, and how late a timer of the page
// set to every 4 ms runs, i.e. what any other task of the page (input,
// messages) waits meanwhile.
async function pageLoadOf(page, reader, seconds) {
  await reader.pause(true);
  try {
    await page.evaluate(() => {
      window.vornViewerDraws.length = 0;
      const lags = [];
      let last = performance.now();
      const timer = setInterval(() => {
        const now = performance.now();
        lags.push(Math.max(0, now - last - 4));
        last = now;
      }, 4);
      window.vornPageLags = { lags, timer };
    });
    await sleep(seconds * 1000);
    const draws = await page.evaluate(() => window.vornViewerDraws.splice(0));
    const lags = await page.evaluate(() => {
      clearInterval(window.vornPageLags.timer);
      return window.vornPageLags.lags;
    });
    return { paint: summarize(draws), lag: summarize(lags), paints: Math.round((draws.length / seconds) * 10) / 10 };
  } finally {
    await reader.pause(false);
  }
}

async function latencyOf(page, reader, seconds) {
  await reader.take();
  await page.evaluate(() => { window.vornViewerDraws.length = 0; });
  const before = await page.evaluate(() => document.getElementById('video').getVideoPlaybackQuality?.().totalVideoFrames ?? 0);
  const totals = await receiverTotals(page);
  const from = Date.now();
  await sleep(seconds * 1000);
  const until = Date.now();
  const { samples, details, unread } = await reader.take();
  const after = await page.evaluate(() => document.getElementById('video').getVideoPlaybackQuality?.().totalVideoFrames ?? 0);
  const receiver = receiverAverages(totals, await receiverTotals(page), seconds);
  const viewerDraw = summarize(await page.evaluate(() => window.vornViewerDraws.splice(0)));
  // Firefox counts no pictures of a stream there; the viewer's canvas paints
  // are the pictures shown then.
  const shown = after > before ? after - before : viewerDraw.count;
  return {
    ...summarize(samples), unread, fps: Math.round((shown / seconds) * 10) / 10, details, receiver, viewerDraw, from, until,
  };
}

// The agent's trace (VORN_LATENCY_TRACE) lines, by RTP timestamp.
function readTrace(file) {
  const byRtp = new Map();
  let text = '';
  try {
    text = fs.readFileSync(file, 'utf8');
  } catch {
    return byRtp;
  }
  for (const line of text.split('\n')) {
    try {
      const p = JSON.parse(line);
      if (typeof p.rtp !== 'number') continue;
      // The last packet at the network sink comes as a line of its own.
      if (typeof p.wire === 'number' && p.captured === undefined) {
        const known = byRtp.get(p.rtp);
        if (known) known.wire = p.wire;
      } else {
        byRtp.set(p.rtp, p);
      }
    } catch {
      // a line cut short
    }
  }
  return byRtp;
}

// Each read picture's way in steps (ms), from the browser's and the agent's
// times joined on the RTP timestamp; the medians and 95th percentiles.
const STEPS = [
  ['drawn → captured', (b, a) => a.captured - b.drawn],
  ['captured → taken by encoder', (b, a) => a.taken - a.captured],
  ['taken → encoded', (b, a) => a.encoded - a.taken],
  ['encoded → first packet', (b, a) => a.firstPacket - a.encoded],
  ['first → last packet', (b, a) => a.lastPacket - a.firstPacket],
  ['last packet → network sink', (b, a) => (a.wire === undefined ? null : a.wire - a.lastPacket)],
  ['network sink → received', (b, a) => (b.received === null || a.wire === undefined ? null : b.received - a.wire)],
  ['received → presented', (b) => (b.received === null || b.presented === null ? null : b.presented - b.received)],
  ['presented → shown', (b) => (b.presented === null ? null : b.shown - b.presented)],
  ['total (drawn → shown)', (b) => b.shown - b.drawn],
];

// The agent's own steps for every picture it sent between `from` and `until`
// (wall-clock ms), read by the viewer or not.
function agentStepsOf(trace, from, until) {
  const pictures = [...trace.values()].filter((p) => p.captured >= from && p.captured <= until)
    .sort((a, b) => a.captured - b.captured);
  const steps = {
    'waits for the encoder': (p) => p.taken - p.captured,
    'encode (with scaling)': (p) => p.encoded - p.taken,
    'to the first packet': (p) => p.firstPacket - p.encoded,
    'first → last packet': (p) => p.lastPacket - p.firstPacket,
    'last packet → network sink': (p) => (p.wire === undefined ? null : p.wire - p.lastPacket),
    'captured → last packet': (p) => p.lastPacket - p.captured,
    'picture kB': (p) => p.bytes / 1000,
  };
  const rows = Object.entries(steps).map(([step, f]) => ({ step, ...summarize(pictures.map(f).filter((v) => v !== null)) }));
  const seconds = (until - from) / 1000;
  return { pictures: pictures.length, fps: Math.round((pictures.length / seconds) * 10) / 10, rows };
}

function breakdownOf(details, trace) {
  const rows = [];
  let joined = 0;
  // A picture read after the one its callback was for has an RTP timestamp
  // worked out from its media time, which the browser rounds: the agent's
  // picture nearest to it within 3 ms.
  const stamps = [...trace.keys()].sort((a, b) => a - b);
  const nearest = (rtp) => {
    let lo = 0;
    let hi = stamps.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (stamps[mid] < rtp) lo = mid + 1;
      else hi = mid;
    }
    const near = [stamps[lo - 1], stamps[lo]].filter((s) => s !== undefined && Math.abs(s - rtp) <= 270);
    near.sort((a, b) => Math.abs(a - rtp) - Math.abs(b - rtp));
    return near.length ? trace.get(near[0]) : undefined;
  };
  const values = STEPS.map(() => []);
  const extra = { bytes: [], qp: [], packets: [], processing: [] };
  for (const b of details) {
    const a = b.rtp === null ? undefined : nearest(b.rtp);
    // The picture the callback was for must be the one whose code was read:
    // captured after the code was drawn and not long after.
    if (!a || a.captured < b.drawn - 1 || a.captured - b.drawn > 100) continue;
    joined += 1;
    STEPS.forEach(([, f], i) => {
      const v = f(b, a);
      if (v !== null && Number.isFinite(v)) values[i].push(v);
    });
    extra.bytes.push(a.bytes / 1000);
    extra.qp.push(a.qp);
    extra.packets.push(a.packets);
    if (b.processing !== null) extra.processing.push(b.processing);
  }
  STEPS.forEach(([name], i) => rows.push({ step: name, ...summarize(values[i]) }));
  const m = (v) => summarize(v);
  return { joined, of: details.length, rows, kbytes: m(extra.bytes), qp: m(extra.qp), packets: m(extra.packets), processing: m(extra.processing) };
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

// For comparison: the same pings between two peer connections inside the
// page, Chromium answering itself over loopback, so both ends are Chromium's
// (its data-channel stack and its socket hops through the browser process).
async function pingsWithinChromium(page, count) {
  const rtts = await page.evaluate(async (n) => {
    const a = new RTCPeerConnection();
    const b = new RTCPeerConnection();
    a.onicecandidate = (e) => e.candidate && b.addIceCandidate(e.candidate).catch(() => {});
    b.onicecandidate = (e) => e.candidate && a.addIceCandidate(e.candidate).catch(() => {});
    b.ondatachannel = (e) => {
      e.channel.onmessage = (m) => e.channel.send(m.data.replace('ping', 'pong'));
    };
    const channel = a.createDataChannel('input-v1');
    await a.setLocalDescription();
    await b.setRemoteDescription(a.localDescription);
    await b.setLocalDescription();
    await a.setRemoteDescription(b.localDescription);
    const opened = await Promise.race([
      new Promise((r) => { channel.onopen = () => r(true); }),
      new Promise((r) => setTimeout(() => r(false), 10000)),
    ]);
    const out = [];
    if (opened) {
      for (let i = 0; i < n; i += 1) {
        const rtt = await new Promise((resolve) => {
          const sent = performance.now();
          channel.onmessage = () => resolve(performance.now() - sent);
          channel.send(JSON.stringify({ t: 'ping', c: i }));
          setTimeout(() => resolve(null), 5000);
        });
        if (rtt !== null) out.push(rtt);
        await new Promise((r) => setTimeout(r, 5));
      }
    }
    a.close();
    b.close();
    return out;
  }, count);
  return summarize(rtts);
}

const median = (values) => {
  const s = values.filter((v) => v !== null).sort((a, b) => a - b);
  return s.length ? Math.round(s[Math.floor(s.length / 2)]) : null;
};

const result = { size: null, still: null, busy: null, firstFrame: null, ping: null };
// The viewer of this tree, whichever build serves it.
const traceFile = options.breakdown ? path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'vorn-latency-')), 'trace.jsonl') : null;
const host = await startHost({
  buildDir: options.buildDir,
  args: ['--web', path.resolve(here, '..', 'web')],
  env: traceFile ? { VORN_LATENCY_TRACE: traceFile } : {},
});
// Wide enough for the whole desktop at its own size (the toolbar takes some height).
const viewport = { width: 1920, height: 1200 };
const browser = options.firefox ? await launchFirefoxPage(viewport) : await launch({ viewport });
let timecode = null;
let busy = null;

// Capture→display latency while the whole screen keeps changing (stopped
// again whatever happens; `busy` lets the run's own cleanup find it meanwhile).
async function busyLatency(page, reader, seconds, { load = false } = {}) {
  if (options.busyScreen === 'text') {
    const scene = await startMovingScene({ buildDir: options.buildDir, scene: 'text', fps: 60 });
    busy = { stop: () => scene.stop() };
  } else {
    busy = startBusyTerminal();
  }
  try {
    await sleep(2000);
    const figures = await latencyOf(page, reader, seconds);
    if (load) figures.load = await pageLoadOf(page, reader, seconds);
    return figures;
  } finally {
    await busy.stop();
    busy = null;
  }
}
try {
  const root = rootSize();
  if (options.firefox) {
    // Firefox paints each picture on the viewer's canvas: read the code there.
    for (const script of [markFirstFrame, timeViewerDraws]) await browser.page.evaluateOnNewDocument(script);
    if (options.jitterTarget !== undefined) await browser.page.evaluateOnNewDocument(overrideJitterTarget, options.jitterTarget);
    const page = browser.page;
    await page.goto(host.url);
    const seen = await settledPicture(page, 30000);
    result.size = seen.size;
    timecode = await startTimecodeWindow({ buildDir: options.buildDir, hz: options.timecodeHz });
    const reader = await readTimecodes(page, timecode, { ...root, canvas: '#screen' });
    await sleep(1000);
    result.still = await latencyOf(page, reader, options.seconds);
    result.still.load = await pageLoadOf(page, reader, options.seconds);
    result.busy = await busyLatency(page, reader, options.seconds, { load: true });
    await reader.stop();
  } else {
    await browser.context.addInitScript(markFirstFrame);
    await browser.context.addInitScript(timeViewerDraws);
    if (options.jitterTarget !== undefined) await browser.context.addInitScript(overrideJitterTarget, options.jitterTarget);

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
    result.pingWithinChromium = await pingsWithinChromium(page, options.pings);

    timecode = await startTimecodeWindow({ buildDir: options.buildDir, hz: options.timecodeHz });
    // Read from the viewer's canvas where it paints the pictures: what the user sees, once painted.
    const reader = await readTimecodes(page, timecode, { ...root, canvas: '#screen', breakdown: options.breakdown });
    await sleep(1000);
    result.still = await latencyOf(page, reader, options.seconds);
    // And while the viewer shows new pictures all the time (the time code).
    result.pingMoving = { input: await pings(page, 'input', options.pings), move: await pings(page, 'move', options.pings) };
    result.pingWithinChromiumMoving = await pingsWithinChromium(page, options.pings);

    result.busy = await busyLatency(page, reader, options.seconds);
    await reader.stop();
    await page.close();
    if (traceFile) {
      const trace = readTrace(traceFile);
      for (const which of [result.still, result.busy]) {
        which.breakdown = breakdownOf(which.details, trace);
        which.agent = agentStepsOf(trace, which.from, which.until);
      }
    }
  }
} finally {
  await busy?.stop();
  await timecode?.stop();
  await browser.close();
  await host.stop();
  if (traceFile) fs.rmSync(path.dirname(traceFile), { recursive: true, force: true });
}
for (const which of [result.still, result.busy]) if (which) delete which.details;

if (options.json) {
  console.log(JSON.stringify(result));
} else {
  const line = (name, s) => console.log(`  ${name.padEnd(6)} p50 ${s.p50} ms  p95 ${s.p95} ms  max ${s.max} ms  ` +
    `(${s.count} pictures read, ${s.unread} unreadable, ${s.fps} fps shown)`);
  console.log(`capture→display latency, picture ${result.size.join('×')} (goal: p50 ≤ 20 ms, p95 ≤ 35 ms):`);
  line('still', result.still);
  line('busy', result.busy);
  for (const which of ['still', 'busy']) {
    const r = result[which].receiver;
    console.log(`  ${which.padEnd(6)} receiver per picture: jitter buffer ${r.jitterBuffer} ms, decode ${r.decode} ms, ` +
      `processing ${r.processing} ms, assembly ${r.assembly} ms, QP ${r.qp}, ${r.kbytesPerPicture} kB, ` +
      `${r.mbps} Mbit/s, ${r.dropped} dropped; video jitter buffer target ${r.target}`);
    const d = result[which].viewerDraw;
    if (d.count > 0) {
      console.log(`  ${which.padEnd(6)} the viewer's canvas paint per picture (page thread, in "presented → shown"): ` +
        `p50 ${d.p50} ms, p95 ${d.p95} ms (${d.count} paints)`);
    }
    const l = result[which].load;
    if (l) {
      console.log(`  ${which.padEnd(6)} with nothing reading the pictures back: ${l.paints} canvas paints a second, ` +
        `p50 ${l.paint.p50} ms, p95 ${l.paint.p95} ms; a 4 ms timer of the page runs late by ` +
        `p50 ${l.lag.p50} ms, p95 ${l.lag.p95} ms, max ${l.lag.max} ms`);
    }
  }
  for (const which of options.breakdown ? ['still', 'busy'] : []) {
    const b = result[which].breakdown;
    console.log(`  ${which} breakdown (${b.joined} of ${b.of} pictures joined with the agent's trace), ms p50 / p95:`);
    for (const row of b.rows) console.log(`    ${row.step.padEnd(30)} ${String(row.p50).padStart(6)} / ${row.p95}`);
    console.log(`    picture kB ${b.kbytes.p50} / ${b.kbytes.p95}, QP ${b.qp.p50} / ${b.qp.p95}, ` +
      `packets ${b.packets.p50} / ${b.packets.p95}, browser processingDuration ${b.processing.p50} / ${b.processing.p95}`);
    const a = result[which].agent;
    console.log(`  ${which}: the agent sent ${a.pictures} pictures (${a.fps} a second), ms p50 / p95:`);
    for (const row of a.rows) console.log(`    ${row.step.padEnd(30)} ${String(row.p50).padStart(6)} / ${row.p95}`);
  }
  if (!result.firstFrame) process.exit(0);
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
  for (const [when, c] of [['idle screen', result.pingWithinChromium], ['time code running', result.pingWithinChromiumMoving]]) {
    console.log(`  for comparison, Chromium answering itself (two peer connections in the page, ${when}): ` +
      (c.count ? `p50 ${c.p50} ms  p95 ${c.p95} ms  max ${c.max} ms  (${c.count} answered)` : 'no connection'));
  }
}
