// The picture against a real bottleneck, as Debian's Firefox ESR sees it: VP8
// (it has no H.264 for WebRTC), where a lost packet costs a whole picture and
// a key-frame request (PLI) is the receiver's only way back. desktop-host
// (with the agent) and Firefox sit in two network namespaces of the test's
// own, joined by a veth pair; the host's end gets a token bucket (tc tbf)
// under the bottleneck. The screen is full of random characters, all new 30
// times a second, so the encoder always has more to send than the link takes.
// On the free link pictures come; then a 2 Mbit/s bottleneck: the stream
// yields to it and pictures keep coming (no freeze, a useful frame rate),
// without a storm of key-frame requests (each big key frame behind the
// narrow link would lose packets again and bring the next request).
// Prints what it saw. Needs root; the namespaces go also when a check fails.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { launchFirefoxInNamespace } from './lib/firefoxNetns.mjs';
import { startHost } from './lib/host.mjs';
import { inboundVideo, jitterBufferMs } from './lib/inboundVideo.mjs';
import { narrowLink } from './lib/narrowLink.mjs';
import { startMovingScene } from './lib/scene.mjs';

const buildDir = process.env.VORN_BUILD_DIR;
if (!buildDir) throw new Error('VORN_BUILD_DIR must name the build directory');
const root = process.getuid?.() === 0;

const link = narrowLink({ tag: `vf${process.pid}`, subnet: '10.79.0' });
const { ns } = link;
const NARROW_KBPS = 2000;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const verbose = !!process.env.VORN_E2E_VERBOSE;

// Samples the viewer's inbound video every 250 ms.
class Watch {
  constructor(page) {
    this.page = page;
    this.samples = [];
  }

  async sample() {
    const s = await inboundVideo(this.page);
    if (s) this.samples.push(s);
    if (s && verbose) {
      const b = this.samples.at(-2) ?? s;
      const seconds = (s.at - b.at) / 1000 || 1;
      console.error(`[viewer] ${Math.round(s.at)} ms: ${Math.round(((s.bytes - b.bytes) * 8) / seconds / 1000)} kbit/s ` +
        `${Math.round((s.framesDecoded - b.framesDecoded) / seconds)} fps w ${s.width} decoded ${s.framesDecoded} ` +
        `keys ${s.keyFramesDecoded} pli ${s.pliCount} fir ${s.firCount} lost ${s.packetsLost} nack ${s.nackCount}`);
    }
    return s;
  }

  // Samples for `ms`; from the first sample to the last: the rate, the frame
  // rate, the longest stretch without a decoded picture, the counters'
  // growth and a picture's mean wait in the jitter buffer (ms, reported only).
  async hold(ms) {
    const start = Date.now();
    const a = await this.sample();
    let stalledSince = null;
    let longestStallMs = 0;
    let last = a;
    while (Date.now() - start < ms) {
      await sleep(250);
      const s = await this.sample();
      if (s.framesDecoded === last.framesDecoded) {
        stalledSince ??= last.at;
        longestStallMs = Math.max(longestStallMs, Math.round(s.at - stalledSince));
      } else {
        stalledSince = null;
      }
      last = s;
    }
    const seconds = (last.at - a.at) / 1000;
    const delta = (key) => last[key] - a[key];
    return {
      kbps: Math.round((delta('bytes') * 8) / seconds / 1000),
      fps: Math.round((delta('framesDecoded') / seconds) * 10) / 10,
      longestStallMs,
      decoded: delta('framesDecoded'),
      keyFrameRequests: delta('pliCount') + delta('firCount'),
      lost: delta('packetsLost'),
      jitterBufferMs: jitterBufferMs(a, last),
    };
  }
}

