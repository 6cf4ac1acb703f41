// The benchmark's arithmetic on fixed inputs: percentiles, rates from
// cumulative samples, /proc accounting, the H.264 picture count and x264's
// quality lines.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { AnnexBCounter } from '../h264.mjs';
import { coresBetween, parseStat, statusKb, threadCoresBetween, threadGroup, treeOf } from '../procstat.mjs';
import { percentile, rateSeries, summary, windowRate } from '../stats.mjs';
import { parseAgentQuality, parseX264Summary } from '../x264log.mjs';

test('percentiles interpolate between ranks and ignore input order', () => {
  const values = [10, 1, 9, 2, 8, 3, 7, 4, 6, 5];
  const cases = [[0, 1], [50, 5.5], [95, 9.55], [100, 10]];
  for (const [p, want] of cases) assert.ok(Math.abs(percentile(values, p) - want) < 1e-9, `p${p}`);
  assert.deepEqual(summary([4]), { count: 1, p50: 4, p95: 4, max: 4 });
  assert.equal(summary([]), null);
  assert.equal(percentile([], 50), null);
});

test('rates come from cumulative samples, within the window and per interval', () => {
  // 1 Mbit/s and 30 pictures a second, with a QP of 20 per picture.
  const samples = [0, 0.5, 1, 1.5, 2].map((t) => ({ t, bytes: 125000 * t, frames: 30 * t, qpSum: 600 * t }));
  const rate = windowRate(samples, 0.4, 1.6);
  assert.equal(rate.seconds, 1);
  assert.equal(rate.kbps, 1000);
  assert.equal(rate.fps, 30);
  assert.equal(rate.avgQp, 20);
  assert.equal(windowRate(samples, 0.6, 0.9), null, 'fewer than two samples inside');
  assert.equal(windowRate([{ t: 0, bytes: 0, frames: 0 }, { t: 1, bytes: 1, frames: 0 }], 0, 1).avgQp, null);
  // A sample right after another (here 10 ms) joins the next interval.
  const series = rateSeries([...samples.slice(0, 2), { t: 0.51, bytes: 63750, frames: 15 }, samples[2]]);
  assert.deepEqual(series.map((s) => [s.t, s.kbps, s.fps]), [[0.5, 1000, 30], [1, 1000, 30]]);
});

test('a /proc stat line is read from its last parenthesis', () => {
  // A name with spaces and parentheses; utime 1500, stime 500, cutime 40, cstime 10.
  const line = '4242 (Web (Content) x) S 17 4242 4242 0 -1 4194560 100 0 0 0 1500 500 40 10 20 0 12 0 500 1000 200';
  assert.deepEqual(parseStat(line), { pid: 4242, comm: 'Web (Content) x', ppid: 17, ticks: 2050 });
  assert.equal(parseStat('garbage'), null);
  const status = 'Name:\tx\nVmHWM:\t  123456 kB\nVmRSS:\t  100000 kB\n';
  assert.equal(statusKb(status, 'VmHWM'), 123456);
  assert.equal(statusKb(status, 'VmSwap'), null);
});

test('a tree\'s cores count its descendants, newcomers from zero, and nothing else', () => {
  const proc = (pid, ppid, ticks) => [pid, { pid, ppid, ticks, comm: 'p' }];
  const before = new Map([proc(1, 0, 0), proc(10, 1, 100), proc(11, 10, 50), proc(20, 1, 999)]);
  const after = new Map([proc(1, 0, 0), proc(10, 1, 300), proc(11, 10, 150), proc(12, 11, 100), proc(20, 1, 5000)]);
  assert.deepEqual([...treeOf(after, 10)].sort((a, b) => a - b), [10, 11, 12]);
  assert.equal(treeOf(after, 99).size, 0);
  // 200 + 100 + 100 ticks at 100 Hz over 2 s.
  assert.equal(coresBetween(before, after, 10, 2, 100), 2);
});

test('pictures are counted once however their slices and the chunks fall', () => {
  const nal = (...bytes) => [0, 0, 0, 1, ...bytes];
  const stream = Buffer.from([
    ...nal(0x67, 0x64, 0x00), ...nal(0x68, 0xee),  // SPS, PPS
    ...nal(0x65, 0x88, 0x84), ...nal(0x65, 0x21, 0x00),  // an IDR picture in two slices
    ...nal(0x41, 0x9a, 0x02), ...nal(0x41, 0x40, 0x11),  // a P picture in two slices
    ...nal(0x06, 0x05), ...nal(0x41, 0x9b, 0x00, 0x00, 0x03, 0x00),  // SEI, then one slice
  ]);
  for (let cut = 0; cut <= stream.length; cut += 1) {
    for (const size of [1, 3, 7, stream.length]) {
      const counter = new AnnexBCounter();
      const parts = [stream.subarray(0, cut), ...Array.from({ length: Math.ceil((stream.length - cut) / size) },
        (_, i) => stream.subarray(cut + i * size, cut + (i + 1) * size))];
      for (const part of parts) counter.push(part);
      assert.equal(counter.frames, 3, `cut at ${cut}, chunks of ${size}`);
      assert.equal(counter.bytes, stream.length);
    }
  }
});

