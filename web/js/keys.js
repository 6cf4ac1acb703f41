// Turns browser keyboard events into the input helper's key commands.
//
// Names follow the helper's key table: named keys ("Enter", "ArrowUp", "F5"),
// lower-case letters, digits and unshifted punctuation. Modifier keys travel as
// "key-down"/"key-up" so a held Ctrl also applies to clicks; every other key is
// a complete tap ("key") carrying the modifiers held with it in "m". Characters
// the table has no name for are typed as "text".

const NAMED = new Set([
  'Enter', 'Tab', 'Backspace', 'Escape', 'Delete', 'ArrowLeft', 'ArrowRight', 'ArrowDown',
  'ArrowUp', 'Home', 'End', 'PageUp', 'PageDown', 'F1', 'F2', 'F3', 'F4', 'F5', 'F6', 'F7',
  'F8', 'F9', 'F10', 'F11', 'F12',
]);

export const MODIFIER_KEYS = new Set(['Control', 'Alt', 'Shift', 'Meta']);

const PUNCTUATION = new Set(['`', '-', '=', '[', ']', ';', "'", ',', '.', '/', '\\']);

// Physical key codes for the unshifted characters, used when a shortcut such as
// Ctrl+Shift+1 reports the shifted character ("!") in KeyboardEvent.key.
const CODE_NAMES = {
  Backquote: '`', Minus: '-', Equal: '=', BracketLeft: '[', BracketRight: ']',
  Semicolon: ';', Quote: "'", Comma: ',', Period: '.', Slash: '/', Backslash: '\\',
  Space: 'Space',
};

export function tableName(character) {
  if (character === ' ') return 'Space';
  if (/^[a-z0-9]$/.test(character)) return character;
  if (PUNCTUATION.has(character)) return character;
  return null;
}

function nameFromCode(code) {
  if (typeof code !== 'string') return null;
  let m = /^Key([A-Z])$/.exec(code);
  if (m) return m[1].toLowerCase();
  m = /^(?:Digit|Numpad)([0-9])$/.exec(code);
  if (m) return m[1];
  return CODE_NAMES[code] ?? null;
}

export function modifiersOf(event) {
  const m = [];
  if (event.ctrlKey) m.push('ctrl');
  if (event.altKey) m.push('alt');
  if (event.shiftKey) m.push('shift');
  if (event.metaKey) m.push('cmd');
  return m;
}

function tap(name, mods) {
  return mods.length ? { t: 'key', k: name, m: mods } : { t: 'key', k: name };
}

// event: {type: 'keydown'|'keyup', key, code, ctrlKey, altKey, shiftKey, metaKey,
// isComposing}. Returns the message to send, or null when nothing is to be sent.
// A null result for a keydown that produces a character means the character
// goes to the composition (IME) path instead.
export function keyMessage(event) {
  const { key } = event;
  if (typeof key !== 'string' || event.isComposing || key === 'Process' || key === 'Dead') {
    return null;
  }
  if (MODIFIER_KEYS.has(key)) {
    return { t: event.type === 'keydown' ? 'key-down' : 'key-up', k: key };
  }
  if (event.type !== 'keydown') return null;

  // Modifiers held as key-down are known to the helper already; "m" still
  // names them so a missed key-down (focus arrived late) does not lose them.
  const mods = modifiersOf(event);
  if (NAMED.has(key)) return tap(key, mods);
  if ([...key].length !== 1) return null;  // "Unidentified", "CapsLock", media keys...

  const shortcut = event.ctrlKey || event.metaKey;
  const direct = tableName(key);
  if (direct) return tap(direct, mods);
  if (/^[A-Z]$/.test(key)) {
    // Upper case is Shift (or Caps Lock) with the lower-case key.
    const withShift = mods.includes('shift') ? mods : [...mods, 'shift'];
    return tap(key.toLowerCase(), orderModifiers(withShift));
  }
  if (shortcut) {
    const physical = nameFromCode(event.code);
    if (physical) return tap(physical, mods);
  }
  return { t: 'text', s: key };
}

const ORDER = ['ctrl', 'alt', 'shift', 'cmd'];
function orderModifiers(mods) {
  return ORDER.filter((name) => mods.includes(name));
}
