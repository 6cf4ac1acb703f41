// The remote pointer as the agent describes it: "cursor" messages carry its
// position, visibility and picture id; "cursor-image" messages carry each
// picture once per channel. Pictures are kept for the whole session, by id.

const isFraction = (v) => typeof v === 'number' && Number.isFinite(v);
const isPositive = (v) => isFraction(v) && v > 0;

export class CursorModel {
  constructor() {
    this.images = new Map();
    this.position = null;  // {x, y, visible, id}
  }

  // Takes one parsed data-channel message; true when what is drawn may change.
  // Malformed messages are dropped.
  handle(message) {
    if (!message || typeof message !== 'object') return false;
    if (message.t === 'cursor-image') {
      const { id, png, w, h, hx, hy } = message;
      if (typeof id !== 'string' || typeof png !== 'string' || !png) return false;
      if (!isPositive(w) || !isPositive(h) || !isFraction(hx) || !isFraction(hy)) return false;
      this.images.set(id, { id, url: `data:image/png;base64,${png}`, w, h, hx, hy });
      return this.position?.id === id;
    }
    if (message.t === 'cursor') {
      const { x, y, v, id } = message;
      if (!isFraction(x) || !isFraction(y) || typeof v !== 'boolean') return false;
      this.position = { x, y, visible: v, id: typeof id === 'string' ? id : null };
      return true;
    }
    return false;
  }

  // What to draw: null when nothing (no position yet, hidden, or its picture
  // has not arrived), else the position with its picture.
  current() {
    const p = this.position;
    if (!p || !p.visible || p.id === null) return null;
    const image = this.images.get(p.id);
    if (!image) return null;
    return { x: p.x, y: p.y, image };
  }

  // A new session starts with nothing known.
  reset() {
    this.images.clear();
    this.position = null;
  }
}
