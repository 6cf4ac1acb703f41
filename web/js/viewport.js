// Viewport and fitted-display sizes sent to the host.

// The agent only takes viewport sizes within these bounds.
const MIN = 100;
const MAX = 20000;

// The video area in device pixels, for the agent to size its capture; null
// when out of bounds (a minimised or not yet laid out window).
export function viewportMessage(cssW, cssH, pixelRatio = 1) {
  const ratio = pixelRatio > 0 ? pixelRatio : 1;
  const w = Math.round(cssW * ratio);
  const h = Math.round(cssH * ratio);
  if (!(w >= MIN && w <= MAX && h >= MIN && h <= MAX)) return null;
  return { t: 'viewport', w, h };
}

// A display made to the window's size, in the window's own (CSS) pixels, so
// one remote pixel shows as one page pixel at 100 % zoom. Even sizes suit
// the video encoder.
export function fitMessage(cssW, cssH) {
  const even = (v) => Math.max(2, Math.floor(v / 2) * 2);
  if (!(cssW >= 1 && cssH >= 1)) return null;
  return { type: 'fit', w: even(cssW), h: even(cssH) };
}

// Calls fn with the latest arguments once nothing new came for `ms`.
export function debounce(fn, ms, timers) {
  let handle = null;
  return (...args) => {
    if (handle !== null) timers.clear(handle);
    handle = timers.set(() => {
      handle = null;
      fn(...args);
    }, ms);
  };
}
