import assert from 'node:assert/strict';
import { test } from 'node:test';

import { preferLowDelay } from '../js/receiver.js';

// A receiver with the settings a browser has, each keeping what it was given;
// `refuses` names settings whose setter throws, as an out-of-range value does.
function receiver(kind, settings, refuses = []) {
  const r = { track: { kind } };
  for (const name of settings) {
    let value = null;
    Object.defineProperty(r, name, {
      get: () => value,
      set: (v) => {
        if (refuses.includes(name)) throw new RangeError(`${name} out of range`);
        value = v;
      },
      enumerable: true,
    });
  }
  return r;
}

test('the video receiver is asked for no added delay, under the name the browser has', () => {
  const cases = [
    { name: 'both settings', settings: ['jitterBufferTarget', 'playoutDelayHint'], took: 'jitterBufferTarget',
      expect: { jitterBufferTarget: 0, playoutDelayHint: null } },
    { name: 'the standard one only', settings: ['jitterBufferTarget'], took: 'jitterBufferTarget',
      expect: { jitterBufferTarget: 0 } },
    { name: 'the older hint only (seconds)', settings: ['playoutDelayHint'], took: 'playoutDelayHint',
      expect: { playoutDelayHint: 0 } },
    { name: 'the standard one refused: the hint instead', settings: ['jitterBufferTarget', 'playoutDelayHint'],
      refuses: ['jitterBufferTarget'], took: 'playoutDelayHint', expect: { jitterBufferTarget: null, playoutDelayHint: 0 } },
    { name: 'everything refused', settings: ['jitterBufferTarget', 'playoutDelayHint'],
      refuses: ['jitterBufferTarget', 'playoutDelayHint'], took: null, expect: { jitterBufferTarget: null, playoutDelayHint: null } },
    { name: 'neither setting', settings: [], took: null, expect: {} },
  ];
  for (const c of cases) {
    const r = receiver('video', c.settings, c.refuses);
    assert.equal(preferLowDelay(r), c.took, c.name);
    for (const [name, value] of Object.entries(c.expect)) assert.equal(r[name], value, `${c.name}: ${name}`);
  }
});

test('the sound keeps the browser\'s own buffer; no receiver, nothing done', () => {
  const sound = receiver('audio', ['jitterBufferTarget', 'playoutDelayHint']);
  assert.equal(preferLowDelay(sound), null);
  assert.equal(sound.jitterBufferTarget, null);
  assert.equal(sound.playoutDelayHint, null);
  for (const nothing of [undefined, null, {}]) assert.equal(preferLowDelay(nothing), null);
});
