// Choosing which remote monitor to watch: with a second output enabled on the
// test desktop, the viewer lists both, switches the stream to the second one
// without a new session, and a click lands on that monitor at the right pixel.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { after, before, test } from 'node:test';

import { launch, openViewer, screenshot } from './lib/browser.mjs';
import { startHost } from './lib/host.mjs';
import { clickSlack, pagePointOf } from './lib/stream.mjs';
import { startRecordingClient } from './lib/xclient.mjs';

const buildDir = process.env.VORN_BUILD_DIR;
if (!buildDir) throw new Error('VORN_BUILD_DIR must name the build directory');
if (!process.env.DISPLAY) throw new Error('DISPLAY is not set: run on the test desktop');

const MODE = 'vorn-e2e-1280x1024';
const second = { name: 'DUMMY1', x: 1920, y: 0, w: 1280, h: 1024 };
const xrandr = (...args) => execFileSync('xrandr', args, { stdio: ['ignore', 'ignore', 'pipe'] });

function addSecondOutput() {
  xrandr('--newmode', MODE, '108.88', '1280', '1360', '1496', '1712', '1024', '1025', '1028', '1060', '-hsync', '+vsync');
  xrandr('--addmode', second.name, MODE);
  xrandr('--output', second.name, '--mode', MODE, '--right-of', 'DUMMY0');
}

function removeSecondOutput() {
  const quiet = (...args) => { try { xrandr(...args); } catch { /* already gone */ } };
  quiet('--output', second.name, '--off');
  quiet('--output', 'DUMMY0', '--primary', '--fb', '1920x1080');
  quiet('--delmode', second.name, MODE);
  quiet('--rmmode', MODE);
}

let host;
let browser;
let client;

before(async () => {
  removeSecondOutput();
  addSecondOutput();
  host = await startHost({ buildDir });
  browser = await launch();
});

after(async () => {
  await client?.stop();
  await browser?.close();
  const code = await host?.stop();
  removeSecondOutput();
  assert.equal(code, 0, `desktop-host ended with ${code}`);
});

test('the viewer switches to the second monitor and input follows it', async () => {
  const place = { x: second.x + 200, y: second.y + 150, w: 600, h: 400 };
  client = await startRecordingClient({ buildDir, ...place });
  const { page } = await openViewer(browser.context, host.url);
  await page.waitForFunction(() => document.body.dataset.state === 'streaming', null, { timeout: 20000 });
  await page.waitForFunction(() => document.getElementById('video').videoWidth > 0, null, { timeout: 20000 });
  const session = await page.evaluate(() => document.body.dataset.session);

  await page.click('#menu-display summary');
  await page.waitForFunction(() => !document.getElementById('monitor-row').hidden, null, { timeout: 10000 });
  const options = await page.$$eval('#monitor option', (os) => os.map((o) => ({ value: o.value, label: o.textContent, selected: o.selected })));
  assert.equal(options.length, 2, JSON.stringify(options));
  assert.ok(options[0].selected && options[0].label.includes('(main)'), JSON.stringify(options));
  const target = options.find((o) => o.label.startsWith(`${second.name} — 1280×1024 at 1920,0`));
  assert.ok(target, JSON.stringify(options));
  await page.selectOption('#monitor', target.value);

  // The same session now shows a picture of the second monitor's shape.
  await page.waitForFunction(() => {
    const v = document.getElementById('video');
    return v.videoHeight > 0 && Math.abs(v.videoWidth / v.videoHeight - 1280 / 1024) < 0.02;
  }, null, { timeout: 20000, polling: 200 });
  assert.equal(await page.evaluate(() => document.body.dataset.session), session);
  await page.keyboard.press('Escape');

  // A point inside the client's window, in the second monitor's own pixels.
  const aim = { x: place.x - second.x + 131, y: place.y - second.y + 77 };
  const at = await pagePointOf(page, aim, second.w, second.h);
  await page.mouse.click(at.x, at.y);
  const events = await client.waitFor((es) => es.some((e) => e.kind === 'buttonRelease'), 'a click');
  const press = events.find((e) => e.kind === 'buttonPress');
  const slack = await clickSlack(page, second.w);
  const want = { x: second.x + aim.x, y: second.y + aim.y };
  assert.ok(Math.abs(press.rootX - want.x) <= slack && Math.abs(press.rootY - want.y) <= slack,
    `pressed at ${press.rootX},${press.rootY}, aimed at ${want.x},${want.y} (±${slack})`);
  await screenshot(page, 'viewer-second-monitor.png');
  await page.close();
});
