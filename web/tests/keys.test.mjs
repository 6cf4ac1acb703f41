import assert from 'node:assert/strict';
import { test } from 'node:test';

import { keyMessage } from '../js/keys.js';

const down = (key, extra = {}) => ({ type: 'keydown', key, code: '', ...extra });

test('key events become commands with the helper key names', () => {
  const cases = [
    [down('a'), { t: 'key', k: 'a' }],
    [down('A', { shiftKey: true, code: 'KeyA' }), { t: 'key', k: 'a', m: ['shift'] }],
    [down('A', { code: 'KeyA' }), { t: 'key', k: 'a', m: ['shift'] }],  // Caps Lock
    [down('7'), { t: 'key', k: '7' }],
    [down(' '), { t: 'key', k: 'Space' }],
    [down('\\'), { t: 'key', k: '\\' }],
    [down(';'), { t: 'key', k: ';' }],
    [down('Enter'), { t: 'key', k: 'Enter' }],
    [down('ArrowUp', { shiftKey: true }), { t: 'key', k: 'ArrowUp', m: ['shift'] }],
    [down('F5'), { t: 'key', k: 'F5' }],
    [down('Delete'), { t: 'key', k: 'Delete' }],
    [down('c', { ctrlKey: true }), { t: 'key', k: 'c', m: ['ctrl'] }],
    [down('v', { metaKey: true }), { t: 'key', k: 'v', m: ['cmd'] }],
    [down('T', { ctrlKey: true, shiftKey: true, altKey: true }), { t: 'key', k: 't', m: ['ctrl', 'alt', 'shift'] }],
    // A shifted symbol in a shortcut goes by its physical key.
    [down('!', { ctrlKey: true, shiftKey: true, code: 'Digit1' }), { t: 'key', k: '1', m: ['ctrl', 'shift'] }],
    [down('?', { metaKey: true, shiftKey: true, code: 'Slash' }), { t: 'key', k: '/', m: ['shift', 'cmd'] }],
    // Characters without a name are typed as text.
    [down('!', { shiftKey: true, code: 'Digit1' }), { t: 'text', s: '!' }],
    [down('é'), { t: 'text', s: 'é' }],
    [down('€', { code: 'KeyE' }), { t: 'text', s: '€' }],
    [down('😀'), { t: 'text', s: '😀' }],
    // Modifiers are held and let go, so they also apply to clicks.
    [down('Control', { ctrlKey: true }), { t: 'key-down', k: 'Control' }],
    [{ type: 'keyup', key: 'Shift' }, { t: 'key-up', k: 'Shift' }],
    [down('Meta'), { t: 'key-down', k: 'Meta' }],
  ];
  for (const [event, expected] of cases) {
    assert.deepEqual(keyMessage(event), expected, JSON.stringify(event));
  }
});

test('keys with nothing to send are left alone', () => {
  const cases = [
    { type: 'keyup', key: 'a' },  // taps are sent whole on keydown
    down('a', { isComposing: true }),
    down('Process'),
    down('Dead'),
    down('CapsLock'),
    down('Unidentified'),
    down('AudioVolumeUp'),
    { type: 'keydown' },
  ];
  for (const event of cases) assert.equal(keyMessage(event), null, JSON.stringify(event));
});
