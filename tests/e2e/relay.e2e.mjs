// desktop-host and the viewer on two private networks, each behind a router
// that masquerades with a fresh random port per destination and drops
// unsolicited inbound traffic, so no direct path can be punched: only the
// TURN server (coturn) on the public segment joins them. Network namespaces
// of the test's own (needs root): desktop-host in one, Debian's Chromium in
// the other, coturn between them (netns/topology.sh). Over UDP TURN, over
// TURN on TCP with UDP blocked, over TURN on TLS (the agent's), and with dead
// STUN and TURN servers around the good ones: the picture arrives at the
// desktop's shape, a click lands on the recording X client at the right pixel
// and typed text arrives; the agent calls its link a relay, and its TURN
// allocations are released when it closes. Prints the time from page load to
// the first frame through the relay.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import crypto from 'node:crypto';
import { once } from 'node:events';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { launchInNamespace, openViewer, screenshot } from './lib/browser.mjs';
import { startHost } from './lib/host.mjs';
import { clickSlack, pagePointOf, settledPicture } from './lib/stream.mjs';
import { startRecordingClient } from './lib/xclient.mjs';

const buildDir = process.env.VORN_BUILD_DIR;
if (!buildDir) throw new Error('VORN_BUILD_DIR must name the build directory');
const here = path.dirname(fileURLToPath(import.meta.url));
const topology = path.join(here, 'netns', 'topology.sh');
const root = process.getuid?.() === 0;

const tag = `vt${process.pid}`;
const ns = { public: `${tag}-p`, host: `${tag}-h`, viewer: `${tag}-v` };
const TURN = '203.0.113.1:3478';  // coturn on the public segment
const DEAD = '203.0.113.66:3478'; // swallows everything
const HOST_PUBLIC = '203.0.113.2';  // the host router, which forwards the viewer port
const username = 'vorn';
const credential = crypto.randomBytes(12).toString('hex');

const net = (...args) => execFileSync(topology, args, { stdio: ['ignore', 'ignore', 'inherit'] });
const tearDown = () => {
  try {
    net('down', tag);
  } catch {}
};

// coturn with one long-term user; resolves once it listens on UDP and TCP.
async function startTurn(dir) {
  // A throw-away certificate for TURN over TLS.
  execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '1', '-subj', '/CN=turn.vorn.test',
    '-keyout', `${dir}/turn.key`, '-out', `${dir}/turn.crt`], { stdio: 'ignore' });
  const child = spawn('ip', ['netns', 'exec', ns.public, 'turnserver', '-n',
    '--listening-ip=203.0.113.1', '--relay-ip=203.0.113.1', '--listening-port=3478',
    '--min-port=50000', '--max-port=50999', '--lt-cred-mech', `--user=${username}:${credential}`,
    '--realm=vorn.test', '--tls-listening-port=5349', `--cert=${dir}/turn.crt`, `--pkey=${dir}/turn.key`,
    '--no-dtls', '--no-cli', `--userdb=${dir}/turndb`,
    `--pidfile=${dir}/turnserver.pid`, '--log-file=stdout', '--simple-log', '--no-software-attribute', '--verbose'],
  { stdio: ['ignore', 'pipe', 'inherit'] });
  const log = [];
  readline.createInterface({ input: child.stdout }).on('line', (line) => log.push(line));
  let exited = null;
  child.once('exit', (code) => { exited = code; });
  const deadline = Date.now() + 15000;
  for (;;) {
    if (exited !== null) throw new Error(`coturn exited with ${exited}:\n${log.join('\n')}`);
    const listening = execFileSync('ip', ['netns', 'exec', ns.public, 'ss', '-Hlnut', 'sport', '= :3478']).toString();
    if (/^udp/m.test(listening) && /^tcp/m.test(listening)) break;
    if (Date.now() > deadline) throw new Error(`coturn did not come up:\n${log.join('\n')}`);
    await new Promise((r) => setTimeout(r, 100));
  }
  return {
    log,
    async stop() {
      if (child.exitCode !== null || child.signalCode !== null) return;
      child.kill('SIGTERM');
      const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
      await once(child, 'exit');
      clearTimeout(timer);
    },
  };
}

// The viewer's selected candidate pair: its local and remote candidate types.
const viewerPath = (page) => page.evaluate(async () => {
  const stats = [...(await window.vornViewer.stats()).values()];
  const byId = new Map(stats.map((s) => [s.id, s]));
  const transport = stats.find((s) => s.type === 'transport' && s.selectedCandidatePairId);
  const pair = transport && byId.get(transport.selectedCandidatePairId);
  if (!pair) return null;
  return {
    local: byId.get(pair.localCandidateId)?.candidateType,
    remote: byId.get(pair.remoteCandidateId)?.candidateType,
    relayProtocol: byId.get(pair.localCandidateId)?.relayProtocol,
  };
});

