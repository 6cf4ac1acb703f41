// Reads the time code that bench/timecode_window draws on the desktop back from
// the viewer's decoded video, picture by picture, and turns it into
// capture→display latency samples: the wall clock when the browser shows the
// picture minus the wall clock the code says (host and browser share a clock
// when they run on one machine).
//
// The code (see bench/TimecodeWindow.cc): a grid of `columns` x `rows` blocks
// of `block` root pixels at (x, y); block 0 white, block 1 black, 32 bits of
// the clock in ms (low 32 bits, most significant first), their CRC-8
// (polynomial 0x07), then the marker 1 0 1 1 0 0.
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import path from 'node:path';
import readline from 'node:readline';

// Starts build/bench/timecode_window on the current DISPLAY; resolves with its
// geometry ({x, y, block, columns, rows}) and stop().
export async function startTimecodeWindow({ buildDir, x = 0, y = 0, block = 24, hz = 250 }) {
  const binary = path.join(buildDir, 'bench', 'timecode_window');
  const args = ['--x', x, '--y', y, '--block', block, '--hz', hz].map(String);
  const child = spawn(binary, args, { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = readline.createInterface({ input: child.stdout });
  const ready = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('timecode_window did not come up')), 10000);
    child.once('exit', (code) => reject(new Error(`timecode_window exited with ${code}`)));
    lines.once('line', (line) => {
      clearTimeout(timer);
      resolve(JSON.parse(line));
    });
  });
  return {
    x: ready.x, y: ready.y, block: ready.block, columns: ready.columns, rows: ready.rows,
    async stop() {
      if (child.exitCode !== null) return;
      child.stdin.end();
      await once(child, 'exit');
    },
  };
}

// The CRC-8 of a 32-bit value (four bytes, most significant first).
export function crc8(value) {
  let crc = 0;
  for (let shift = 24; shift >= 0; shift -= 8) {
    crc ^= (value >>> shift) & 0xff;
    for (let bit = 0; bit < 8; bit += 1) crc = crc & 0x80 ? ((crc << 1) ^ 0x07) & 0xff : (crc << 1) & 0xff;
  }
  return crc;
}

// The clock value (low 32 bits of ms) of the block levels (0..255, one per
// block in code order), or null when they hold no valid code. Self-contained:
// the page runs a copy of it.
export function decodeLevels(levels) {
  const marker = [1, 0, 1, 1, 0, 0];
  if (levels.length !== 2 + 32 + 8 + marker.length) return null;
  const white = levels[0];
  const black = levels[1];
  if (white - black < 64) return null;
  const bits = levels.map((l) => (l > (white + black) / 2 ? 1 : 0));
  let value = 0;
  for (let i = 0; i < 32; i += 1) value = value * 2 + bits[2 + i];
  let check = 0;
  for (let i = 0; i < 8; i += 1) check = check * 2 + bits[34 + i];
  let crc = 0;
  for (let shift = 24; shift >= 0; shift -= 8) {
    crc ^= Math.floor(value / 2 ** shift) & 0xff;
    for (let bit = 0; bit < 8; bit += 1) crc = crc & 0x80 ? ((crc << 1) ^ 0x07) & 0xff : (crc << 1) & 0xff;
  }
  if (check !== crc) return null;
  for (let i = 0; i < marker.length; i += 1) if (bits[42 + i] !== marker[i]) return null;
  return value;
}

// How many ms a wall-clock time (ms) is past a 32-bit code, or null when the
// code is not from the last minute.
export function ageOf(nowMs, code) {
  const span = 4294967296;
  const age = (((Math.floor(nowMs) % span) - code) % span + span) % span + (nowMs % 1);
  return age < 60000 ? age : null;
}

