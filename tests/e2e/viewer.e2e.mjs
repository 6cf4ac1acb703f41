// desktop-host and its viewer in Debian's Chromium, on the test desktop.
//
// The checks come in two groups: the host socket (always), and the picture
// stream (only once the agent answers "start" with an offer; until then the
// group is skipped with its reason). New streaming checks go into the second
// group and get a page that is already live.
import assert from 'node:assert/strict';
import http from 'node:http';
import { after, before, describe, test } from 'node:test';

import { launch, openViewer, screenshot } from './lib/browser.mjs';
import { startHost } from './lib/host.mjs';
import { setUpLoopback } from './lib/loopback.js';

const buildDir = process.env.VORN_BUILD_DIR;
if (!buildDir) throw new Error('VORN_BUILD_DIR must name the build directory');
if (!process.env.DISPLAY) throw new Error('DISPLAY is not set: run on the test desktop');

// A GET with the path exactly as given (fetch would tidy away the "..").
function rawStatus(origin, rawPath) {
  const { hostname, port } = new URL(origin);
  return new Promise((resolve, reject) => {
    const req = http.request({ host: hostname, port, path: rawPath, headers: { Connection: 'Upgrade', Upgrade: 'websocket', 'Sec-WebSocket-Version': '13', 'Sec-WebSocket-Key': 'dGhlIHNhbXBsZSBub25jZQ==' } }, (res) => {
      res.resume();
      resolve(res.statusCode);
    });
    req.on('upgrade', (res, socket) => {
      socket.destroy();
      resolve(res.statusCode);
    });
    req.on('error', reject);
    req.end();
  });
}

const typesOf = (frames) => frames.filter(Boolean).map((f) => f.type);
const state = (page) => page.evaluate(() => document.body.dataset.state);
const session = (page) => page.evaluate(() => document.body.dataset.session || null);

async function welcomed(page) {
  await page.waitForFunction(() => document.body.dataset.session, null, { timeout: 15000 });
  return session(page);
}

let host;
let browser;

before(async () => {
  host = await startHost({ buildDir });
  browser = await launch();
});

after(async () => {
  await browser?.close();
  const code = await host?.stop();
  assert.equal(code, 0, `desktop-host ended with ${code}`);
});

describe('host socket', () => {
  test('the page connects, says hello with its features and is welcomed', async () => {
    const { page, socket } = await openViewer(browser.context, host.url);
    const id = await welcomed(page);
    assert.match(id, /^[0-9a-f]{12}$/);
    const hello = socket.sent.find((f) => f?.type === 'hello');
    assert.ok(hello, `frames sent: ${JSON.stringify(typesOf(socket.sent))}`);
    for (const feature of ['cursor', 'aux', 'iceRestart', 'move', 'webp', 'display', 'files']) {
      assert.equal(hello.features[feature], true, feature);
    }
    assert.equal(typeof hello.features.audio, 'boolean');
    assert.equal(hello.quality, 'auto');
    const welcome = socket.received.find((f) => f?.type === 'welcome');
    assert.equal(welcome.session, id);
    assert.ok(Array.isArray(welcome.iceServers));
    assert.notEqual(await state(page), 'refused');
    // The controls work without a picture and without raising errors.
    await page.click('#menu-display summary');
    await page.waitForFunction(() => document.querySelectorAll('#modes option').length >= 1);
    await page.click('#menu-machine summary');
    await page.fill('#unlock-password', 'not-a-real-password');
    await page.click('#unlock-form button[type="submit"]');
    assert.equal(await page.inputValue('#unlock-password'), '');
    const unlock = socket.sent.find((f) => f?.type === 'guard' && f.op === 'unlock');
    assert.deepEqual(unlock, { type: 'guard', op: 'unlock', p: 'not-a-real-password' });
    await page.click('#menu-machine summary');
    await page.selectOption('#quality', 'saver');
    await page.waitForFunction(() => localStorage.getItem('vorn.quality') === 'saver');
    assert.ok(socket.sent.some((f) => f?.type === 'quality' && f.quality === 'saver'));
    await page.selectOption('#quality', 'auto');
    assert.deepEqual(socket.errors, []);
    await screenshot(page, 'viewer.png');
    await page.close();
  });

  test('a reload starts a new session', async () => {
    const { page } = await openViewer(browser.context, host.url);
    const first = await welcomed(page);
    await page.reload();
    const second = await welcomed(page);
    assert.notEqual(second, first);
    await page.close();
  });

  test('a second page takes over and the first is told', async () => {
    const one = await openViewer(browser.context, host.url);
    await welcomed(one.page);
    const two = await openViewer(browser.context, host.url);
    await welcomed(two.page);
    await one.page.waitForFunction(() => document.body.dataset.state === 'ended', null, { timeout: 10000 });
    assert.ok(one.socket.received.some((f) => f?.type === 'bye' && f.reason === 'taken-over'));
    assert.match(await one.page.textContent('#notice'), /took over/);
    assert.notEqual(await state(two.page), 'ended');
    await one.page.close();
    await two.page.close();
  });

  test('a wrong or missing token gets nothing and the page says so', async () => {
    const cases = [
      [`${host.origin}/#token=${'0'.repeat(32)}`, /Not let in/],
      [`${host.origin}/#token=${host.token.slice(0, -1)}`, /Not let in/],
      [`${host.origin}/`, /needs the link/],
    ];
    for (const [url, text] of cases) {
      const { page, socket } = await openViewer(browser.context, url);
      await page.waitForFunction(() => document.body.dataset.state === 'refused', null, { timeout: 10000 });
      assert.match(await page.textContent('#notice'), text, url);
      assert.deepEqual(socket.received, [], url);
      assert.equal(await session(page), null);
      await page.close();
    }
    // Nothing outside the viewer's files is served, and the socket wants the token.
    const cases2 = [
      ['/../host/main.cc', 404],
      ['/%2e%2e/host/main.cc', 404],
      ['/js/../../host/main.cc', 404],
      ['/ws', 403],
      [`/ws?token=${'0'.repeat(32)}`, 403],
    ];
    for (const [p, status] of cases2) {
      assert.equal(await rawStatus(host.origin, p), status, p);
    }
  });
});

