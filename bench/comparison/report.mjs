// The printed table and the SVG plots of a comparison run.

export const GOALS = {
  cores: 0.35,
  latencyP50: 20,
  latencyP95: 35,
  firstFrameAfterStart: 300,
  firstFrameAfterLoad: 700,
};

const fixed = (v, digits) => (v === null || v === undefined || !Number.isFinite(v) ? '—' : v.toFixed(digits));

// Rows of cells as text columns, the first left-aligned, the rest right-aligned.
export function columns(rows) {
  const widths = [];
  for (const row of rows) row.forEach((cell, i) => { widths[i] = Math.max(widths[i] ?? 0, String(cell).length); });
  return rows.map((row) => row.map((cell, i) => (i === 0 ? String(cell).padEnd(widths[i]) : String(cell).padStart(widths[i]))).join('  ').trimEnd()).join('\n');
}

function latencyCell(r) {
  if (r.pipeline !== 'agent') return '—';
  if (!r.latency) return r.latencyNote ?? 'n/a';
  return `${fixed(r.latency.p50, 0)} / ${fixed(r.latency.p95, 0)} / ${fixed(r.latency.max, 0)}`;
}

function firstFrameCell(r) {
  if (r.pipeline !== 'agent') return '—';
  return `${fixed(r.firstFrame?.afterStart, 0)} / ${fixed(r.firstFrame?.afterLoad, 0)}`;
}

function qualityCell(q) {
  if (!q || q.ssimY === null) return '—';
  return `${q.ssimY.toFixed(4)} (${fixed(q.ssimDb, 1)})`;
}

// The agent's encode thread, with x264's slice threads (thread names lose their digits).
const ENCODE_THREADS = 'vorn.rtc.encode';

const mark = (ok) => (ok === null ? '?' : ok ? 'ok' : 'MISSED');
const atMost = (v, goal) => (v === null || v === undefined || !Number.isFinite(v) ? null : v <= goal);

// The agent's figures against the goals, as one line.
export function goalLine(agent, peers) {
  if (!agent) return '';
  const parts = [];
  // The CPU goal holds at 1080p30: say so when the agent delivered less.
  const short = [];
  if (Number.isFinite(agent.fps) && agent.fps < 29) short.push(`${fixed(agent.fps, 1)} fps`);
  if (agent.size && agent.size !== '1920×1080') short.push(agent.size);
  // ...and at the peers' bitrate: say so when the agent's is more than 15 % off.
  const peerKbps = peers.map((p) => p.kbps).filter(Number.isFinite).sort((a, b) => a - b);
  const peersAt = peerKbps.length ? peerKbps[Math.floor((peerKbps.length - 1) / 2)] : null;
  const offRate = Number.isFinite(agent.kbps) && peersAt > 0 && Math.abs(agent.kbps - peersAt) > 0.15 * peersAt;
  // The encoder's share (x264's own work, in its thread group) and the rest.
  const encoder = agent.threads?.find((t) => t.name === ENCODE_THREADS)?.cores;
  const split = Number.isFinite(encoder) && Number.isFinite(agent.cores)
    ? ` (encoder ${fixed(encoder, 2)}, the rest ${fixed(agent.cores - encoder, 2)})` : '';
  parts.push(`CPU ${fixed(agent.cores, 2)} ≤ ${GOALS.cores} core ${mark(atMost(agent.cores, GOALS.cores))}${split}` +
    (short.length ? ` (at only ${short.join(', ')})` : '') +
    (offRate ? ` (at ${fixed(agent.kbps / 1000, 2)} Mbit/s, the peers at ${fixed(peersAt / 1000, 2)})` : ''));
  // Same bitrate and quality as the peers: the agent's SSIM beside the best peer's.
  const peerSsim = peers.map((p) => p.quality?.ssimDb).filter(Number.isFinite);
  if (Number.isFinite(agent.quality?.ssimDb) && peerSsim.length) {
    const best = Math.max(...peerSsim);
    parts.push(`SSIM ${fixed(agent.quality.ssimDb, 1)} dB vs peers' best ${fixed(best, 1)} dB ${mark(agent.quality.ssimDb >= best - 0.5)}`);
  }
  if (agent.latency) {
    parts.push(`p50 ${fixed(agent.latency.p50, 0)} ≤ ${GOALS.latencyP50} ms ${mark(atMost(agent.latency.p50, GOALS.latencyP50))}`);
    parts.push(`p95 ${fixed(agent.latency.p95, 0)} ≤ ${GOALS.latencyP95} ms ${mark(atMost(agent.latency.p95, GOALS.latencyP95))}`);
  } else {
    parts.push(`latency ${agent.latencyNote ?? 'n/a'}`);
  }
  const ff = agent.firstFrame ?? {};
  parts.push(`first frame ${fixed(ff.afterStart, 0)} ≤ ${GOALS.firstFrameAfterStart} ms after "start" ${mark(atMost(ff.afterStart, GOALS.firstFrameAfterStart))}`);
  parts.push(`${fixed(ff.afterLoad, 0)} ≤ ${GOALS.firstFrameAfterLoad} ms after load ${mark(atMost(ff.afterLoad, GOALS.firstFrameAfterLoad))}`);
  return `agent against the goals: ${parts.join('; ')}`;
}

