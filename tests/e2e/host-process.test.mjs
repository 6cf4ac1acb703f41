// desktop-host as a process, with stand-ins for its four children: the link's
// token and the session cookie, token rotation, wrong tokens held off, foreign
// origins, sockets of closed connections, HTTPS on a non-loopback address (in a
// network namespace made here), and a shutdown that ends children which do not
// end by themselves. Needs no desktop and no browser; the namespace needs root.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { startHost } from './lib/host.mjs';

const buildDir = process.env.VORN_BUILD_DIR;
if (!buildDir) throw new Error('VORN_BUILD_DIR must name the build directory');

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'vorn-host-process-'));
const pidFile = path.join(work, 'pids');

// Stand-in children: each says it is ready and notes its pid. "polite" ends when
// its input ends (and notes that in pids.ended), "deaf" ignores that but not
// SIGTERM, "stubborn" ignores both.
function standIn(name, body) {
  const file = path.join(work, `${name}.sh`);
  fs.writeFileSync(file, `#!/bin/sh\necho $$ >> '${pidFile}'\n${body}`, { mode: 0o755 });
  return file;
}
const polite = standIn('polite', `echo '{"type":"ready"}'\ncat >/dev/null\necho $$ >> '${pidFile}.ended'\n`);
const deaf = standIn('deaf', 'echo \'{"type":"ready"}\'\nexec sleep 600\n');
const stubborn = standIn('stubborn', 'trap \'\' TERM\necho \'{"type":"ready"}\'\nexec sleep 600\n');
const children = (c = {}) => ['--agent', c.agent ?? polite, '--input', c.input ?? polite,
  '--guard', c.guard ?? polite, '--display', c.display ?? polite];

after(() => fs.rmSync(work, { recursive: true, force: true }));

// One HTTP exchange on a fresh connection; status 0 when there was no HTTP answer.
function ask(origin, { method = 'GET', path: p = '/', headers = {} } = {}) {
  const { hostname, port } = new URL(origin);
  return new Promise((resolve) => {
    const req = http.request({ host: hostname, port, method, path: p, headers, agent: false }, (res) => {
      res.resume();
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers }));
    });
    req.on('upgrade', (res, socket) => {
      socket.destroy();
      resolve({ status: res.statusCode, headers: res.headers });
    });
    req.on('error', () => resolve({ status: 0, headers: {} }));
    req.end();
  });
}
const upgrade = { Connection: 'Upgrade', Upgrade: 'websocket', 'Sec-WebSocket-Version': '13', 'Sec-WebSocket-Key': 'dGhlIHNhbXBsZSBub25jZQ==' };
const trade = (origin, token) => ask(origin, { method: 'POST', path: '/session', headers: { Authorization: `Bearer ${token}` } });
const cookieOf = (reply) => (reply.headers['set-cookie']?.[0] ?? '').split(';')[0];
const openFds = (pid) => fs.readdirSync(`/proc/${pid}/fd`).length;

