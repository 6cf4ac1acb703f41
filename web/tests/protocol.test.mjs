import assert from 'node:assert/strict';
import { test } from 'node:test';

import { PingClock } from '../js/ping.js';
import { describeReport, helloMessage, localCandidate, readOffer, remoteCandidate } from '../js/protocol.js';
import { addressWithoutToken, tokenFrom, socketUrl } from '../js/signal.js';
import { debounce, fitMessage, viewportMessage } from '../js/viewport.js';

test('hello announces the viewer features, quality and fitted size', () => {
  const hello = helloMessage({ sound: true, quality: 'hd', fit: { w: 1600, h: 900 } });
  assert.deepEqual(hello, {
    type: 'hello',
    features: { cursor: true, aux: true, audio: true, iceRestart: true, move: true, webp: true, display: true, files: true },
    quality: 'hd',
    fit: { w: 1600, h: 900 },
  });
  const quiet = helloMessage({ sound: false, quality: 'ultra', fit: null });
  assert.equal(quiet.features.audio, false);
  assert.equal(quiet.quality, 'auto');
  assert.equal('fit' in quiet, false);
});

test('offers are checked before use', () => {
  assert.deepEqual(readOffer({ type: 'offer', sdp: 'v=0', attempt: 3, ice: true, features: { cursor: true } }),
    { sdp: 'v=0', attempt: 3, ice: true, features: { cursor: true } });
  assert.deepEqual(readOffer({ type: 'offer', sdp: 'v=0' }), { sdp: 'v=0', attempt: 0, ice: false, features: {} });
  for (const bad of [null, { type: 'offer' }, { type: 'offer', sdp: '' }, { type: 'offer', sdp: 5 }, { type: 'answer', sdp: 'v=0' }]) {
    assert.equal(readOffer(bad), null);
  }
});

test('candidates carry the attempt of their offer both ways', () => {
  assert.deepEqual(localCandidate({ candidate: 'candidate:1 1 udp 1 10.0.0.1 5000 typ host', sdpMid: '0', sdpMLineIndex: 0 }, 2),
    { type: 'ice', candidate: 'candidate:1 1 udp 1 10.0.0.1 5000 typ host', attempt: 2, sdpMLineIndex: 0, sdpMid: '0' });
  assert.equal(localCandidate(null, 0), null);
  assert.equal(localCandidate({ candidate: '' }, 0), null);  // end of candidates

  assert.deepEqual(remoteCandidate({ type: 'ice', candidate: 'candidate:x', sdpMid: null, sdpMLineIndex: 1, attempt: 4 }),
    { init: { candidate: 'candidate:x', sdpMid: null, sdpMLineIndex: 1 }, attempt: 4 });
  assert.deepEqual(remoteCandidate({ type: 'ice', candidate: 'candidate:x' }),
    { init: { candidate: 'candidate:x', sdpMid: null, sdpMLineIndex: 0 }, attempt: null });
  assert.equal(remoteCandidate({ type: 'ice', candidate: '' }), null);
  assert.equal(remoteCandidate({ type: 'ice' }), null);
});

test('guard and display reports read as short sentences', () => {
  const cases = [
    ['guard', { type: 'cover', on: true, tap: true }, 'Privacy cover on: local input is blocked'],
    ['guard', { type: 'cover', on: false, tap: true }, 'Privacy cover off'],
    ['guard', { type: 'lock', ok: false, reason: 'timeout' }, 'Lock failed (timeout)'],
    ['guard', { type: 'unlock', result: 'not_locked' }, 'The screen is not locked'],
    ['guard', { type: 'verify', ok: true }, 'Owner verified'],
    ['guard', { type: 'windows-in', moved: -2 }, 'Windows: cannot be moved now'],
    ['guard', { type: 'windows-in', moved: 3 }, 'Windows moved in: 3'],
    ['guard', { type: 'touched' }, 'Someone is using the remote machine locally'],
    ['display', { type: 'fit', ok: true, id: 7, w: 1600, h: 900 }, 'Fitted display 1600×900'],
    ['display', { type: 'fit', ok: false, reason: 'unavailable' }, 'Fitted display not available (unavailable)'],
    ['guard', { type: 'cover', on: true, tap: true, screen: false, screenReason: 'no-window-manager' },
      'Privacy cover on: local input is blocked; the local screen is NOT covered (no window manager)'],
    ['guard', { type: 'verify', ok: false, reason: 'no-session-user' }, 'Owner not verified (no-session-user)'],
    ['protection', { type: 'protection', state: 'interrupted' }, 'Protection of the remote machine was interrupted; restoring it…'],
    ['protection', { type: 'protection', state: 'restored' }, 'Protection of the remote machine is restored'],
    ['protection', { type: 'protection', state: 'bogus' }, null],
    ['guard', { type: 'ready' }, null],
    ['guard', {}, null],
  ];
  for (const [kind, message, text] of cases) assert.equal(describeReport(kind, message), text);
});

