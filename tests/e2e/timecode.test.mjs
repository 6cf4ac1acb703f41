// bench/timecode_window and the reader in lib/timecode.mjs agree on the code:
// what the window draws on the test desktop, read from the root window,
// decodes to the wall clock of a moment ago.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { after, before, test } from 'node:test';

import { ageOf, decodeLevels, startTimecodeWindow } from './lib/timecode.mjs';

const buildDir = process.env.VORN_BUILD_DIR;
if (!buildDir) throw new Error('VORN_BUILD_DIR must name the build directory');
if (!process.env.DISPLAY) throw new Error('DISPLAY is not set: run on the test desktop');

// The root window as {width, height, luma(x, y)}, from xwd's ZPixmap dump
// (32 bits per pixel, as the test desktop's depth-24 screen gives).
function rootPicture() {
  const dump = execFileSync('xwd', ['-root', '-silent'], { maxBuffer: 64 * 1024 * 1024 });
  const field = (i) => dump.readUInt32BE(i * 4);
  const [headerSize, width, height, byteOrder, bitsPerPixel, bytesPerLine, colours] =
    [field(0), field(4), field(5), field(7), field(11), field(12), field(19)];
  assert.equal(bitsPerPixel, 32, 'a 32-bit screen');
  const [red, green, blue] = [field(14), field(15), field(16)];
  const shift = (mask) => Math.log2(mask & -mask);
  const start = headerSize + colours * 12;
  return {
    width,
    height,
    luma(x, y) {
      const at = start + y * bytesPerLine + x * 4;
      const p = byteOrder === 0 ? dump.readUInt32LE(at) : dump.readUInt32BE(at);
      const channel = (mask) => ((p & mask) >>> 0) / 2 ** shift(mask);
      return (channel(red) * 2 + channel(green) * 5 + channel(blue)) / 8;
    },
  };
}

let window;
before(async () => {
  window = await startTimecodeWindow({ buildDir, x: 40, y: 30, block: 12 });
});
after(async () => {
  await window?.stop();
});

test('the drawn code is the wall clock of a moment ago, and a changed block spoils it', async () => {
  // The window may be between two codes when the dump is taken: a few tries.
  let levels = null;
  let age = null;
  for (let i = 0; i < 20 && age === null; i += 1) {
    const picture = rootPicture();
    const takenAt = Date.now();  // the code shown is from before this
    levels = [];
    for (let b = 0; b < window.columns * window.rows; b += 1) {
      const cx = window.x + (b % window.columns) * window.block + window.block / 2;
      const cy = window.y + Math.floor(b / window.columns) * window.block + window.block / 2;
      levels.push(picture.luma(cx, cy));
    }
    const code = decodeLevels(levels);
    if (code !== null) age = ageOf(takenAt, code);
  }
  assert.notEqual(age, null, `no code read; last levels: ${levels.map(Math.round)}`);
  assert.ok(age >= 0 && age < 5000, `the code is ${age} ms old`);
  // One data block flipped: the check fails and the code is not taken.
  const spoiled = [...levels];
  spoiled[10] = spoiled[10] > 128 ? 0 : 255;
  assert.equal(decodeLevels(spoiled), null);
});