// In the page: decodes the code from each new picture of the video element.
// Runs in the browser, with copies of decodeLevels and ageOf passed as text.
function sampler({ geometry, rootWidth, rootHeight, selector, canvasSelector, decodeSource, ageSource, breakdown }) {
  const decode = new Function(`return (${decodeSource})`)();
  const age = new Function(`return (${ageSource})`)();
  const { x, y, block, columns, rows } = geometry;
  // details: with `breakdown`, each read picture's times (wall-clock ms) as
  // the browser reports them, to put beside the sender's own.
  // paused: pictures go by unread (the page's own load without the reader's).
  const state = { samples: [], details: [], unread: 0, running: true, paused: false };
  const video = document.querySelector(selector);
  let canvas = null;
  let context = null;
  // With `canvasSelector`: the canvas the viewer paints each picture on (the
  // picture letterboxed in it), which is what the user sees, unless the page
  // shows the video itself (the canvas hidden).
  const painted = canvasSelector ? document.querySelector(canvasSelector) : null;
  const shown = painted && getComputedStyle(painted).display !== 'none' ? painted : null;
  const shownContext = shown ? shown.getContext('2d') : null;
  // Luminance (0..255) of the code's area, `w` x `h` pixels of the decoded
  // picture, with the picture's scale. Only that area is copied out of the
  // frame where the browser allows it (WebCodecs); else through a canvas.
  const lumaOf = async (sx, sy) => {
    const left = Math.floor((x * sx) / 2) * 2;
    const top = Math.floor((y * sy) / 2) * 2;
    const w = Math.max(2, Math.ceil((columns * block * sx) / 2) * 2);
    const h = Math.max(2, Math.ceil((rows * block * sy) / 2) * 2);
    // The video's current picture (the callback may run late, after newer
    // pictures came: the picture the callback was called for is gone by
    // then). A viewer that paints it on a canvas may show an older one:
    // see canvasLumaOf.
    const shownAt = Date.now();
    if (typeof VideoFrame === 'function') {
      const frame = new VideoFrame(video);
      try {
        const format = frame.format;
        if (format && /^(I420|I420A|I422|I444|NV12)$/.test(format)) {
          const rect = { x: left, y: top, width: w, height: h };
          const bytes = new Uint8Array(frame.allocationSize({ rect }));
          const layout = await frame.copyTo(bytes, { rect });
          const { offset, stride } = layout[0];
          const luma = new Float32Array(w * h);
          for (let r = 0; r < h; r += 1) {
            for (let c = 0; c < w; c += 1) luma[r * w + c] = bytes[offset + r * stride + c];
          }
          return { luma, w, h, shownAt, timestamp: frame.timestamp };
        }
      } finally {
        frame.close();
      }
    }
    if (!canvas || canvas.width !== w || canvas.height !== h) {
      canvas = new OffscreenCanvas(w, h);
      context = canvas.getContext('2d', { willReadFrequently: true });
    }
    context.drawImage(video, left, top, w, h, 0, 0, w, h);
    const pixels = context.getImageData(0, 0, w, h).data;
    const luma = new Float32Array(w * h);
    for (let i = 0; i < w * h; i += 1) {
      luma[i] = (pixels[i * 4] * 2 + pixels[i * 4 + 1] * 5 + pixels[i * 4 + 2]) / 8;
    }
    return { luma, w, h, shownAt };
  };
  // The same from the viewer's canvas as painted now. The viewer's own frame
  // callback, which runs before this reader's, has painted it: reading the
  // video instead would give the picture decoded meanwhile, newer than the
  // one on the screen when painting takes long.
  const canvasLumaOf = () => {
    const vw = video.videoWidth;
    const vh = video.videoHeight;
    const scale = Math.min(shown.width / vw, shown.height / vh);
    const s = (scale * vw) / rootWidth;
    const boxX = (shown.width - vw * scale) / 2;
    const boxY = (shown.height - vh * scale) / 2;
    const left = Math.floor(boxX + x * s);
    const top = Math.floor(boxY + y * s);
    const w = Math.max(1, Math.ceil(columns * block * s));
    const h = Math.max(1, Math.ceil(rows * block * s));
    const shownAt = Date.now();
    const pixels = shownContext.getImageData(left, top, w, h).data;
    const luma = new Float32Array(w * h);
    for (let i = 0; i < w * h; i += 1) {
      luma[i] = (pixels[i * 4] * 2 + pixels[i * 4 + 1] * 5 + pixels[i * 4 + 2]) / 8;
    }
    return { luma, w, h, shownAt, cw: block * s, ch: block * s, offX: boxX + x * s - left, offY: boxY + y * s - top };
  };
  const tick = async (_now, metadata) => {
    if (!state.running) return;
    video.requestVideoFrameCallback(tick);
    if (state.paused) return;
    const sx = video.videoWidth / rootWidth;
    const sy = video.videoHeight / rootHeight;
    let area;
    try {
      area = shown ? canvasLumaOf() : await lumaOf(sx, sy);
    } catch {
      state.unread += 1;
      return;
    }
    const { luma, w, shownAt, timestamp } = area;
    const cw = area.cw ?? block * sx;
    const ch = area.ch ?? block * sy;
    const offX = area.offX ?? x * sx - Math.floor((x * sx) / 2) * 2;
    const offY = area.offY ?? y * sy - Math.floor((y * sy) / 2) * 2;
    const levels = [];
    for (let i = 0; i < columns * rows; i += 1) {
      // The middle half of each block, away from edges the codec blurs.
      const x0 = Math.floor(offX + (i % columns) * cw + cw / 4);
      const y0 = Math.floor(offY + Math.floor(i / columns) * ch + ch / 4);
      const x1 = Math.max(x0 + 1, Math.floor(x0 + cw / 2));
      const y1 = Math.max(y0 + 1, Math.floor(y0 + ch / 2));
      let sum = 0;
      let n = 0;
      for (let py = y0; py < y1; py += 1) {
        for (let px = x0; px < x1; px += 1) {
          sum += luma[py * w + px];
          n += 1;
        }
      }
      levels.push(sum / n);
    }
    const code = decode(levels);
    const ms = code === null ? null : age(shownAt, code);
    if (ms === null) state.unread += 1;
    else state.samples.push(ms);
    if (ms !== null && breakdown && metadata && typeof metadata.rtpTimestamp === 'number') {
      // The picture read may be newer than the one the callback is for (it
      // ran late): its RTP timestamp follows from its media time (µs, the RTP
      // clock's 90 kHz), and the browser's times are known only for the
      // callback's own picture.
      const laterUs = typeof timestamp === 'number' ? timestamp - metadata.mediaTime * 1e6 : 0;
      const own = Math.abs(laterUs) < 500;
      const wall = (t) => (own && typeof t === 'number' ? performance.timeOrigin + t : null);
      state.details.push({
        drawn: shownAt - ms,
        shown: shownAt,
        rtp: (metadata.rtpTimestamp + Math.round(laterUs * 0.09)) >>> 0,
        received: wall(metadata.receiveTime),
        presented: wall(metadata.presentationTime),
        processing: own && typeof metadata.processingDuration === 'number' ? metadata.processingDuration * 1000 : null,
      });
    }
  };
  video.requestVideoFrameCallback(tick);
  window.vornTimecode = state;
}