// Where the agent's CPU goes: its busiest thread groups (x264's threads with
// "vorn.rtc.encode", capture in "vorn.desktop.sc…", the send path from the
// payloader to the socket in "appsrc:src", one such thread per stream).
export function threadLine(agent, shown = 6) {
  const threads = agent?.threads ?? [];
  if (!threads.length) return '';
  const top = threads.slice(0, shown).map((t) => `${t.name} ${fixed(t.cores, 3)}`);
  const rest = threads.slice(shown).reduce((sum, t) => sum + t.cores, 0);
  if (rest > 0) top.push(`others ${fixed(rest, 3)}`);
  return `agent's threads (cores): ${top.join(', ')}`;
}

// What the agent was allowed, so its figures are read right: its preset's own
// ceiling or the --agent-limit it was held to, and whether it sent sound.
export function settingsLine(agentLimit, agentSound = true) {
  const ceiling = agentLimit
    ? `agent held to ≤ ${agentLimit.kbps} kbit/s, ≤ ${agentLimit.fps} fps (--agent-limit)`
    : 'agent at its preset\'s own ceiling (no --agent-limit)';
  return `${ceiling}${agentSound ? ', with sound' : ', without sound (--agent-sound off)'}; peers at 30 fps, no sound`;
}

// One content's table: a header (with the agent's settings when given), a
// row per pipeline, the goals, where the agent's CPU went and any failures.
export function contentTable(content, results, { agentLimit, agentSound } = {}) {
  const rows = [[
    'pipeline', 'picture', 'fps', 'Mbit/s', 'CPU cores', 'peak RSS MiB', 'SSIM Y (dB)', 'PSNR Y dB', 'avg QP',
    'latency p50/p95/max ms', 'first frame start/load ms',
  ]];
  for (const r of results) {
    rows.push([
      r.label ?? r.pipeline,
      r.size ?? '—',
      fixed(r.fps, 1),
      fixed(r.kbps === null || r.kbps === undefined ? null : r.kbps / 1000, 2),
      fixed(r.cores, 2),
      fixed(r.peakRssKb ? r.peakRssKb / 1024 : null, 0),
      qualityCell(r.quality),
      fixed(r.quality?.psnrY, 2),
      fixed(r.avgQp, 1),
      latencyCell(r),
      firstFrameCell(r),
    ]);
  }
  rows.push(['goal (agent)', '1920×1080', '30', '', `≤ ${GOALS.cores}`, '', '≥ peers', '', '',
    `≤ ${GOALS.latencyP50} / ≤ ${GOALS.latencyP95} / —`, `≤ ${GOALS.firstFrameAfterStart} / ≤ ${GOALS.firstFrameAfterLoad}`]);
  const agent = results.find((r) => r.pipeline === 'agent');
  const peers = results.filter((r) => r.pipeline !== 'agent');
  const notes = results.filter((r) => r.error).map((r) => `${r.label ?? r.pipeline} failed: ${r.error}`);
  const settings = agentLimit === undefined ? '' : settingsLine(agentLimit, agentSound);
  return [`== ${content.title}`, settings, columns(rows), goalLine(agent, peers), threadLine(agent), ...notes]
    .filter(Boolean).join('\n');
}

// ---- SVG ---------------------------------------------------------------------

export const COLOURS = { agent: '#d62728', ffmpeg: '#1f77b4', gstreamer: '#2ca02c' };
const PALETTE = ['#d62728', '#1f77b4', '#2ca02c', '#ff7f0e', '#9467bd', '#8c564b'];

const escape = (s) => String(s).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');

// A "nice" upper bound for an axis.
export function niceMax(v) {
  if (!(v > 0)) return 1;
  const p = 10 ** Math.floor(Math.log10(v));
  for (const m of [1, 2, 2.5, 5, 10]) if (v <= m * p) return m * p;
  return 10 * p;
}

