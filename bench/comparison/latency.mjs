// The capture→display latency probe: a window that shows the wall clock as a
// code in a corner of the screen (build/bench/timecode_window) and the reader
// of that code in the viewer's page (tests/e2e/lib/timecode.mjs). Null when
// this tree lacks either.
import fs from 'node:fs';
import path from 'node:path';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function loadLatencyProbe(buildDir, root) {
  const binary = path.join(buildDir, 'bench', 'timecode_window');
  const reader = new URL('../../tests/e2e/lib/timecode.mjs', import.meta.url);
  if (!fs.existsSync(binary) || !fs.existsSync(reader)) return null;
  const { readTimecodes, startTimecodeWindow } = await import(reader);
  let geometry = null;
  return {
    // Shows the code (above the content); stop() takes it away.
    async startWindow() {
      const shown = await startTimecodeWindow({ buildDir });
      geometry = shown;
      return shown;
    },
    // The latency of each picture the page shows for `seconds`, in ms, and
    // how many pictures had no readable code.
    async measure(page, seconds) {
      if (!geometry) return { samples: [], unread: 0 };
      const reading = await readTimecodes(page, geometry, { ...root, canvas: '#screen' });
      await sleep(seconds * 1000);
      const taken = await reading.take();
      await reading.stop();
      return taken;
    },
  };
}