describe('the picture in Firefox against a bottleneck', { skip: !root && 'needs root for network namespaces' }, () => {
  let dir;
  let firefox;
  let screen;

  before(async () => {
    if (!process.env.DISPLAY) throw new Error('DISPLAY is not set: run on the test desktop');
    dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vorn-bottleneck-ff-'));
    process.once('exit', link.remove);
    for (const signal of ['SIGINT', 'SIGTERM']) process.once(signal, () => process.exit(1));
    link.up();
    screen = await startMovingScene({ buildDir, scene: 'text', fps: 30 });
    firefox = await launchFirefoxInNamespace({ namespace: ns.viewer, dir });
  });

  after(async () => {
    await firefox?.close();
    await screen?.stop();
    link.remove();
    if (dir) fs.rmSync(dir, { recursive: true, force: true });
  });

  test(`VP8 pictures keep coming through a ${NARROW_KBPS} kbit/s bottleneck`, async () => {
    link.limit(null);
    const host = await startHost({
      buildDir,
      prefix: ['ip', 'netns', 'exec', ns.host],
      listen: `${link.hostIp}:0`,
      // A self-signed certificate of its own, which this Firefox accepts.
      args: ['--state-dir', dir],
    });
    let page;
    const seen = {};
    try {
      page = await firefox.browser.newPage();
      await page.goto(host.url);
      await page.waitForFunction(() => document.getElementById('video')?.videoWidth > 0,
        { timeout: 30000, polling: 250 });
      const watch = new Watch(page);
      // On the free link the stream settles on a size and rate that keep
      // pictures coming.
      const settleBy = Date.now() + 20000;
      do seen.free = await watch.hold(2000);
      while (seen.free.fps < 5 && Date.now() < settleBy);
      seen.codec = watch.samples.at(-1).codec;
      assert.match(seen.codec ?? '', /VP8/i, 'Firefox here negotiates VP8');
      assert.ok(seen.free.decoded > 0, `no picture on the free link: ${JSON.stringify(seen.free)}`);
      link.limit(NARROW_KBPS);
      // The queue fills and the stream yields to the link: it has settled
      // once two seconds in a row pass with pictures coming, within the link
      // and with nothing lost. Until then a freeze of a few seconds may come
      // (what was on its way when the link narrowed is lost, and the picture
      // comes back with a key frame behind the full queue).
      const settleFrom = Date.now();
      seen.yielding = { longestStallMs: 0, keyFrameRequests: 0, seconds: 0 };
      for (let clean = 0; clean < 2;) {
        const w = await watch.hold(1000);
        seen.yielding.longestStallMs = Math.max(seen.yielding.longestStallMs, w.longestStallMs);
        seen.yielding.keyFrameRequests += w.keyFrameRequests;
        seen.yielding.seconds = (Date.now() - settleFrom) / 1000;
        assert.ok(seen.yielding.longestStallMs <= 8000, `frozen behind the bottleneck: ${JSON.stringify(seen)}`);
        clean = w.fps >= 5 && w.kbps < NARROW_KBPS && w.lost <= 0 ? clean + 1 : 0;
        assert.ok(Date.now() - settleFrom < 20000, `never settled behind the bottleneck: ${JSON.stringify(seen)}`);
      }
      // Then the bottleneck holds for 5 s.
      seen.narrow = await watch.hold(5000);
      const what = JSON.stringify(seen);
      // Pictures keep coming: never a freeze of more than 3 s, at least 5
      // pictures a second, within the link.
      assert.ok(seen.narrow.longestStallMs <= 3000, `a freeze under the bottleneck: ${what}`);
      assert.ok(seen.narrow.fps >= 5, `too few pictures under the bottleneck: ${what}`);
      assert.ok(seen.narrow.kbps < NARROW_KBPS * 1.05, `more than the link carries: ${what}`);
      // The loss of the bottleneck's first moments may ask for a key frame or
      // a few; a loop of them would ask all the time.
      assert.ok(seen.yielding.keyFrameRequests + seen.narrow.keyFrameRequests <= 6,
        `key frames asked for again and again: ${what}`);
      console.log(`bottleneck firefox ${what}`);
    } catch (error) {
      console.log(`bottleneck firefox (failed) ${JSON.stringify(seen)}\nhost:\n${host.stderr.slice(-40).join('\n')}`);
      throw error;
    } finally {
      await page?.close().catch(() => {});
      const code = await host.stop();
      assert.equal(code, 0, `desktop-host ended with ${code}`);
    }
  });
});
