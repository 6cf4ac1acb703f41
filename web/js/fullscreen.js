// Full screen with the keyboard locked where the browser has the Keyboard
// Lock API: system shortcuts (Alt+Tab, Ctrl+W, the Super key) then reach the
// remote machine, and the browser itself leaves full screen when Escape is
// held down (a short Escape press goes to the remote machine).

export class FullScreen {
  // element: what fills the screen; doc: the document; nav: the navigator;
  // changed(on, locked) is told of every change.
  constructor({ element, doc = document, nav = navigator, changed }) {
    Object.assign(this, { element, doc, nav, changed });
    this.locked = false;
    doc.addEventListener('fullscreenchange', () => this.onChange());
  }

  get on() {
    return this.doc.fullscreenElement != null;
  }

  async toggle() {
    if (this.on) {
      await this.doc.exitFullscreen?.().catch(() => {});
      return;
    }
    try {
      await this.element.requestFullscreen({ navigationUI: 'hide' });
    } catch {
      this.changed(false, false);
      return;
    }
    if (typeof this.nav.keyboard?.lock === 'function') {
      try {
        await this.nav.keyboard.lock();
        this.locked = true;
      } catch {
        this.locked = false;
      }
    }
    this.changed(this.on, this.locked);
  }

  onChange() {
    if (!this.on && this.locked) {
      this.nav.keyboard?.unlock?.();
      this.locked = false;
    }
    this.changed(this.on, this.locked);
  }
}
