// Files both ways through the viewer: a file the remote user copied is
// downloaded byte for byte from the Clipboard menu, and local files sent from
// the viewer arrive whole in the Downloads folder under a plain name. Only the
// page with the session gets either, and only for files on the copied list.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { launch, openViewer } from './lib/browser.mjs';
import { startHost } from './lib/host.mjs';

const buildDir = process.env.VORN_BUILD_DIR;
if (!buildDir) throw new Error('VORN_BUILD_DIR must name the build directory');
if (!process.env.DISPLAY) throw new Error('DISPLAY is not set: run on the test desktop');

const MAX_UPLOAD_MB = 24;
let host;
let browser;
let work;
let downloads;
let clipboardOwner;

const sha = async (file) => crypto.createHash('sha256').update(await fs.readFile(file)).digest('hex');

async function randomFile(name, bytes) {
  const file = path.join(work, name);
  const handle = await fs.open(file, 'w');
  for (let left = bytes; left > 0; left -= 1 << 20) await handle.write(crypto.randomBytes(Math.min(left, 1 << 20)));
  await handle.close();
  return file;
}

// Puts files on the desktop's clipboard as copied files, as a file manager does.
async function copyOnRemote(files) {
  clipboardOwner?.kill();
  const list = path.join(work, 'uri-list');
  await fs.writeFile(list, files.map((f) => `file://${encodeURI(f)}`).join('\r\n') + '\r\n');
  clipboardOwner = spawn('xclip', ['-quiet', '-selection', 'clipboard', '-t', 'text/uri-list', '-i', list], { stdio: 'ignore' });
}

before(async () => {
  work = await fs.mkdtemp(path.join(os.tmpdir(), 'vorn-files-e2e-'));
  downloads = path.join(work, 'Downloads');  // made by the host on the first upload
  host = await startHost({ buildDir, args: ['--downloads', downloads, '--max-upload', String(MAX_UPLOAD_MB)] });
  browser = await launch();
});

after(async () => {
  clipboardOwner?.kill();
  await browser?.close();
  const code = await host?.stop();
  await fs.rm(work, { recursive: true, force: true });
  assert.equal(code, 0, `desktop-host ended with ${code}`);
});

test('copied remote files download byte for byte; nothing else does', async () => {
  const { page } = await openViewer(browser.context, host.url);
  await page.waitForFunction(() => document.body.dataset.session, null, { timeout: 15000 });
  await page.click('#menu-files summary');
  await page.click('#watch-pb');
  await page.waitForFunction(() => document.getElementById('watch-pb').getAttribute('aria-pressed') === 'true');
  const small = await randomFile('small one.bin', 1 << 20);
  const large = await randomFile('large.bin', 50 << 20);
  await fs.mkdir(path.join(work, 'folder'));
  // The watch reports changes only: give it one after it started.
  await new Promise((r) => setTimeout(r, 300));
  await copyOnRemote([small, large, path.join(work, 'folder')]);
  await page.waitForFunction(() => document.querySelectorAll('#files a').length === 3, null, { timeout: 10000 });

  for (const file of [small, large]) {
    const [download] = await Promise.all([
      page.waitForEvent('download', { timeout: 60000 }),
      page.click(`#files a:text-is("${path.basename(file)}")`),
    ]);
    assert.equal(download.suggestedFilename(), path.basename(file));
    assert.equal(await sha(await download.path()), await sha(file), path.basename(file));
  }

  // A folder is refused with its reason; a path off the list, or without the session, gets nothing.
  await page.click('#files a:text-is("folder")');
  await page.waitForFunction(() => document.getElementById('status-text').textContent.includes('folder'), null, { timeout: 10000 });
  const statuses = await page.evaluate(async () => {
    const get = async (p) => (await fetch(`files/download?path=${encodeURIComponent(p)}`)).status;
    return { passwd: await get('/etc/passwd'), dotted: await get('/tmp/../etc/passwd') };
  });
  assert.deepEqual(statuses, { passwd: 404, dotted: 404 });
  const stranger = await fetch(`${host.origin}/files/download?path=${encodeURIComponent(small)}`);
  assert.equal(stranger.status, 403);
  await page.close();
});

test('sent files arrive whole in Downloads under plain, fresh names', async () => {
  const { page } = await openViewer(browser.context, host.url);
  await page.waitForFunction(() => document.body.dataset.session, null, { timeout: 15000 });
  const file = await randomFile('report.bin', 20 << 20);
  await page.click('#menu-files summary');
  await page.setInputFiles('#send-input', file);
  await page.waitForFunction(() => document.getElementById('status-text').textContent.startsWith('Sent report.bin'), null, { timeout: 60000 });
  assert.equal(await sha(path.join(downloads, 'report.bin')), await sha(file));
  // ...and are on the remote clipboard as copied files, ready for a paste in a file manager.
  const wanted = `file://${encodeURI(path.join(downloads, 'report.bin'))}`;
  const deadline = Date.now() + 10000;
  let offered = '';
  while (!offered.includes(wanted) && Date.now() < deadline) {
    try {
      offered = execFileSync('xclip', ['-o', '-selection', 'clipboard', '-t', 'text/uri-list'], { timeout: 5000 }).toString();
    } catch {
      offered = '';
    }
    if (!offered.includes(wanted)) await new Promise((r) => setTimeout(r, 200));
  }
  assert.equal(offered, `${wanted}\r\n`);

  // The same name again never replaces the first; names never leave the folder.
  const results = await page.evaluate(async (tooBig) => {
    const put = async (name, body) => {
      const r = await fetch(`files/upload?name=${encodeURIComponent(name)}`, { method: 'PUT', body });
      return { status: r.status, text: await r.text() };
    };
    return {
      again: await put('report.bin', 'second'),
      escape: await put('../../escaped.txt', 'up'),
      dots: await put('..', 'x'),
      big: await put('big.bin', new Uint8Array(tooBig)),
    };
  }, (MAX_UPLOAD_MB << 20) + 1);
  assert.equal(results.again.status, 201);
  assert.equal(JSON.parse(results.again.text).name, 'report (2).bin');
  assert.equal(await fs.readFile(path.join(downloads, 'report (2).bin'), 'utf8'), 'second');
  assert.equal(results.escape.status, 201);
  assert.equal(await fs.readFile(path.join(downloads, 'escaped.txt'), 'utf8'), 'up');
  await assert.rejects(fs.access(path.join(work, 'escaped.txt')));
  assert.equal(results.dots.status, 400);
  assert.equal(results.big.status, 413);
  assert.match(results.big.text, /larger than the 24 MB/);
  assert.deepEqual((await fs.readdir(downloads)).sort(), ['escaped.txt', 'report (2).bin', 'report.bin']);
  const stranger = await fetch(`${host.origin}/files/upload?name=x`, { method: 'PUT', body: 'x' });
  assert.equal(stranger.status, 403);
  await page.close();
});
