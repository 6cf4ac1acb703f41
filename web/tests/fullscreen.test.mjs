import assert from 'node:assert/strict';
import { test } from 'node:test';

import { FullScreen } from '../js/fullscreen.js';

function rig({ lock = 'ok', refuse = false } = {}) {
  const calls = [];
  const listeners = {};
  const doc = {
    fullscreenElement: null,
    addEventListener: (type, fn) => { listeners[type] = fn; },
    exitFullscreen: async () => {
      calls.push('exit');
      doc.fullscreenElement = null;
      listeners.fullscreenchange();
    },
  };
  const element = {
    requestFullscreen: async () => {
      calls.push('full');
      if (refuse) throw new Error('no gesture');
      doc.fullscreenElement = element;
    },
  };
  const keyboard = {
    lock: async () => {
      calls.push('lock');
      if (lock !== 'ok') throw new Error('refused');
    },
    unlock: () => calls.push('unlock'),
  };
  const nav = lock === 'absent' ? {} : { keyboard };
  const changes = [];
  const fs = new FullScreen({ element, doc, nav, changed: (on, locked) => changes.push([on, locked]) });
  return { fs, calls, changes, doc, listeners };
}

test('full screen locks the keyboard where it can and unlocks on leaving', async () => {
  const cases = [
    ['keyboard lock', { lock: 'ok' }, ['full', 'lock'], [true, true], ['full', 'lock', 'exit', 'unlock']],
    ['lock refused', { lock: 'refused' }, ['full', 'lock'], [true, false], ['full', 'lock', 'exit']],
    ['no Keyboard Lock API', { lock: 'absent' }, ['full'], [true, false], ['full', 'exit']],
  ];
  for (const [name, options, entering, state, all] of cases) {
    const r = rig(options);
    await r.fs.toggle();
    assert.deepEqual(r.calls, entering, name);
    assert.deepEqual(r.changes.at(-1), state, name);
    // The browser leaves full screen (Escape held, or the button).
    await r.fs.toggle();
    assert.deepEqual(r.calls, all, name);
    assert.deepEqual(r.changes.at(-1), [false, false], name);
  }
  const refused = rig({ refuse: true });
  await refused.fs.toggle();
  assert.deepEqual(refused.calls, ['full']);
  assert.deepEqual(refused.changes, [[false, false]]);
});
