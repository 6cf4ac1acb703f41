// desktop-host and its viewer in Debian's Chromium, on the test desktop.
//
// Three groups: the host socket, the viewer's peer connection against a
// stand-in agent in the page, and the real agent's picture stream with input
// reaching a recording X client on the desktop. The last group fails when the
// agent makes no offer.
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import http from 'node:http';
import { after, before, describe, test } from 'node:test';

import { launch, openViewer, screenshot } from './lib/browser.mjs';
import { startHost } from './lib/host.mjs';
import { GermanKeyboard, setRemoteLayout } from './lib/keyboard.mjs';
import { setUpLoopback } from './lib/loopback.js';
import { pagePointOf } from './lib/stream.mjs';
import { startRecordingClient } from './lib/xclient.mjs';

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
    // The token was traded for a cookie and left the address bar; the reload gets in on the cookie.
    assert.equal(page.url(), `${host.origin}/`);
    const cookie = (await browser.context.cookies(host.origin)).find((c) => c.name.startsWith('vorn-session-'));
    assert.ok(cookie, 'no session cookie');
    assert.equal(cookie.httpOnly, true);
    assert.equal(cookie.sameSite, 'Strict');
    assert.equal(await page.evaluate(() => document.cookie), '');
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
      // A browser that never traded the token has no cookie to fall back on.
      await browser.context.clearCookies();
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
    await browser.context.clearCookies();  // without a session the page never joins as a viewer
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

