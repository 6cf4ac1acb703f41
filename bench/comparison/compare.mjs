// Runs the agent (to Chromium through desktop-host) and the ffmpeg and
// GStreamer pipelines on the same screens of the test desktop, one after
// another, and prints a table per screen; writes results.json and SVG plots.
//   node compare.mjs --build-dir DIR [--out DIR] [--seconds N] [--warmup N]
//                    [--contents text,random,video,still] [--pipelines agent,ffmpeg,gstreamer]
//                    [--no-quality] [--peer-kbps N|agent] [--rounds N] [--agent-limit KBPS/FPS]
//                    [--agent-sound on|off]
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { parseArgs } from 'node:util';

import { launch } from '../../tests/e2e/lib/browser.mjs';
import { LIMIT_VARIABLE, markFirstFrame, parseAgentLimit, runAgent } from './agent.mjs';
import { CONTENTS, startContent } from './contents.mjs';
import { loadLatencyProbe } from './latency.mjs';
import { runPeer } from './peers.mjs';
import { combineRounds } from './rounds.mjs';
import { bitrateSvg, contentTable, latencySvg } from './report.mjs';

const PIPELINES = ['agent', 'ffmpeg', 'gstreamer'];

const { values: opts } = parseArgs({
  options: {
    'build-dir': { type: 'string' },
    out: { type: 'string', default: 'artifacts/bench-compare' },
    seconds: { type: 'string', default: '15' },
    warmup: { type: 'string', default: '2' },
    contents: { type: 'string', default: CONTENTS.map((c) => c.name).join(',') },
    pipelines: { type: 'string', default: PIPELINES.join(',') },
    // Without x264's PSNR/SSIM analysis (which all three pay for otherwise).
    'no-quality': { type: 'boolean', default: false },
    // The peers' target rate in kbit/s, or "agent": the rate the agent had on
    // the same screen just before (quality at equal bitrate).
    'peer-kbps': { type: 'string', default: '6000' },
    // Each pipeline this many times per screen; the table shows medians.
    rounds: { type: 'string', default: '1' },
    // Holds the agent to this bitrate (kbit/s) and frame rate, as if its
    // preset had them as ceilings, e.g. 6000/30 for the peers' settings.
    'agent-limit': { type: 'string' },
    // "off": the viewer starts its sessions without sound (as the peers, which
    // capture none), so the agent's figures are the picture's alone.
    'agent-sound': { type: 'string', default: 'on' },
  },
});
const buildDir = path.resolve(opts['build-dir'] ?? process.env.VORN_BUILD_DIR ?? 'build');
const seconds = Number(opts.seconds);
const rounds = Number(opts.rounds);
const warmup = Number(opts.warmup);
const contents = opts.contents.split(',').map((name) => {
  const c = CONTENTS.find((x) => x.name === name);
  if (!c) throw new Error(`unknown content ${name} (known: ${CONTENTS.map((x) => x.name).join(', ')})`);
  return c;
});
const pipelines = opts.pipelines.split(',');
const quality = !opts['no-quality'];
const peerKbps = opts['peer-kbps'];
if (peerKbps === 'agent' ? pipelines[0] !== 'agent' : !(Number(peerKbps) >= 100)) {
  throw new Error('--peer-kbps takes a rate of at least 100 kbit/s, or "agent" with the agent as the first pipeline');
}
for (const p of pipelines) if (!PIPELINES.includes(p)) throw new Error(`unknown pipeline ${p} (known: ${PIPELINES.join(', ')})`);
if (!process.env.DISPLAY) throw new Error('DISPLAY is not set: run on the test desktop');
if (!(seconds > 0 && warmup >= 0)) throw new Error('--seconds must be positive and --warmup not negative');
if (!(Number.isInteger(rounds) && rounds >= 1)) throw new Error('--rounds must be a whole number from 1');
const agentLimit = opts['agent-limit'] === undefined ? null : parseAgentLimit(opts['agent-limit']);
if (opts['agent-limit'] !== undefined && !agentLimit) {
  throw new Error('--agent-limit takes KBPS/FPS, whole numbers (kbit/s 1–10000000, fps 1–240), e.g. 6000/30');
}

if (!['on', 'off'].includes(opts['agent-sound'])) throw new Error('--agent-sound takes on or off');
const agentSound = opts['agent-sound'] === 'on';