// Starts reading in `page` (a playwright or puppeteer page showing the
// desktop in the <video> that `selector` finds, the viewer's by default);
// root: the desktop's size in root pixels. With `canvas` (a selector, e.g. the
// viewer's "#screen"), the code is read from that canvas when the page shows
// it, i.e. paints each picture of the video on it, letterboxed, right after
// the picture came: the latency then includes the painting, as the user sees
// it. A hidden canvas means the video itself is shown: it is read as without.
// Returns take(), which hands over the samples (ms) gathered since the last
// take() and how many pictures showed no readable code (with `breakdown`, also
// each sample's browser-side times as `details`), pause(on), which lets
// pictures go by unread meanwhile, and stop().
export async function readTimecodes(page, geometry, {
  rootWidth, rootHeight, selector = '#video', canvas = null, breakdown = false,
}) {
  await page.evaluate(sampler, {
    geometry: { x: geometry.x, y: geometry.y, block: geometry.block, columns: geometry.columns, rows: geometry.rows },
    rootWidth,
    rootHeight,
    selector,
    canvasSelector: canvas,
    decodeSource: decodeLevels.toString(),
    ageSource: ageOf.toString(),
    breakdown,
  });
  return {
    async take() {
      return page.evaluate(() => {
        const s = window.vornTimecode;
        const out = { samples: s.samples, details: s.details, unread: s.unread };
        s.samples = [];
        s.details = [];
        s.unread = 0;
        return out;
      });
    },
    async pause(paused) {
      await page.evaluate((p) => { window.vornTimecode.paused = p; }, paused);
    },
    async stop() {
      await page.evaluate(() => { window.vornTimecode.running = false; });
    },
  };
}

// p50/p95/max of samples (ms), rounded to 0.1 ms.
export function summarize(samples) {
  if (!samples.length) return { count: 0, p50: null, p95: null, max: null };
  const sorted = [...samples].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  const r = (v) => Math.round(v * 10) / 10;
  return { count: sorted.length, p50: r(at(0.5)), p95: r(at(0.95)), max: r(sorted[sorted.length - 1]) };
}
