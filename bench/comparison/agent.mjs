// The agent as a viewer gets it: desktop-host on loopback with its children,
// and Debian's Chromium showing the picture in a 1920-pixel-wide window.
// Figures from the page (getStats: bytes, decoded pictures, QP; the first
// picture's time), from /proc (the agent's CPU and memory) and from the
// agent's x264 quality line (VORN_ENCODER_QUALITY) when its session ends.
import { startHost } from '../../tests/e2e/lib/host.mjs';
import { snapshot, treeMeter } from './procstat.mjs';
import { rateSeries, summary, windowRate } from './stats.mjs';
import { parseAgentQuality } from './x264log.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The agent's own ceiling below its preset's, for figures at the peers'
// settings: the variable it reads once, and the line it answers with.
export const LIMIT_VARIABLE = 'VORN_VIDEO_CEILING';
const LIMIT_TAKEN = `视频上限按 ${LIMIT_VARIABLE}：`;

// "KBPS/FPS" (e.g. "6000/30") as { kbps, fps }, or null when malformed (the
// agent takes the same form: whole numbers, kbps 1–10000000, fps 1–240).
export function parseAgentLimit(text) {
  const m = /^([0-9]+)\/([0-9]+)$/.exec(String(text ?? ''));
  if (!m) return null;
  const [kbps, fps] = [Number(m[1]), Number(m[2])];
  if (!(kbps >= 1 && kbps <= 10000000 && fps >= 1 && fps <= 240)) return null;
  return { kbps, fps };
}

// Marks, in the page's clock, when the host welcomed the viewer (it sends the
// agent "start" just before) and when the first picture was shown.
export function markFirstFrame() {
  const Native = window.WebSocket;
  window.WebSocket = class extends Native {
    constructor(...args) {
      super(...args);
      this.addEventListener('message', (event) => {
        if (window.vornWelcomeAt === undefined && typeof event.data === 'string' && event.data.includes('"type":"welcome"')) {
          window.vornWelcomeAt = performance.now();
        }
      });
    }
  };
  document.addEventListener('DOMContentLoaded', () => {
    document.getElementById('video')?.requestVideoFrameCallback((now, meta) => {
      window.vornFirstFrameAt = meta.expectedDisplayTime ?? now;
    });
  });
}

async function agentPid(hostPid) {
  const deadline = Date.now() + 10000;
  for (;;) {
    const all = snapshot();
    const agent = [...all.values()].find((p) => p.ppid === hostPid && p.comm === 'VornDesktop');
    if (agent) return agent.pid;
    if (Date.now() > deadline) throw new Error('desktop-host started no VornDesktop');
    await sleep(100);
  }
}

// In the page: the video's received bytes, decoded pictures and QP sum every
// 250 ms, with the page's clock in seconds (window.vornBenchSamples).
function sampleInbound() {
  const samples = [];
  window.vornBenchSamples = samples;
  const take = async () => {
    const stats = [...(await window.vornViewer.stats()).values()];
    const r = stats.find((s) => s.type === 'inbound-rtp' && s.kind === 'video');
    if (r) {
      // When the browser gathered the figures (its stats are cached for a
      // while, so the time of asking would make up rates).
      const at = r.timestamp > 1e12 ? r.timestamp - performance.timeOrigin : r.timestamp;
      if (samples.length && at <= samples[samples.length - 1].t * 1000) return;
      samples.push({ t: at / 1000, bytes: r.bytesReceived ?? 0, frames: r.framesDecoded ?? 0,
        qpSum: r.qpSum ?? 0, w: r.frameWidth, h: r.frameHeight });
    }
  };
  take();
  window.vornBenchSampler = setInterval(take, 250);
}

const pageSeconds = (page) => page.evaluate(() => performance.now() / 1000);

// `latency`, when given, is the probe of latency.mjs; `limit`, when given,
// the { kbps, fps } of parseAgentLimit the agent is held to. The bitrate
// series is in seconds since the page began to load.
export async function runAgent({ buildDir, context, seconds, warmup, latency, quality = true, limit = null }) {
  const result = { pipeline: 'agent', label: 'agent' };
  const env = {};
  if (quality) env.VORN_ENCODER_QUALITY = '1';
  if (limit) env[LIMIT_VARIABLE] = `${limit.kbps}/${limit.fps}`;
  const host = await startHost({ buildDir, env });
  let page = null;
  const samples = [];
  try {
    const pid = await agentPid(host.pid);
    page = await context.newPage();
    await page.goto(host.url);
    await page.waitForFunction(() => window.vornFirstFrameAt !== undefined, null, { timeout: 20000 });
    const marks = await page.evaluate(() => ({ load: window.vornFirstFrameAt, welcome: window.vornWelcomeAt }));
    result.firstFrame = {
      afterLoad: marks.load,
      afterStart: marks.welcome === undefined ? null : marks.load - marks.welcome,
    };
    await page.evaluate(sampleInbound);
    await sleep(warmup * 1000);
    const meter = treeMeter(pid);
    meter.start();
    const t0 = await pageSeconds(page);
    const measured = latency ? await latency.measure(page, seconds) : await sleep(seconds * 1000);
    const t1 = await pageSeconds(page);
    Object.assign(result, meter.stop());
    await sleep(300);  // one more sample after the window
    samples.push(...await page.evaluate(() => {
      clearInterval(window.vornBenchSampler);
      return window.vornBenchSamples;
    }));
    const rate = windowRate(samples, t0 - 0.125, t1 + 0.125);
    result.fps = rate?.fps ?? null;
    result.kbps = rate?.kbps ?? null;
    result.avgQp = rate?.avgQp ?? null;
    const lastSample = samples[samples.length - 1];
    if (lastSample?.w) result.size = `${lastSample.w}×${lastSample.h}`;
    if (latency) {
      result.latencySamples = measured.samples;
      result.latencyUnread = measured.unread;
      if (measured.samples.length) result.latency = summary(measured.samples);
      else result.latencyNote = 'n/a (no time code read)';
    } else {
      result.latencyNote = 'n/a (probe missing)';
    }
  } catch (error) {
    result.error = error.message;
  } finally {
    // The session ends with the page; the agent's encoder closes and logs
    // its quality line.
    await page?.close().catch(() => {});
    const deadline = Date.now() + 5000;
    while (quality && !host.stderr.some((l) => l.startsWith('x264 画质：')) && Date.now() < deadline) await sleep(100);
    await host.stop();
  }
  result.quality = parseAgentQuality(host.stderr);
  if (limit && !result.error && !host.stderr.some((l) => l.startsWith(LIMIT_TAKEN))) {
    result.error = `the agent did not take ${LIMIT_VARIABLE} (a build without it?)`;
  }
  result.series = rateSeries(samples);
  return result;
}
