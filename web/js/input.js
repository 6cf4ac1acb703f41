// Captures mouse, wheel and keyboard over the picture and hands input
// commands to `send`. A hidden text area holds the keyboard focus so input
// methods (IME) can compose; their results arrive as "text".

import { isPasteShortcut } from './clipboard.js';
import { contentRect } from './geometry.js';
import { keyMessage } from './keys.js';
import { mouseMessage, scrollMessage } from './pointer.js';

export class InputCapture {
  // surface: the element over the video; video: the <video>; keyboard: a
  // <textarea>; send(message); onFirstGesture(): the first click (for sound);
  // clipboard: the ClipboardShare that takes pasted text while sharing is on.
  constructor({ surface, video, keyboard, send, onFirstGesture, clipboard }) {
    this.surface = surface;
    this.video = video;
    this.keyboard = keyboard;
    this.send = send;
    this.onFirstGesture = onFirstGesture;
    this.clipboard = clipboard;
    this.pendingPaste = null;  // {message, timer}: a paste shortcut awaiting its text
    this.enabled = false;
    this.pendingMove = null;
    this.moveFrame = 0;
    this.listen();
  }

  content() {
    const r = this.video.getBoundingClientRect();
    return contentRect({ x: r.left, y: r.top, w: r.width, h: r.height },
      this.video.videoWidth, this.video.videoHeight);
  }

  listen() {
    const s = this.surface;
    s.addEventListener('pointermove', (e) => {
      if (!this.enabled) return;
      // One move per animation frame: the newest position wins.
      this.pendingMove = e;
      if (!this.moveFrame) {
        this.moveFrame = requestAnimationFrame(() => {
          this.moveFrame = 0;
          const m = this.pendingMove && mouseMessage('move', this.pendingMove, this.content());
          this.pendingMove = null;
          if (m) this.send(m);
        });
      }
    });
    s.addEventListener('pointerdown', (e) => {
      this.onFirstGesture?.();
      this.keyboard.focus({ preventScroll: true });
      if (!this.enabled) return;
      e.preventDefault();
      s.setPointerCapture?.(e.pointerId);
      this.flushMove();
      const m = mouseMessage('down', e, this.content());
      if (m) this.send(m);
    });
    s.addEventListener('pointerup', (e) => {
      if (!this.enabled) return;
      e.preventDefault();
      this.flushMove();
      const m = mouseMessage('up', e, this.content());
      if (m) this.send(m);
    });
    s.addEventListener('contextmenu', (e) => e.preventDefault());
    s.addEventListener('wheel', (e) => {
      if (!this.enabled) return;
      e.preventDefault();
      const m = scrollMessage(e, this.surface.clientHeight);
      if (m) this.send(m);
    }, { passive: false });

    const k = this.keyboard;
    const onKey = (e) => {
      if (!this.enabled) return;
      const m = keyMessage({
        type: e.type, key: e.key, code: e.code, ctrlKey: e.ctrlKey, altKey: e.altKey,
        shiftKey: e.shiftKey, metaKey: e.metaKey, isComposing: e.isComposing,
        altGraph: e.getModifierState?.('AltGraph') === true,
      });
      if (!m) return;  // dead keys, composition and unknown keys go their own way
      if (e.type === 'keydown' && this.clipboard?.on && isPasteShortcut(m)) {
        // The browser pastes into the text area: its text reaches the remote
        // clipboard first, then the shortcut pastes it there.
        this.flushPaste();
        this.pendingPaste = { message: m, timer: setTimeout(() => this.flushPaste(), 400) };
        return;
      }
      e.preventDefault();
      this.send(m);
    };
    k.addEventListener('keydown', onKey);
    k.addEventListener('keyup', onKey);
    k.addEventListener('paste', (e) => {
      const pending = this.pendingPaste;
      const sharing = this.clipboard?.on === true;
      // Without sharing, a paste from elsewhere (the browser's menu) is
      // typed as text, as before.
      if (!pending && !sharing) return;
      e.preventDefault();
      if (pending) clearTimeout(pending.timer);
      this.pendingPaste = null;
      const text = e.clipboardData?.getData('text/plain') ?? '';
      if (!this.enabled) return;
      if (!pending) {
        // Sharing, and no shortcut waits: the text only fills the remote clipboard.
        if (text) this.clipboard.toRemote(text);
        return;
      }
      if (!text) {
        this.send(pending.message);
        return;
      }
      this.clipboard.toRemote(text).then((ok) => {
        if (ok && this.enabled) this.send(pending.message);
      });
    });
    k.addEventListener('compositionend', (e) => {
      if (this.enabled && e.data) this.send({ t: 'text', s: e.data });
      k.value = '';
    });
    k.addEventListener('input', (e) => {
      // Text that arrived outside a composition and outside keydown (some
      // input methods and on-screen keyboards).
      if (!e.isComposing && k.value) {
        if (this.enabled) this.send({ t: 'text', s: k.value });
        k.value = '';
      }
    });
    k.addEventListener('blur', () => this.release());
    document.addEventListener('visibilitychange', () => {
      if (document.visibilityState !== 'visible') this.release();
    });
    window.addEventListener('blur', () => this.release());
  }

  // A paste shortcut without a paste (nothing on this clipboard) goes on as it is.
  flushPaste() {
    const pending = this.pendingPaste;
    this.pendingPaste = null;
    if (!pending) return;
    clearTimeout(pending.timer);
    if (this.enabled) this.send(pending.message);
  }

  flushMove() {
    if (this.moveFrame) cancelAnimationFrame(this.moveFrame);
    this.moveFrame = 0;
    const m = this.pendingMove && mouseMessage('move', this.pendingMove, this.content());
    this.pendingMove = null;
    if (m) this.send(m);
  }

  // Lets go of every held key and button on the remote side.
  release() {
    if (this.enabled) this.send({ t: 'release' });
  }

  setEnabled(on) {
    if (this.enabled && !on) this.release();
    this.enabled = on;
  }
}