test('x264 summaries as ffmpeg and GStreamer log them, and the agent\'s lines', () => {
  const ffmpeg = [
    '[libx264 @ 0x55772585ca00] frame P:119   Avg QP:24.08  size: 48336  PSNR Mean Y:46.80 U:100.00 V:100.00 Avg:51.57 Global:36.47',
    '[libx264 @ 0x55772585ca00] SSIM Mean Y:0.9913833 (20.647db)',
    '[libx264 @ 0x55772585ca00] PSNR Mean Y:46.770 U:100.000 V:100.000 Avg:51.541 Global:36.499 kb/s:11832.66',
  ].join('\n');
  const ff = parseX264Summary(ffmpeg);
  assert.equal(ff.ssimY, 0.9913833);
  assert.equal(ff.ssimDb, 20.647);
  assert.equal(ff.psnrY, 46.77, 'the overall mean, not the P pictures\' one');
  const gst = '0:00:04.772310863 16238 0x5582820fc2c0 INFO x264enc gstx264enc.c:1274:gst_x264_enc_log_callback:<x264enc0> SSIM Mean Y:0.9267225 (11.350db)\n... kb/s:5976.21';
  assert.deepEqual(parseX264Summary(gst), { ssimY: 0.9267225, ssimDb: 11.35, psnrY: null });
  assert.deepEqual(parseX264Summary(''), { ssimY: null, ssimDb: null, psnrY: null });

  const agent = parseAgentQuality([
    'some other line',
    'x264 画质：300 帧，PSNR Y 平均 40.000 dB，SSIM Y 平均 0.9900000（20.000 dB）',
    'x264 画质：100 帧，PSNR Y 平均 48.000 dB，SSIM Y 平均 0.9980000（26.990 dB）',
  ]);
  assert.equal(agent.pictures, 400);
  assert.ok(Math.abs(agent.psnrY - 42) < 1e-9);
  assert.ok(Math.abs(agent.ssimY - 0.992) < 1e-9);
  assert.ok(Math.abs(agent.ssimDb - 20.969) < 1e-3);
  assert.equal(parseAgentQuality([]).ssimY, null);
});

test('rounds combine into medians, with the latency of all their pictures', async () => {
  const { combineRounds } = await import('../rounds.mjs');
  const round = (fps, cores, ssimY, afterStart, latencySamples) => ({
    pipeline: 'agent', fps, kbps: fps * 100, cores, peakRssKb: 1000, avgQp: null,
    quality: { ssimY, ssimDb: null, psnrY: null }, firstFrame: { afterStart, afterLoad: afterStart + 500 },
    latencySamples, series: [{ t: fps, kbps: 1, fps: 1 }],
  });
  const combined = combineRounds([
    round(30, 0.3, 0.99, 200, [10, 20]),
    { pipeline: 'agent', error: 'no picture' },
    round(20, 0.5, 0.97, 900, [30]),
    round(25, 0.4, 0.98, 300, [40, 50]),
  ]);
  assert.equal(combined.rounds, 3);
  assert.equal(combined.fps, 25);
  assert.equal(combined.kbps, 2500);
  assert.equal(combined.cores, 0.4);
  assert.equal(combined.quality.ssimY, 0.98);
  assert.equal(combined.quality.psnrY, null);
  assert.equal(combined.avgQp, null);
  assert.deepEqual(combined.firstFrame, { afterStart: 300, afterLoad: 800 });
  assert.deepEqual(combined.latency, { count: 5, p50: 30, p95: 48, max: 50 });
  assert.deepEqual(combined.series, [{ t: 30, kbps: 1, fps: 1 }], 'the first round\'s series');
  assert.equal(combined.error, '1 of 4 rounds failed: no picture');
  assert.equal(combineRounds([{ pipeline: 'ffmpeg', error: 'gone' }]).error, 'gone');
});

test('thread groups fold numbered names; their cores come from two readings', () => {
  const cases = [['appsrc4:src', 'appsrc:src'], ['vorn.rtc.encode', 'vorn.rtc.encode'], ['nicesrc0:src', 'nicesrc:src']];
  for (const [comm, group] of cases) assert.equal(threadGroup(comm), group);
  // 100 ticks a second over 2 s; a group that did nothing is left out, a new one counts from 0.
  const before = new Map([['vorn.rtc.encode', 100], ['appsrc:src', 50], ['SCTP timer', 7]]);
  const after = new Map([['vorn.rtc.encode', 180], ['appsrc:src', 70], ['SCTP timer', 7], ['queue:src', 10]]);
  assert.deepEqual(threadCoresBetween(before, after, 2, 100), [
    { name: 'vorn.rtc.encode', cores: 0.4 }, { name: 'appsrc:src', cores: 0.1 }, { name: 'queue:src', cores: 0.05 },
  ]);
  assert.deepEqual(threadCoresBetween(before, after, 0, 100), []);
});

test('rounds combine thread groups into medians per group', async () => {
  const { combineRounds } = await import('../rounds.mjs');
  const round = (encode, send) => ({ pipeline: 'agent', threads: [
    { name: 'vorn.rtc.encode', cores: encode }, ...(send === null ? [] : [{ name: 'appsrc:src', cores: send }])] });
  const combined = combineRounds([round(0.3, 0.05), round(0.2, null), round(0.25, 0.07)]);
  assert.deepEqual(combined.threads, [{ name: 'vorn.rtc.encode', cores: 0.25 }, { name: 'appsrc:src', cores: 0.05 }]);
});
