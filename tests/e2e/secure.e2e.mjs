// desktop-host over HTTPS and WSS in Debian's Chromium, on the test desktop.
//
// The host listens on 127.0.0.2, which it does not serve plain HTTP on, so it
// makes a self-signed certificate in a fresh state directory. Chromium accepts
// that certificate by the hash of its key, as a user would accept it after
// checking the fingerprint the host printed, and then runs a whole session:
// token traded for a cookie, picture from the real agent, a reload on the cookie.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import tls from 'node:tls';
import { after, before, test } from 'node:test';

import { launch, openViewer, screenshot } from './lib/browser.mjs';
import { startHost } from './lib/host.mjs';

const buildDir = process.env.VORN_BUILD_DIR;
if (!buildDir) throw new Error('VORN_BUILD_DIR must name the build directory');
if (!process.env.DISPLAY) throw new Error('DISPLAY is not set: run on the test desktop');

const state = fs.mkdtempSync(path.join(os.tmpdir(), 'vorn-e2e-state-'));
let host;
let browser;
let certificate;

// The certificate the host presents, as a TLS client sees it.
function peerCertificate(origin) {
  const { hostname, port } = new URL(origin);
  return new Promise((resolve, reject) => {
    const socket = tls.connect({ host: hostname, port: Number(port), rejectUnauthorized: false }, () => {
      const cert = socket.getPeerX509Certificate();
      socket.destroy();
      resolve(cert);
    });
    socket.on('error', reject);
  });
}

before(async () => {
  host = await startHost({ buildDir, listen: '127.0.0.2:0', args: ['--state-dir', state] });
  certificate = await peerCertificate(host.origin);
  const spki = crypto.createHash('sha256')
    .update(certificate.publicKey.export({ type: 'spki', format: 'der' }))
    .digest('base64');
  browser = await launch({ args: [`--ignore-certificate-errors-spki-list=${spki}`] });
});

after(async () => {
  await browser?.close();
  const code = await host?.stop();
  fs.rmSync(state, { recursive: true, force: true });
  assert.equal(code, 0, `desktop-host ended with ${code}`);
});

test('the TLS handshake shows the certificate whose fingerprint was printed', () => {
  assert.match(host.url, /^https:\/\/127\.0\.0\.2:\d+\/#token=[0-9a-f]{32}$/);
  assert.equal(certificate.fingerprint256, host.fingerprint);
});

test('a whole viewer session over https and wss, and a reload on the cookie', async () => {
  const { page, socket } = await openViewer(browser.context, host.url);
  await page.waitForFunction(() => document.body.dataset.session, null, { timeout: 15000 });
  assert.equal(await page.evaluate(() => window.isSecureContext), true);
  assert.equal(page.url(), `${host.origin}/`);
  const cookie = (await browser.context.cookies(host.origin)).find((c) => c.name.startsWith('vorn-session-'));
  assert.deepEqual([cookie?.httpOnly, cookie?.secure, cookie?.sameSite], [true, true, 'Strict']);

  // The real agent's picture arrives over the peer connection negotiated through wss.
  await page.waitForFunction(() => window.vornViewer.offers > 0, null, { timeout: 15000 })
    .catch(() => { throw new Error('the agent made no offer'); });
  await page.waitForFunction(() => document.body.dataset.state === 'streaming', null, { timeout: 20000 });
  await page.waitForFunction(() => document.getElementById('video').videoWidth > 0, null, { timeout: 20000 });
  assert.ok(socket.received.some((f) => f?.type === 'offer'));
  // And keeps arriving: frames the page presents, counted by requestVideoFrameCallback.
  await page.evaluate(() => {
    const v = document.getElementById('video');
    window.presented = 0;
    const tick = () => {
      window.presented += 1;
      v.requestVideoFrameCallback(tick);
    };
    v.requestVideoFrameCallback(tick);
  });
  await page.waitForFunction(() => window.presented >= 3, null, { timeout: 20000 });
  await screenshot(page, 'viewer-https.png');

  const first = await page.evaluate(() => document.body.dataset.session);
  await page.reload();
  await page.waitForFunction((s) => document.body.dataset.session && document.body.dataset.session !== s, first, { timeout: 15000 });
  assert.equal(page.url(), `${host.origin}/`);
  await page.close();
});
