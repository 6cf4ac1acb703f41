import assert from 'node:assert/strict';
import { test } from 'node:test';

import { keyMessage } from '../js/keys.js';

const down = (key, code = '', extra = {}) => ({ type: 'keydown', key, code, ...extra });
const shift = { shiftKey: true };
const ctrl = { ctrlKey: true };
const alt = { altKey: true };
const meta = { metaKey: true };
// AltGr as browsers report it: on Linux as its own modifier state; on
// Windows as Control+Alt, with or without getModifierState('AltGraph').
const altGrLinux = { altGraph: true };
const altGrWindows = { ctrlKey: true, altKey: true, altGraph: true };
const ctrlAltWindows = { ctrlKey: true, altKey: true };
const text = (s) => ({ t: 'text', s });
const key = (k, m) => (m ? { t: 'key', k, m } : { t: 'key', k });

test('characters are typed as text and shortcuts go as keys, on every layout', () => {
  const layouts = {
    us: [
      [down('a', 'KeyA'), text('a')],
      [down('A', 'KeyA', shift), text('A')],
      [down('A', 'KeyA'), text('A')],  // Caps Lock
      [down('_', 'Minus', shift), text('_')],
      [down(':', 'Semicolon', shift), text(':')],
      [down('7', 'Digit7'), text('7')],
      [down(' ', 'Space'), text(' ')],
      [down('\\', 'Backslash'), text('\\')],
      [down('c', 'KeyC', ctrl), key('c', ['ctrl'])],
      [down('T', 'KeyT', { ...ctrl, ...shift }), key('t', ['ctrl', 'shift'])],
      [down('T', 'KeyT', { ...ctrl, ...shift, ...alt }), key('t', ['ctrl', 'alt', 'shift'])],
      [down('f', 'KeyF', alt), key('f', ['alt'])],
      // A shifted symbol in a shortcut goes by its key's place.
      [down('!', 'Digit1', { ...ctrl, ...shift }), key('1', ['ctrl', 'shift'])],
      [down('!', 'Digit1', { ...alt, ...shift }), key('1', ['alt', 'shift'])],
      [down('?', 'Slash', { ...meta, ...shift }), key('/', ['shift', 'cmd'])],
      [down('-', 'Minus', { ...ctrl, ...alt }), key('-', ['ctrl', 'alt'])],
      [down(' ', 'Space', ctrl), key('Space', ['ctrl'])],
      [down('Enter', 'Enter'), key('Enter')],
      [down('Tab', 'Tab', shift), key('Tab', ['shift'])],
      [down('ArrowUp', 'ArrowUp', shift), key('ArrowUp', ['shift'])],
      [down('Delete', 'Delete', { ...ctrl, ...alt }), key('Delete', ['ctrl', 'alt'])],
      [down('F5', 'F5'), key('F5')],
      [down('😀'), text('😀')],
    ],
    de: [
      // Shifted on this layout, plain on a US one: typed as the character.
      [down('/', 'Digit7', shift), text('/')],
      [down('=', 'Digit0', shift), text('=')],
      [down('z', 'KeyY'), text('z')],
      [down('ß', 'Minus'), text('ß')],
      [down('ä', 'Quote'), text('ä')],
      [down('Ö', 'Semicolon', shift), text('Ö')],
      // AltGr characters.
      [down('@', 'KeyQ', altGrLinux), text('@')],
      [down('{', 'Digit7', altGrLinux), text('{')],
      [down('@', 'KeyQ', altGrWindows), text('@')],
      [down('€', 'KeyE', altGrWindows), text('€')],
      [down('[', 'Digit8', ctrlAltWindows), text('[')],
      [down('\\', 'Minus', ctrlAltWindows), text('\\')],
      [down('µ', 'KeyM', ctrlAltWindows), text('µ')],
      // Shortcuts by the letter on the key, whatever its place.
      [down('z', 'KeyY', ctrl), key('z', ['ctrl'])],
      [down('t', 'KeyT', ctrlAltWindows), key('t', ['ctrl', 'alt'])],
      [down('/', 'Digit7', { ...ctrl, ...shift }), key('7', ['ctrl', 'shift'])],
      [down('7', 'Digit7', { ...ctrl, ...alt }), key('7', ['ctrl', 'alt'])],
      // A dead key composes with the next one; the result is text.
      [down('Dead', 'Equal'), null],
      [down('é', 'KeyE'), text('é')],
      [down('Dead', 'Backquote'), null],
      [down('^', 'Space'), text('^')],
      [down('AltGraph', 'AltRight'), null],
      [{ type: 'keyup', key: 'AltGraph', code: 'AltRight' }, null],
    ],
    fr: [
      [down('&', 'Digit1'), text('&')],
      [down('1', 'Digit1', shift), text('1')],
      [down('a', 'KeyQ'), text('a')],
      [down('a', 'KeyQ', ctrl), key('a', ['ctrl'])],
      [down('&', 'Digit1', ctrl), key('1', ['ctrl'])],
      [down('@', 'Digit0', altGrWindows), text('@')],
      [down('@', 'Digit0', ctrlAltWindows), text('@')],
      [down('#', 'Digit3', altGrLinux), text('#')],
      [down('Dead', 'BracketLeft'), null],
      [down('ê', 'KeyE'), text('ê')],
    ],
    mac: [
      [down('@', 'KeyL', alt), text('@')],  // Option+L on a German Mac
      [down('å', 'KeyA', alt), text('å')],
      [down('v', 'KeyV', meta), key('v', ['cmd'])],
    ],
  };
  for (const [layout, cases] of Object.entries(layouts)) {
    for (const [event, expected] of cases) {
      assert.deepEqual(keyMessage(event), expected, `${layout}: ${JSON.stringify(event)}`);
    }
  }
});

test('modifier keys are held and let go, AltGr never', () => {
  const cases = [
    [down('Control', 'ControlLeft', ctrl), { t: 'key-down', k: 'Control' }],
    [{ type: 'keyup', key: 'Shift', code: 'ShiftLeft' }, { t: 'key-up', k: 'Shift' }],
    [down('Meta', 'MetaLeft'), { t: 'key-down', k: 'Meta' }],
    [down('Alt', 'AltLeft', alt), { t: 'key-down', k: 'Alt' }],
    [down('AltGraph', 'AltRight', altGrWindows), null],
  ];
  for (const [event, expected] of cases) {
    assert.deepEqual(keyMessage(event), expected, JSON.stringify(event));
  }
});

test('keys with nothing to send are left alone', () => {
  const cases = [
    { type: 'keyup', key: 'a' },  // taps are sent whole on keydown
    down('a', 'KeyA', { isComposing: true }),
    down('Process'),
    down('Dead'),
    down('CapsLock'),
    down('Unidentified'),
    down('AudioVolumeUp'),
    { type: 'keydown' },
  ];
  for (const event of cases) assert.equal(keyMessage(event), null, JSON.stringify(event));
});