describe('viewer peer connection against a stand-in agent in the page', () => {
  test('answers offers, gets the channels and video, and restarts ICE in place', async () => {
    const page = await browser.context.newPage();
    await page.goto(`${host.origin}/`);  // no token: the page only serves as the origin
    await page.evaluate(setUpLoopback);
    await page.evaluate(() => window.loop.offer(0, false));
    await page.waitForFunction(() => window.loop.video.videoWidth > 0 && window.loop.frames() > 5, null, { timeout: 15000 });
    const first = await page.evaluate(() => ({
      size: [window.loop.video.videoWidth, window.loop.video.videoHeight],
      channels: window.loop.channels,
      replaced: window.loop.replaced,
      ufrag: /a=ice-ufrag:(\S+)/.exec(window.loop.peer.pc.localDescription.sdp)[1],
    }));
    assert.deepEqual(first.size, [640, 360]);
    assert.deepEqual([...first.channels].sort(), ['aux-v1', 'input-v1', 'move-v1']);
    assert.equal(first.replaced, 1);

    // In place: the same peer connection, new ICE credentials, the video goes on.
    await page.evaluate(() => window.loop.offer(1, true));
    await page.waitForFunction(() => window.loop.agent.iceConnectionState === 'connected' || window.loop.agent.iceConnectionState === 'completed', null, { timeout: 15000 });
    const frames = await page.evaluate(() => window.loop.frames());
    await page.waitForFunction((n) => window.loop.frames() > n + 10, frames, { timeout: 15000 });
    const restarted = await page.evaluate(() => ({
      replaced: window.loop.replaced,
      answers: window.loop.answers,
      ufrag: /a=ice-ufrag:(\S+)/.exec(window.loop.peer.pc.localDescription.sdp)[1],
    }));
    assert.equal(restarted.replaced, 1);
    assert.deepEqual(restarted.answers, [0, 1]);
    assert.notEqual(restarted.ufrag, first.ufrag);

    // A late offer of an earlier attempt is not answered and replaces nothing.
    await page.evaluate(() => window.loop.offer(0, false));
    assert.deepEqual(await page.evaluate(() => [window.loop.answers, window.loop.replaced]), [[0, 1], 1]);
    await page.close();
  });
});

describe('picture stream', () => {
  let live = null;
  let skip = false;

  before(async () => {
    const viewer = await openViewer(browser.context, host.url);
    await welcomed(viewer.page);
    live = viewer;
    try {
      await viewer.page.waitForFunction(() => window.vornViewer.offers > 0, null, { timeout: 10000 });
    } catch {
      skip = 'the agent made no offer: its streaming session is not there yet';
      return;
    }
    await viewer.page.waitForFunction(() => document.body.dataset.state === 'streaming', null, { timeout: 20000 });
  });

  after(async () => {
    await live?.page.close();
  });

  test('video frames of the capture size arrive', async (t) => {
    if (skip) return t.skip(skip);
    const { page } = live;
    await page.waitForFunction(() => {
      const v = document.getElementById('video');
      return v.videoWidth > 0 && v.getVideoPlaybackQuality().totalVideoFrames > 0;
    }, null, { timeout: 20000 });
    const size = await page.evaluate(() => [document.getElementById('video').videoWidth, document.getElementById('video').videoHeight]);
    assert.ok(size[0] >= 320 && size[1] >= 200, `video ${size}`);
    await screenshot(page, 'viewer-live.png');
  });

  test('an in-place ICE restart keeps the connection and the video goes on', async (t) => {
    if (skip) return t.skip(skip);
    const { page, socket } = live;
    const frames = () => page.evaluate(() => document.getElementById('video').getVideoPlaybackQuality().totalVideoFrames);
    const offersBefore = socket.received.filter((f) => f?.type === 'offer').length;
    await page.evaluate(() => window.vornViewer.restart(true));
    await page.waitForFunction((n) => window.vornViewer.offers > n, offersBefore, { timeout: 15000 });
    const offer = socket.received.filter((f) => f?.type === 'offer').at(-1);
    assert.equal(offer.ice, true);
    assert.equal(await page.evaluate(() => window.vornViewer.peerConnections), 1);
    const before = await frames();
    await page.waitForFunction((n) => document.getElementById('video').getVideoPlaybackQuality().totalVideoFrames > n + 10, before, { timeout: 15000 });
  });
});
