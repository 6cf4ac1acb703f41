// Turns browser keyboard events into the input helper's key commands.
//
// Each key press is one of two things:
// - a character to type ("text" with the event's `key`): what the viewer's
//   layout produced, Shift, AltGr and dead keys included, so the remote
//   machine types that very character whatever its own layout is;
// - a shortcut or a key without a character ("key" with a name from the
//   helper's table and the modifiers held): named keys ("Enter", "F5"), and
//   any key pressed with Control, Alt or Meta that is not AltGr. A shortcut's
//   name is its letter when `key` is a Latin letter (Ctrl+Z is undo on every
//   layout), else the key's place on the keyboard (`code`, US names).
// Modifier keys travel as "key-down"/"key-up", so a held Ctrl also applies to
// clicks; the helper keeps them held and types text at its own level.
// AltGr is never sent as a modifier: its characters come as text. Windows
// reports it as Control+Alt (with getModifierState('AltGraph') on most
// browsers); a Control+Alt or Alt press that yields a character its key does
// not have plain or shifted on a US keyboard is taken as AltGr too (this also
// covers Option on a Mac).

const NAMED = new Set([
  'Enter', 'Tab', 'Backspace', 'Escape', 'Delete', 'ArrowLeft', 'ArrowRight', 'ArrowDown',
  'ArrowUp', 'Home', 'End', 'PageUp', 'PageDown', 'F1', 'F2', 'F3', 'F4', 'F5', 'F6', 'F7',
  'F8', 'F9', 'F10', 'F11', 'F12',
]);

export const MODIFIER_KEYS = new Set(['Control', 'Alt', 'Shift', 'Meta']);

const PUNCTUATION = new Set(['`', '-', '=', '[', ']', ';', "'", ',', '.', '/', '\\']);

// Physical key codes with the US characters of their two levels.
const CODE_NAMES = {
  Backquote: ['`', '~'], Minus: ['-', '_'], Equal: ['=', '+'], BracketLeft: ['[', '{'],
  BracketRight: [']', '}'], Semicolon: [';', ':'], Quote: ["'", '"'], Comma: [',', '<'],
  Period: ['.', '>'], Slash: ['/', '?'], Backslash: ['\\', '|'], IntlBackslash: ['\\', '|'],
  Space: ['Space', ' '],
};
const SHIFTED_DIGITS = ')!@#$%^&*(';

export function tableName(character) {
  if (character === ' ') return 'Space';
  if (/^[a-z0-9]$/.test(character)) return character;
  if (PUNCTUATION.has(character)) return character;
  return null;
}

// The key's US characters, plain and shifted; null for codes without one.
function usLevels(code) {
  if (typeof code !== 'string') return null;
  let m = /^Key([A-Z])$/.exec(code);
  if (m) return [m[1].toLowerCase(), m[1]];
  m = /^Digit([0-9])$/.exec(code);
  if (m) return [m[1], SHIFTED_DIGITS[Number(m[1])]];
  m = /^Numpad([0-9])$/.exec(code);
  if (m) return [m[1], m[1]];
  return CODE_NAMES[code] ?? null;
}

function character(key) {
  return typeof key === 'string' && [...key].length === 1 ? key : null;
}

// Whether the event's Control/Alt are AltGr (see above). `altGraph` is the
// event's getModifierState('AltGraph'), copied by the caller.
export function isAltGraph(event) {
  if (event.altGraph === true) return true;
  if (!event.altKey || event.metaKey) return false;
  const ch = character(event.key);
  if (!ch || /^[A-Za-z0-9]$/.test(ch)) return false;
  const us = usLevels(event.code);
  return !us || !us.includes(ch);
}

export function modifiersOf(event, altGraph = false) {
  const m = [];
  if (event.ctrlKey && !altGraph) m.push('ctrl');
  if (event.altKey && !altGraph) m.push('alt');
  if (event.shiftKey) m.push('shift');
  if (event.metaKey) m.push('cmd');
  return m;
}

function tap(name, mods) {
  return mods.length ? { t: 'key', k: name, m: mods } : { t: 'key', k: name };
}

// event: {type: 'keydown'|'keyup', key, code, ctrlKey, altKey, shiftKey, metaKey,
// isComposing, altGraph}. Returns the message to send, or null when nothing is
// to be sent. A null result for a keydown means the browser goes on with it:
// dead keys and input methods (IME) compose, and their result arrives as text.
export function keyMessage(event) {
  const { key } = event;
  if (typeof key !== 'string' || event.isComposing || key === 'Process' || key === 'Dead') {
    return null;
  }
  if (key === 'AltGraph') return null;
  if (MODIFIER_KEYS.has(key)) {
    return { t: event.type === 'keydown' ? 'key-down' : 'key-up', k: key };
  }
  if (event.type !== 'keydown') return null;

  const altGraph = isAltGraph(event);
  // Modifiers held as key-down are known to the helper already; "m" still
  // names them so a missed key-down (focus arrived late) does not lose them.
  const mods = modifiersOf(event, altGraph);
  if (NAMED.has(key)) return tap(key, mods);
  const ch = character(key);
  if (!ch) return null;  // "Unidentified", "CapsLock", media keys...

  const shortcut = !altGraph && (event.ctrlKey || event.altKey || event.metaKey);
  if (!shortcut) return { t: 'text', s: ch };
  if (/^[A-Za-z]$/.test(ch)) {
    // Upper case is Shift (or Caps Lock) with the letter.
    const withShift = ch === ch.toLowerCase() || mods.includes('shift') ? mods : [...mods, 'shift'];
    return tap(ch.toLowerCase(), orderModifiers(withShift));
  }
  const physical = usLevels(event.code)?.[0];
  if (physical) return tap(physical, mods);
  const direct = tableName(ch);
  if (direct) return tap(direct, mods);
  return { t: 'text', s: ch };
}

const ORDER = ['ctrl', 'alt', 'shift', 'cmd'];
function orderModifiers(mods) {
  return ORDER.filter((name) => mods.includes(name));
}