// One plot panel at (x, y) of w × h: axes, ticks, the series as polylines,
// vertical marks (e.g. goals) and a legend.
export function panel({ x, y, w, h, title, xLabel, yLabel, series, xMax, yMax, marks = [], legendBelow = false }) {
  const left = x + 60;
  const top = y + 28;
  const pw = w - 80;
  const ph = h - 70;
  const allX = series.flatMap((s) => s.points.map((p) => p[0]));
  const allY = series.flatMap((s) => s.points.map((p) => p[1]));
  const xm = xMax ?? niceMax(Math.max(0, ...allX));
  const ym = yMax ?? niceMax(Math.max(0, ...allY));
  const sx = (v) => left + (Math.min(v, xm) / xm) * pw;
  const sy = (v) => top + ph - (Math.min(v, ym) / ym) * ph;
  const out = [];
  out.push(`<text x="${x + w / 2}" y="${y + 18}" text-anchor="middle" font-size="14" font-weight="bold">${escape(title)}</text>`);
  out.push(`<rect x="${left}" y="${top}" width="${pw}" height="${ph}" fill="none" stroke="#888"/>`);
  for (let i = 0; i <= 5; i += 1) {
    const xv = (xm * i) / 5;
    const yv = (ym * i) / 5;
    out.push(`<line x1="${sx(xv)}" y1="${top + ph}" x2="${sx(xv)}" y2="${top + ph + 4}" stroke="#888"/>`);
    out.push(`<text x="${sx(xv)}" y="${top + ph + 16}" text-anchor="middle" font-size="11">${+xv.toFixed(2)}</text>`);
    out.push(`<line x1="${left}" y1="${sy(yv)}" x2="${left + pw}" y2="${sy(yv)}" stroke="#eee"/>`);
    out.push(`<text x="${left - 6}" y="${sy(yv) + 4}" text-anchor="end" font-size="11">${+yv.toFixed(2)}</text>`);
  }
  out.push(`<text x="${left + pw / 2}" y="${top + ph + 34}" text-anchor="middle" font-size="12">${escape(xLabel)}</text>`);
  out.push(`<text x="${x + 14}" y="${top + ph / 2}" text-anchor="middle" font-size="12" transform="rotate(-90 ${x + 14} ${top + ph / 2})">${escape(yLabel)}</text>`);
  marks.forEach((m, i) => {
    if (!(m.x <= xm)) return;
    out.push(`<line x1="${sx(m.x)}" y1="${top}" x2="${sx(m.x)}" y2="${top + ph}" stroke="#999" stroke-dasharray="4 3"/>`);
    out.push(`<text x="${sx(m.x) + 3}" y="${top + 12 + i * 12}" font-size="10" fill="#666">${escape(m.label)}</text>`);
  });
  series.forEach((s, i) => {
    const colour = s.colour ?? PALETTE[i % PALETTE.length];
    if (s.points.length) {
      const pts = s.points.map(([px, py]) => `${sx(px).toFixed(1)},${sy(py).toFixed(1)}`).join(' ');
      out.push(`<polyline fill="none" stroke="${colour}" stroke-width="1.5" points="${pts}"/>`);
    }
    const ly = legendBelow ? top + ph - 8 - (series.length - i) * 16 : top + 8 + i * 16;
    out.push(`<rect x="${left + pw - 150}" y="${ly}" width="10" height="10" fill="${colour}"/>`);
    out.push(`<text x="${left + pw - 135}" y="${ly + 9}" font-size="11">${escape(s.name)}${s.points.length ? '' : ' (no data)'}</text>`);
  });
  return out.join('\n');
}

export function svgDocument(width, height, body) {
  return `<?xml version="1.0" encoding="UTF-8"?>\n<svg xmlns="http://www.w3.org/2000/svg" width="${width}" height="${height}" viewBox="0 0 ${width} ${height}" font-family="sans-serif">\n<rect width="100%" height="100%" fill="white"/>\n${body}\n</svg>\n`;
}

// The share of samples at or below each value: [[value, share], …].
export function cumulative(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted.map((v, i) => [v, (i + 1) / sorted.length]);
}

// Capture→display latency of the agent: its distribution per content.
export function latencySvg(runs) {
  const series = runs.map((run, i) => ({
    name: `${run.content.name}${run.agent?.latencySamples?.length ? ` (${run.agent.latencySamples.length})` : ''}`,
    colour: PALETTE[i % PALETTE.length],
    points: cumulative(run.agent?.latencySamples ?? []),
  }));
  const longest = Math.max(0, ...runs.flatMap((r) => r.agent?.latencySamples ?? []));
  const body = panel({
    x: 0, y: 0, w: 900, h: 460,
    title: 'agent: capture→display latency, share of pictures at or below',
    xLabel: 'ms', yLabel: 'share', series, yMax: 1,
    xMax: niceMax(Math.min(Math.max(longest, 60), 400)),
    marks: [{ x: GOALS.latencyP50, label: 'p50 goal' }, { x: GOALS.latencyP95, label: 'p95 goal' }],
    legendBelow: true,
  });
  return svgDocument(900, 460, body);
}

// Bitrate over time, one panel per content, a line per pipeline.
export function bitrateSvg(runs) {
  const h = 300;
  const body = runs.map((run, i) => panel({
    x: 0, y: i * h, w: 900, h,
    title: `bitrate: ${run.content.title}`,
    xLabel: 's since the pipeline started (the agent: since the page began to load)', yLabel: 'Mbit/s',
    series: run.results.map((r) => ({
      name: r.label ?? r.pipeline,
      colour: COLOURS[r.pipeline],
      points: (r.series ?? []).map((s) => [s.t, s.kbps / 1000]),
    })),
  })).join('\n');
  return svgDocument(900, Math.max(1, runs.length) * h, body);
}
