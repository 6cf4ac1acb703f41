// Clipboard text shared between this browser and the remote machine, only
// while the user has switched sharing on (their consent; off by default).
//
// - To the remote machine: text the user pastes into the viewer (Ctrl+V or
//   Cmd+V: the page takes the paste, the remote clipboard gets the text, then
//   the shortcut goes on), or this browser's clipboard on request ("Send
//   clipboard"). The desktop guard becomes the remote CLIPBOARD and PRIMARY
//   owner: {type:"guard", op:"clip-set", text} answered by "clip-set".
// - From the remote machine: while sharing, each text copied there arrives as
//   a guard "clip" message and is written to this clipboard when the page has
//   the focus and the permission, or offered in the toolbar to copy by hand.
// Text only, at most CLIP_LIMIT bytes of UTF-8 either way.

export const CLIP_LIMIT = 1 << 20;
const REPLY_TIMEOUT_MS = 3000;

export const utf8Length = (text) => new TextEncoder().encode(text).length;

export const TOO_LARGE_TO_SEND = 'Not sent: clipboard text over 1 MiB is not shared';
export const TOO_LARGE_TO_TAKE = 'Text copied on the remote machine is over 1 MiB and was not brought over';

// The guard command that puts text on the remote clipboard, or the reason
// it cannot be sent.
export function clipSetMessage(text) {
  if (typeof text !== 'string') return { error: 'not-text' };
  if (utf8Length(text) > CLIP_LIMIT) return { error: 'too-large' };
  return { message: { type: 'guard', op: 'clip-set', text } };
}

export class ClipboardShare {
  // send(message) to the host; clipboard: navigator.clipboard (may lack
  // methods); hasFocus(); offer(text | null) shows or hides the toolbar
  // offer; flash(text); timers: {set, clear}.
  constructor({ send, clipboard, hasFocus, offer, flash, timers }) {
    Object.assign(this, { send, clipboard, hasFocus, offer, flash, timers });
    this.on = false;
    this.pending = [];  // clip-set replies awaited, oldest first
    // The text last given to or taken from the remote machine: when both
    // clipboards are one (browser and desktop on one display), it comes back
    // and must not go round again.
    this.last = null;
  }

  setOn(on) {
    this.on = on === true;
    if (!this.on) this.offer(null);
    this.send({ type: 'guard', op: 'watch-clip', on: this.on });
  }

  // A new session: the host stopped the watch when the last viewer left.
  sessionStarted() {
    if (this.on) this.send({ type: 'guard', op: 'watch-clip', on: true });
  }

  // Puts text on the remote clipboard; resolves with whether it is there.
  toRemote(text) {
    if (!this.on) return Promise.resolve(false);
    const { message, error } = clipSetMessage(text);
    if (error) {
      if (error === 'too-large') this.flash(TOO_LARGE_TO_SEND);
      return Promise.resolve(false);
    }
    this.last = text;
    return new Promise((resolve) => {
      const entry = { resolve };
      entry.timer = this.timers.set(() => this.settle(entry, false), REPLY_TIMEOUT_MS);
      this.pending.push(entry);
      this.send(message);
    });
  }

  settle(entry, ok, why = 'The remote clipboard did not take the text') {
    const i = this.pending.indexOf(entry);
    if (i < 0) return;
    this.pending.splice(i, 1);
    this.timers.clear(entry.timer);
    if (!ok) this.flash(why);
    entry.resolve(ok);
  }

  // This browser's clipboard to the remote one (a click on "Send clipboard").
  async sendLocal() {
    let text;
    try {
      text = await this.clipboard.readText();
    } catch {
      this.flash('This browser did not allow reading its clipboard');
      return false;
    }
    const ok = await this.toRemote(text);
    if (ok) this.flash('Clipboard sent to the remote machine');
    return ok;
  }

  // Writes remote text here, or offers it when the browser will not let us.
  async fromRemote(text) {
    if (text === this.last) return false;
    this.last = text;
    if (this.hasFocus()) {
      try {
        await this.clipboard.writeText(text);
        this.offer(null);
        this.flash('Copied from the remote machine');
        return true;
      } catch {
        // No permission or no focus after all: the offer below.
      }
    }
    this.offer(text);
    return false;
  }

  // The offered text, copied by a click (a user gesture).
  async copyOffered(text) {
    try {
      await this.clipboard.writeText(text);
      this.offer(null);
      this.flash('Copied from the remote machine');
    } catch {
      this.flash('This browser did not allow writing its clipboard');
    }
  }

  // A guard message; true when it was about clipboard text.
  onGuard(m) {
    if (m.type === 'clip-set') {
      const entry = this.pending[0];
      if (entry) this.settle(entry, m.ok === true, m.reason === 'too-large' ? TOO_LARGE_TO_SEND : undefined);
      return true;
    }
    if (m.type !== 'clip') return false;
    if (!this.on) return true;
    if (m.tooLarge === true) this.flash(TOO_LARGE_TO_TAKE);
    else if (typeof m.text === 'string') this.fromRemote(m.text);
    return true;
  }
}

// Whether a key message is the paste shortcut (Ctrl+V, or Cmd+V on a Mac).
export function isPasteShortcut(m) {
  return m?.t === 'key' && m.k === 'v' && Array.isArray(m.m) &&
    (m.m.includes('ctrl') || m.m.includes('cmd')) && !m.m.includes('alt');
}
