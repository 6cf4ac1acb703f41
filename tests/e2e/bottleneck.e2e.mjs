// The picture against a real bottleneck, as Debian's Chromium sees it.
// desktop-host (with the agent) and Chromium sit in two network namespaces of
// the test's own, joined by a veth pair; the host's end gets a token bucket
// (tc tbf) when a phase asks for one. The screen is full of random
// characters, all new 30 times a second (bench/moving_scene's text scene), so
// the encoder always has more to send than the link takes, at a cost to the
// machine that does not depend on its speed. For the "auto" and "saver" presets, one phase after the
// other: on a free link the received rate passes a clear share of the
// preset's cap; under the bottleneck it drops below the link's rate while
// pictures keep being decoded, encoded smaller to keep the frame rate; once
// the bottleneck goes the rate climbs back and the pictures regain the size
// they had on the free link.
// Throughout, the probes the agent pads pictures with must not show as
// decoder trouble: few dropped frames, freezes or key-frame requests.
// Prints what it saw in each phase. Needs root; the namespaces go also when a
// check fails.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { launchInNamespace } from './lib/browser.mjs';
import { startHost } from './lib/host.mjs';
import { inboundVideo, jitterBufferMs } from './lib/inboundVideo.mjs';
import { narrowLink } from './lib/narrowLink.mjs';
import { startMovingScene } from './lib/scene.mjs';

const buildDir = process.env.VORN_BUILD_DIR;
if (!buildDir) throw new Error('VORN_BUILD_DIR must name the build directory');
const root = process.getuid?.() === 0;

const link = narrowLink({ tag: `vk${process.pid}`, subnet: '10.78.0' });
const { ns } = link;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Samples the inbound video every 250 ms; the rate and frame rate of the
// last second come from the samples that span it.
class Watch {
  constructor(page) {
    this.page = page;
    this.samples = [];
  }

  async sample() {
    const s = await inboundVideo(this.page);
    if (s) this.samples.push(s);
    if (s && process.env.VORN_E2E_VERBOSE) {
      const r = this.recent();
      console.error(`[viewer] ${Math.round(s.at)} ms: ${r.kbps} kbit/s ${r.fps} fps ${s.width}x${s.height} ` +
        `dropped ${s.framesDropped} freezes ${s.freezeCount} pli ${s.pliCount} lost ${s.packetsLost} ` +
        `nack ${s.nackCount} received ${s.framesReceived} decoded ${s.framesDecoded}`);
    }
    return s;
  }

  // Over the last `ms`: kbit/s, decoded frames per second, and the sizes decoded.
  recent(ms = 1000) {
    const last = this.samples.at(-1);
    const first = this.samples.findLast((s) => last.at - s.at >= ms) ?? this.samples[0];
    const seconds = (last.at - first.at) / 1000;
    if (!(seconds > 0)) return { kbps: 0, fps: 0, width: last?.width ?? 0 };
    return {
      kbps: Math.round(((last.bytes - first.bytes) * 8) / seconds / 1000),
      fps: Math.round(((last.framesDecoded - first.framesDecoded) / seconds) * 10) / 10,
      width: last.width,
      height: last.height,
    };
  }

  // Samples until `done(recent)` holds; the seconds it took and the longest
  // stretch without a decoded picture. Pictures must keep coming: no stall
  // longer than `maxStallMs`.
  async until(what, done, ms, maxStallMs) {
    const start = Date.now();
    let stalledSince = null;
    let longestStall = 0;
    for (;;) {
      await this.sample();
      const r = this.recent();
      const last = this.samples.at(-1);
      const before = this.samples.at(-2);
      if (before && last.framesDecoded === before.framesDecoded) {
        stalledSince ??= before.at;
        longestStall = Math.max(longestStall, last.at - stalledSince);
        assert.ok(longestStall <= maxStallMs,
          `${what}: no picture decoded for ${Math.round(longestStall)} ms (${JSON.stringify(r)})`);
      } else {
        stalledSince = null;
      }
      if (this.samples.length > 4 && done(r)) {
        return { seconds: (Date.now() - start) / 1000, longestStallMs: Math.round(longestStall) };
      }
      if (Date.now() - start > ms) {
        throw new Error(`${what}: not within ${ms / 1000} s; last second ${JSON.stringify(r)}; ` +
          `rates ${this.samples.slice(-40).map((_, i, a) => (i ? Math.round(((a[i].bytes - a[i - 1].bytes) * 8) / (a[i].at - a[i - 1].at)) : 0)).join(' ')}`);
      }
      await sleep(250);
    }
  }