test('the token comes from the fragment and goes into the socket query', () => {
  const cases = [
    ['#token=abc123', 'abc123'],
    ['#other=1&token=ABC_-9', 'ABC_-9'],
    ['', null],
    ['#token=', null],
    ['#token=a%20b', null],
    ['#token=../x', null],
  ];
  for (const [hash, token] of cases) assert.equal(tokenFrom(hash), token, hash);
  assert.equal(socketUrl({ protocol: 'http:', host: '127.0.0.1:8080' }, 'abc'), 'ws://127.0.0.1:8080/ws?token=abc');
  assert.equal(socketUrl({ protocol: 'https:', host: 'h.example' }, 'abc'), 'wss://h.example/ws?token=abc');
  // The page itself relies on its session cookie: no token in the socket's address.
  assert.equal(socketUrl({ protocol: 'https:', host: 'h.example:8443' }), 'wss://h.example:8443/ws');
});

test('the token leaves the address bar and nothing else does', () => {
  const cases = [
    ['https://h.example:8443/#token=abc123', 'https://h.example:8443/'],
    ['http://127.0.0.1:8080/#other=1&token=abc', 'http://127.0.0.1:8080/#other=1'],
    ['http://127.0.0.1:8080/index.html?x=1#token=abc&y=2', 'http://127.0.0.1:8080/index.html?x=1#y=2'],
    ['http://127.0.0.1:8080/', 'http://127.0.0.1:8080/'],
  ];
  for (const [href, bare] of cases) assert.equal(addressWithoutToken(href), bare, href);
});

test('pings find their round trip from the echoed counter', () => {
  let now = 100;
  const clock = new PingClock(() => now);
  assert.deepEqual(clock.next(), { t: 'ping', c: 1 });
  assert.deepEqual(clock.next(), { t: 'ping', c: 2 });
  now = 130;
  assert.equal(clock.pong({ t: 'pong', c: 2 }), 30);
  assert.equal(clock.pong({ t: 'pong', c: 2 }), null);  // answered already
  assert.equal(clock.pong({ t: 'pong' }), null);
  assert.equal(clock.pong({ t: 'pong', c: 99 }), null);
  assert.equal(clock.pong({ t: 'pong', c: 1 }), 30);
});

test('viewport and fit sizes', () => {
  assert.deepEqual(viewportMessage(1280, 720, 2), { t: 'viewport', w: 2560, h: 1440 });
  assert.deepEqual(viewportMessage(1279.6, 700.2), { t: 'viewport', w: 1280, h: 700 });
  assert.equal(viewportMessage(99, 500), null);
  assert.equal(viewportMessage(500, 0), null);
  assert.equal(viewportMessage(12000, 500, 2), null);
  assert.deepEqual(fitMessage(1601, 899.5), { type: 'fit', w: 1600, h: 898 });
  assert.equal(fitMessage(0, 500), null);
});

test('debounce runs once with the newest arguments', () => {
  const pending = [];
  const timers = { set: (fn) => pending.push(fn) - 1, clear: (i) => { pending[i] = null; } };
  const calls = [];
  const soon = debounce((...a) => calls.push(a), 300, timers);
  soon(1);
  soon(2);
  soon(3);
  pending.filter(Boolean).forEach((fn) => fn());
  assert.deepEqual(calls, [[3]]);
});