async function until(check, what, ms = 10000) {
  const end = Date.now() + ms;
  for (;;) {
    if (await check()) return;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

describe('on loopback', () => {
  let host;
  before(async () => {
    host = await startHost({ buildDir, args: children() });
  });
  after(async () => {
    assert.equal(await host?.stop(), 0);
  });

  test('the token is traded for a cookie that opens the socket; a foreign origin gets nothing', async () => {
    assert.equal(host.fingerprint, null);
    assert.match(host.url, /^http:\/\/127\.0\.0\.1:\d+\/#token=[0-9a-f]{32}$/);
    const traded = await trade(host.origin, host.token);
    assert.equal(traded.status, 204);
    const cookie = cookieOf(traded);
    assert.match(traded.headers['set-cookie'][0], /HttpOnly; SameSite=Strict$/);
    const cases = [
      [{ ...upgrade, Cookie: cookie, Origin: host.origin }, '/ws', 101],
      [{ ...upgrade, Cookie: cookie }, '/ws', 101],
      [{ ...upgrade, Cookie: cookie, Origin: 'http://evil.example' }, '/ws', 403],
      [{ ...upgrade, Origin: 'http://evil.example' }, `/ws?token=${host.token}`, 403],
      [{ ...upgrade, Origin: host.origin.replace('127.0.0.1', 'rebound.example'), Host: new URL(host.origin).host.replace('127.0.0.1', 'rebound.example') }, `/ws?token=${host.token}`, 403],
      [{ ...upgrade, Origin: host.origin }, `/ws?token=${host.token}`, 101],
      [{ ...upgrade, Origin: host.origin }, '/ws', 403],
    ];
    for (const [headers, p, status] of cases) {
      assert.equal((await ask(host.origin, { path: p, headers })).status, status, JSON.stringify(headers));
    }
    const foreign = await ask(host.origin, { method: 'POST', path: '/session', headers: { Authorization: `Bearer ${host.token}`, Origin: 'http://evil.example' } });
    assert.equal(foreign.status, 403);
  });

  test('SIGUSR1 prints a new link; the old token and its cookie stop working', async () => {
    const oldCookie = cookieOf(await trade(host.origin, host.token));
    process.kill(host.pid, 'SIGUSR1');
    const fresh = await host.nextLink();
    assert.notEqual(fresh.token, host.token);
    assert.equal(fresh.origin, host.origin);
    assert.equal((await trade(host.origin, host.token)).status, 403);
    assert.equal((await ask(host.origin, { path: '/ws', headers: { ...upgrade, Cookie: oldCookie } })).status, 403);
    assert.equal((await ask(host.origin, { path: `/ws?token=${host.token}`, headers: upgrade })).status, 403);
    const traded = await trade(host.origin, fresh.token);
    assert.equal(traded.status, 204);
    assert.equal((await ask(host.origin, { path: '/ws', headers: { ...upgrade, Cookie: cookieOf(traded) } })).status, 101);
    host.token = fresh.token;
    // Let the wrong attempts above be forgotten before the next test.
    await new Promise((r) => setTimeout(r, 3000));
  });

  test('wrong tokens are held off with 429 and never written out', async () => {
    const guesses = Array.from({ length: 10 }, (_, i) => `${'f'.repeat(28)}${String(i).padStart(4, '0')}`);
    const statuses = [];
    for (const guess of guesses) statuses.push((await trade(host.origin, guess)).status);
    assert.deepEqual(statuses.slice(0, 4), [403, 403, 403, 403], statuses.join());
    assert.deepEqual(statuses.slice(-4), [429, 429, 429, 429], statuses.join());
    // Held off, the right token is not even looked at.
    assert.equal((await trade(host.origin, host.token)).status, 429);
    const log = host.stderr.join('\n');
    assert.match(log, /refused a wrong token/);
    for (const guess of guesses) assert.ok(!log.includes(guess.slice(8)), 'a guess reached the log');
    assert.ok(!log.includes(host.token));
    // It comes back after a pause.
    await until(async () => (await trade(host.origin, host.token)).status === 204, 'the hold-off to end');
  });

  test('closed keep-alive connections leave no socket behind', async () => {
    const { port } = new URL(host.origin);
    const request = `GET /index.html HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nConnection: keep-alive\r\n\r\n`;
    const cycle = (send) => new Promise((resolve, reject) => {
      const socket = net.connect(Number(port), '127.0.0.1');
      let got = '';
      socket.on('error', reject);
      socket.on('connect', () => {
        if (!send) {
          socket.destroy();
          resolve();
          return;
        }
        socket.write(request);
      });
      socket.on('data', (chunk) => {
        got += chunk.toString('latin1');
        const head = got.indexOf('\r\n\r\n');
        const length = /content-length: *(\d+)/i.exec(got);
        if (head >= 0 && length && got.length >= head + 4 + Number(length[1])) {
          // The client hangs up while the connection could still be kept alive.
          socket.destroy();
          resolve(got.slice(0, 12));
        }
      });
    });
    for (let i = 0; i < 20; ++i) await cycle(true);
    await new Promise((r) => setTimeout(r, 300));
    const before = openFds(host.pid);
    for (let i = 0; i < 1000; ++i) assert.equal(await cycle(true), 'HTTP/1.1 200', `cycle ${i}`);
    for (let i = 0; i < 200; ++i) await cycle(false);
    await until(() => openFds(host.pid) <= before + 2, `descriptors to fall back to ${before} (now ${openFds(host.pid)})`);
  });
});

describe('on a non-loopback address', () => {
  const ns = `vorn-hs-${process.pid}`;
  const address = `10.251.${process.pid % 250}.1`;
  let host;
  const ip = (...args) => execFileSync('ip', args, { stdio: ['ignore', 'ignore', 'pipe'] });
  before(async () => {
    ip('netns', 'add', ns);
    ip('-n', ns, 'link', 'set', 'lo', 'up');
    // A veth pair inside the namespace: the host listens on one end's address.
    ip('-n', ns, 'link', 'add', 'vorn0', 'type', 'veth', 'peer', 'name', 'vorn1');
    ip('-n', ns, 'addr', 'add', `${address}/24`, 'dev', 'vorn0');
    ip('-n', ns, 'link', 'set', 'vorn0', 'up');
    ip('-n', ns, 'link', 'set', 'vorn1', 'up');
    host = await startHost({
      buildDir, listen: `${address}:0`, prefix: ['ip', 'netns', 'exec', ns],
      args: [...children(), '--state-dir', path.join(work, 'state')],
    });
  });
  after(async () => {
    await host?.stop();
    spawnSync('ip', ['netns', 'del', ns]);
  });

  test('only HTTPS is served, with the certificate whose fingerprint was printed', () => {
    assert.match(host.url, new RegExp(`^https://${address.replaceAll('.', '\\.')}:\\d+/#token=`));
    assert.match(host.fingerprint, /^([0-9A-F]{2}:){31}[0-9A-F]{2}$/);
    const probe = `
      const http = require('node:http'), https = require('node:https');
      const get = (m, url, opts) => new Promise((done) => {
        const req = m.get(url, { ...opts, agent: false }, (res) => {
          res.resume();
          done({ status: res.statusCode, fingerprint: res.socket.getPeerX509Certificate?.()?.fingerprint256 ?? null });
        });
        req.on('error', (e) => done({ status: 0, error: e.code }));
        req.setTimeout(5000, () => req.destroy());
      });
      (async () => {
        const plain = await get(http, ${JSON.stringify(host.origin.replace('https:', 'http:'))} + '/index.html', {});
        const secure = await get(https, ${JSON.stringify(host.origin)} + '/index.html', { rejectUnauthorized: false });
        console.log(JSON.stringify({ plain, secure }));
      })();`;
    const out = execFileSync('ip', ['netns', 'exec', ns, process.execPath, '-e', probe], { encoding: 'utf8' });
    const { plain, secure } = JSON.parse(out);
    assert.equal(plain.status, 0, `plain HTTP was answered: ${JSON.stringify(plain)}`);
    assert.equal(secure.status, 200);
    assert.equal(secure.fingerprint, host.fingerprint);
    const key = path.join(work, 'state', 'desktop-host.key');
    assert.equal(fs.statSync(key).mode & 0o777, 0o600);
  });
});

describe('shutdown', () => {
  test('Ctrl-C in a terminal reaches only the host, which ends its children through their input', async () => {
    fs.rmSync(pidFile, { force: true });
    fs.rmSync(`${pidFile}.ended`, { force: true });
    // Its own process group, as a shell gives a foreground job.
    const host = await startHost({ buildDir, args: children(), detached: true });
    await until(() => fs.existsSync(pidFile) && fs.readFileSync(pidFile, 'utf8').trim().split('\n').length === 4, 'four children');
    const pids = fs.readFileSync(pidFile, 'utf8').trim().split('\n').sort();
    process.kill(-host.pid, 'SIGINT');
    assert.equal(await host.stop(), 0);
    const ended = fs.readFileSync(`${pidFile}.ended`, 'utf8').trim().split('\n').sort();
    assert.deepEqual(ended, pids);
    assert.doesNotMatch(host.stderr.join('\n'), /did not end/);
  });

  test('children that do not end when their input closes are made to', async () => {
    fs.rmSync(pidFile, { force: true });
    const host = await startHost({ buildDir, args: children({ agent: stubborn, input: deaf }) });
    await until(() => fs.existsSync(pidFile) && fs.readFileSync(pidFile, 'utf8').trim().split('\n').length === 4, 'four children');
    const pids = fs.readFileSync(pidFile, 'utf8').trim().split('\n').map(Number);
    const started = Date.now();
    assert.equal(await host.stop(), 0);
    const took = Date.now() - started;
    // 3 s for the input to close, 2 s after SIGTERM, then SIGKILL: well before 12 s.
    assert.ok(took < 12000, `desktop-host took ${took} ms to end`);
    const log = host.stderr.join('\n');
    assert.match(log, /input did not end within 3\.0 s of its input closing; sending SIGTERM/);
    assert.match(log, /agent did not end on SIGTERM; killing it/);
    assert.doesNotMatch(log, /(guard|display) did not end/);
    const alive = (pid) => {
      try {
        return !/^\d+ \(\S+\) Z/.test(fs.readFileSync(`/proc/${pid}/stat`, 'utf8'));
      } catch {
        return false;
      }
    };
    await until(() => pids.every((pid) => !alive(pid)), 'every child to be gone', 5000);
  });
});
