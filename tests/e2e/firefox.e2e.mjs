// desktop-host and its viewer in Debian's Firefox ESR with the preferences it
// ships (no H.264 for WebRTC there): the picture comes as VP8 at the capture
// size, clicks land at the right pixel (also at the right edge, where Firefox
// puts its Picture-in-Picture toggle over videos), typed text arrives, sound
// comes on request, and an in-place ICE restart keeps everything going.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { launchFirefox, openFirefoxViewer } from './lib/firefox.mjs';
import { startHost } from './lib/host.mjs';
import { startRecordingClient } from './lib/xclient.mjs';

const buildDir = process.env.VORN_BUILD_DIR;
if (!buildDir) throw new Error('VORN_BUILD_DIR must name the build directory');
if (!process.env.DISPLAY) throw new Error('DISPLAY is not set: run on the test desktop');

// The recording client sits at the right edge of the desktop, half-way down.
const place = { x: 1440, y: 405, w: 480, h: 270 };

let host;
let firefox;
let client;
let viewer;

const inbound = (page, kind) => page.evaluate(async (k) => {
  const stats = [...(await window.vornViewer.stats()).values()];
  const r = stats.find((s) => s.type === 'inbound-rtp' && s.kind === k);
  if (!r) return null;
  const codec = r.codecId ? stats.find((s) => s.id === r.codecId) : null;
  return {
    frameWidth: r.frameWidth ?? 0,
    frameHeight: r.frameHeight ?? 0,
    framesDecoded: r.framesDecoded ?? 0,
    packetsReceived: r.packetsReceived ?? 0,
    mimeType: codec?.mimeType ?? null,
  };
}, kind);

// Page point over a desktop point, from where the picture lies in the page.
const pageAt = (page, target) => page.evaluate(({ target, rootW, rootH }) => {
  const v = document.getElementById('video');
  const r = document.getElementById('screen').getBoundingClientRect();
  const scale = Math.min(r.width / v.videoWidth, r.height / v.videoHeight);
  const w = v.videoWidth * scale;
  const h = v.videoHeight * scale;
  return { x: r.left + (r.width - w) / 2 + (target.x / rootW) * w, y: r.top + (r.height - h) / 2 + (target.y / rootH) * h };
}, { target, rootW: client.rootW, rootH: client.rootH });

const decodedMore = async (page, more = 10) => {
  const n = (await inbound(page, 'video'))?.framesDecoded ?? 0;
  await page.waitForFunction(async (m) => {
    const stats = [...(await window.vornViewer.stats()).values()];
    const r = stats.find((s) => s.type === 'inbound-rtp' && s.kind === 'video');
    return (r?.framesDecoded ?? 0) >= m;
  }, { timeout: 20000, polling: 250 }, n + more);
};

async function clickReaches(page, target, what) {
  client.events.length = 0;
  const at = await pageAt(page, target);
  // Hover first, as a user does: Firefox shows its toggle on hover.
  await page.mouse.move(at.x - 40, at.y);
  await page.mouse.move(at.x, at.y, { steps: 5 });
  await new Promise((r) => setTimeout(r, 1000));
  await page.mouse.click(at.x, at.y);
  const events = await client.waitFor((es) => es.some((e) => e.kind === 'buttonRelease'), what);
  const press = events.find((e) => e.kind === 'buttonPress');
  assert.equal(press.button, 1);
  const slack = Math.ceil(client.rootW / (await page.evaluate(() => document.getElementById('screen').clientWidth))) + 2;
  assert.ok(Math.abs(press.rootX - target.x) <= slack && Math.abs(press.rootY - target.y) <= slack,
    `${what}: pressed at ${press.rootX},${press.rootY}, aimed at ${target.x},${target.y} (±${slack})`);
}

before(async () => {
  host = await startHost({ buildDir });
  client = await startRecordingClient({ buildDir, ...place });
  firefox = await launchFirefox();
  viewer = await openFirefoxViewer(firefox.browser, host.url);
});