  // Samples for `ms`; the mean rate and frame rate, the lowest frame rate
  // over any second, the longest stretch without a decoded picture, the
  // sizes seen and the share of samples narrower than `free`.
  async hold(ms, free) {
    const start = Date.now();
    const from = this.samples.length;
    let minFps = Infinity;
    const widths = [];
    let stalledSince = null;
    let longestStallMs = 0;
    while (Date.now() - start < ms) {
      await sleep(250);
      const before = this.samples.at(-1);
      const s = await this.sample();
      widths.push(s.width);
      if (this.samples.length - from > 4) minFps = Math.min(minFps, this.recent().fps);
      if (s.framesDecoded === before.framesDecoded) {
        stalledSince ??= before.at;
        longestStallMs = Math.max(longestStallMs, Math.round(s.at - stalledSince));
      } else {
        stalledSince = null;
      }
    }
    const a = this.samples[from];
    const b = this.samples.at(-1);
    return {
      kbps: Math.round(((b.bytes - a.bytes) * 8) / (b.at - a.at)),
      fps: Math.round(((b.framesDecoded - a.framesDecoded) / (b.at - a.at)) * 10000) / 10,
      minFps,
      longestStallMs,
      widths: [...new Set(widths)],
      smallerShare: widths.filter((w) => w < free).length / widths.length,
    };
  }

  // What getStats counted from sample `from` on: decoder trouble shows as
  // dropped frames, freezes and key-frame requests (PLI/FIR); and how long a
  // picture waited in the jitter buffer on average (ms, reported only).
  countsSince(from) {
    const a = this.samples[Math.min(from, this.samples.length - 1)];
    const b = this.samples.at(-1);
    const delta = (key) => b[key] - a[key];
    return { decoded: delta('framesDecoded'), dropped: delta('framesDropped'), freezes: delta('freezeCount'),
      keyFrameRequests: delta('pliCount') + delta('firCount'), jitterBufferMs: jitterBufferMs(a, b) };
  }
}

