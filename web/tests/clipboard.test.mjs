import assert from 'node:assert/strict';
import { test } from 'node:test';

import { CLIP_LIMIT, ClipboardShare, TOO_LARGE_TO_SEND, TOO_LARGE_TO_TAKE, clipSetMessage, isPasteShortcut } from '../js/clipboard.js';

function rig({ focus = true, canWrite = true, readable = 'local text' } = {}) {
  const r = { sent: [], flashes: [], offers: [], written: [], timers: [] };
  r.share = new ClipboardShare({
    send: (m) => r.sent.push(m),
    clipboard: {
      writeText: async (t) => {
        if (!canWrite) throw new Error('denied');
        r.written.push(t);
      },
      readText: async () => readable,
    },
    hasFocus: () => focus,
    offer: (t) => r.offers.push(t),
    flash: (t) => r.flashes.push(t),
    timers: {
      set: (fn) => r.timers.push(fn) - 1,
      clear: (h) => { r.timers[h] = null; },
    },
  });
  return r;
}

test('the clip-set command carries text up to 1 MiB of UTF-8', () => {
  const cases = [
    ['Grüße ✓', { message: { type: 'guard', op: 'clip-set', text: 'Grüße ✓' } }],
    ['', { message: { type: 'guard', op: 'clip-set', text: '' } }],
    ['a'.repeat(CLIP_LIMIT), { message: { type: 'guard', op: 'clip-set', text: 'a'.repeat(CLIP_LIMIT) } }],
    ['ä'.repeat(CLIP_LIMIT / 2 + 1), { error: 'too-large' }],  // two bytes each
    [42, { error: 'not-text' }],
  ];
  for (const [text, expected] of cases) assert.deepEqual(clipSetMessage(text), expected, String(text).slice(0, 20));
});

test('nothing is shared until sharing is switched on, and the watch follows the switch', async () => {
  const r = rig();
  assert.equal(await r.share.toRemote('x'), false);
  assert.equal(r.share.onGuard({ type: 'clip', text: 'remote' }), true);
  r.share.sessionStarted();
  assert.deepEqual(r.sent, []);
  assert.deepEqual(r.written, []);
  r.share.setOn(true);
  r.share.sessionStarted();
  r.share.setOn(false);
  assert.deepEqual(r.sent, [
    { type: 'guard', op: 'watch-clip', on: true },
    { type: 'guard', op: 'watch-clip', on: true },
    { type: 'guard', op: 'watch-clip', on: false },
  ]);
});

test('text to the remote machine waits for the guard and says why it failed', async () => {
  const r = rig();
  r.share.on = true;
  const cases = [
    [{ type: 'clip-set', ok: true }, true, []],
    [{ type: 'clip-set', ok: false, reason: 'too-large' }, false, [TOO_LARGE_TO_SEND]],
    [{ type: 'clip-set', ok: false, reason: 'unavailable' }, false, ['The remote clipboard did not take the text']],
    [null, false, ['The remote clipboard did not take the text']],  // no reply in time
  ];
  for (const [reply, ok, flashes] of cases) {
    r.flashes.length = 0;
    const done = r.share.toRemote('Grüße');
    assert.deepEqual(r.sent.at(-1), { type: 'guard', op: 'clip-set', text: 'Grüße' });
    if (reply) r.share.onGuard(reply);
    else r.timers.at(-1)();
    assert.equal(await done, ok, JSON.stringify(reply));
    assert.deepEqual(r.flashes, flashes);
  }
  const sent = r.sent.length;
  assert.equal(await r.share.toRemote('x'.repeat(CLIP_LIMIT + 1)), false);
  assert.equal(r.sent.length, sent, 'too large: nothing sent');
  assert.deepEqual(r.flashes.at(-1), TOO_LARGE_TO_SEND);

  const send = r.share.sendLocal();
  await new Promise((resolve) => setImmediate(resolve));
  assert.deepEqual(r.sent.at(-1), { type: 'guard', op: 'clip-set', text: 'local text' });
  r.share.onGuard({ type: 'clip-set', ok: true });
  assert.equal(await send, true);
});

test('remote text is written here with focus and permission, else offered', async () => {
  const cases = [
    [{ focus: true, canWrite: true }, ['remote ✓'], []],
    [{ focus: false, canWrite: true }, [], ['remote ✓']],
    [{ focus: true, canWrite: false }, [], ['remote ✓']],
  ];
  for (const [options, written, offers] of cases) {
    const r = rig(options);
    r.share.on = true;
    assert.equal(r.share.onGuard({ type: 'clip', text: 'remote ✓' }), true);
    await new Promise((resolve) => setImmediate(resolve));
    assert.deepEqual(r.written, written, JSON.stringify(options));
    assert.deepEqual(r.offers.filter((o) => o !== null), offers, JSON.stringify(options));
  }
  // The text just sent (or just taken) coming back is not taken again.
  const echo = rig();
  echo.share.on = true;
  echo.share.toRemote('same');
  echo.share.onGuard({ type: 'clip-set', ok: true });
  echo.share.onGuard({ type: 'clip', text: 'same' });
  echo.share.onGuard({ type: 'clip', text: 'other' });
  echo.share.onGuard({ type: 'clip', text: 'other' });
  await new Promise((resolve) => setImmediate(resolve));
  assert.deepEqual(echo.written, ['other']);

  const r = rig();
  r.share.on = true;
  r.share.onGuard({ type: 'clip', tooLarge: true });
  assert.deepEqual(r.flashes, [TOO_LARGE_TO_TAKE]);
  assert.deepEqual(r.written, []);
  assert.equal(r.share.onGuard({ type: 'pasteboard', files: [] }), false);
});

test('the paste shortcut is Ctrl+V or Cmd+V', () => {
  const cases = [
    [{ t: 'key', k: 'v', m: ['ctrl'] }, true],
    [{ t: 'key', k: 'v', m: ['cmd'] }, true],
    [{ t: 'key', k: 'v', m: ['ctrl', 'shift'] }, true],
    [{ t: 'key', k: 'v', m: ['ctrl', 'alt'] }, false],
    [{ t: 'key', k: 'v' }, false],
    [{ t: 'text', s: 'v' }, false],
    [{ t: 'key', k: 'c', m: ['ctrl'] }, false],
  ];
  for (const [m, expected] of cases) assert.equal(isPasteShortcut(m), expected, JSON.stringify(m));
});
