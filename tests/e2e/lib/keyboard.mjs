// A person typing on a German keyboard, as the browser reports it: key events
// with `key` and `code` sent through the DevTools protocol (the page cannot
// tell them from real ones), on Windows (AltGr comes as Control+Alt) or Linux
// (AltGr is its own key, AltGraph).
import { execFileSync } from 'node:child_process';

const ALT = 1;
const CTRL = 2;
const SHIFT = 8;

// Characters of a German layout: [code, needs Shift, needs AltGr].
const GERMAN = {
  ':': ['Period', true], _: ['Slash', true], ' ': ['Space'], '@': ['KeyQ', false, true],
  '€': ['KeyE', false, true], '{': ['Digit7', false, true], '[': ['Digit8', false, true],
  ']': ['Digit9', false, true], '}': ['Digit0', false, true], '\\': ['Minus', false, true],
  ä: ['Quote'], ö: ['Semicolon'], ü: ['BracketLeft'], z: ['KeyY'], y: ['KeyZ'],
};
// Characters made with the dead acute key (left of Backspace) and a letter.
const ACUTE = { é: 'KeyE', á: 'KeyA' };

function germanKey(ch) {
  if (GERMAN[ch]) return GERMAN[ch];
  if (ACUTE[ch]) return [ACUTE[ch]];
  if (/^[a-z]$/.test(ch)) return [`Key${ch.toUpperCase()}`];
  if (/^[A-Z]$/.test(ch)) return [germanKey(ch.toLowerCase())[0], true];
  throw new Error(`no German key for ${ch}`);
}

export class GermanKeyboard {
  constructor(cdp, { windows }) {
    this.cdp = cdp;
    this.windows = windows;
    this.mods = 0;
  }

  async event(type, key, code, text) {
    const params = { type, key, code, modifiers: this.mods };
    if (text !== undefined) Object.assign(params, { text, unmodifiedText: text });
    await this.cdp.send('Input.dispatchKeyEvent', params);
  }

  async shift(down) {
    if (down) this.mods |= SHIFT;
    await this.event(down ? 'rawKeyDown' : 'keyUp', 'Shift', 'ShiftLeft');
    if (!down) this.mods &= ~SHIFT;
  }

  async altGr(down) {
    if (this.windows) {
      // Windows: a left Control, then the right Alt, both held.
      if (down) {
        this.mods |= CTRL;
        await this.event('rawKeyDown', 'Control', 'ControlLeft');
        this.mods |= ALT;
        await this.event('rawKeyDown', 'AltGraph', 'AltRight');
      } else {
        await this.event('keyUp', 'AltGraph', 'AltRight');
        this.mods &= ~ALT;
        await this.event('keyUp', 'Control', 'ControlLeft');
        this.mods &= ~CTRL;
      }
    } else {
      await this.event(down ? 'rawKeyDown' : 'keyUp', 'AltGraph', 'AltRight');
    }
  }

  // One character; Shift must be held already when it needs it.
  async press(ch) {
    const [code, , altGr] = germanKey(ch);
    if (ACUTE[ch]) {
      // The dead key says "Dead"; the next key brings the composed character.
      await this.event('rawKeyDown', 'Dead', 'Equal');
      await this.event('keyUp', 'Dead', 'Equal');
    }
    if (altGr) await this.altGr(true);
    await this.event('keyDown', ch, code, ch);
    await this.event('keyUp', ch, code);
    if (altGr) await this.altGr(false);
  }

  // Types text holding Shift down across each run of characters that need it,
  // as a person does ("MY_CONST" in one hold).
  async type(text) {
    for (const ch of text) {
      const needsShift = germanKey(ch)[1] === true;
      if (needsShift && !(this.mods & SHIFT)) await this.shift(true);
      if (!needsShift && (this.mods & SHIFT)) await this.shift(false);
      await this.press(ch);
    }
    if (this.mods & SHIFT) await this.shift(false);
  }
}

// The remote keymap set with setxkbmap until restore() sets the one before.
export function setRemoteLayout(layout) {
  const before = {};
  for (const line of execFileSync('setxkbmap', ['-query'], { encoding: 'utf8' }).split('\n')) {
    const m = /^(\w+):\s*(.*)$/.exec(line);
    if (m) before[m[1]] = m[2].trim();
  }
  execFileSync('setxkbmap', ['-layout', layout]);
  return {
    restore() {
      const args = ['-option', ''];
      for (const [field, flag] of [['rules', '-rules'], ['model', '-model'], ['layout', '-layout'], ['variant', '-variant'], ['options', '-option']]) {
        if (before[field]) args.push(flag, before[field]);
      }
      execFileSync('setxkbmap', args);
    },
  };
}