after(async () => {
  await firefox?.close();
  await client?.stop();
  const code = await host?.stop();
  assert.equal(code, 0, `desktop-host ended with ${code}`);
});

describe('the viewer in Firefox ESR', () => {
  test('the picture arrives as VP8 at the capture size and the page says Live only then', async () => {
    const { page } = viewer;
    await page.waitForFunction(() => window.vornViewer?.offers > 0, { timeout: 20000 })
      .catch(() => { throw new Error('the agent made no offer'); });
    await page.waitForFunction(() => document.body.dataset.state === 'streaming', { timeout: 30000, polling: 200 })
      .catch(async () => {
        const why = await page.evaluate(() => `${document.body.dataset.state}: ${document.getElementById('status-text').textContent} / ${document.getElementById('notice').textContent}`);
        throw new Error(`the page never said Live (${why}); host:\n${host.stderr.slice(-30).join('\n')}`);
      });
    // "Live" means a picture was decoded.
    const first = await inbound(page, 'video');
    assert.ok(first.framesDecoded > 0, `Live with ${first.framesDecoded} decoded frames`);
    assert.equal(first.mimeType?.toLowerCase(), 'video/vp8');
    await decodedMore(page);
    // Element, decoder and the desktop's shape agree.
    await page.waitForFunction(async () => {
      const v = document.getElementById('video');
      const stats = [...(await window.vornViewer.stats()).values()];
      const r = stats.find((s) => s.type === 'inbound-rtp' && s.kind === 'video');
      return r && v.videoWidth > 0 && r.frameWidth === v.videoWidth && r.frameHeight === v.videoHeight;
    }, { timeout: 15000, polling: 250 });
    const size = await page.evaluate(() => [document.getElementById('video').videoWidth, document.getElementById('video').videoHeight]);
    assert.ok(size[0] >= 640, `video ${size}`);
    assert.ok(Math.abs(size[0] / size[1] - client.rootW / client.rootH) < 0.02, `video ${size}, desktop ${client.rootW}x${client.rootH}`);
    // The canvas shows the picture, not black.
    const lit = await page.evaluate(() => {
      const c = document.getElementById('screen');
      const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
      let bright = 0;
      for (let i = 0; i < d.length; i += 4 * 97) if (d[i] + d[i + 1] + d[i + 2] > 60) bright += 1;
      return bright;
    });
    assert.ok(lit > 0, 'the drawn picture is all black');
    assert.deepEqual(viewer.errors, []);
  });

  test('a click reaches the X client at the right pixel, also at the right edge', async () => {
    const { page } = viewer;
    await clickReaches(page, { x: place.x + 97, y: place.y + 61 }, 'a click inside the window');
    // Firefox puts its Picture-in-Picture toggle at the right edge, half-way down.
    await clickReaches(page, { x: place.x + place.w - 6, y: place.y + place.h / 2 }, 'a click at the right edge');
    assert.equal(await page.evaluate(() => document.hasFocus()), true);
  });

  test('typed text arrives', async () => {
    const { page } = viewer;
    await page.keyboard.type('vorn 42');
    await client.waitFor(() => client.typed().endsWith('vorn 42'), 'the typed text "vorn 42"');
  });

  test('sound comes on request', async () => {
    const { page } = viewer;
    // The clicks above were the gesture that lets the page play sound.
    assert.equal(await page.evaluate(() => document.getElementById('video').muted), false);
    const before = (await inbound(page, 'audio'))?.packetsReceived ?? 0;
    await page.waitForFunction(async (n) => {
      const stats = [...(await window.vornViewer.stats()).values()];
      const r = stats.find((s) => s.type === 'inbound-rtp' && s.kind === 'audio');
      return (r?.packetsReceived ?? 0) > n + 20;
    }, { timeout: 15000, polling: 250 }, before);
    // Off and on again from the toolbar.
    await page.click('#sound');
    assert.equal(await page.evaluate(() => document.getElementById('video').muted), true);
    await page.click('#sound');
    assert.equal(await page.evaluate(() => document.getElementById('video').muted), false);
  });

  test('an in-place ICE restart keeps the connection and the picture goes on', async () => {
    const { page } = viewer;
    const offers = await page.evaluate(() => window.vornViewer.offers);
    const ufrag = await page.evaluate(() => window.vornViewer.localIceUfrag);
    await page.evaluate(() => window.vornViewer.restart(true));
    await page.waitForFunction((n) => window.vornViewer.offers > n, { timeout: 15000 }, offers);
    await page.waitForFunction((u) => window.vornViewer.localIceUfrag !== u, { timeout: 15000 }, ufrag);
    assert.equal(await page.evaluate(() => window.vornViewer.peerConnections), 1);
    await page.waitForFunction(() => document.body.dataset.state === 'streaming', { timeout: 15000 });
    await decodedMore(page);
    await clickReaches(page, { x: place.x + 200, y: place.y + 100 }, 'a click after the restart');
  });
});

