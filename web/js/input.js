// Captures mouse, wheel and keyboard over the picture and hands input
// commands to `send`. A hidden text area holds the keyboard focus so input
// methods (IME) can compose; their results arrive as "text".

import { contentRect } from './geometry.js';
import { keyMessage } from './keys.js';
import { mouseMessage, scrollMessage } from './pointer.js';

export class InputCapture {
  // surface: the element over the video; video: the <video>; keyboard: a
  // <textarea>; send(message); onFirstGesture(): the first click (for sound).
  constructor({ surface, video, keyboard, send, onFirstGesture }) {
    this.surface = surface;
    this.video = video;
    this.keyboard = keyboard;
    this.send = send;
    this.onFirstGesture = onFirstGesture;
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
      const m = keyMessage(e);
      if (!m) return;  // composition and unknown keys go their own way
      e.preventDefault();
      this.send(m);
    };
    k.addEventListener('keydown', onKey);
    k.addEventListener('keyup', onKey);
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