describe('picture stream from the agent', () => {
  // The recording client sits here on the desktop, in root pixels.
  const place = { x: 640, y: 360, w: 480, h: 270 };
  let client = null;
  let live = null;
  let ready = null;

  // Frames the page presents, counted by requestVideoFrameCallback.
  const countFrames = (page) => page.evaluate(() => {
    const v = document.getElementById('video');
    window.presented = 0;
    const tick = () => {
      window.presented += 1;
      v.requestVideoFrameCallback(tick);
    };
    v.requestVideoFrameCallback(tick);
  });
  const presented = (page) => page.evaluate(() => window.presented);
  const framesGoOn = async (page, more = 10) => {
    const n = await presented(page);
    await page.waitForFunction((m) => window.presented >= m, n + more, { timeout: 15000 });
  };

  // A page that got an offer from the real agent and shows its picture. No
  // offer is a failure: the agent is there to make one.
  async function livePage(page) {
    await page.waitForFunction(() => window.vornViewer.offers > 0, null, { timeout: 15000 })
      .catch(() => { throw new Error('the agent made no offer'); });
    await page.waitForFunction(() => document.body.dataset.state === 'streaming', null, { timeout: 20000 });
    await page.waitForFunction(() => document.getElementById('video').videoWidth > 0, null, { timeout: 20000 });
    await countFrames(page);
  }

  before(async () => {
    ready = (async () => {
      client = await startRecordingClient({ buildDir, ...place });
      const viewer = await openViewer(browser.context, host.url);
      live = viewer;
      await welcomed(viewer.page);
      await livePage(viewer.page);
      return viewer;
    })();
    await ready.catch(() => {});
  });

  after(async () => {
    await live?.page.close();
    await client?.stop();
  });

  test('video frames of the capture size arrive and keep coming', async () => {
    const { page } = await ready;
    await framesGoOn(page);
    // The agent fits the capture to the viewer's width once it hears it: wait
    // until the element, the decoder and the overlay agree on one size.
    await page.waitForFunction(async () => {
      const v = document.getElementById('video');
      const stats = [...(await window.vornViewer.stats()).values()];
      const inbound = stats.find((r) => r.type === 'inbound-rtp' && r.kind === 'video');
      const wide = Math.ceil(document.getElementById('stage').clientWidth * devicePixelRatio);
      return inbound && v.videoWidth <= wide && inbound.frameWidth === v.videoWidth && inbound.frameHeight === v.videoHeight &&
        document.getElementById('stats').textContent.includes(`${v.videoWidth}×${v.videoHeight}`);
    }, null, { timeout: 10000, polling: 250 });
    const seen = await page.evaluate(async () => {
      const v = document.getElementById('video');
      const stats = [...(await window.vornViewer.stats()).values()];
      const inbound = stats.find((r) => r.type === 'inbound-rtp' && r.kind === 'video');
      return {
        size: [v.videoWidth, v.videoHeight],
        decoded: [inbound?.frameWidth, inbound?.frameHeight],
        framesDecoded: inbound?.framesDecoded ?? 0,
      };
    });
    // The picture is what the agent encodes, with the desktop's shape.
    assert.deepEqual(seen.size, seen.decoded);
    assert.ok(seen.size[0] >= 640, `video ${seen.size}`);
    const ratio = client.rootW / client.rootH;
    assert.ok(Math.abs(seen.size[0] / seen.size[1] - ratio) < 0.02, `video ${seen.size}, desktop ${client.rootW}x${client.rootH}`);
    assert.ok(seen.framesDecoded > 10, `decoded ${seen.framesDecoded}`);
  });

  test('a click and typed text reach the X client under that point', async () => {
    const { page } = await ready;
    // A point inside the client's window, off its centre.
    const target = { x: place.x + 97, y: place.y + 61 };
    const at = await pagePointOf(page, target, client.rootW, client.rootH);
    await page.mouse.click(at.x, at.y);
    const events = await client.waitFor((es) => es.some((e) => e.kind === 'buttonRelease'), 'a click');
    const press = events.find((e) => e.kind === 'buttonPress');
    assert.equal(press.button, 1);
    // One page pixel covers more than one desktop pixel.
    const slack = Math.ceil(client.rootW / (await page.evaluate(() => document.getElementById('video').clientWidth))) + 2;
    assert.ok(Math.abs(press.rootX - target.x) <= slack && Math.abs(press.rootY - target.y) <= slack,
      `pressed at ${press.rootX},${press.rootY}, aimed at ${target.x},${target.y} (±${slack})`);
    assert.deepEqual([press.x, press.y], [press.rootX - place.x, press.rootY - place.y]);

    await page.keyboard.type('vorn 42');
    await client.waitFor(() => client.typed() === 'vorn 42', 'the typed text "vorn 42"');

    // The pointer's picture came along and is drawn where the click went.
    await page.waitForFunction(() => {
      const p = document.getElementById('pointer');
      return !p.hidden && p.complete && p.naturalWidth > 0 && p.src.startsWith('data:image/png');
    }, null, { timeout: 10000 });
    await screenshot(page, 'viewer-live.png');
  });

  test('typing on a German keyboard with Shift held reaches the X client exactly on a German keymap', async () => {
    const { page } = await ready;
    const text = 'Foo::Bar MY_CONST @€{[]}\\ äöü';
    const layout = setRemoteLayout('de');
    try {
      await page.focus('#keyboard');
      const cdp = await page.context().newCDPSession(page);
      for (const windows of [true, false]) {
        const from = client.events.length;
        await new GermanKeyboard(cdp, { windows }).type(text);
        const typed = () => client.events.slice(from).filter((e) => e.kind === 'keyPress').map((e) => e.text).join('');
        await client.waitFor(() => typed() === text, `"${text}" typed with AltGr as on ${windows ? 'Windows' : 'Linux'}, got "${typed()}"`);
      }
      // A dead key composes on this side; the remote machine gets the result.
      const from = client.events.length;
      await new GermanKeyboard(cdp, { windows: false }).type(' Café');
      const typed = () => client.events.slice(from).filter((e) => e.kind === 'keyPress').map((e) => e.text).join('');
      await client.waitFor(() => typed() === ' Café', `" Café" with a dead key, got "${typed()}"`);
      await cdp.detach();
    } finally {
      layout.restore();
    }
  });

  test('clipboard text goes both ways once sharing is on', async () => {
    const { page, socket } = await ready;
    await page.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: host.origin });
    await page.click('#menu-files summary');
    await page.click('#share-clip');
    await page.waitForFunction(() => document.getElementById('share-clip').getAttribute('aria-pressed') === 'true');
    assert.ok(socket.sent.some((f) => f?.type === 'guard' && f.op === 'watch-clip' && f.on === true));

    const remoteClipboard = () => execFileSync('xclip', ['-o', '-selection', 'clipboard', '-t', 'UTF8_STRING'], { encoding: 'utf8', maxBuffer: 8 << 20, timeout: 10000 });
    const until = async (what, check, ms = 15000) => {
      const deadline = Date.now() + ms;
      for (;;) {
        let last;
        try {
          last = await check();
          if (last === true) return;
        } catch (error) {
          last = error.message;
        }
        if (Date.now() > deadline) throw new Error(`${what} never happened (${String(last).slice(0, 200)})`);
        await new Promise((r) => setTimeout(r, 200));
      }
    };
    let line = 0;
    const big = () => {
      let t = '';
      while (t.length < 200 * 1024) t += `Zeile ${line++}: Grüße aus Köln, 日本語 ✓\n`;
      return t;
    };
    const texts = [['non-ASCII', 'Grüße — naïve café 日本語 ✓ 😀'], ['200 KB', big()]];

    for (const [name, text] of texts) {
      // Viewer to remote: "Send clipboard", then a paste typed into the viewer.
      await page.evaluate((t) => navigator.clipboard.writeText(t), text);
      await page.click('#send-clip');
      await until(`${name}: the remote clipboard holding the sent text`, () => remoteClipboard() === text);
      const pasted = `${name} pasted ✓`;
      await page.evaluate((t) => navigator.clipboard.writeText(t), pasted);
      await page.focus('#keyboard');
      const from = client.events.length;
      // Ctrl+V with the browser's paste, as a person's key press brings it
      // (the DevTools protocol names the editing command itself).
      const cdp = await page.context().newCDPSession(page);
      const ctrlKey = { key: 'Control', code: 'ControlLeft', modifiers: 2 };
      await cdp.send('Input.dispatchKeyEvent', { type: 'rawKeyDown', ...ctrlKey });
      await cdp.send('Input.dispatchKeyEvent', { type: 'rawKeyDown', key: 'v', code: 'KeyV', modifiers: 2, windowsVirtualKeyCode: 86, commands: ['paste'] });
      await cdp.send('Input.dispatchKeyEvent', { type: 'keyUp', key: 'v', code: 'KeyV', modifiers: 2, windowsVirtualKeyCode: 86 });
      await cdp.send('Input.dispatchKeyEvent', { type: 'keyUp', ...ctrlKey, modifiers: 0 });
      await cdp.detach();
      await until(`${name}: the remote clipboard holding the pasted text`, () => remoteClipboard() === pasted);
      await client.waitFor((es) => es.slice(from).some((e) => e.kind === 'keyPress' && e.keysym === 0x76 && (e.state & 4) !== 0), 'Ctrl+V after the text');

      // Remote to viewer: a copy on the remote machine lands in this clipboard.
      const remote = `remote ${text}`;
      const xclip = spawn('xclip', ['-quiet', '-selection', 'clipboard', '-i'], { stdio: ['pipe', 'ignore', 'ignore'] });
      xclip.stdin.end(remote);
      try {
        await until(`${name}: the viewer's clipboard holding the remote text`, async () => (await page.evaluate(() => navigator.clipboard.readText())) === remote);
      } finally {
        xclip.kill();
      }
    }
  });

  test('the pointer is drawn from its picture at the remote position', async () => {
    const { page } = await ready;
    await page.waitForFunction(() => {
      const p = document.getElementById('pointer');
      return !p.hidden && p.complete && p.naturalWidth > 0;
    }, null, { timeout: 10000 });
    const drawn = await page.evaluate(() => {
      const p = document.getElementById('pointer');
      const r = p.getBoundingClientRect();
      return { w: r.width, h: r.height, src: p.src.slice(0, 22) };
    });
    assert.equal(drawn.src, 'data:image/png;base64,');
    assert.ok(drawn.w > 2 && drawn.h > 2 && drawn.w < 200, `pointer drawn ${drawn.w}x${drawn.h}`);
  });

  test('an in-place ICE restart keeps the connection and the video goes on', async () => {
    const { page, socket } = await ready;
    const offersBefore = await page.evaluate(() => window.vornViewer.offers);
    const ufrag = () => page.evaluate(() => window.vornViewer.localIceUfrag);
    const before = await ufrag();
    await page.evaluate(() => window.vornViewer.restart(true));
    await page.waitForFunction((n) => window.vornViewer.offers > n, offersBefore, { timeout: 15000 });
    const offer = socket.received.filter((f) => f?.type === 'offer').at(-1);
    assert.equal(offer.ice, true);
    assert.ok(offer.attempt > 0);
    assert.equal(await page.evaluate(() => window.vornViewer.peerConnections), 1);
    await page.waitForFunction((u) => window.vornViewer.localIceUfrag !== u, before, { timeout: 10000 });
    await page.waitForFunction(() => document.body.dataset.state === 'streaming', null, { timeout: 15000 });
    await framesGoOn(page);
  });

  test('a reload gives a new session with its own picture', async () => {
    const { page } = await ready;
    const first = await session(page);
    await page.reload();
    const second = await welcomed(page);
    assert.notEqual(second, first);
    await livePage(page);
    await framesGoOn(page);
  });
});