// The offer as a browser without any of its video codecs sees it: the page
// hides VP8 from Firefox, which then turns the video down (m=video 0).
function hideVp8() {
  const set = RTCPeerConnection.prototype.setRemoteDescription;
  RTCPeerConnection.prototype.setRemoteDescription = function (d) {
    if (!d || d.type !== 'offer') return set.call(this, d);
    const vp8 = [...d.sdp.matchAll(/a=rtpmap:(\d+) VP8\//gi)].map((m) => m[1]);
    const rtx = [...d.sdp.matchAll(/a=fmtp:(\d+) apt=(\d+)/g)].filter((m) => vp8.includes(m[2])).map((m) => m[1]);
    const drop = new Set([...vp8, ...rtx]);
    const sdp = d.sdp.split('\r\n')
      .filter((l) => { const m = /^a=(rtpmap|fmtp|rtcp-fb):(\d+)/.exec(l); return !(m && drop.has(m[2])); })
      .map((l) => (l.startsWith('m=video') ? l.split(' ').filter((w, i) => i < 3 || !drop.has(w)).join(' ') : l))
      .join('\r\n');
    return set.call(this, { type: d.type, sdp });
  };
}

describe('a browser that decodes none of the offered video formats', () => {
  test('is told why there is no picture and what to do, and the viewer does not rebuild', async () => {
    const page = await firefox.browser.newPage();
    await page.evaluateOnNewDocument(hideVp8);
    await page.goto(host.url);
    await page.waitForFunction(() => document.body.dataset.state === 'no-picture', { timeout: 30000, polling: 200 })
      .catch(async () => {
        const why = await page.evaluate(() => `${document.body.dataset.state}: ${document.getElementById('status-text').textContent}`);
        throw new Error(`the page never said there is no picture (${why}); host:\n${host.stderr.slice(-30).join('\n')}`);
      });
    const notice = await page.evaluate(() => document.getElementById('notice').textContent);
    assert.match(notice, /decodes none of the host's video formats \(H264, VP8\)/);
    assert.match(notice, /open this link in .*Firefox/);
    // The agent says so in its report instead of only logging.
    const deadline = Date.now() + 10000;
    while (!host.stderr.some((l) => l.includes('观看端拒收视频')) && Date.now() < deadline) {
      await new Promise((r) => setTimeout(r, 100));
    }
    assert.ok(host.stderr.some((l) => l.includes('观看端拒收视频')), host.stderr.slice(-20).join('\n'));
    // Longer than the first connection's window and a rebuild window: no new
    // negotiation was asked for.
    await new Promise((r) => setTimeout(r, 17000));
    assert.deepEqual(await page.evaluate(() => [window.vornViewer.offers, window.vornViewer.peerConnections]), [1, 1]);
    assert.equal(await page.evaluate(() => document.body.dataset.state), 'no-picture');
    await page.close();
  });
});