const dims = /dimensions:\s+(\d+)x(\d+) pixels/.exec(execFileSync('xdpyinfo').toString());
const [width, height] = dims ? [Number(dims[1]), Number(dims[2])] : [1920, 1080];
const say = (text) => process.stderr.write(`compare: ${text}\n`);

const browser = pipelines.includes('agent') ? await launch({ viewport: { width: 1920, height: 1200 } }) : null;
await browser?.context.addInitScript(markFirstFrame);
if (!agentSound) await browser?.context.addInitScript(() => localStorage.setItem('vorn.sound', 'off'));
const probe = await loadLatencyProbe(buildDir, { rootWidth: width, rootHeight: height });
if (!probe) say('no capture→display latency probe here: the latency column says n/a');

let shown = null;
let probeWindow = null;
const cleanUp = async () => {
  await probeWindow?.stop().catch(() => {});
  await shown?.stop().catch(() => {});
  await browser?.close();
};
for (const signal of ['SIGINT', 'SIGTERM']) process.once(signal, () => cleanUp().finally(() => process.exit(1)));

const runs = [];
try {
  say(`${width}×${height} on ${process.env.DISPLAY}; ${seconds} s per pipeline after ${warmup} s of warm-up` +
    `${rounds > 1 ? `, ${rounds} rounds (medians)` : ''}; ` +
    `x264's PSNR/SSIM analysis ${quality ? 'on in all three (it costs CPU)' : 'off'}` +
    `${agentSound ? '' : '; the agent without sound'}` +
    `${agentLimit ? `; the agent held to ${agentLimit.kbps} kbit/s, ${agentLimit.fps} fps (${LIMIT_VARIABLE})` : ''}`);
  for (const content of contents) {
    shown = await startContent(content.name, { buildDir });
    probeWindow = probe ? await probe.startWindow() : null;
    const byPipeline = new Map(pipelines.map((p) => [p, []]));
    for (let round = 1; round <= rounds; round += 1) {
      for (const pipeline of pipelines) {
        say(`${content.name}: ${pipeline}${rounds > 1 ? ` (round ${round} of ${rounds})` : ''}…`);
        const agentKbps = byPipeline.get('agent')?.at(-1)?.kbps;
        const kbps = peerKbps === 'agent' ? Math.max(100, Math.round(agentKbps || 6000)) : Number(peerKbps);
        const r = pipeline === 'agent'
          ? await runAgent({ buildDir, context: browser.context, seconds, warmup, latency: probe, quality, limit: agentLimit })
          : await runPeer(pipeline, { display: process.env.DISPLAY, width, height, seconds, warmup, quality, kbps });
        if (r.error) say(`${content.name}: ${pipeline} failed: ${r.error}`);
        byPipeline.get(pipeline).push(r);
      }
    }
    const results = pipelines.map((p) => combineRounds(byPipeline.get(p)));
    await probeWindow?.stop();
    probeWindow = null;
    await shown.stop();
    shown = null;
    runs.push({ content, results, agent: results.find((r) => r.pipeline === 'agent') });
  }
} finally {
  await cleanUp();
}

const out = path.resolve(opts.out);
fs.mkdirSync(out, { recursive: true });
const tables = runs.map((run) => contentTable(run.content, run.results, { agentLimit, agentSound })).join('\n\n');
const commands = runs.flatMap((run) => run.results.filter((r) => r.command).map((r) => r.command))
  .filter((c, i, all) => all.indexOf(c) === i);
const text = [tables, '', 'peer commands:', ...commands.map((c) => `  ${c}`)].join('\n');
console.log(text);
fs.writeFileSync(path.join(out, 'table.txt'), `${text}\n`);
fs.writeFileSync(path.join(out, 'results.json'), `${JSON.stringify({ width, height, seconds, warmup, agentLimit, agentSound, runs: runs.map(({ content, results }) => ({ content, results })) }, null, 1)}\n`);
fs.writeFileSync(path.join(out, 'latency.svg'), latencySvg(runs));
fs.writeFileSync(path.join(out, 'bitrate.svg'), bitrateSvg(runs));
console.log(`\nwritten: ${['table.txt', 'results.json', 'latency.svg', 'bitrate.svg'].map((f) => path.join(out, f)).join(', ')}`);