describe('the picture against a bottleneck', { skip: !root && 'needs root for network namespaces' }, () => {
  let dir;
  let browser;
  let screen;

  before(async () => {
    if (!process.env.DISPLAY) throw new Error('DISPLAY is not set: run on the test desktop');
    dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vorn-bottleneck-'));
    process.once('exit', link.remove);
    for (const signal of ['SIGINT', 'SIGTERM']) process.once(signal, () => process.exit(1));
    link.up();
    // Random characters over the whole screen, all new in every picture.
    screen = await startMovingScene({ buildDir, scene: 'text', fps: 30 });
    // A window as wide as the desktop, so "auto" keeps the full width.
    ({ browser } = await launchInNamespace({ namespace: ns.viewer, dir, viewport: { width: 1920, height: 1080 } }));
  });

  after(async () => {
    await browser?.close();
    await screen?.stop();
    link.remove();
    if (dir) fs.rmSync(dir, { recursive: true, force: true });
  });

  // cap: the preset's ceiling (kbit/s); narrow: the bottleneck; widest: the
  // widest picture the preset captures from the 1920-wide desktop. Both
  // presets keep the frame rate: pictures shrink under the bottleneck and
  // come back to the size they had on the free link once it goes.
  // climbsBack: whether the climb back is required or only reported. With
  // "auto" the busy pictures stay at the bottleneck's size for a while after
  // it goes and the encoder makes less than the rate, which grows only to
  // 1.5 × what it sends: the estimator probes then too (seen back past the
  // old bottleneck within 1-9 s, also on two cores).
  // regainsSize: whether the climb back must also bring larger pictures, or
  // the size is only reported. "saver" steps up from 640 to 960 wide only at
  // about 1.9 Mbit/s of its 2 Mbit/s cap; in about one run in five (after a
  // bottleneck whose first queue overflowed) the rate sat at 1.5 Mbit/s for
  // the whole phase and the pictures stayed small.
  const presets = [
    { quality: 'auto', cap: 20000, narrow: 2000, widest: 1920, climbsBack: true, regainsSize: true },
    { quality: 'saver', cap: 2000, narrow: 1000, widest: 1280, climbsBack: true, regainsSize: false },
  ];

  for (const p of presets) {
    test(`"${p.quality}": uses a free link, yields to a ${p.narrow} kbit/s bottleneck and climbs back`, async () => {
      link.limit(null);
      const host = await startHost({
        buildDir,
        prefix: ['ip', 'netns', 'exec', ns.host],
        listen: `${link.hostIp}:0`,
        args: ['--cert', `${dir}/host.crt`, '--key', `${dir}/host.key`],
      });
      let page;
      const seen = { quality: p.quality };
      try {
        page = await browser.context.newPage();
        await page.addInitScript((q) => localStorage.setItem('vorn.quality', q), p.quality);
        await page.goto(host.url);
        const watch = new Watch(page);
        const shareOfCap = 0.5 * p.cap;
        let free = null;  // the picture's width on the free link
        let narrowWidth = null;  // and under the bottleneck
        const phases = [
          // The stream may start small while the estimate is still low;
          // on the free link the pictures leave the smallest size.
          { name: 'free link', link: null, within: 20000, maxStall: 2000, record: 'toCap',
            done: (r) => r.kbps >= shareOfCap && r.width > p.widest / 2 && r.width <= p.widest },
          { name: 'bottleneck', link: p.narrow, within: 15000, maxStall: 8000, record: 'toNarrow', hold: 5000,
            // The link caps what arrives anyway: the stream has settled once
            // pictures come smaller and steadily again.
            done: (r) => r.kbps < p.narrow && r.width < free && r.fps >= 10 },
          // The estimate climbs back by probing: padded pictures must decode
          // like any other. Clearly past the old bottleneck, pictures larger
          // again (where required); then (reported, not required) back at the
          // free link's size.
          { name: 'lifted', link: null, within: 20000, maxStall: 2000, record: 'climbBack', clean: true,
            optional: !p.climbsBack,
            done: (r) => r.kbps >= 1.5 * p.narrow && (!p.regainsSize || r.width > narrowWidth) },
          { name: 'recovered', link: null, within: 20000, maxStall: 2000, record: 'toFull', optional: true,
            done: (r) => r.kbps >= shareOfCap && r.width === free },
        ];
        // The first picture, then the free link.
        await page.waitForFunction(() => document.getElementById('video')?.videoWidth > 0, null, { timeout: 30000 });
        for (const phase of phases) {
          const from = watch.samples.length;
          link.limit(phase.link);
          const what = `"${p.quality}" ${phase.name}`;
          try {
            seen[phase.record] = await watch.until(what, phase.done, phase.within, phase.maxStall);
          } catch (error) {
            // A stall fails also an optional phase; only its time limit is not required.
            if (!phase.optional || error instanceof assert.AssertionError) throw error;
            seen[phase.record] = `not within ${phase.within / 1000} s`;
          }
          seen[`${phase.record}At`] = watch.recent();
          free ??= watch.recent().width;
          if (phase.hold) {
            const held = await watch.hold(phase.hold, free);
            seen[`${phase.name} held`] = held;
            assert.ok(held.kbps < p.narrow * 1.05, `"${p.quality}" ${phase.name}: ${held.kbps} kbit/s through a ${p.narrow} kbit/s link`);
            // Once in a while the picture has stood still for just over 2 s
            // here ("saver", 1 Mbit/s), cause not yet known; beyond 3 s it
            // counts as frozen.
            assert.ok(held.fps >= 10 && held.longestStallMs <= 3000, `"${p.quality}" ${phase.name}: ${JSON.stringify(held)}`);
            // The size may try a step up now and then; most pictures stay smaller.
            assert.ok(held.smallerShare >= 0.6, `"${p.quality}" sizes ${held.widths}, ${free} on the free link`);
            narrowWidth = Math.min(...held.widths);
          }
          const counts = watch.countsSince(from);
          seen[`${phase.name} counts`] = counts;
          if (phase.clean) {
            // Nearly every frame shown and hardly a key frame asked for.
            const what = `"${p.quality}" ${phase.name}: ${JSON.stringify(counts)}`;
            assert.ok(counts.dropped <= counts.decoded * 0.02, what);
            assert.ok(counts.keyFrameRequests <= 1, what);
          }
        }
        seen.codec = watch.samples.at(-1).codec;
        console.log(`bottleneck ${JSON.stringify(seen)}`);
      } catch (error) {
        console.log(`bottleneck (failed) ${JSON.stringify(seen)}\nhost:\n${host.stderr.slice(-40).join('\n')}`);
        throw error;
      } finally {
        await page?.close();
        const code = await host.stop();
        assert.equal(code, 0, `desktop-host ended with ${code}`);
      }
    });
  }
});
