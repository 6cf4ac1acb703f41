// Mouse and wheel events as input commands.

import { toFraction } from './geometry.js';
import { modifiersOf } from './keys.js';

// MouseEvent.button: 0 primary, 1 middle, 2 secondary, which is the helper's
// numbering already; back/forward buttons have no counterpart.
export function buttonOf(domButton) {
  return domButton === 0 || domButton === 1 || domButton === 2 ? domButton : null;
}

function withMods(message, event) {
  const m = modifiersOf(event);
  if (m.length) message.m = m;
  return message;
}

// kind: "move", "down" or "up"; content: the picture's rectangle in page points.
export function mouseMessage(kind, event, content) {
  if (!content) return null;
  const p = toFraction(event.clientX, event.clientY, content);
  const message = { t: kind, x: round(p.x), y: round(p.y) };
  if (kind !== 'move') {
    const b = buttonOf(event.button);
    if (b === null) return null;
    message.b = b;
  }
  return withMods(message, event);
}

const LINE_PX = 16;

// A wheel event as pixel deltas; lines and pages are turned into pixels.
export function scrollMessage(event, pageHeight) {
  let factor = 1;
  if (event.deltaMode === 1) factor = LINE_PX;
  else if (event.deltaMode === 2) factor = pageHeight > 0 ? pageHeight : 800;
  const dx = Math.round(event.deltaX * factor);
  const dy = Math.round(event.deltaY * factor);
  if (!dx && !dy) return null;
  return withMods({ t: 'scroll', dx, dy }, event);
}

// Six decimals are finer than any display's pixel and keep messages short.
function round(v) {
  return Math.round(v * 1e6) / 1e6;
}
