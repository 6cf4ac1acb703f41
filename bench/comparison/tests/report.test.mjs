// The printed table and the plots on a fixed run.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { bitrateSvg, columns, contentTable, cumulative, latencySvg, niceMax, threadLine } from '../report.mjs';

const content = { name: 'text', title: 'scrolling text' };
const agent = {
  pipeline: 'agent', label: 'agent', size: '1920×1080', fps: 29.96, kbps: 1800, cores: 0.31, peakRssKb: 92160,
  quality: { ssimY: 0.9905, ssimDb: 20.2, psnrY: 45.1 }, avgQp: 10.2,
  latency: { count: 3, p50: 18, p95: 40, max: 41 }, latencySamples: [12, 18, 41],
  firstFrame: { afterStart: 250, afterLoad: 900 },
  series: [{ t: 1, kbps: 1500, fps: 30 }, { t: 2, kbps: 2100, fps: 30 }],
};
const ffmpeg = {
  pipeline: 'ffmpeg', label: 'ffmpeg', size: '1920×1080', fps: 30, kbps: 6100, cores: 0.88, peakRssKb: 112640,
  quality: { ssimY: 0.9913, ssimDb: 20.6, psnrY: 46.8 }, series: [{ t: 1, kbps: 6000, fps: 30 }],
};
const gst = { pipeline: 'gstreamer', label: 'GStreamer', error: 'gst-launch-1.0 gave no output', series: [] };

test('the table has a row per pipeline, the goals, and says which the agent meets', () => {
  const text = contentTable(content, [agent, ffmpeg, gst]);
  const lines = text.split('\n');
  assert.equal(lines[0], '== scrolling text');
  const row = (name) => lines.find((l) => l.startsWith(name)).split(/\s{2,}/);
  assert.deepEqual(row('agent'), ['agent', '1920×1080', '30.0', '1.80', '0.31', '90', '0.9905 (20.2)', '45.10', '10.2', '18 / 40 / 41', '250 / 900']);
  assert.deepEqual(row('ffmpeg').slice(0, 8), ['ffmpeg', '1920×1080', '30.0', '6.10', '0.88', '110', '0.9913 (20.6)', '46.80']);
  assert.match(row('GStreamer').join(' '), /^GStreamer — — — — — — — — — —$/);
  const goals = lines.find((l) => l.startsWith('agent against the goals'));
  assert.match(goals, /CPU 0\.31 ≤ 0\.35 core ok/);
  assert.match(goals, /SSIM 20\.2 dB vs peers' best 20\.6 dB ok/);
  assert.match(goals, /p50 18 ≤ 20 ms ok/);
  assert.match(goals, /p95 40 ≤ 35 ms MISSED/);
  assert.match(goals, /first frame 250 ≤ 300 ms after "start" ok/);
  assert.match(goals, /900 ≤ 700 ms after load MISSED/);
  assert.ok(lines.includes('GStreamer failed: gst-launch-1.0 gave no output'));
  // Columns line up: every row of the table is as wide as the header or narrower.
  assert.deepEqual(columns([['a', 'bb'], ['ccc', 'd']]).split('\n'), ['a    bb', 'ccc   d']);
});

test('a CPU figure below 1080p30 says so', () => {
  const text = contentTable(content, [{ ...agent, fps: 21.04, size: '1280×720' }]);
  assert.match(text, /CPU 0\.31 ≤ 0\.35 core ok \(at only 21\.0 fps, 1280×720\)/);
});

test('without the probe the latency says why', () => {
  const text = contentTable(content, [{ ...agent, latency: undefined, latencyNote: 'n/a (probe missing)' }]);
  assert.match(text, /n\/a \(probe missing\)/);
  assert.match(text, /latency n\/a \(probe missing\)/);
});

test('the plots hold a line per series and stay well-formed', () => {
  const runs = [{ content, results: [agent, ffmpeg, gst], agent }];
  const bitrate = bitrateSvg(runs);
  assert.match(bitrate, /^<\?xml[^]*<svg [^]*<\/svg>\n$/);
  assert.equal((bitrate.match(/<polyline /g) ?? []).length, 2);
  assert.match(bitrate, /GStreamer \(no data\)/);
  const latency = latencySvg(runs);
  assert.equal((latency.match(/<polyline /g) ?? []).length, 1);
  assert.match(latency, /p95 goal/);
  assert.deepEqual(cumulative([30, 10, 20, 40]), [[10, 0.25], [20, 0.5], [30, 0.75], [40, 1]]);
  assert.deepEqual([0, 0.7, 3, 7.2, 45, 101].map(niceMax), [1, 1, 5, 10, 50, 200]);
});

test('the agent\'s busiest thread groups are listed, the rest summed', () => {
  const threads = [['vorn.rtc.encode', 0.25], ['vorn.desktop.sc', 0.1], ['appsrc:src', 0.06], ['threaded-ml', 0.02]]
    .map(([name, cores]) => ({ name, cores }));
  assert.equal(threadLine({ threads }, 2), 'agent\'s threads (cores): vorn.rtc.encode 0.250, vorn.desktop.sc 0.100, others 0.080');
  assert.equal(threadLine({ threads: [] }), '');
  const table = contentTable(content, [{ ...agent, threads }]);
  assert.match(table, /agent's threads \(cores\): vorn\.rtc\.encode 0\.250, /);
  // The goal line parts the CPU into the encoder's and the rest.
  assert.match(table, /CPU 0\.31 ≤ 0\.35 core ok \(encoder 0\.25, the rest 0\.06\);/);
});

test('the header says what the agent was held to, and the CPU goal at which bitrate', () => {
  const held = contentTable(content, [agent, ffmpeg], { agentLimit: { kbps: 6000, fps: 30 } }).split('\n');
  assert.equal(held[1], 'agent held to ≤ 6000 kbit/s, ≤ 30 fps (--agent-limit), with sound; peers at 30 fps, no sound');
  const free = contentTable(content, [agent, ffmpeg], { agentLimit: null, agentSound: false }).split('\n');
  assert.equal(free[1], 'agent at its preset\'s own ceiling (no --agent-limit), without sound (--agent-sound off); peers at 30 fps, no sound');
  // Far from the peers' rate (1.8 against 6.1 Mbit/s) is said; within 15 % is not.
  assert.match(held.join('\n'), /CPU 0\.31 ≤ 0\.35 core ok \(at 1\.80 Mbit\/s, the peers at 6\.10\);/);
  const near = contentTable(content, [{ ...agent, kbps: 5800 }, ffmpeg]);
  assert.match(near, /CPU 0\.31 ≤ 0\.35 core ok;/);
});
