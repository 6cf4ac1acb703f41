import assert from 'node:assert/strict';
import { test } from 'node:test';

import { Reconnector, unmendable } from '../js/reconnect.js';

// Timers run by hand: advance(ms) fires whatever came due.
function fakeTimers() {
  let now = 0;
  let next = 1;
  const pending = new Map();
  return {
    set(fn, ms) {
      const id = next++;
      pending.set(id, { fn, at: now + ms });
      return id;
    },
    clear(id) {
      pending.delete(id);
    },
    advance(ms) {
      const end = now + ms;
      for (;;) {
        const due = [...pending.entries()].filter(([, t]) => t.at <= end).sort((a, b) => a[1].at - b[1].at)[0];
        if (!due) break;
        pending.delete(due[0]);
        now = due[1].at;
        due[1].fn();
      }
      now = end;
    },
  };
}

function setup(features = { iceRestart: true }) {
  const sent = [];
  const timers = fakeTimers();
  const r = new Reconnector({ send: (m) => sent.push(m), timers, windowMs: 5000, firstMs: 15000 });
  r.begin();
  r.offered(features);
  return { r, sent, timers };
}

test('a lost connection is mended in place first, then rebuilt', () => {
  const { r, sent, timers } = setup();
  r.connectionState('checking');
  r.connectionState('connected');
  r.connectionState('disconnected');
  assert.deepEqual(sent, [{ type: 'restart', ice: true }]);
  timers.advance(4999);
  assert.equal(sent.length, 1);
  timers.advance(1);
  assert.deepEqual(sent[1], { type: 'restart', ice: false });
  // No luck again: one more rebuild per window, never an in-place restart.
  timers.advance(5000);
  assert.deepEqual(sent.slice(2), [{ type: 'restart', ice: false }]);
  r.connectionState('connected');
  timers.advance(60000);
  assert.equal(sent.length, 3);
  assert.equal(r.state, 'connected');
});

test('a mended connection asks for nothing more', () => {
  const { r, sent, timers } = setup();
  r.connectionState('connected');
  r.connectionState('failed');
  r.connectionState('checking');
  r.connectionState('completed');
  timers.advance(30000);
  assert.deepEqual(sent, [{ type: 'restart', ice: true }]);
});

test('a failed in-place restart goes straight to a rebuild', () => {
  const { r, sent } = setup();
  r.connectionState('connected');
  r.connectionState('disconnected');
  r.connectionState('failed');
  assert.deepEqual(sent, [{ type: 'restart', ice: true }, { type: 'restart', ice: false }]);
});

test('without agreed in-place restarts the connection is rebuilt at once', () => {
  const { r, sent } = setup({});
  r.connectionState('connected');
  r.connectionState('failed');
  assert.deepEqual(sent, [{ type: 'restart', ice: false }]);
});

test('a first connection that never comes is rebuilt after the longer wait', () => {
  const { r, sent, timers } = setup();
  r.connectionState('checking');
  r.connectionState('disconnected');  // not yet connected: not a loss
  timers.advance(14999);
  assert.deepEqual(sent, []);
  timers.advance(1);
  assert.deepEqual(sent, [{ type: 'restart', ice: false }]);
});

test('an ended session asks for nothing', () => {
  const { r, sent, timers } = setup();
  r.connectionState('connected');
  r.connectionState('disconnected');
  r.end();
  r.connectionState('failed');
  timers.advance(60000);
  assert.deepEqual(sent, [{ type: 'restart', ice: true }]);
});

test('after a failure a rebuild cannot mend, nothing more is asked in this session', () => {
  const { r, sent, timers } = setup();
  r.connectionState('connected');
  r.connectionState('disconnected');
  assert.deepEqual(sent, [{ type: 'restart', ice: true }]);
  r.giveUp();
  timers.advance(60000);
  r.connectionState('failed');
  assert.deepEqual(sent, [{ type: 'restart', ice: true }]);
  // A new session starts afresh.
  r.begin();
  timers.advance(15000);
  assert.deepEqual(sent.at(-1), { type: 'restart', ice: false });
});

test('which agent reports a rebuild cannot mend', () => {
  for (const [message, expected] of [
    ['设置 answer 失败：media 0 is missing or contains an empty \'ice-ufrag\' attribute', true],
    ['观看端拒收视频：它解不了所提供的任何视频编码。', true],
    ['建不了 WebRTC 连接。', true],
    ['加不了视频轨道。', true],
    ['截屏停了。', false],
    ['生成 offer 失败：x', false],
    [undefined, false],
    [42, false],
  ]) {
    assert.equal(unmendable(message), expected, String(message));
  }
});