describe('across two NATs through a TURN server', { skip: !root && 'needs root for network namespaces' }, () => {
  const place = { x: 640, y: 360, w: 480, h: 270 };
  let dir;
  let turn;
  let browser;
  let client;

  before(async () => {
    if (!process.env.DISPLAY) throw new Error('DISPLAY is not set: run on the test desktop');
    dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vorn-relay-'));
    // Whatever happens, the namespaces and everything in them go.
    process.once('exit', tearDown);
    for (const signal of ['SIGINT', 'SIGTERM']) process.once(signal, () => process.exit(1));
    net('up', tag);
    turn = await startTurn(dir);
    client = await startRecordingClient({ buildDir, ...place });
    // Chromium runs inside the viewer's namespace; playwright drives it over a pipe.
    ({ browser } = await launchInNamespace({ namespace: ns.viewer, dir }));
    // The first frame each page presents, in its own clock (0 = navigation start).
    await browser.context.addInitScript(() => {
      document.addEventListener('DOMContentLoaded', () => {
        const v = document.getElementById('video');
        v?.requestVideoFrameCallback(() => { window.vornFirstFrameAt = performance.now(); });
      });
    });
  });

  after(async () => {
    // The TURN server's account of the run, for when something failed.
    if (turn && process.env.VORN_ARTIFACTS) {
      fs.mkdirSync(process.env.VORN_ARTIFACTS, { recursive: true });
      fs.writeFileSync(path.join(process.env.VORN_ARTIFACTS, 'relay-turnserver.log'), turn.log.join('\n'));
    }
    await browser?.close();
    await client?.stop();
    await turn?.stop();
    tearDown();
    if (dir) fs.rmSync(dir, { recursive: true, force: true });
  });

  const turnServer = (url) => ({ urls: url, username, credential });
  const cases = [
    { name: 'UDP TURN', udp: true, servers: [turnServer(`turn:${TURN}`)], relayProtocol: 'udp' },
    { name: 'TURN over TCP with UDP blocked', udp: false,
      servers: [turnServer(`turn:${TURN}?transport=tcp`)], relayProtocol: 'tcp' },
    // The agent relays over TLS; the browser refuses the throw-away certificate
    // and reaches the agent's relay from its own public address, which the
    // agent learns (and lets in) from the browser's STUN candidate.
    { name: 'TURN over TLS on the agent', udp: true,
      servers: [{ urls: `stun:${TURN}` }, turnServer(`turns:${TURN.replace(':3478', ':5349')}`)],
      relayProtocol: 'tls' },
    // The good TURN server is used over TCP, which yields no server-reflexive
    // address: the agent's can only come from the good STUN server, which is
    // neither first nor last in the list.
    { name: 'a dead STUN and a dead TURN server first', udp: true,
      servers: [{ urls: `stun:${DEAD}` }, turnServer(`turn:${DEAD}`), { urls: `stun:${TURN}` },
        turnServer(`turn:${TURN}?transport=tcp`), { urls: `stun:${DEAD.replace(':3478', ':3479')}` }],
      relayProtocol: 'tcp', agentSrflx: true },
  ];

  for (const [index, c] of cases.entries()) {
    test(`${c.name}: picture, click and typing arrive`, async () => {
      net('udp', tag, c.udp ? 'on' : 'off');
      const turnFrom = turn.log.length;
      const host = await startHost({
        buildDir,
        prefix: ['ip', 'netns', 'exec', ns.host],
        listen: '0.0.0.0:0',
        args: ['--cert', `${dir}/host.crt`, '--key', `${dir}/host.key`],
        env: { VORN_ICE_SERVERS: JSON.stringify(c.servers) },
      });
      let page;
      try {
        const port = new URL(host.url).port;
        net('publish', tag, port);
        const link = new URL(host.url);
        link.hostname = HOST_PUBLIC;
        const url = link.href;
        let socket;
        ({ page, socket } = await openViewer(browser.context, url));
        await page.waitForFunction(() => window.vornFirstFrameAt !== undefined, null, { timeout: 30000 })
          .catch(async () => {
            throw new Error(`no frame arrived; viewer path ${JSON.stringify(await viewerPath(page))};` +
              ` agent:\n${host.stderr.join('\n')}\nTURN server:\n${turn.log.slice(-60).join('\n')}`);
          });
        const firstFrame = await page.evaluate(() => window.vornFirstFrameAt);
        console.log(`relay ${c.name}: page load to first frame ${Math.round(firstFrame)} ms`);

        // Through the relay, and the agent knows it.
        // Either end's relay: one side's NAT mapping towards the other's relay
        // address is a peer-reflexive candidate that works as well.
        const viewer = await viewerPath(page);
        assert.ok(viewer?.local === 'relay' || viewer?.remote === 'relay', `viewer path ${JSON.stringify(viewer)}`);
        if (viewer.local === 'relay') assert.equal(viewer.relayProtocol, c.relayProtocol);
        assert.ok(host.stderr.some((l) => l.startsWith('路径变了：中转')) ||
          await waitForLine(host.stderr, (l) => l.startsWith('路径变了：中转')),
        `the agent never called its link a relay:\n${host.stderr.join('\n')}`);
        // Nor ever a direct one, also not before a pair was selected.
        assert.ok(!host.stderr.some((l) => /^(路径变了|编码)：直连/.test(l)), host.stderr.join('\n'));

        if (c.agentSrflx) {
          const agentCandidates = socket.received.filter((f) => f?.type === 'ice').map((f) => f.candidate);
          assert.ok(agentCandidates.some((l) => / typ srflx /.test(l)), agentCandidates.join('\n'));
          assert.ok(!host.stderr.some((l) => l.startsWith('诊断：')), host.stderr.join('\n'));
        }

        const seen = await settledPicture(page);
        assert.deepEqual(seen.size, seen.decoded);
        const ratio = client.rootW / client.rootH;
        assert.ok(Math.abs(seen.size[0] / seen.size[1] - ratio) < 0.02,
          `video ${seen.size}, desktop ${client.rootW}x${client.rootH}`);

        const target = { x: place.x + 31 + index * 40, y: place.y + 23 + index * 30 };
        const clicks = client.events.filter((e) => e.kind === 'buttonRelease').length;
        const at = await pagePointOf(page, target, client.rootW, client.rootH);
        await page.mouse.click(at.x, at.y);
        const events = await client.waitFor(
          (es) => es.filter((e) => e.kind === 'buttonRelease').length > clicks, 'a click');
        const press = events.filter((e) => e.kind === 'buttonPress').at(-1);
        const slack = await clickSlack(page, client.rootW);
        assert.equal(press.button, 1);
        assert.ok(Math.abs(press.rootX - target.x) <= slack && Math.abs(press.rootY - target.y) <= slack,
          `pressed at ${press.rootX},${press.rootY}, aimed at ${target.x},${target.y} (±${slack})`);

        const typedBefore = client.typed();
        const text = `relay ${index} ok`;
        await page.keyboard.type(text);
        await client.waitFor(() => client.typed() === typedBefore + text, `the typed text "${text}"`);
        await screenshot(page, `relay-${index}.png`);
      } finally {
        await page?.close();
        const code = await host.stop();
        if (process.env.VORN_ARTIFACTS) {
          fs.mkdirSync(process.env.VORN_ARTIFACTS, { recursive: true });
          fs.writeFileSync(path.join(process.env.VORN_ARTIFACTS, `relay-host-${index}.log`), host.stderr.join('\n'));
        }
        assert.equal(code, 0, `desktop-host ended with ${code}`);
      }
      // Closing released the agent's allocations instead of leaving them to
      // time out: each one that relayed towards the viewer's side (it has a
      // permission for the viewer's addresses) ends with a zero lifetime.
      assert.ok(!host.stderr.some((l) => /refresh/i.test(l) && /TURN/.test(l)), host.stderr.join('\n'));
      assert.ok(!host.stderr.some((l) => /^(路径变了|编码)：直连/.test(l)), host.stderr.join('\n'));
      const sessions = (pattern) => new Set(turn.log.slice(turnFrom)
        .map((l) => pattern.exec(l)?.[1]).filter(Boolean));
      const unreleased = () => {
        const released = sessions(/session (\d+): refreshed, .*lifetime=0/);
        return [...sessions(/session (\d+): peer (?:10\.2\.0\.2|203\.0\.113\.3) lifetime/)]
          .filter((id) => !released.has(id));
      };
      const deadline = Date.now() + 5000;
      while (unreleased().length > 0 && Date.now() < deadline) await new Promise((r) => setTimeout(r, 100));
      assert.deepEqual(unreleased(), [], turn.log.slice(turnFrom).join('\n'));
    });
  }
});

async function waitForLine(lines, match, ms = 5000) {
  const deadline = Date.now() + ms;
  while (Date.now() < deadline) {
    if (lines.some(match)) return true;
    await new Promise((r) => setTimeout(r, 100));
  }
  return false;
}
